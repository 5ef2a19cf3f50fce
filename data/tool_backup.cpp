// avtoreestr-db backup: a consistent copy of the database, taken while the
// desks keep working, checked before it gets its name.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <optional>
#include <vector>

#include "data/enterprise.h"
#include "data/tool.h"
#include "data/tool_commands.h"
#include "platform/db/dataset/datalink.h"
#include "platform/db/sqlite/sqlitefiles.h"
#include "platform/rtl/exceptions.h"

namespace tool {

namespace {

// A name this command gives, and the moment it names: the time to the
// second, then a number for a second backup within that second.
struct OurBackup {
    // Absolute, as ourBackup() fills it from absoluteFilePath(), so removing the file and naming
    // it in a message do not depend on the working directory.
    QString path;
    QDateTime made;
    // 1 stands for a name without a number, so the first backup of a second counts as older than
    // its "-2" and "-3".
    int number = 1;
};

// Decides what prune() may ever delete: a file for which this gives nothing is never a candidate.
// Loosening the pattern or the tests below therefore widens what --keep removes.
std::optional<OurBackup> ourBackup(const QFileInfo &fi)
{
    // Has to accept what newBackupName() writes. The number is 2 to 9, or two and more digits
    // without a leading zero, so "-1" and "-02" are not taken for ours.
    static const QRegularExpression name(
        QStringLiteral("^avtoreestr-(\\d{4}-\\d{2}-\\d{2}-\\d{6})(?:-([2-9]|[1-9]\\d+))?\\.db$"));
    const QRegularExpressionMatch m = name.match(fi.fileName());
    // isFile() follows a symbolic link to its target, so links are asked about separately; a link
    // that bears a backup's name is not counted as a backup.
    if (!fi.isFile() || fi.isSymLink() || !m.hasMatch())
        return std::nullopt;
    // For example, avtoreestr-2024-03-05-142530-2.db gives 5 March 2024, 14:25:30, and the number
    // 2; without the "-2" the number is 1.
    OurBackup b{fi.absoluteFilePath(), QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd-HHmmss")),
                m.captured(2).isEmpty() ? 1 : m.captured(2).toInt()};
    // The pattern only counts digits: a name with month 13 matches it, but makes no valid date and
    // is dropped here.
    if (!b.made.isValid())
        return std::nullopt;
    return b;
}

// Beside the default database, even when --from or the data link names a database somewhere else.
QString defaultFolder() { return QFileInfo(data::defaultDatabasePath()).absolutePath() + QStringLiteral("/backups"); }

// A name of its own in `folder` for a backup made now: a second one within
// the same second gets "-2", and so on.
QString newBackupName(const QString &folder, const QString &stamp)
{
    // With stamp 2024-03-05-142530 the names tried are avtoreestr-2024-03-05-142530.db, then the
    // same with "-2", "-3" and so on, until one is free. The name is only looked up here; no file
    // is created.
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? QStringLiteral("avtoreestr-%1.db").arg(stamp)
                                    : QStringLiteral("avtoreestr-%1-%2.db").arg(stamp).arg(n);
        const QString path = QDir(folder).filePath(name);
        // exists() follows links and says no for one whose target is gone, so isSymLink() is
        // needed to see that such a name is taken.
        bool taken = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
        // A companion file left over from an earlier database of this name would lie beside the
        // new copy as if it belonged to it, so its presence makes the name taken as well.
        for (const QString &s : db::sqlite::files::companionSuffixes())
            taken = taken || QFileInfo::exists(path + s);
        if (!taken)
            return name;
    }
}

// All but the newest `keep` of our backups in `folder` go, by the time
// their names carry. Never `made` (the backup just made, empty when none
// was), the database, a file a program has open, or one whose name is from
// a time still to come: its age is unknown, so it is reported and left.
bool prune(const QString &folder, const QString &made, const QString &database, int keep)
{
    // Read once, so that one moment judges all the files. It is local time, as are the times
    // ourBackup() reads from the names.
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<OurBackup> older;
    // A file that has to be left clears this but does not stop the run: the other files are still
    // handled, and the caller learns of it from the result.
    bool ok = true;
    for (const QFileInfo &fi : QDir(folder).entryInfoList(QDir::Files)) {
        std::optional<OurBackup> b = ourBackup(fi);
        // The new backup stays out of the list, so it can't be removed; the start of the removal
        // loop counts it instead.
        if (!b || (!made.isEmpty() && db::sqlite::files::sameFile(b->path, made)))
            continue;
        // The database may itself bear a backup's name, for instance when --from names an earlier
        // backup. It is reported and passed over without making the run a failure, and it takes
        // none of the `keep` places.
        if (db::sqlite::files::sameFile(b->path, database)) {
            err(made.isEmpty() ? QStringLiteral("%1 is the database, not a backup; --keep leaves it alone.").arg(b->path)
                               : QStringLiteral("%1 is the database just backed up, not a backup; --keep leaves it alone.")
                                     .arg(b->path));
            continue;
        }
        // Such a file would sort as the newest. With --keep 2, two of them would fill both places
        // and every real backup would go.
        if (b->made > now) {
            err(QStringLiteral("%1 is named for a time still to come (%2; it is %3 now): the name tells nothing "
                               "of its age, so --keep leaves it alone. Look at the clock, and rename or remove it.")
                    .arg(b->path, b->made.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                         now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
            ok = false;
            continue;
        }
        older.push_back(*b);
    }
    // Newest first; within one second the higher number is the newer, so "-3" comes before "-2"
    // and both before the name without a number.
    std::sort(older.begin(), older.end(), [](const OurBackup &a, const OurBackup &b) {
        return a.made != b.made ? a.made > b.made : a.number > b.number;
    });
    // A new backup is one of the `keep`.
    size_t removed = 0;
    // The places before the starting index are kept. With keep 3 and a new backup the loop starts
    // at 2, so two older ones stay beside the new one; with no new backup it starts at 3. `keep`
    // must be at least 1, or keep - 1 turns into a huge index; runBackup() refuses less.
    for (size_t i = size_t(made.isEmpty() ? keep : keep - 1); i < older.size(); ++i) {
        const QString &path = older[i].path;
        // A file in use is skipped and no newer one goes in its place, so the folder may end with
        // more than `keep` backups.
        if (db::sqlite::files::inUse(path)) {
            err(QStringLiteral("The older backup %1 is left: a program has it open.").arg(path));
            ok = false;
            continue;
        }
        // An object rather than the static QFile::remove(), because the message needs
        // errorString() after a failure.
        QFile f(path);
        if (f.remove()) {
            out(QStringLiteral("Removed the older backup %1.").arg(path));
            ++removed;
        } else {
            err(QStringLiteral("The older backup %1 cannot be removed: %2.").arg(path, f.errorString()));
            ok = false;
        }
    }
    // Said only when no backup was made, as the run would otherwise end without a word. A file
    // left because it was open clears `ok`, and then this sentence would be untrue.
    if (made.isEmpty() && removed == 0 && ok)
        out(QStringLiteral("%1 holds no more than %2 backups to keep; nothing was removed.")
                .arg(QDir::toNativeSeparators(folder)).arg(keep));
    return ok;
}

} // namespace

// Reports its own errors, so a caller only has to turn false into an exit status. `destination` is
// set before the copying starts and names a finished backup only when the result is true. The
// provider must have a fileMaintenance().
bool backupDatabase(db::Provider *provider, const QString &source, const QString &given, bool fullCheck,
                    QString &destination)
{
    // Taken before the copying, so the name tells when the backup began. prune() finds the backup
    // again only if the stamp reads as yyyy-MM-dd-HHmmss.
    const QString stamp = timeStamp();
    if (given.isEmpty()) {
        const QString folder = defaultFolder();
        // mkpath() also succeeds when the folder is already there. Only the default folder is made
        // this way.
        if (!QDir().mkpath(folder)) {
            err(QStringLiteral("The folder %1 cannot be created.").arg(folder));
            return false;
        }
        destination = QDir(folder).filePath(newBackupName(folder, stamp));
    } else {
        // An existing folder gets a generated name inside it; any other path is taken as the file
        // itself, so a mistyped folder name becomes a file name.
        const QFileInfo fi(given);
        destination = fi.isDir() ? QDir(fi.absoluteFilePath()).filePath(newBackupName(fi.absoluteFilePath(), stamp))
                                 : fi.absoluteFilePath();
    }
    try {
        // The contract check goes in as an argument, so it is part of the backup call, and a copy
        // that fails it ends in the handler below like any other failure.
        provider->fileMaintenance()->backup(source, destination, fullCheck,
                                            contractCheck(provider->name(), QStringLiteral("The copy of %1").arg(source)),
                                            terminalProgress());
    } catch (const rtl::Exception &e) {
        err(rtl::withFullStop(e.message()));
        err(QStringLiteral("No backup was made."));
        return false;
    }
    out(QStringLiteral("Backed up %1\nto %2; the copy passed the integrity check and the contract check.")
            .arg(QFileInfo(source).absoluteFilePath(), destination));
    return true;
}

int runBackup(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("Backs up this database file instead of the data link's."),
                                  QStringLiteral("file"));
    const QCommandLineOption keep(QStringLiteral("keep"),
                                  QStringLiteral("Then removes all but the newest N backups named "
                                                 "avtoreestr-YYYY-MM-DD-HHMMSS[-n].db in the backup's folder, by "
                                                 "the time in their names, and no other file."),
                                  QStringLiteral("N"));
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("Checks the copy with the engine's full integrity check "
                                                 "(PRAGMA integrity_check), not the quick one."));
    const QCommandLineOption pruneOnly(QStringLiteral("prune-only"),
                                       QStringLiteral("Makes no backup: only removes, as --keep does, all but the "
                                                      "newest N backups in the destination folder."));
    parser.addOption(from);
    parser.addOption(keep);
    parser.addOption(full);
    parser.addOption(pruneOnly);
    parser.addPositionalArgument(QStringLiteral("destination"),
                                 QStringLiteral("A new file, or a folder for avtoreestr-YYYY-MM-DD-HHMMSS.db "
                                                "(default: %1); with --prune-only, the folder to prune.")
                                     .arg(defaultFolder()),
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
    // 0 means that --keep was not given, since a given value has to be 1 or more; the pruning
    // after the backup relies on this.
    int keepCount = 0;
    if (parser.isSet(keep)) {
        bool ok = false;
        keepCount = parser.value(keep).toInt(&ok);
        if (!ok || keepCount < 1)
            return usageError(command, QStringLiteral("--keep takes a number of backups, 1 or more, not '%1'")
                                           .arg(parser.value(keep)));
    }
    // Both conflicts are settled before the data link is read, so a usage error touches neither
    // database nor folder.
    if (parser.isSet(pruneOnly)) {
        if (!parser.isSet(keep))
            return usageError(command, QStringLiteral("--prune-only needs --keep N, the number of backups to keep"));
        if (parser.isSet(full))
            return usageError(command, QStringLiteral("--full checks a new backup, and --prune-only makes none"));
    }
    QString source;
    db::Provider *provider = nullptr;
    if (parser.isSet(from)) {
        source = parser.value(from);
        // --from goes straight to the SQLite provider without reading the data link, so it also
        // works where there is none.
        provider = db::findProvider(QStringLiteral("SQLite"));
    } else {
        db::ConnectionProperties props;
        if (!dataLinkDatabase(props, provider))
            return Failed;
        // No file maintenance means a server database, with no file to copy. --prune-only is
        // refused here as well, since it cannot get this far without --keep.
        if (!provider->fileMaintenance()) {
            if (parser.isSet(keep))
                return usageError(command, QStringLiteral("--keep %1 removes older backup files from a folder, but the "
                                                          "data-link file %2 names a %3 database, whose backups are "
                                                          "the server's own; nothing was done")
                                               .arg(parser.value(keep), db::defaultDataLinkPath(), provider->name()));
            // Without a destination the dump's name is resolved against the working directory, not
            // the default backup folder.
            const QString dump = QFileInfo(positional.isEmpty() ? QStringLiteral("avtoreestr-%1.dump").arg(timeStamp())
                                                                 : positional.front()).absoluteFilePath();
            return serverToolsServe(provider, props, false, dump);
        }
        source = props.value(QStringLiteral("DATA SOURCE"));
    }

    if (parser.isSet(pruneOnly)) {
        // The folder must exist already; pruning creates none. `source` was still worked out
        // above, so that prune() can recognise the database if it lies in this folder.
        const QFileInfo folder(positional.isEmpty() ? defaultFolder() : positional.front());
        if (!folder.isDir()) {
            err(QStringLiteral("%1 is not a folder of backups; nothing was removed.")
                    .arg(QDir::toNativeSeparators(folder.absoluteFilePath())));
            return Failed;
        }
        return prune(folder.absoluteFilePath(), QString(), QFileInfo(source).absoluteFilePath(), keepCount) ? Ok : Failed;
    }
    QString destination;
    // value(0) is an empty string when no destination was given, which backupDatabase() takes as
    // the default folder.
    if (!backupDatabase(provider, source, positional.value(0), parser.isSet(full), destination))
        return Failed;
    // Prunes where the backup went, and only after it succeeded. A destination with a name of the
    // user's own still counts as one of N: --keep 3 then leaves two stamped backups beside it. A
    // failure here changes the exit status, but the new backup stays.
    if (keepCount > 0 && !prune(QFileInfo(destination).absolutePath(), destination, QFileInfo(source).absoluteFilePath(), keepCount))
        return Failed;
    return Ok;
}

} // namespace tool
