// backup_bench [rows]: how long a backup and a restore of a big database
// take, against the two other ways SQLite offers to copy one (its backup
// in a single step, and VACUUM INTO), on a table shaped like "ремонты".
// Then the whole enterprise database with that many repairs: the tool's
// backup (copy, quick check, contract check) side by side with the sqlite3
// shell's .backup and quick_check, and the tool's check, which reads every
// row of every query.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sqlite3.h>

#include "data/enterprise.h"
#include "datasetbench.h"
#include "platform/db/provider/provider.h"
#include "platform/rtl/exceptions.h"

using namespace bench;

namespace {

// A failed statement ends the whole process with status 1, after printing the SQL and SQLite's
// message, so the callers go on without testing a result. The message stays null when nothing
// failed.
void exec(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, err);
        std::exit(1);
    }
}

// Fills the source file for main's measurements. The index exists before the rows go in, so SQLite
// adds to it row by row in random machine order instead of building it in one sorted pass at the
// end.
void build(const QString &path, int rows)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    // WAL mode is stored in the file itself, so connections that open it later work in WAL too.
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "CREATE TABLE \"ремонты\" (\"N ремонта\" INTEGER PRIMARY KEY, \"N машины\" INTEGER, \"N бригады\" INTEGER, "
             "\"N сооружения\" INTEGER, \"Отремонтированная деталь\" VARCHAR(60), \"Дата ремонта\" DATE, "
             "\"Цена ремонта\" INTEGER)");
    exec(db, "CREATE INDEX \"ремонты по машинам\" ON \"ремонты\" (\"N машины\")");
    // One transaction round the whole loop; without it every insert would commit on its own and
    // building a million rows would take far longer.
    exec(db, "BEGIN");
    sqlite3_stmt *st = nullptr;
    // NULL for the INTEGER PRIMARY KEY lets SQLite number the rows itself: 1, 2, 3 and so on in a
    // new table.
    sqlite3_prepare_v2(db, "INSERT INTO \"ремонты\" VALUES (NULL, ?, ?, ?, ?, ?, ?)", -1, &st, nullptr);
    Gen g;
    for (int i = 0; i < rows; ++i) {
        sqlite3_bind_int(st, 1, g.machine());
        sqlite3_bind_int(st, 2, g.brigade());
        sqlite3_bind_int(st, 3, g.facility());
        // The part names are string literals that live as long as the program, so SQLite may keep
        // the bare pointer. The date below sits in a buffer that dies at the end of each pass, so
        // SQLite has to take a copy.
        sqlite3_bind_text(st, 4, g.part(), -1, SQLITE_STATIC);
        const QByteArray d = g.date().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        sqlite3_bind_text(st, 5, d.constData(), int(d.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 6, g.price());
        sqlite3_step(st);
        // A stepped statement must be reset before new values can be bound. Reset keeps the old
        // bindings, but all six are replaced on the next pass.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    // Closing the last connection moves the WAL's content into the main file, so the size main
    // reads afterwards covers all the rows.
    sqlite3_close(db);
}

// The time includes opening and closing both files, as in vacuumInto, so the two figures compare.
double oneStepBackup(const QString &from, const QString &to)
{
    const auto t0 = Clock::now();
    sqlite3 *src = nullptr, *dst = nullptr;
    sqlite3_open(QFile::encodeName(from).constData(), &src);
    sqlite3_open(QFile::encodeName(to).constData(), &dst);
    sqlite3_backup *b = sqlite3_backup_init(dst, "main", src, "main");
    // -1 copies all the remaining pages in this one call. The backup object must be finished
    // before either connection is closed, since it still uses both.
    sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    sqlite3_close(dst);
    sqlite3_close(src);
    return ms(Clock::now() - t0);
}

// VACUUM INTO writes a compacted copy rather than copying page by page, and refuses a target that
// already has content. Every run therefore needs a new file name.
double vacuumInto(const QString &from, const QString &to)
{
    const auto t0 = Clock::now();
    sqlite3 *src = nullptr;
    sqlite3_open(QFile::encodeName(from).constData(), &src);
    const QByteArray sql = "VACUUM INTO '" + QFile::encodeName(to) + "'";
    exec(src, sql.constData());
    sqlite3_close(src);
    return ms(Clock::now() - t0);
}

// The demo database, with `rows` repairs of its vehicles, brigades and
// facilities added straight through the engine (the schema's triggers run).
void buildEnterprise(const QString &path, int rows)
{
    data::createSqliteDatabase(path, true);
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    // Collects the first column of every row the query returns. An empty table gives an empty
    // list.
    auto ids = [&](const char *sql) {
        QVector<int> out;
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            out << sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return out;
    };
    // Vehicles live in two tables, and the repairs may name one from either, so their numbers are
    // joined into a single list.
    const QVector<int> vehicles = ids("SELECT \"N машины\" FROM \"грузовой транспорт\" UNION ALL "
                                      "SELECT \"N машины\" FROM \"пассажирский транспорт\"");
    const QVector<int> brigades = ids("SELECT \"N бригады\" FROM \"бригады\"");
    const QVector<int> facilities = ids("SELECT \"N сооружения\" FROM \"объекты гаражного хозяйства\"");
    exec(db, "BEGIN");
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO \"ремонты\" (\"N машины\", \"N бригады\", \"N сооружения\", "
                           "\"Отремонтированная деталь\", \"Дата ремонта\", \"Цена ремонта, руб.\") "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)", -1, &st, nullptr);
    Gen g;
    for (int i = 0; i < rows; ++i) {
        // Picks a position in the list, not a number: with 30 vehicles the range is 0 to 29. The
        // repairs so point at rows that exist, which Gen's own machine() (1 to 5000) would not
        // ensure. Each of the three lists must hold at least one entry, or the range would run
        // from 0 to -1.
        sqlite3_bind_int(st, 1, vehicles[g.range(0, int(vehicles.size()) - 1)]);
        sqlite3_bind_int(st, 2, brigades[g.range(0, int(brigades.size()) - 1)]);
        sqlite3_bind_int(st, 3, facilities[g.range(0, int(facilities.size()) - 1)]);
        sqlite3_bind_text(st, 4, g.part(), -1, SQLITE_STATIC);
        const QByteArray d = g.date().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        sqlite3_bind_text(st, 5, d.constData(), int(d.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 6, g.price());
        // The schema's triggers can turn a row down, so the result of each insert is tested here.
        if (sqlite3_step(st) != SQLITE_DONE) {
            std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec(db, "COMMIT");
    // Moves the committed rows from the WAL into the main file and cuts the WAL to zero length. It
    // has to follow COMMIT, as a checkpoint cannot run inside the connection's own write
    // transaction.
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

// Runs a program to its end; its time in ms, or exits when it fails.
double timed(const QString &program, const QStringList &args, const QByteArray &input = QByteArray())
{
    QProcess p;
    // Error output joins normal output, so the one read below sees both, for the test and for the
    // message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    const auto t0 = Clock::now();
    p.start(program, args);
    p.write(input);
    // End of input is what makes the sqlite3 shell leave after its last command. With the channel
    // left open, the wait below, which has no time limit, would not return.
    p.closeWriteChannel();
    p.waitForFinished(-1);
    const double t = ms(Clock::now() - t0);
    const QByteArray out = p.readAll();
    // A program may report an error in its text and still exit with 0. Searching for "rror" finds
    // both "Error" and "error".
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || out.contains("rror")) {
        std::fprintf(stderr, "%s failed:\n%s\n", qPrintable(program), out.constData());
        std::exit(1);
    }
    return t;
}

void enterprise(const QString &folder, int rows)
{
    const QString db = folder + QStringLiteral("/avtoreestr.db");
    buildEnterprise(db, rows);
    std::printf("\nThe enterprise database with %d more repairs, %.1f MiB:\n", rows,
                double(QFileInfo(db).size()) / (1 << 20));
    int n = 0;
    // Hands out a new name on each call, so no run writes over an earlier copy. With the shell
    // present, our backups take copy-1 to copy-3, the shell's copy-4 to copy-6, and the gate below
    // copy-7.
    auto fresh = [&] { return folder + QStringLiteral("/copy-%1.db").arg(++n); };
    const QString tool = QStringLiteral(AV_DB_TOOL);
    const double ours = bestOf(3, [&] { return timed(tool, {QStringLiteral("backup"), QStringLiteral("--from"), db, fresh()}); });
    std::printf("avtoreestr-db backup (copy, quick check, contract):  %8.1f ms\n", ours);
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty()) {
        std::printf("sqlite3 shell .backup + quick_check:  (no sqlite3 shell here)\n");
    } else {
        const double theirs = bestOf(3, [&] {
            // The name is taken once and used twice; a second call of fresh() would name another
            // file. The .open then switches the shell to the copy, so quick_check reads the copy
            // and not the source.
            const QByteArray to = QFile::encodeName(fresh());
            return timed(shell, {db}, ".backup '" + to + "'\n.open '" + to + "'\nPRAGMA quick_check;\n");
        });
        // The ratio is our time over theirs: 150 ms against 100 ms prints 1.50x, and below 1 ours
        // is quicker.
        std::printf("sqlite3 shell .backup + quick_check:                 %8.1f ms  (ours %.2fx)\n", theirs, ours / theirs);
    }
    // The gate alone, on a finished copy: the queries compiled, and as they
    // were checked before, each run to its first rows.
    const QString copy = fresh();
    db::findProvider(QStringLiteral("SQLite"))->fileMaintenance()->backup(db, copy, false, {}, {});
    const QString cs = QStringLiteral("Provider=SQLite;Mode=Read;Data Source=") + copy;
    for (auto mode : {data::QueryCheck::Compile, data::QueryCheck::Open, data::QueryCheck::ReadAll}) {
        const double t = bestOf(3, [&] {
            const auto t0 = Clock::now();
            // IntegrityCheck::None leaves the file check out, so the time is that of the queries.
            // A result that is not empty ends the run with status 1 before a figure is printed.
            if (!data::checkDatabase(cs, nullptr, nullptr, data::IntegrityCheck::None, mode).isEmpty())
                std::exit(1);
            return ms(Clock::now() - t0);
        });
        std::printf("contract check, queries %s:   %8.1f ms\n",
                    mode == data::QueryCheck::Compile ? "compiled         "
                    : mode == data::QueryCheck::Open  ? "run to first rows"
                                                      : "read to the end  ", t);
    }
    const double check = bestOf(3, [&] { return timed(tool, {QStringLiteral("check"), db}); });
    std::printf("avtoreestr-db check (quick check, every query row): %8.1f ms\n", check);
}

} // namespace

int main(int argc, char **argv)
{
    // Text that is not a number counts as 0 here, which leaves the tables without added rows.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("big.db"));
    build(db, rows);
    const double mib = double(QFileInfo(db).size()) / (1 << 20);
    std::printf("%d rows, %.1f MiB\n", rows, mib);
    db::FileMaintenance *m = db::findProvider(QStringLiteral("SQLite"))->fileMaintenance();
    int n = 0;
    // These names run on through all the measurements: three runs each for the quick check, the
    // full check, the single step and VACUUM INTO use copy-1 to copy-12.
    auto fresh = [&] { return dir.filePath(QStringLiteral("copy-%1.db").arg(++n)); };
    try {
        for (bool full : {false, true}) {
            const double t = bestOf(3, [&] {
                const auto t0 = Clock::now();
                m->backup(db, fresh(), full, {}, {});
                return ms(Clock::now() - t0);
            });
            // Milliseconds to a rate: 100 MiB in 250 ms gives 100 / 250 * 1000 = 400 MiB/s.
            std::printf("backup, %s check:          %8.1f ms  (%.0f MiB/s)\n", full ? "full " : "quick", t,
                        mib / t * 1000);
        }
        const double one = bestOf(3, [&] { return oneStepBackup(db, fresh()); });
        std::printf("sqlite3_backup in one step, no check: %6.1f ms\n", one);
        const double vac = bestOf(3, [&] { return vacuumInto(db, fresh()); });
        std::printf("VACUUM INTO, no check:          %8.1f ms\n", vac);
        const QString backup = fresh();
        // Made outside the clock, as the restore needs a finished backup to start from.
        m->backup(db, backup, false, {}, {});
        const double r = bestOf(3, [&] {
            const auto t0 = Clock::now();
            // This writes to the very database the measurements above read, so it comes after
            // them. The backup was taken from that same database, so each of the three runs
            // restores the same content.
            m->restore(backup, db, {}, {});
            return ms(Clock::now() - t0);
        });
        std::printf("restore (copy, full check, swap):   %8.1f ms\n", r);
        // A folder of its own, because enterprise() numbers its copies from 1 again and would
        // otherwise meet the files made above.
        QDir(dir.path()).mkdir(QStringLiteral("enterprise"));
        enterprise(dir.filePath(QStringLiteral("enterprise")), rows);
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
