/*
 * Finds a database provider by name: the SQLite one compiled in comes first, then those that live
 * in Qt plugins on disk. A plugin's library is loaded only when its own name is asked for, and the
 * pointer is then kept in a static table for later look-ups. An unknown name gives null, while a
 * known provider whose plugin is missing or unfit ends in fail with the reason.
 */
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>

#include "platform/db/provider/failure.h"
#include "platform/db/provider/provider.h"
#include "platform/db/provider/providerplugin.h"
#include "platform/db/sqlite/sqliteprovider.h"
#include "platform/rtl/exceptions.h"

namespace db {

namespace {

// A provider that lives in a plugin, loaded at its first look-up.
struct PluginProvider {
    QString name;
    QString file;
    Provider *loaded = nullptr;
};

QVector<PluginProvider> &plugins()
{
    // Handed out by reference, so that load can record the provider in the entry itself.
    static QVector<PluginProvider> all{{QStringLiteral("PostgreSQL"), QStringLiteral(AV_POSTGRESQL_PLUGIN)}};
    return all;
}

// An installed program finds its plugins beside it, where the install put
// them; one run from the build tree finds the build tree's.
QString pluginDirectory()
{
    // The link to the running program is resolved, so a start through a symlink still looks beside
    // the real file.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString programDir = QFileInfo(program).absolutePath();
    // Empty when the build directory does not exist, which leaves the installed layout. The slash
    // in the test keeps /x/build2 from counting as inside /x/build.
    const QString build = QFileInfo(QStringLiteral(AV_BUILD_DIR)).canonicalFilePath();
    if (!build.isEmpty() && (programDir == build || programDir.startsWith(build + u'/')))
        return QStringLiteral(AV_BUILD_PLUGIN_DIR);
    return QDir::cleanPath(programDir + u'/' + QStringLiteral(AV_PLUGIN_DIR_FROM_PROGRAM));
}

Provider *load(PluginProvider &p)
{
    if (p.loaded)
        return p.loaded;
    const QString path = QDir(pluginDirectory()).filePath(p.file);
    if (!QFileInfo(path).isFile())
        fail(QStringLiteral("The provider '%1' is not installed: its plugin %2 is missing").arg(p.name, path));
    QPluginLoader loader(path);
    // Its objects (and the exceptions it throws) outlive any one use of the loader.
    loader.setLoadHints(QLibrary::PreventUnloadHint);
    // Null when the library cannot be loaded. The cast passes null on, so one test below covers
    // both failures and the message tells them apart.
    QObject *instance = loader.instance();
    auto *plugin = qobject_cast<ProviderPlugin *>(instance);
    if (!plugin)
        fail(QStringLiteral("The provider '%1' cannot be loaded from %2: %3")
                 .arg(p.name, path, instance ? QStringLiteral("it is not a provider plugin of this build")
                                             : loader.errorString()));
    Provider *provider = plugin->provider();
    // Checked before the pointer is stored: a refused plugin leaves `loaded` null, and the next
    // look-up tries again.
    if (!provider || provider->name().compare(p.name, Qt::CaseInsensitive) != 0)
        fail(QStringLiteral("The provider '%1' cannot be loaded from %2: it holds another provider")
                 .arg(p.name, path));
    return p.loaded = provider;
}

Provider *builtIn(const QString &name)
{
    static sqlite::SqliteProvider sqliteProvider;
    return sqliteProvider.name().compare(name, Qt::CaseInsensitive) == 0 ? &sqliteProvider : nullptr;
}

} // namespace

Provider *findProvider(const QString &name)
{
    const QString wanted = name.trimmed();
    if (Provider *p = builtIn(wanted))
        return p;
    for (PluginProvider &p : plugins())
        if (p.name.compare(wanted, Qt::CaseInsensitive) == 0)
            return load(p);
    return nullptr;
}

QStringList providerNames()
{
    QStringList names{QStringLiteral("SQLite")};
    for (const PluginProvider &p : plugins())
        names << p.name;
    return names;
}

} // namespace db
