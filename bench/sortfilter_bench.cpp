// Sort, filter and find on a repairs table of a million rows, our dataset
// beside the engine's own query for the same result, on SQLite (its C API)
// and on PostgreSQL (a libpq loop), each the best of a few runs on a fresh
// dataset; then the peak memory of each, against the same moves unsorted.
//   sortfilter_bench [rows] [sqlite|postgresql|both]
// PostgreSQL is the server AVTOREESTR_PG_CONNINFO names (scripts/
// pg-test-server.sh starts a throwaway one); without it, SQLite only. It
// reports, it does not judge: exits 0 once the figures are printed.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench/pgbench.h"
#include "bench/sqlitebench.h"
#include "platform/db/provider/roworder.h"
#include "platform/rtl/exceptions.h"

#include <functional>

using namespace bench;

namespace {

constexpr const char *kColumns[] = {"N ремонта", "N машины", "N бригады", "N сооружения",
                                    "Отремонтированная деталь", "Дата ремонта", "Цена ремонта"};
constexpr int kColumnCount = 7;
constexpr int kMachine = 1;
constexpr int kPart = 4;
const char *const kNeedle = "Карданный вал особый";
constexpr int kReps = 3;

QByteArray quoted(const char *name) { return QByteArray("\"") + name + '"'; }

// One engine: our connection string, and its own query run alone, on a
// connection that has read the schema already, as ours has.
struct Engine {
    const char *name;
    QString connectionString;
    QByteArray key;      // what the rows' order is total by
    QByteArray collated; // a text column's collation, the one ours sorts by
    QByteArray param;    // the first bound parameter
    // The query run to its end, every value read; in ms.
    std::function<double(const QByteArray &sql, const QByteArray &bound)> plain;

    QByteArray column(int c) const
    {
        return quoted(kColumns[c]) + (c == kPart ? collated : QByteArray());
    }
    QByteArray orderBy(int c, bool desc) const
    {
        const QByteArray d = desc ? " DESC" : "";
        return c == 0 ? key + d : column(c) + d + ", " + key + d;
    }
};

// SQLite alone: the statement stepped to its end, each value read. Texts
// sort by the same collation function ours registers.
int sameCollation(void *, int na, const void *a, int nb, const void *b)
{
    return db::rowOrderCollateUtf8(static_cast<const char *>(a), na, static_cast<const char *>(b), nb);
}

double sqlitePlain(const QByteArray &path, const QByteArray &sql, const QByteArray &bound)
{
    sqlite3 *db = openPlain(path, false);
    sqlite3_create_collation_v2(db, "avtoreestr_ru", SQLITE_UTF8, nullptr, sameCollation, nullptr);
    execOrDie(db, "SELECT 1 FROM \"ремонты\" LIMIT 0");
    const auto t0 = Clock::now();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        die(db, "prepare");
    if (!bound.isNull())
        sqlite3_bind_text(st, 1, bound.constData(), int(bound.size()), SQLITE_STATIC);
    qint64 h = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            h += sqlite3_column_bytes(st, c);
    sqlite3_finalize(st);
    const double t = ms(Clock::now() - t0);
    sqlite3_close_v2(db);
    sink(h);
    return t;
}

// PostgreSQL alone: one statement, its values bound, every value read.
double pgPlain(const QByteArray &conninfo, const QByteArray &sql, const QByteArray &bound)
{
    PGconn *c = pg::connectOrDie(conninfo);
    pg::execOrDie(c, "SELECT 1 FROM \"ремонты\" LIMIT 0");
    const auto t0 = Clock::now();
    const char *values[] = {bound.constData()};
    PGresult *r = pq::lib().PQexecParams(c, sql.constData(), bound.isNull() ? 0 : 1, nullptr, values, nullptr,
                                         nullptr, 0);
    if (pq::lib().PQresultStatus(r) != PGRES_TUPLES_OK)
        pg::die(c, sql.constData());
    sink(pg::readResult(r));
    pq::lib().PQclear(r);
    const double t = ms(Clock::now() - t0);
    pq::lib().PQfinish(c);
    return t;
}

qint64 readScreen(Dataset &ds)
{
    qint64 h = 0;
    for (int i = 0; i < 50 && !ds.table.eof(); ++i) {
        h += ds.readRow();
        ds.table.next();
    }
    return h;
}

struct Moves {
    double first = 1e300, pageDown = 1e300, last = 1e300;
};

// Sorted or filtered by `apply`: the first screen, Page Down, Ctrl+End.
Moves moves(Dataset &ds, const std::function<void(db::TADOTable &)> &apply)
{
    Moves s;
    const auto t0 = Clock::now();
    apply(ds.table);
    sink(readScreen(ds));
    const auto t1 = Clock::now();
    sink(readScreen(ds));
    const auto t2 = Clock::now();
    ds.table.last();
    sink(ds.readRow());
    const auto t3 = Clock::now();
    s.first = ms(t1 - t0);
    s.pageDown = ms(t2 - t1);
    s.last = ms(t3 - t2);
    return s;
}

Moves bestMoves(const QString &cs, const std::function<void(db::TADOTable &)> &apply)
{
    Moves best;
    for (int i = 0; i < kReps; ++i) {
        Dataset ds(cs);
        ds.table.open();
        const Moves m = moves(ds, apply);
        best.first = std::min(best.first, m.first);
        best.pageDown = std::min(best.pageDown, m.pageDown);
        best.last = std::min(best.last, m.last);
    }
    return best;
}

void row(const char *what, double ours, double engine, double factor, double absolute = -1)
{
    const bool pass = ours <= engine * factor || (absolute > 0 && ours <= absolute);
    std::printf("  %-44s ours %9.2f ms  engine %9.2f ms  (%.2fx)  %s\n", what, ours, engine,
                engine > 0 ? ours / engine : 0, pass ? "PASS" : "MISS");
}

// Beside a target's row: the engine reading as many rows as our first read
// takes, which the screen's rows are a part of.
void sameRowsRow(const char *what, double ours, double engine, int rows)
{
    std::printf("  %-44s ours %9.2f ms  engine %9.2f ms  (%.2fx)  for reference: the engine's %d rows\n", what, ours,
                engine, engine > 0 ? ours / engine : 0, rows);
}

void limitRow(const char *what, double ours, double limit)
{
    std::printf("  %-44s ours %9.2f ms  target %8.2f ms          %s\n", what, ours, limit,
                ours <= limit ? "PASS" : "MISS");
}

// What the memory figures run, one process each: open, then `mode`
// ("plain", "sort N", "filter", "find"), then the first screen, Page Down
// and Ctrl+End.
int memoryChild(const QString &cs, const QString &mode)
{
    Dataset ds(cs);
    ds.table.open();
    std::function<void(db::TADOTable &)> apply = [](db::TADOTable &) {};
    if (mode.startsWith(QLatin1String("sort ")))
        apply = [c = mode.mid(5).toInt()](db::TADOTable &t) { t.setOrder(c, false); };
    else if (mode == QLatin1String("filter"))
        apply = [](db::TADOTable &t) { t.addFilter({kMachine, true, t.field(kMachine)->value()}); };
    else if (mode == QLatin1String("find"))
        apply = [](db::TADOTable &t) {
            db::FindRequest req;
            req.pattern = QStringLiteral("карданный вал");
            req.columns = {kPart};
            t.findNext(req);
            t.first();
        };
    moves(ds, apply);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 2;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            std::printf("%s\n", line.mid(6).trimmed().split(' ').value(0).constData());
    return 0;
}

// Peak resident memory of one child run, in MB: the high-water mark of
// its own address space, which a child's usage counts from the parent's.
double peakOf(const QString &cs, const QString &mode)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), cs, mode});
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "sortfilter_bench: the memory run '%s' failed: %s\n", qPrintable(mode),
                     child.readAllStandardError().constData());
        std::exit(2);
    }
    return child.readAllStandardOutput().trimmed().toDouble() / 1024.0;
}

void measure(const Engine &e, int rows)
{
    std::printf("%s, %d rows\n", e.name, rows);
    const QString &cs = e.connectionString;
    const QByteArray table = " FROM \"ремонты\"";
    const QByteArray p = e.param;

    // Find: from the first row to the last one, in an unindexed text column.
    double tFind = 1e300, eFind = 1e300;
    for (int i = 0; i < kReps; ++i) {
        Dataset ds(cs);
        ds.table.open();
        db::FindRequest req;
        req.pattern = QStringLiteral("карданный вал");
        req.columns = {kPart};
        const auto t0 = Clock::now();
        if (!ds.table.findNext(req)) {
            std::fprintf(stderr, "sortfilter_bench: the needle was not found\n");
            std::exit(2);
        }
        tFind = std::min(tFind, ms(Clock::now() - t0));
        eFind = std::min(eFind, e.plain("SELECT *" + table + " WHERE " + quoted(kColumns[kPart]) + " LIKE " + p
                                            + " ORDER BY " + e.key + " LIMIT 1",
                                        "%Карданный вал%"));
    }
    row("find in the last row (text, no index)", tFind, eFind, 1.2);
    const int firstRead = Dataset(cs).table.fetchSize();

    // Each column ascending, then each descending.
    for (int run = 0; run < 2 * kColumnCount; ++run) {
        const int c = run % kColumnCount;
        const bool desc = run >= kColumnCount;
        const Moves s = bestMoves(cs, [c, desc](db::TADOTable &t) { t.setOrder(c, desc); });
        const bool indexed = c == 0 || c == kMachine;
        double eFirst = 1e300, eLast = 1e300, eRead = 1e300;
        for (int i = 0; i < kReps; ++i) {
            eFirst = std::min(eFirst, e.plain("SELECT *" + table + " ORDER BY " + e.orderBy(c, desc) + " LIMIT 50", {}));
            eLast = std::min(eLast, e.plain("SELECT *" + table + " ORDER BY " + e.orderBy(c, !desc) + " LIMIT 50", {}));
            if (indexed)
                eRead = std::min(eRead, e.plain("SELECT *" + table + " ORDER BY " + e.orderBy(c, desc) + " LIMIT "
                                                    + QByteArray::number(firstRead),
                                                {}));
        }
        std::printf("  sorted by %s%s\n", kColumns[c], desc ? ", descending" : "");
        row(indexed ? "    first screen (an index serves)" : "    first screen", s.first, eFirst, 1.2, -1);
        if (indexed) {
            sameRowsRow("    first screen, like for like", s.first, eRead, firstRead);
            limitRow("    first screen, at most", s.first, 20);
        }
        limitRow("    Page Down", s.pageDown, 10);
        row("    Ctrl+End", s.last, eLast, 1.2);
    }

    QByteArray machine;
    {
        Dataset ds(cs);
        ds.table.open();
        machine = QByteArray::number(ds.table.field(kMachine)->value().toLongLong());
    }
    const Moves f = bestMoves(cs, [](db::TADOTable &t) { t.addFilter({kMachine, true, t.field(kMachine)->value()}); });
    double eFirst = 1e300, eLast = 1e300, eRead = 1e300;
    const QByteArray where = " WHERE " + quoted(kColumns[kMachine]) + " = " + p;
    for (int i = 0; i < kReps; ++i) {
        eFirst = std::min(eFirst, e.plain("SELECT *" + table + where + " ORDER BY " + e.key + " LIMIT 50", machine));
        eLast = std::min(eLast, e.plain("SELECT *" + table + where + " ORDER BY " + e.key + " DESC LIMIT 50", machine));
        eRead = std::min(eRead, e.plain("SELECT *" + table + where + " ORDER BY " + e.key + " LIMIT "
                                            + QByteArray::number(firstRead),
                                        machine));
    }
    std::printf("  filtered by «N машины» = %s\n", machine.constData());
    row("    first screen", f.first, eFirst, 1.2);
    sameRowsRow("    first screen, like for like", f.first, eRead, firstRead);
    row("    Ctrl+End", f.last, eLast, 1.2);

    double tCount = 1e300, eCount = 1e300;
    for (int i = 0; i < kReps; ++i) {
        Dataset ds(cs);
        ds.table.open();
        auto cursor = ds.conn.session()->openOrdered(ds.table.commandText(), db::RowOrder{});
        const auto t0 = Clock::now();
        sink(cursor->countRows().value_or(-1));
        tCount = std::min(tCount, ms(Clock::now() - t0));
        eCount = std::min(eCount, e.plain("SELECT count(*)" + table, {}));
    }
    row("exact row count", tCount, eCount, 1.2);

    // Each in a process of its own: the peak is the process's.
    const double base = peakOf(cs, QStringLiteral("plain"));
    std::printf("  peak memory, the same moves unsorted: %.1f MB\n", base);
    QStringList modes;
    for (int c = 0; c < kColumnCount; ++c)
        modes << QStringLiteral("sort %1").arg(c);
    modes << QStringLiteral("filter") << QStringLiteral("find");
    for (const QString &m : modes) {
        const double peak = peakOf(cs, m);
        const QByteArray what = ("    " + m).toUtf8();
        std::printf("  %-44s %9.1f MB  (%+.1f MB)  %s\n", what.constData(), peak, peak - base,
                    peak - base <= 10 ? "PASS" : "MISS");
    }
}

void runSqlite(int rows)
{
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        std::fprintf(stderr, "sortfilter_bench: cannot make a temporary folder\n");
        std::exit(2);
    }
    const QString path = tmp.filePath(QStringLiteral("bench.db"));
    const QByteArray path8 = path.toUtf8();
    buildTable(path8, rows);
    {
        // The needle sits in the last row only; «N машины» gets an index, as
        // a clerk's database would have for its links.
        sqlite3 *db = openPlain(path8, false);
        const QByteArray set = "UPDATE \"ремонты\" SET \"Отремонтированная деталь\" = '" + QByteArray(kNeedle)
            + "' WHERE rowid = (SELECT max(rowid) FROM \"ремонты\")";
        execOrDie(db, set.constData());
        execOrDie(db, "CREATE INDEX \"ремонты по машине\" ON \"ремонты\" (\"N машины\")");
        sqlite3_close_v2(db);
    }
    Engine e{"SQLite " SQLITE_VERSION, QStringLiteral("Provider=SQLite;Data Source=") + path, "rowid",
             " COLLATE avtoreestr_ru", "?1",
             [path8](const QByteArray &sql, const QByteArray &bound) { return sqlitePlain(path8, sql, bound); }};
    measure(e, rows);
}

void runPostgres(const QString &server, int rows)
{
    const pg::Schema schema(server);
    const QByteArray ci = schema.conninfo.toUtf8();
    PGconn *c = pg::connectOrDie(ci);
    pg::buildTable(c, rows);
    const QByteArray set = "UPDATE \"ремонты\" SET \"Отремонтированная деталь\" = '" + QByteArray(kNeedle)
        + "' WHERE \"N ремонта\" = (SELECT max(\"N ремонта\") FROM \"ремонты\")";
    pg::execOrDie(c, set.constData());
    pg::execOrDie(c, "CREATE INDEX \"ремонты по машине\" ON \"ремонты\" (\"N машины\")");
    pg::execOrDie(c, "VACUUM (ANALYZE) \"ремонты\"");
    const QByteArray version = pq::lib().PQparameterStatus(c, "server_version");
    pq::lib().PQfinish(c);
    const QByteArray name = "PostgreSQL " + version;
    Engine e{name.constData(), schema.connectionString, "\"N ремонта\"", " COLLATE \"ru-x-icu\"", "$1",
             [ci](const QByteArray &sql, const QByteArray &bound) { return pgPlain(ci, sql, bound); }};
    measure(e, rows);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        if (argc == 4 && qstrcmp(argv[1], "--memory") == 0)
            return memoryChild(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));
        const int rows = argc > 1 ? parseCount("sortfilter_bench", argv[1], "rows") : 1000000;
        const QString server = qEnvironmentVariable("AVTOREESTR_PG_CONNINFO");
        const QByteArray which = argc > 2 ? argv[2] : (server.isEmpty() ? "sqlite" : "both");
        if (which != "sqlite" && which != "postgresql" && which != "both") {
            std::fprintf(stderr, "sortfilter_bench: the engines are sqlite, postgresql or both, not '%s'\n",
                         which.constData());
            return 2;
        }
        if (which != "sqlite" && server.isEmpty()) {
            std::fprintf(stderr, "sortfilter_bench: set AVTOREESTR_PG_CONNINFO to a libpq connection string; "
                                 "scripts/pg-test-server.sh start <dir> starts a throwaway server and prints one\n");
            return 2;
        }
        QFile load(QStringLiteral("/proc/loadavg"));
        const QByteArray loadAverage = load.open(QIODevice::ReadOnly) ? load.readLine().trimmed() : "?";
        std::printf("sortfilter_bench: best of %d, load average %s\n", kReps, loadAverage.constData());
        if (which != "postgresql")
            runSqlite(rows);
        if (which != "sqlite")
            runPostgres(server, rows);
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "sortfilter_bench: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
