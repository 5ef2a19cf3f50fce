// The PostgreSQL provider is a plugin: no program needs libpq to start, a
// desk on SQLite never loads it, an installed program finds the plugin
// beside it, and a missing or broken plugin is named in the failure.
#include <QProcess>
#include <QtTest>

#include "engines.h"
#include "platform/db/provider/provider.h"

namespace {

// The libraries an ELF file needs, as the dynamic loader reads them.
QStringList neededLibraries(const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), QStringLiteral("--wide"), file});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return {QStringLiteral("<readelf failed on %1>").arg(file)};
    QStringList out;
    static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
        if (const auto m = needed.match(line); m.hasMatch())
            out << m.captured(1);
    return out;
}

bool libpqMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libpq.so");
}

struct Run {
    int status = -1;
    QString output;
};

// avtoreestr-db copied to `root`/bin, as an install lays it out, and run there.
Run installedTool(const QString &root, const QStringList &args)
{
    const QString bin = root + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString tool = bin + QStringLiteral("/avtoreestr-db");
    if (!QFileInfo::exists(tool) && !QFile::copy(QStringLiteral(AVTOREESTR_DB_TOOL), tool))
        return {-1, QStringLiteral("<cannot copy the tool>")};
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("<did not finish>")};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

QString installedPluginPath(const QString &root)
{
    return QDir::cleanPath(root + QStringLiteral("/bin/") + QStringLiteral(AV_PLUGIN_DIR_FROM_PROGRAM) + u'/'
                           + QFileInfo(QStringLiteral(AV_POSTGRESQL_PLUGIN_PATH)).fileName());
}

} // namespace

class TestProviderPlugin : public QObject {
    Q_OBJECT

private slots:
    // First, before anything in this process could have loaded libpq.
    void sqliteDeskNeverLoadsLibpq()
    {
        QVERIFY(!libpqMapped());
        DbFixture fx;
        fx.sql(QStringLiteral("CREATE TABLE t (N INTEGER PRIMARY KEY, x TEXT); INSERT INTO t VALUES (1, 'a')"));
        fx.writeStandardDataLink();
        NamedDataset ds;
        ds.open(QStringLiteral("t"));
        QCOMPARE(ds.text(1), QStringLiteral("a"));
        QVERIFY2(!libpqMapped(), "a SQLite desk loaded libpq");

        // Loading it says nothing: what it shares with the program is set up once.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        db::Provider *p = db::findProvider(QStringLiteral("postgresql"));
        QVERIFY(p);
        QCOMPARE(p->name(), QStringLiteral("PostgreSQL"));
        QVERIFY(libpqMapped());
        QCOMPARE(db::findProvider(QStringLiteral("PostgreSQL")), p); // loaded once
        QCOMPARE(db::providerNames(), QStringList({QStringLiteral("SQLite"), QStringLiteral("PostgreSQL")}));
        QCOMPARE(db::findProvider(QStringLiteral("Jet")), nullptr);
    }

    void onlyThePluginNeedsLibpq_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("needsLibpq");
        QTest::newRow("avtoreestr") << QStringLiteral(AVTOREESTR_PROGRAM) << false;
        QTest::newRow("avtoreestr-db") << QStringLiteral(AVTOREESTR_DB_TOOL) << false;
        QTest::newRow("this test") << QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath() << false;
        QTest::newRow("the plugin") << QStringLiteral(AV_POSTGRESQL_PLUGIN_PATH) << true;
    }
    void onlyThePluginNeedsLibpq()
    {
        QFETCH(QString, file);
        QFETCH(bool, needsLibpq);
        const QStringList needed = neededLibraries(file);
        QVERIFY2(!needed.isEmpty() && !needed.front().startsWith(u'<'), qPrintable(needed.join(u' ')));
        QVERIFY2(needed.contains(QStringLiteral("libpq.so.5")) == needsLibpq, qPrintable(needed.join(u' ')));
    }

    // The plugin carries its own copy of the few stateless pieces it needs,
    // never of the program's settings, which would then be set twice.
    void pluginHoldsNoSettingsOfItsOwn()
    {
        QProcess p;
        p.start(QStringLiteral("nm"), {QStringLiteral("--demangle"), QStringLiteral("--defined-only"),
                                       QStringLiteral(AV_POSTGRESQL_PLUGIN_PATH)});
        QVERIFY(p.waitForFinished(20000) && p.exitCode() == 0);
        const QString symbols = QString::fromUtf8(p.readAllStandardOutput());
        QVERIFY(symbols.contains(QStringLiteral("qt_plugin_instance")));
        QVERIFY2(!symbols.contains(QStringLiteral("rtl::FormatSettings")), "the plugin has its own format settings");
        QVERIFY2(!symbols.contains(QStringLiteral("db::TADO")), "the plugin has its own copy of the dataset");
    }

    // Installed without its plugin, with a damaged one, or with one that
    // holds another provider: the failure names the provider and the file,
    // and a SQLite desk is not affected. An install in a folder whose name
    // only begins like the build tree's is an install all the same.
    void missingOrBrokenPluginIsNamed_data()
    {
        QTest::addColumn<QByteArray>("plugin"); // the file's bytes; empty for none
        QTest::addColumn<bool>("besideBuildTree"); // installed in <build tree>-XXXXXX
        QTest::addColumn<QString>("message");
        const QString missing = QStringLiteral("The provider 'PostgreSQL' is not installed: its plugin %1 is missing");
        QTest::newRow("missing") << QByteArray() << false << missing;
        QTest::newRow("not a library") << QByteArray("not a plugin\n") << false
                                       << QStringLiteral("The provider 'PostgreSQL' cannot be loaded from %1: ");
        QTest::newRow("another provider's plugin")
            << QByteArray("other") << false
            << QStringLiteral("The provider 'PostgreSQL' cannot be loaded from %1: it holds another provider");
        QTest::newRow("missing, in a folder named like the build tree") << QByteArray() << true << missing;
    }
    void missingOrBrokenPluginIsNamed()
    {
        QFETCH(QByteArray, plugin);
        QFETCH(bool, besideBuildTree);
        QFETCH(QString, message);
        QTemporaryDir root(besideBuildTree ? QStringLiteral(AV_BUILD_DIR "-XXXXXX") : QDir::tempPath() + QStringLiteral("/db_test_providerplugin-XXXXXX"));
        QVERIFY(root.isValid());
        const QString pluginPath = installedPluginPath(root.path());
        if (plugin == "other") {
            QDir().mkpath(QFileInfo(pluginPath).absolutePath());
            QVERIFY(QFile::copy(QStringLiteral(AV_OTHER_PROVIDER_PLUGIN_PATH), pluginPath));
        } else if (!plugin.isEmpty()) {
            QDir().mkpath(QFileInfo(pluginPath).absolutePath());
            QFile f(pluginPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(plugin);
        }
        const Run r = installedTool(root.path(), {QStringLiteral("check"), QStringLiteral("--server"),
                                                  QStringLiteral("host=/nonexistent dbname=avto")});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.output.contains(message.arg(pluginPath)), qPrintable(r.output));

        const Run sqlite = installedTool(root.path(), {QStringLiteral("init")});
        QVERIFY2(sqlite.status == 0, qPrintable(sqlite.output));
        const Run check = installedTool(root.path(), {QStringLiteral("check")});
        QVERIFY2(check.status == 0 && check.output.contains(QStringLiteral("No shortfall.")), qPrintable(check.output));
    }

    // Laid out as an install lays it out, the program finds the plugin beside it.
    void installedProgramFindsThePlugin()
    {
        REQUIRE_ENGINE(Engine::PostgreSQL);
        EngineFixture fx(Engine::PostgreSQL);
        QTemporaryDir root;
        const QString pluginPath = installedPluginPath(root.path());
        QDir().mkpath(QFileInfo(pluginPath).absolutePath());
        QVERIFY(QFile::copy(QStringLiteral(AV_POSTGRESQL_PLUGIN_PATH), pluginPath));
        Run r = installedTool(root.path(), {QStringLiteral("init"), QStringLiteral("--server"), fx.conninfo});
        QVERIFY2(r.status == 0, qPrintable(r.output));
        r = installedTool(root.path(), {QStringLiteral("check")});
        QVERIFY2(r.status == 0 && r.output.contains(QStringLiteral("No shortfall.")), qPrintable(r.output));
    }
};

QTEST_GUILESS_MAIN(TestProviderPlugin)
#include "test_providerplugin.moc"
