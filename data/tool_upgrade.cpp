// avtoreestr-db upgrade: brings a database's schema (stored queries,
// rules, indexes) to this program's version in one transaction, after a
// backup, keeping every row.
#include <QDir>
#include <QFileInfo>

#include "data/enterprise.h"
#include "data/schemaversion.h"
#include "data/tool.h"
#include "data/tool_commands.h"
#include "platform/db/dataset/datalink.h"
#include "platform/db/provider/passwords.h"
#include "platform/rtl/exceptions.h"

namespace tool {

namespace {

// What the upgrade works on: a database file, or a server's database.
struct Target {
    // Must be set before file() or shown() is called, as both go through it without a null check.
    db::Provider *provider = nullptr;
    db::ConnectionProperties props;
    // The one test that parts the two kinds of target; backup, locking and the group roles all
    // branch on it.
    bool file() const { return provider->fileMaintenance() != nullptr; }
    QString source() const { return props.value(QStringLiteral("DATA SOURCE")); }
    // For messages only. A server's source may carry a password, so it is masked here; connecting
    // uses source() as it is.
    QString shown() const { return file() ? QFileInfo(source()).absoluteFilePath() : db::maskPasswords(source()); }
};

// The ten tables, as one LOCK TABLE names them.
QString tableList()
{
    // Each name is put in double quotes, because PostgreSQL folds unquoted names to lower case and
    // would then look for another table. Two tables a and b give "a", "b".
    QStringList names;
    for (const data::TableContract &t : data::tables())
        names << u'"' + t.name + u'"';
    return names.join(QStringLiteral(", "));
}

// The whole change, for one transaction: each step, then the rules and the
// stored queries made anew, then the version.
QString upgradeScript(data::Dialect dialect, const QVector<data::UpgradeStep> &steps)
{
    // The order matters. The steps change the tables first, the stored queries are dropped and
    // made again over the result, and the version follows them, so the number is written only
    // after what it stands for. On PostgreSQL the grants come last, since a right can be given
    // only on an object that exists.
    QString script;
    for (const data::UpgradeStep &s : steps)
        script += s.script + u'\n';
    return script + data::dropViewsScript() + data::rulesScript(dialect) + u'\n' + data::viewsScript(dialect) + u'\n'
        + data::versionScript(dialect, data::schemaVersion())
        + (dialect == data::Dialect::PostgreSQL ? u'\n' + data::grantsScript() : QString());
}

// Only reads and prints. It runs before the dry-run test, so a dry run and a real one show the
// same plan.
void describePlan(db::ProviderSession &session, data::Dialect dialect, const QVector<data::UpgradeStep> &steps)
{
    for (const data::UpgradeStep &s : steps)
        out(QStringLiteral("  step %1: %2").arg(s.version).arg(s.summary));
    out(QStringLiteral("  the thirteen stored queries and the tables' rules (triggers) are made anew"));
    // The session is needed because the missing indexes depend on what this database already
    // holds.
    const QStringList indexes = data::missingViewIndexes(session, dialect);
    if (!indexes.isEmpty())
        out(QStringLiteral("  new indexes: %1").arg(indexes.join(QStringLiteral(", "))));
}

// A file is copied by the backup command's own path first.
bool backUpFile(const Target &t)
{
    // Filled by backupDatabase() with the path of the copy. A false result must stop the upgrade,
    // since the copy is the way back if the final check fails.
    QString made;
    if (!backupDatabase(t.provider, t.source(), QString(), false, made))
        return false;
    out(QStringLiteral("Backed up the database first, to %1.").arg(made));
    return true;
}

// On a server: every other session's hold on the tables must end within
// the wait.
void lockTables(db::ProviderTransaction &tx)
{
    // ACCESS EXCLUSIVE conflicts with every other lock, plain reads included, so no desk can see
    // the tables half changed. SET LOCAL confines the timeout to this transaction, and PostgreSQL
    // keeps the locks until the transaction ends.
    tx.executeScript(QStringLiteral("SET LOCAL lock_timeout = '30s';\nLOCK TABLE %1 IN ACCESS EXCLUSIVE MODE;\n")
                         .arg(tableList()));
}

// The sessions, other than this one, that hold any of the ten tables.
int otherSessions(const Target &t)
{
    QStringList tables;
    // to_regclass gives NULL for a table that does not exist, where a cast to regclass would raise
    // an error. The name needs both kinds of quotes: single for the SQL string, double inside it
    // to keep its case.
    for (const data::TableContract &c : data::tables())
        tables << QStringLiteral("to_regclass('\"%1\"')").arg(c.name);
    try {
        // A connection of its own, so the count does not depend on the session whose lock attempt
        // has just failed.
        auto s = t.provider->connect(t.props, db::ConnectOptions{});
        // A session holding locks on three of the tables has three rows in pg_locks, so distinct
        // process ids are counted and it counts once. The asking session leaves itself out.
        return int(s->scalar(QStringLiteral("SELECT count(DISTINCT pid) FROM pg_catalog.pg_locks"
                                            " WHERE pid <> pg_backend_pid() AND relation = ANY (ARRAY[%1])")
                                 .arg(tables.join(QStringLiteral(", "))))
                       .toLongLong());
    } catch (const rtl::Exception &) {
        // Stands for "not known". The caller then writes "some" in place of a number, and the
        // message about the lock still appears.
        return -1;
    }
}

} // namespace

// Works in stages: choose the target, compare versions, show the plan, back up, change everything
// in one transaction, then check the result. Every return before the transaction leaves the schema
// as it was.
int runUpgrade(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("Upgrades a PostgreSQL database: a libpq connection string or URI."),
                                    QStringLiteral("connection string"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("Says what would change, and changes nothing."));
    const QCommandLineOption yes(QStringLiteral("yes"),
                                 QStringLiteral("On a server: goes on, the database having been backed up with "
                                                "the pg_dump command shown."));
    parser.addOption(server);
    parser.addOption(dryRun);
    parser.addOption(yes);
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("A database file to upgrade instead of the data link's."),
                                 QStringLiteral("[file]"));
    int status = Ok;
    if (!parse(parser, arguments,
               QStringLiteral("Brings the database named by the data-link file (%1), or the given file or\n"
                              "server, to this program's schema version %2: backs it up, replaces its stored\n"
                              "queries, rules and indexes in one transaction, keeping every row, and checks it.")
                   .arg(db::defaultDataLinkPath())
                   .arg(data::schemaVersion()),
               status))
        return status;
    const QString command = QStringLiteral("upgrade");
    const QStringList positional = parser.positionalArguments();
    // At most one file is taken; with none and no --server, the target comes from the data-link
    // file.
    if (positional.size() > 1)
        return usageError(command, QStringLiteral("give one database file, not %1").arg(positional.size()));
    if (parser.isSet(server) && !positional.isEmpty())
        return usageError(command, QStringLiteral("give the file %1 or --server, not both").arg(positional.front()));

    Target t;
    if (parser.isSet(server)) {
        t.provider = db::findProvider(QStringLiteral("PostgreSQL"));
        t.props.insert(QStringLiteral("DATA SOURCE"), parser.value(server));
    } else if (!positional.isEmpty()) {
        // SQLite by default creates a missing file when it is opened, so a mistyped name is caught
        // here before any connection is made.
        if (!QFileInfo(positional.front()).isFile()) {
            err(QStringLiteral("%1: no such database file").arg(positional.front()));
            return Failed;
        }
        t.provider = db::findProvider(QStringLiteral("SQLite"));
        t.props.insert(QStringLiteral("DATA SOURCE"), QFileInfo(positional.front()).absoluteFilePath());
    } else if (!dataLinkDatabase(t.props, t.provider)) {
        return Failed;
    }
    const bool dry = parser.isSet(dryRun);

    // Exceptions from here to the end of the transaction share one handler, which reports that the
    // schema was kept.
    try {
        const data::Dialect dialect = data::dialectOf(t.provider->name());
        // A damaged file is refused before anything opens it for writing.
        if (t.file()) {
            // A list of faults, empty for a sound file. Only the first three go into the message,
            // to keep it short.
            const QStringList faults = t.provider->fileMaintenance()->integrityFaults(t.source(), false);
            if (!faults.isEmpty()) {
                err(QStringLiteral("The database %1 is damaged (%2): nothing was changed.")
                        .arg(t.shown(), faults.mid(0, 3).join(QStringLiteral("; "))));
                return Failed;
            }
        }
        db::ConnectOptions options;
        // A dry run asks for read-only access twice, by this option and by the Mode property
        // below. The property goes into a copy, so t.props stays fit for a writing connection.
        options.readOnly = dry;
        db::ConnectionProperties props = t.props;
        if (dry)
            props.insert(QStringLiteral("MODE"), QStringLiteral("Read"));
        auto session = t.provider->connect(props, options);
        const int recorded = data::recordedVersion(*session, dialect);
        // A recorded version above zero is taken as it is; otherwise the version is worked out
        // from what the database holds. With 0 recorded and 2 recognised, the upgrade starts from
        // 2.
        const int from = recorded > 0 ? recorded : data::recognisedVersion(*session, dialect);
        const int to = data::schemaVersion();
        // Going back is not possible: the steps lead only upwards, so a newer database is refused
        // before the plan is made.
        if (from > to) {
            err(QStringLiteral("The database %1 is at schema version %2, newer than this program knows (%3): "
                               "install the newer program instead.")
                    .arg(t.shown())
                    .arg(from)
                    .arg(to));
            return Failed;
        }
        // Running the command again after a finished upgrade ends here with Ok, without another
        // backup.
        if (from == to) {
            out(QStringLiteral("The database %1 is already at version %2.").arg(t.shown()).arg(to));
            return Ok;
        }
        out(QStringLiteral("The database %1 is at schema version %2%3; this program's is %4. The upgrade:")
                .arg(t.shown())
                .arg(from)
                .arg(recorded > 0 ? QString() : QStringLiteral(" (recognised by what it holds: it records none)"))
                .arg(to));
        const QVector<data::UpgradeStep> steps = data::upgradeSteps(dialect, from);
        describePlan(*session, dialect, steps);
        if (dry) {
            out(QStringLiteral("Nothing was changed (--dry-run)."));
            return Ok;
        }
        // Tested before the backup, so a user without write access does not leave a copy behind
        // for an upgrade that cannot follow.
        if (session->readOnly()) {
            err(QStringLiteral("The database %1 may only be read by this user: nothing was changed.").arg(t.shown()));
            return Failed;
        }

        if (t.file()) {
            db::FileMaintenance *m = t.provider->fileMaintenance();
            // This command's own connection must be gone before the test for other users, or it
            // could itself count as one.
            session.reset();
            // A refusal arrives as an exception, since no result is read, and ends in the handler
            // below.
            m->refuseInUse(t.source(), QStringLiteral("upgrade"));
            if (!backUpFile(t))
                return Failed;
            // Opened anew with default options for the writing; the first session was closed for
            // the in-use test.
            session = t.provider->connect(t.props, db::ConnectOptions{});
        } else if (!parser.isSet(yes)) {
            // A server is not backed up from here. The first run proposes a time-stamped dump
            // file, shows the command for it and ends with Failed; only a run with --yes goes on.
            // For a database file --yes changes nothing.
            const QString dump = QFileInfo(QStringLiteral("avtoreestr-%1.dump").arg(timeStamp())).absoluteFilePath();
            serverToolsServe(t.provider, t.props, false, dump);
            err(QStringLiteral("Back the database up with that command, then run the upgrade again with --yes. "
                               "Nothing was changed."));
            return Failed;
        }

        auto tx = session->beginTransaction();
        if (!t.file()) {
            // The lock has its own handler because a desk left open is the likely cause, and the
            // message can then say how many sessions are in the way.
            try {
                lockTables(*tx);
            } catch (const rtl::Exception &e) {
                // The transaction goes first, so this command holds none of the tables while it
                // counts the others.
                tx.reset();
                const int others = otherSessions(t);
                err(QStringLiteral("The tables of %1 could not be had alone within 30 seconds: %2 other session(s) "
                                   "use the database (%3). Close Avtoreestr on every desk and try again; nothing "
                                   "was changed.")
                        .arg(t.shown(), others < 0 ? QStringLiteral("some") : QString::number(others), e.message()));
                return Failed;
            }
        }
        // From version 3 to 5 this reads "Applying steps 4 to 5", as the step leading to the
        // current version has already been done.
        out(QStringLiteral("Applying steps %1 to %2...").arg(from + 1).arg(to));
        // All changes go in as one script before the single commit(). An error in any part of it
        // skips the commit, so the version cannot move without the rest.
        tx->executeScript(upgradeScript(dialect, steps));
        tx->commit();
        out(QStringLiteral("The database %1 is now at version %2.").arg(t.shown()).arg(to));
        if (!t.file())
            noteMissingGroups(*session);
    } catch (const rtl::Exception &e) {
        err(rtl::withFullStop(e.message()));
        err(QStringLiteral("The upgrade did not happen: nothing was changed, the database keeps its schema."));
        return Failed;
    }

    // The result must serve the program.
    QStringList report;
    // The source is quoted because a server's connection string has '=' signs and perhaps spaces
    // of its own, which must not be read as parts of this one.
    const QString cs = QStringLiteral("Provider=%1;Data Source=%2").arg(t.provider->name(), quotedValue(t.source()));
    // Comes after the commit, so a shortfall can no longer be rolled back; the backup is then the
    // only way to return.
    const QStringList shortfalls = data::checkDatabase(cs, &report, nullptr, data::IntegrityCheck::Quick);
    // The single shortfalls go to the normal output and the verdict to the error stream.
    for (const QString &line : shortfalls)
        out(QStringLiteral("SHORTFALL ") + line);
    if (!shortfalls.isEmpty()) {
        err(QStringLiteral("The upgraded database fails the check: restore the backup made first."));
        return Failed;
    }
    out(QStringLiteral("It passes the integrity check and the contract check."));
    return Ok;
}

} // namespace tool
