// Speed and memory report for the thirteen stored queries on the demo
// database with its repairs grown to many rows: for each query our first
// screen, our Last and our peak memory, beside the engine's own first 50
// rows and whole result through a plain loop, and the repairs table itself
// as the measure of memory.
//   report_bench [repairs] [--postgresql]
// SQLite by default, on a file in a temporary folder; with --postgresql on a
// schema of its own of the server AVTOREESTR_PG_CONNINFO names, dropped at
// the end. Each query is measured in a fresh process of its own, so that each
// peak is its own. Always exits 0 once the figures are printed: it reports,
// it does not judge.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "tests/db/libpq.h"

#include <cstdio>
#include <cstdlib>

#include "bench/datasetbench.h"
#include "data/enterprise.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/rtl/exceptions.h"

namespace {

using namespace bench;

// The goals: a first screen within 250 ms (Запрос11 within 50 ms), peak
// memory within 10 MB of the repairs table's.
constexpr double kFirstScreenGoal = 250, kRepairsFirstScreenGoal = 50, kMemoryGoalMb = 10;
const char *const kRepairs = "ремонты";

[[noreturn]] void die(const char *what, const char *why)
{
    std::fprintf(stderr, "report_bench: %s: %s\n", what, why ? why : "?");
    std::exit(2);
}

long peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// ------------------------------------------------------------ the database

// The demo database on SQLite, its repairs grown to `repairs` rows with
// the sample's vehicles, brigades and facilities.
void buildSqlite(const QString &path, int repairs)
{
    data::createSqliteDatabase(path, true);
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        die("open", sqlite3_errmsg(db));
    auto exec = [&](const char *sql) {
        char *err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
            die(sql, err);
    };
    exec("PRAGMA cache_size = -262144"); // the indexes grow in memory, not by spilling pages
    exec("BEGIN");
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO \"ремонты\" (\"N машины\", \"N бригады\", \"N сооружения\", "
                           "\"Отремонтированная деталь\", \"Дата ремонта\", \"Цена ремонта, руб.\") "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           -1, &st, nullptr)
        != SQLITE_OK)
        die("prepare", sqlite3_errmsg(db));
    sqlite3_stmt *count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM \"ремонты\"", -1, &count, nullptr);
    sqlite3_step(count);
    const int have = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    Gen g;
    for (int i = have; i < repairs; ++i) {
        const QByteArray d = g.date().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        sqlite3_bind_int(st, 1, g.range(1, 55));
        sqlite3_bind_int(st, 2, g.range(1, 20));
        sqlite3_bind_int(st, 3, g.range(1, 20));
        sqlite3_bind_text(st, 4, g.part(), -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 5, d.constData(), int(d.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 6, g.price());
        if (sqlite3_step(st) != SQLITE_DONE)
            die("insert", sqlite3_errmsg(db));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    exec("COMMIT");
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

QString pgQuote(const QString &v)
{
    QString s = v;
    s.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + s + u'\'';
}

void pgExec(PGconn *c, const QByteArray &sql)
{
    PGresult *r = pq::lib().PQexec(c, sql.constData());
    const ExecStatusType s = pq::lib().PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK)
        die(sql.left(60).constData(), pq::lib().PQresultErrorMessage(r));
    pq::lib().PQclear(r);
}

// The same on PostgreSQL, in a schema of its own; the repairs are made by
// the server from a fixed seed.
void buildPostgres(const QString &server, const QString &schema, const QString &conninfo, int repairs)
{
    PGconn *c = pq::lib().PQconnectdb(server.toUtf8().constData());
    if (pq::lib().PQstatus(c) != CONNECTION_OK)
        die("connect", pq::lib().PQerrorMessage(c));
    pq::lib().PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
    pgExec(c, "CREATE SCHEMA " + schema.toUtf8());
    pq::lib().PQfinish(c);
    data::createPostgresDatabase(conninfo, true);
    c = pq::lib().PQconnectdb(conninfo.toUtf8().constData());
    pq::lib().PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
    pgExec(c, QStringLiteral("SELECT setseed(0.20240305); "
                             "INSERT INTO \"ремонты\" (\"N машины\", \"N бригады\", \"N сооружения\", "
                             "\"Отремонтированная деталь\", \"Дата ремонта\", \"Цена ремонта, руб.\") "
                             "SELECT 1 + floor(random() * 55)::int, 1 + floor(random() * 20)::int, "
                             "1 + floor(random() * 20)::int, (ARRAY['Сцепление', 'Стартер', 'Радиатор', "
                             "'Генератор', 'Рессора'])[1 + floor(random() * 5)::int], "
                             "date '1995-01-01' + floor(random() * 10950)::int, (5 + floor(random() * 20000)::int) * 10 "
                             "FROM generate_series(1, %1 - (SELECT count(*) FROM \"ремонты\"))")
                  .arg(repairs)
                  .toUtf8());
    pgExec(c, "VACUUM ANALYZE");
    pq::lib().PQfinish(c);
}

void dropPostgres(const QString &server, const QString &schema)
{
    PGconn *c = pq::lib().PQconnectdb(server.toUtf8().constData());
    pq::lib().PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
    pq::lib().PQclear(pq::lib().PQexec(c, ("DROP SCHEMA " + schema + " CASCADE").toUtf8().constData()));
    pq::lib().PQfinish(c);
}

// ------------------------------------------------------------ one query, measured

struct Report {
    db::TADOConnection conn;
    db::TADOTable table;
    Report(const QString &cs, const QString &name)
    {
        conn.setConnectionString(cs);
        conn.setLoginPrompt(false);
        table.setObjectName(QStringLiteral("ADOTable1"));
        table.setConnection(&conn);
        table.setTableName(name);
    }
    qint64 readRow() const
    {
        qint64 h = 0;
        for (int c = 0; c < table.fieldCount(); ++c)
            h += digest(table.field(c)->asString());
        return h;
    }
};

// A new connection, open, and the first 50 rows shown as the grid shows them.
double firstScreen(const QString &cs, const QString &name)
{
    const auto t0 = Clock::now();
    Report r(cs, name);
    r.table.open();
    int idx = 0;
    const auto rows = r.table.window(0, 49, idx);
    qint64 h = 0;
    for (const auto &rv : rows)
        for (int c = 0; c < r.table.fieldCount(); ++c)
            h += digest(r.table.field(c)->formatValue(r.table.rowValue(rv, c)));
    const double t = ms(Clock::now() - t0);
    sink(h);
    return t;
}

// A new connection and open (not timed), then Last and the last screen.
double last(const QString &cs, const QString &name, qint64 *rows)
{
    Report r(cs, name);
    r.table.open();
    const auto t0 = Clock::now();
    r.table.last();
    int idx = 0;
    const auto shown = r.table.window(49, 0, idx);
    qint64 h = shown.size();
    h += r.readRow();
    const double t = ms(Clock::now() - t0);
    sink(h);
    // How many rows there are: back to the start costs nothing we time.
    if (rows && *rows < 0) {
        r.table.first();
        qint64 n = 0;
        for (; !r.table.eof(); r.table.next())
            ++n;
        *rows = n;
    }
    return t;
}

// What a user does who looks through a report: first screen, Last, a long
// walk back, First. For the peak memory.
void browse(const QString &cs, const QString &name)
{
    Report r(cs, name);
    r.table.open();
    r.table.last();
    for (int i = 0; i < 20000 && !r.table.bof(); ++i)
        r.table.prior();
    sink(r.readRow());
    r.table.first();
    sink(r.readRow());
}

QByteArray selectAll(const QString &name)
{
    return (QStringLiteral("SELECT * FROM \"%1\"").arg(name)).toUtf8();
}

// The engine alone: the first 50 rows, or all of them, every value read.
double plainSqlite(const QString &path, const QString &name, int rows)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const auto t0 = Clock::now();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, selectAll(name).constData(), -1, &st, nullptr) != SQLITE_OK)
        die("prepare", sqlite3_errmsg(db));
    const int cols = sqlite3_column_count(st);
    qint64 h = 0;
    for (int n = 0; (rows < 0 || n < rows) && sqlite3_step(st) == SQLITE_ROW; ++n)
        for (int c = 0; c < cols; ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_TEXT)
                h += sqlite3_column_bytes(st, c) + sqlite3_column_text(st, c)[0];
            else
                h += sqlite3_column_int64(st, c);
        }
    sqlite3_finalize(st);
    const double t = ms(Clock::now() - t0);
    sqlite3_close(db);
    sink(h);
    return t;
}

double plainPostgres(const QString &conninfo, const QString &name, int rows)
{
    PGconn *c = pq::lib().PQconnectdb(conninfo.toUtf8().constData());
    const auto t0 = Clock::now();
    QByteArray sql = selectAll(name);
    if (rows >= 0)
        sql += " LIMIT " + QByteArray::number(rows);
    PGresult *r = pq::lib().PQexec(c, sql.constData());
    if (pq::lib().PQresultStatus(r) != PGRES_TUPLES_OK)
        die("select", pq::lib().PQresultErrorMessage(r));
    qint64 h = 0;
    for (int i = 0; i < pq::lib().PQntuples(r); ++i)
        for (int k = 0; k < pq::lib().PQnfields(r); ++k)
            h += pq::lib().PQgetlength(r, i, k);
    pq::lib().PQclear(r);
    const double t = ms(Clock::now() - t0);
    pq::lib().PQfinish(c);
    sink(h);
    return t;
}

// In the child: every figure of one query, on one line.
int measure(const QString &engine, const QString &target, const QString &name)
{
    const bool postgres = engine == QLatin1String("postgresql");
    const QString cs = postgres ? QStringLiteral("Provider=PostgreSQL;Data Source=") + target
                                : QStringLiteral("Provider=SQLite;Data Source=") + target;
    try {
        // The peak first, so that it is ours alone.
        browse(cs, name);
        const long peak = peakKb();
        auto plain = [&](int n) { return postgres ? plainPostgres(target, name, n) : plainSqlite(target, name, n); };
        // Ours and the engine's by turns, so that a slow spell of the
        // machine weighs on both.
        double first = 1e300, plain50 = 1e300, lastMs = 1e300, plainAll = 1e300;
        for (int i = 0; i < 5; ++i) {
            first = std::min(first, firstScreen(cs, name));
            plain50 = std::min(plain50, plain(50));
        }
        qint64 rows = -1;
        for (int i = 0; i < 5; ++i) {
            lastMs = std::min(lastMs, last(cs, name, &rows));
            plainAll = std::min(plainAll, plain(-1));
        }
        std::printf("%.3f %.3f %ld %lld %.3f %.3f\n", first, lastMs, peak, (long long)rows, plain50, plainAll);
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "report_bench: %s: %s: %s\n", name.toUtf8().constData(), e.className(),
                     e.message().toUtf8().constData());
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("--measure"))
        return measure(args[2], args[3], args[4]);

    int repairs = 1000000;
    bool postgres = false;
    for (int i = 1; i < argc; ++i) {
        if (args[i] == QLatin1String("--postgresql"))
            postgres = true;
        else
            repairs = parseCount("report_bench", argv[i], "repairs");
    }

    QTemporaryDir tmp;
    if (!tmp.isValid())
        die("temporary folder", "cannot be made");
    qputenv("XDG_CONFIG_HOME", tmp.filePath(QStringLiteral("config")).toUtf8());
    QString target, server, schema;
    const auto b0 = Clock::now();
    if (postgres) {
        server = qEnvironmentVariable("AVTOREESTR_PG_CONNINFO");
        if (server.isEmpty())
            die("--postgresql", "set AVTOREESTR_PG_CONNINFO (scripts/pg-test-server.sh starts a throwaway server)");
        schema = QStringLiteral("report_bench_%1").arg(QCoreApplication::applicationPid());
        target = server + QStringLiteral(" options=") + pgQuote(QStringLiteral("-csearch_path=") + schema);
        buildPostgres(server, schema, target, repairs);
    } else {
        target = tmp.filePath(QStringLiteral("demo.db"));
        buildSqlite(target, repairs);
    }
    std::printf("report_bench: %d repairs on %s (SQLite %s), built in %.0f ms\n", repairs,
                postgres ? "PostgreSQL" : "SQLite", sqlite3_libversion(), ms(Clock::now() - b0));
    if (!postgres)
        std::printf("  file %.1f MB\n", double(QFileInfo(target).size()) / 1e6);
    std::printf("  times in ms, best of 5, ours and the engine's by turns; Last is after the open; peak RSS in MB\n\n");
    std::printf("  %-10s %9s %10s %9s %12s %9s %10s %10s %9s\n", "", "rows", "first", "Last", "first+Last",
                "peak", "over table", "plain 50", "plain all");

    QStringList names{QString::fromUtf8(kRepairs)};
    names << data::storedQueries();
    double tablePeak = 0;
    bool allMet = true;
    for (const QString &name : names) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--measure"), postgres ? QStringLiteral("postgresql") : QStringLiteral("sqlite"), target,
                 name});
        p.waitForFinished(-1);
        const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
        if (p.exitCode() != 0 || f.size() != 6) {
            std::printf("  %s failed: %s\n", name.leftJustified(10).toUtf8().constData(),
                        p.readAllStandardError().constData());
            allMet = false;
            continue;
        }
        const double first = f[0].toDouble(), lastMs = f[1].toDouble(), peak = f[2].toDouble() / 1024;
        const bool table = name == QString::fromUtf8(kRepairs);
        if (table)
            tablePeak = peak;
        const double goal = name == QStringLiteral("Запрос11") ? kRepairsFirstScreenGoal : kFirstScreenGoal;
        const bool met = table || (first <= goal && peak - tablePeak <= kMemoryGoalMb);
        allMet = allMet && met;
        std::printf("  %s %9lld %10.2f %9.1f %12.1f %9.1f %10.1f %10.2f %9.1f  %s\n",
                    name.leftJustified(10).toUtf8().constData(), f[3].toLongLong(), first, lastMs, first + lastMs,
                    peak, peak - tablePeak, f[4].toDouble(), f[5].toDouble(),
                    table ? "(the measure)" : met ? "PASS" : "MISS");
    }
    std::printf("\n  goals: first screen <= %.0f ms (Запрос11 <= %.0f ms), peak within %.0f MB of the table's: %s\n",
                kFirstScreenGoal, kRepairsFirstScreenGoal, kMemoryGoalMb, allMet ? "all met" : "not all met");
    if (postgres)
        dropPostgres(server, schema);
    return 0;
}
