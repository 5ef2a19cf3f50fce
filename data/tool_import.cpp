// avtoreestr-db import: the enterprise's existing records from a Jet
// database file (Access .mdb / .accdb) into a new database.
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

#include "data/enterprise.h"
#include "data/importer.h"
#include "data/isolatedsource.h"
#include "data/tool.h"
#include "data/tool_commands.h"
#include "platform/db/jet/jetfile.h"
#include "platform/db/sqlite/sqlitefiles.h"
#include "platform/db/provider/passwords.h"
#include "platform/rtl/exceptions.h"

namespace tool {

namespace {

constexpr int kInterrupted = 130; // as a shell reports Ctrl+C

// The tool run as the reader of one Jet file for the import (a process of
// its own, see data/isolatedsource.h); never given by a person.
const QString kReaderMode = QStringLiteral("--serve-jet-file");

// The Jet file as the importer's table source.
class JetSource : public data::TableSource {
public:
    // Keeps a reference only, so the JetFile must outlive this object; serveJetFile() declares the
    // file first for that reason.
    explicit JetSource(db::jet::JetFile &file) : file_(file) {}
    QString describe() const override { return file_.describe(); }
    QStringList tableNames() override { return file_.tableNames(); }
    QVector<data::OtherObject> otherObjects() override { return file_.otherObjects(); }
    data::SourceTable table(const QString &name) override { return file_.table(name); }
    // Each call gives a reader of its own for one table, which the caller owns.
    std::unique_ptr<data::SourceRows> rows(const QString &name) override
    {
        // Puts the file's own row reader behind the interface the importer knows. It owns that
        // reader and passes next() through, whose false ends the rows.
        struct Rows : data::SourceRows {
            std::unique_ptr<db::jet::JetFile::Rows> r;
            bool next(data::SourceRow &row) override { return r->next(row); }
        };
        auto out = std::make_unique<Rows>();
        out->r = file_.rows(name);
        return out;
    }

private:
    db::jet::JetFile &file_;
};

// The type as --list shows it. A Text column of size 50 gets " (50)" after its type name, a
// Decimal of precision 18 and scale 4 gets " (18, 4)", and an auto-number column has that added
// last.
QString typeText(const db::jet::SourceColumn &c)
{
    QString t = db::jet::jetTypeName(c.type);
    if (c.type == db::jet::JetType::Text || c.type == db::jet::JetType::Binary)
        t += QStringLiteral(" (%1)").arg(c.size);
    if (c.type == db::jet::JetType::Decimal)
        t += QStringLiteral(" (%1, %2)").arg(c.precision).arg(c.scale);
    if (c.autoNumber)
        t += QStringLiteral(", auto-number");
    return t;
}

// Runs in the child process only. The facts go along with the source because the parent never
// opens the Jet file itself, yet prints its format, page size and text encoding.
int serveJetFile(const QString &path)
{
    // Opening the file is inside the try block, so a file that cannot be read is also reported to
    // the parent through serveFailure() and not just by the child's end.
    try {
        db::jet::JetFile file(path);
        JetSource source(file);
        data::SourceFacts facts;
        facts.format = file.header().formatName();
        facts.pageSize = file.header().pageSize;
        facts.version = file.header().version;
        facts.textCodePage = file.textCodePage();
        return data::serveSource(source, facts);
    } catch (const rtl::Exception &e) {
        return data::serveFailure(e.message());
    }
}

// The reader's limits; the variables shorten them for the tests of a file
// that sets the reading library going round in circles.
data::ReaderLimits readerLimits()
{
    // Starts from the defaults of data::ReaderLimits. A variable that is unset, not a number, zero
    // or negative leaves its default alone, as the first three read as 0 and only values above 0
    // are taken.
    data::ReaderLimits l;
    if (const int s = qEnvironmentVariableIntValue("AVTOREESTR_JET_READER_QUIET_SECONDS"); s > 0)
        l.quietSeconds = s;
    if (const int s = qEnvironmentVariableIntValue("AVTOREESTR_JET_READER_CPU_SECONDS"); s > 0)
        l.cpuSeconds = s;
    return l;
}

// Reads through the same separate process as an import does. Errors are not caught here: they
// leave as exceptions and runImport() reports them, so a damaged table ends the listing after the
// lines already printed.
int list(data::IsolatedSource &file)
{
    const data::SourceFacts &h = file.facts();
    out(QStringLiteral("File: %1").arg(file.describe()));
    // Version 0 is the one whose texts depend on a code page, so the page number is shown for it;
    // for other versions it would say nothing.
    out(QStringLiteral("Format: %1; pages of %2 bytes; texts %3")
            .arg(h.format).arg(h.pageSize)
            .arg(h.version == 0 ? QStringLiteral("in code page %1").arg(h.textCodePage)
                                : QStringLiteral("in Unicode (UCS-2)")));
    const QStringList names = file.tableNames();
    out(QStringLiteral("Tables: %1").arg(names.size()));
    for (const QString &name : names) {
        const db::jet::SourceTable t = file.table(name);
        // primaryKey holds positions in t.columns, not names. It is empty for a table without a
        // primary key, and the line then leaves the key out.
        QStringList key;
        for (int k : t.primaryKey)
            key << t.columns[k].name;
        // Counted by reading them: a table that cannot be read whole fails here.
        qint64 rows = 0;
        {
            // The block ends the reader's life as soon as the rows are counted, before the next
            // table is asked for.
            auto reader = file.rows(name);
            db::jet::SourceRow row;
            while (reader->next(row))
                ++rows;
        }
        out(QStringLiteral("\"%1\": %2 rows%3").arg(name).arg(rows)
                .arg(key.isEmpty() ? QString() : QStringLiteral("; primary key %1").arg(key.join(QStringLiteral(", ")))));
        // Numbers count from 0, as positions do. The second argument of kindName() is true only
        // when this column alone is the primary key: with the key {0, 1} it is false for both
        // columns.
        for (int k = 0; k < t.columns.size(); ++k)
            out(QStringLiteral("  %1. %2: %3 -> %4").arg(k).arg(t.columns[k].name, typeText(t.columns[k]),
                                                             data::kindName(t.columns[k], t.primaryKey == QVector<int>{k})));
    }
    const QVector<db::jet::OtherObject> others = file.otherObjects();
    if (!others.isEmpty()) {
        out(QStringLiteral("Not tables (never imported): %1").arg(others.size()));
        for (const db::jet::OtherObject &o : others)
            out(QStringLiteral("  %1 \"%2\"").arg(o.kind, o.name));
    }
    return Ok;
}

// On a terminal: the table and its rows done, on one line kept up to date.
class Progress {
public:
    // Asked once, at the start. When stderr goes to a file or a pipe the object stays silent, so
    // no control sequences end up in a log.
    Progress() : on_(isatty(STDERR_FILENO)) {}
    // Takes the line away however runImport() is left, so the shell prompt does not land behind a
    // half-written one.
    ~Progress() { clear(); }
    void operator()(const QString &table, qint64 done, qint64 total)
    {
        if (!on_)
            return;
        // A whole percent further, or the end: a terminal need not see every row.
        const int percent = total > 0 ? int(done * 100 / total) : 100;
        // With 100000 rows, 1500 and 1999 done are both 1 percent, so the second call prints
        // nothing. The last call for a table gets through because done equals total, and a table
        // with no rows counts as 100 percent without a division by zero.
        if (table == table_ && percent == percent_ && done != total)
            return;
        table_ = table;
        percent_ = percent;
        // The carriage return goes back to the start of the line, so each message overwrites the
        // one before instead of adding a line.
        const QByteArray line = QStringLiteral("\r\"%1\": %2 of %3 rows").arg(table).arg(done).arg(total).toLocal8Bit();
        std::fputs(line.constData(), stderr);
        // Erases from the cursor to the end of the line; otherwise the tail of a longer earlier
        // message, such as a longer table name, would stay visible.
        std::fputs("\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = true;
    }
    // May be called at any time and more than once: it writes only when a line is showing. Call it
    // before printing anything else, or the text starts behind the progress line.
    void clear()
    {
        if (shown_) {
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

private:
    bool on_;
    bool shown_ = false;
    QString table_;
    // No percentage is ever -1, so the first call prints even at 0 percent.
    int percent_ = -1;
};

// `enterprise` is false after --all-tables, which copies tables as they are; the check of the
// result is then left out altogether. In a dry run `written` counts the rows that would have been
// written.
void printReport(const data::ImportReport &r, bool enterprise)
{
    qint64 written = 0;
    for (const data::TableImport &t : r.tables) {
        written += t.written;
        // The source's name is shown only where it differs from the name of the table filled, so a
        // table matched under another spelling can be noticed.
        const QString from = t.sourceName.isEmpty() || t.sourceName == t.table
            ? QString() : QStringLiteral(" (from \"%1\")").arg(t.sourceName);
        out(QStringLiteral("\"%1\"%2: %3 rows read, %4 written, %5 refused")
                .arg(t.table, from).arg(t.read).arg(t.written).arg(t.refused.size()));
        for (const QString &note : t.notes)
            out(QStringLiteral("  note: %1").arg(note));
        // One line for every refused row, however many: for the user this list is the record of
        // what did not come across. The key is left out when the row has none to show.
        for (const data::RefusedRow &row : t.refused)
            out(QStringLiteral("  refused: row %1%2: %3")
                    .arg(row.sourceRow)
                    .arg(row.key.isEmpty() ? QString() : QStringLiteral(" (key %1)").arg(row.key), row.reason));
    }
    if (!r.missingTables.isEmpty()) {
        QStringList quoted;
        for (const QString &t : r.missingTables)
            quoted << u'"' + t + u'"';
        out(QStringLiteral("Missing from the source: %1 of the ten tables (%2); they stay empty.")
                .arg(r.missingTables.size()).arg(quoted.join(QStringLiteral(", "))));
    }
    if (!r.notImported.isEmpty())
        out(QStringLiteral("Not imported: %1").arg(r.notImported.join(QStringLiteral(", "))));
    if (enterprise) {
        // An unchecked result must not look like a clean one, so a check that did not run is said
        // in words instead of showing an empty list of shortfalls.
        if (r.checked) {
            out(QStringLiteral("Check of the result:"));
            for (const QString &line : r.checkReport)
                out(QStringLiteral("  ") + line);
            for (const QString &line : r.checkShortfalls)
                out(QStringLiteral("  SHORTFALL ") + line);
            out(r.checkShortfalls.isEmpty() ? QStringLiteral("  No shortfall.")
                                            : QStringLiteral("  %1 shortfall(s).").arg(r.checkShortfalls.size()));
        } else {
            out(QStringLiteral("Check of the result: not run (a dry run on a server keeps nothing to check)."));
        }
    }
    out(QStringLiteral("%1 rows %2, %3 refused.")
            .arg(written).arg(r.dryRun ? QStringLiteral("would be written") : QStringLiteral("written"))
            .arg(r.refusedRows()));
}

} // namespace

// Has two roles: started by a person it runs the import, started by data::IsolatedSource it is the
// reader of the Jet file. Past the options, all the work is in one try block, so failures from the
// reader, the import and the linking share the same handlers.
int runImport(const QStringList &arguments)
{
    // Tested before the parser is set up, so the mode is neither in the help nor known as an
    // option. The count of three is the command's name, the mode and the path, and must match the
    // list given to data::IsolatedSource below.
    if (arguments.size() == 3 && arguments[1] == kReaderMode)
        return serveJetFile(arguments[2]);
    QCommandLineParser parser;
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("The new SQLite database file (default %1); never an existing one.")
                                    .arg(data::defaultDatabasePath()),
                                QStringLiteral("path"));
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Fills an existing, empty PostgreSQL database instead: a libpq connection string or URI. "
                       "Passwords belong in ~/.pgpass."),
        QStringLiteral("connection string"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("Reads and checks everything, and writes nothing, even where "
                                                   "a database already is."));
    const QCommandLineOption listOnly(QStringLiteral("list"),
                                      QStringLiteral("Lists the file: its version, its tables with their columns, "
                                                     "Jet types and the kinds they would get, and row counts."));
    const QCommandLineOption allTables(QStringLiteral("all-tables"),
                                       QStringLiteral("Copies every table of the file as it is into the new SQLite "
                                                      "file given by --to."));
    for (const QCommandLineOption &o : {to, server, dryRun, listOnly, allTables})
        parser.addOption(o);
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The Jet database file (.mdb or .accdb)."));
    int status = Ok;
    if (!parse(parser, arguments,
               QStringLiteral("Brings the enterprise's existing records from a Jet database file (Access .mdb or "
                              ".accdb) into a new\ndatabase: the ten tables by name, columns by position, keys "
                              "kept; every row that cannot be written\nis listed with its key and reason. All or "
                              "nothing: a failure or Ctrl+C leaves nothing behind.\nExit status 0 when the "
                              "database was made (refused rows are listed), 1 when nothing was made."),
               status))
        return status;
    const QString command = QStringLiteral("import");
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return usageError(command, files.isEmpty() ? QStringLiteral("give the Jet file to import")
                                                   : QStringLiteral("give one Jet file, not %1").arg(files.size()));
    // --list writes nothing, so an option about a destination would be silently ignored; it is
    // refused instead.
    if (parser.isSet(listOnly) && (parser.isSet(to) || parser.isSet(server) || parser.isSet(dryRun) || parser.isSet(allTables)))
        return usageError(command, QStringLiteral("--list only reads the file; it takes no other option"));
    if (parser.isSet(to) && parser.isSet(server))
        return usageError(command, QStringLiteral("give --to or --server, not both"));
    // Without --to the target would fall back to the default database path, and a plain copy of
    // the tables would be put where the program's own database belongs. As --to excludes --server,
    // this also rules out --all-tables with a server.
    if (parser.isSet(allTables) && !parser.isSet(to))
        return usageError(command, QStringLiteral("--all-tables needs --to with the new SQLite file"));

    const QString path = files.front();
    // Declared outside the try block so that the handlers can still clear the line before they
    // print their message.
    Progress progress;
    try {
        // Starts this same program again as the reader, with the arguments the test at the top of
        // this function expects: command, mode, path. From here on the file's contents come from
        // that process.
        data::IsolatedSource file(path, QCoreApplication::applicationFilePath(), {command, kReaderMode, path},
                                    readerLimits());
        if (parser.isSet(listOnly))
            return list(file);
        data::ImportOptions options;
        options.dryRun = parser.isSet(dryRun);
        // Captures `progress` by reference, which holds because `options` is gone before
        // `progress` is.
        options.progress = [&](const QString &t, qint64 done, qint64 total) { progress(t, done, total); };
        data::ImportReport report;
        // Empty for a server, which has no file. The importer's target and the dry run's look at
        // existing files both depend on that.
        const QString target = parser.isSet(server) ? QString() : parser.isSet(to) ? parser.value(to)
                                                                                     : data::defaultDatabasePath();
        if (parser.isSet(allTables)) {
            out(QStringLiteral("Copying every table of %1 (%2) into %3%4")
                    .arg(path, file.facts().format, target, options.dryRun ? QStringLiteral(" (dry run)") : QString()));
            report = data::copyTables(file, target, options);
        } else {
            out(QStringLiteral("Importing %1 (%2) into %3%4")
                    .arg(path, file.facts().format,
                         parser.isSet(server) ? QStringLiteral("the PostgreSQL database") : target,
                         options.dryRun ? QStringLiteral(" (dry run)") : QString()));
            // One of the two fields stays empty: `target` is empty with --server, and
            // parser.value(server) is empty without it.
            data::ImportTarget where;
            where.sqlitePath = target;
            where.conninfo = parser.value(server);
            report = data::importEnterprise(file, where, options);
        }
        // The report would otherwise begin on the line that still shows the progress.
        progress.clear();
        printReport(report, !parser.isSet(allTables));
        if (options.dryRun) {
            out(QStringLiteral("Dry run: nothing was written."));
            // What is there stays; the user learns the import itself would stop.
            QStringList taken;
            // The list starts with an empty suffix, so the database file itself is looked at first
            // and then its companions. For a server the target is empty, and without that test the
            // bare suffixes would be looked up as file names in the working directory.
            for (const QString &suffix : QStringList{QString()} + db::sqlite::files::companionSuffixes())
                if (!target.isEmpty() && (QFileInfo::exists(target + suffix) || QFileInfo(target + suffix).isSymLink()))
                    taken << QFileInfo(target + suffix).absoluteFilePath();
            if (!taken.isEmpty())
                out(QStringLiteral("%1 already there: the import itself would refuse the destination and change "
                                   "nothing.").arg(taken.join(QStringLiteral(", "))));
            // Ok even when the destination is taken: the dry run did its work, and the line above
            // is only a warning. It returns before the linking, so a dry run leaves the data link
            // alone.
            return Ok;
        }
        // A plain copy of tables need not be a database the program can use, so the data link is
        // not pointed at it.
        if (parser.isSet(allTables)) {
            out(QStringLiteral("Created %1.").arg(report.destination));
            return Ok;
        }
        if (parser.isSet(server)) {
            out(QStringLiteral("Filled the %1.").arg(report.destination));
            // The exit status is that of the linking. The connection string goes in twice: as
            // given, and in a form with any passwords masked.
            return linkToNewDatabase(QStringLiteral("PostgreSQL"), parser.value(server),
                                     quotedValue(db::maskPasswords(parser.value(server))));
        }
        out(QStringLiteral("Created the database %1.").arg(report.destination));
        return linkToNewDatabase(QStringLiteral("SQLite"), report.destination, report.destination);
    } catch (const rtl::EAbort &e) {
        // Stands before the handler for rtl::Exception so that an interruption returns 130, which
        // a script can tell from the ordinary failure status.
        progress.clear();
        err(QStringLiteral("avtoreestr-db import: %1.").arg(e.message()));
        return kInterrupted;
    } catch (const rtl::Exception &e) {
        // The line is cleared first here too, since an error may come in the middle of a table.
        progress.clear();
        err(QStringLiteral("avtoreestr-db import: %1.").arg(e.message()));
        err(QStringLiteral("Nothing was written."));
        return Failed;
    }
}

} // namespace tool
