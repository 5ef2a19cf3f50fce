// avtoreestr-db backup: a consistent copy of the database, taken while the
// desks keep working, checked before it gets its name.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "data/enterprise.h"
#include "data/tool.h"
#include "data/tool_commands.h"
#include "platform/rtl/exceptions.h"

namespace tool {

namespace {

// The names this command gives; --keep touches no other file.
bool isOurBackup(const QFileInfo &fi)
{
    // The pattern is anchored at both ends: avtoreestr-2024-05-01-093000.db matches, while the
    // same name with -journal after it, or a name the user chose, does not. A change to the name
    // or to timeStamp() must be made here too, or --keep stops finding the backups.
    static const QRegularExpression name(QStringLiteral("^avtoreestr-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.db$"));
    return fi.isFile() && !fi.isSymLink() && name.match(fi.fileName()).hasMatch();
}

// Beside the default database, not beside the source: a backup made with --from another folder
// still lands here when no destination is given.
QString defaultFolder() { return QFileInfo(data::defaultDatabasePath()).absolutePath() + QStringLiteral("/backups"); }

// All but the newest `keep` of our backups in `folder` go; the names carry
// the time, so their order is the order they were made in.
bool prune(const QString &folder, int keep)
{
    const QDir dir(folder);
    QStringList ours;
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Files))
        if (isOurBackup(fi))
            ours << fi.fileName();
    // Newest first, so mid(keep) is what goes: of five backups with keep 3, the two oldest. With
    // keep at or above the count the list is empty and nothing is removed.
    std::sort(ours.begin(), ours.end(), std::greater<>());
    bool ok = true;
    for (const QString &name : ours.mid(keep)) {
        QFile f(dir.filePath(name));
        // A file that cannot be removed does not stop the others; it only turns the result to
        // false.
        if (f.remove()) {
            out(QStringLiteral("Removed the older backup %1.").arg(f.fileName()));
        } else {
            err(QStringLiteral("The older backup %1 cannot be removed: %2.").arg(f.fileName(), f.errorString()));
            ok = false;
        }
    }
    return ok;
}

} // namespace

// Arguments are checked first, then source and destination are settled, and only then is anything
// copied; old backups are removed last.
int runBackup(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("Backs up this database file instead of the data link's."),
                                  QStringLiteral("file"));
    const QCommandLineOption keep(QStringLiteral("keep"),
                                  QStringLiteral("Then removes all but the newest N backups named "
                                                 "avtoreestr-YYYY-MM-DD-HHMMSS.db in the backup's folder, and no "
                                                 "other file."),
                                  QStringLiteral("N"));
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("Checks the copy with the engine's full integrity check "
                                                 "(PRAGMA integrity_check), not the quick one."));
    parser.addOption(from);
    parser.addOption(keep);
    parser.addOption(full);
    parser.addPositionalArgument(QStringLiteral("destination"),
                                 QStringLiteral("A new file, or a folder for avtoreestr-YYYY-MM-DD-HHMMSS.db "
                                                "(default: %1).").arg(defaultFolder()),
                                 QStringLiteral("[destination]"));
    int status = Ok;
    if (!parse(parser, arguments,
               QStringLiteral("Copies the database named by the data-link file (or --from) while the desks keep\n"
                              "working, checks the copy (integrity and contract), and only then gives it its\n"
                              "name; it never replaces a file."),
               status))
        return status;
    const QString command = QStringLiteral("backup");
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        return usageError(command, QStringLiteral("give at most one destination"));
    // Zero means that --keep was not given and nothing is pruned. A value such as 0, -2 or abc is
    // refused here, before a copy is made, so prune() gets at least 1.
    int keepCount = 0;
    if (parser.isSet(keep)) {
        bool ok = false;
        keepCount = parser.value(keep).toInt(&ok);
        if (!ok || keepCount < 1)
            return usageError(command, QStringLiteral("--keep takes a number of backups, 1 or more, not '%1'")
                                           .arg(parser.value(keep)));
    }
    // Taken once, so the name is the same whichever branch below uses it.
    const QString name = QStringLiteral("avtoreestr-%1.db").arg(timeStamp());

    QString source;
    db::Provider *provider = nullptr;
    // With --from the data link is not read at all, and the file is taken to be SQLite.
    if (parser.isSet(from)) {
        source = parser.value(from);
        provider = db::findProvider(QStringLiteral("SQLite"));
    } else {
        db::ConnectionProperties props;
        if (!dataLinkDatabase(props, provider))
            return Failed;
        // A provider without fileMaintenance() has no file to copy, so the server's dump command
        // is shown and the status is Failed. The path in it is made absolute, so that it holds
        // from any working directory.
        if (!provider->fileMaintenance()) {
            const QString dump = QFileInfo(positional.isEmpty() ? QStringLiteral("avtoreestr-%1.dump").arg(timeStamp())
                                                                 : positional.front()).absoluteFilePath();
            return serverToolsServe(provider, props, false, dump);
        }
        source = props.value(QStringLiteral("DATA SOURCE"));
    }

    QString destination;
    // Only the default folder is created when missing. A given path that is an existing folder
    // gets the stamped name inside it; any other path is taken as the new file's own name, so a
    // mistyped folder becomes a file name.
    if (positional.isEmpty()) {
        const QString folder = defaultFolder();
        if (!QDir().mkpath(folder)) {
            err(QStringLiteral("The folder %1 cannot be created.").arg(folder));
            return Failed;
        }
        destination = QDir(folder).filePath(name);
    } else {
        const QFileInfo given(positional.front());
        destination = given.isDir() ? QDir(given.absoluteFilePath()).filePath(name) : given.absoluteFilePath();
    }
    try {
        // The contract check goes in as a callback, so that the copy can be refused by throwing;
        // the catch below then reports the reason and leaves older backups untouched.
        provider->fileMaintenance()->backup(source, destination, parser.isSet(full),
                                            contractCheck(provider->name(), QStringLiteral("The copy of %1").arg(source)),
                                            terminalProgress());
    } catch (const rtl::Exception &e) {
        err(rtl::withFullStop(e.message()));
        err(QStringLiteral("No backup was made."));
        return Failed;
    }
    out(QStringLiteral("Backed up %1\nto %2; the copy passed the integrity check and the contract check.")
            .arg(QFileInfo(source).absoluteFilePath(), destination));
    // Pruning comes after the new backup exists, so a failed run costs no older one. The new file
    // counts among the N only if it carries the stamped name. A failed removal gives status Failed
    // although the backup itself stands.
    if (keepCount > 0 && !prune(QFileInfo(destination).absolutePath(), keepCount))
        return Failed;
    return Ok;
}

} // namespace tool
