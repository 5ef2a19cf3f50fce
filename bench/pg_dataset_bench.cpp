// Speed report for the named dataset on PostgreSQL against a plain libpq
// loop on the same table: first screen, Last, a full scan by Next, and
// posting rate.
//   pg_dataset_bench [rows] [posts]
// The server is the one AVTOREESTR_PG_CONNINFO names (scripts/pg-test-server.sh
// starts a throwaway one). The table lives in a schema of its own, dropped
// at the end. Always exits 0 once the figures are printed: it reports, it
// does not judge.
#include <QCoreApplication>
#include <QDate>
#include <QStringList>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/pgbench.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/rtl/exceptions.h"

namespace {

using namespace bench;
using namespace bench::pg;

// Times plain libpq loops and the dataset's routines over one generated table and prints the
// smallest time of several repetitions, with ratios between the two sides. Each plain function
// opens a connection of its own and closes it after the clock has stopped; except in plainConnect,
// the clock starts only once the connection is up. main builds the table first, then scans, then
// posts, because plainInserts leaves its rows behind and would change what the scans read. A libpq
// error ends the process through die, while an rtl::Exception is caught in main.
double plainConnect(const QByteArray &ci)
{
    const auto t0 = Clock::now();
    PGconn *c = connectOrDie(ci);
    const double t = ms(Clock::now() - t0);
    pq::lib().PQfinish(c);
    return t;
}

// One SELECT of the whole table, every value touched.
double plainScan(const QByteArray &ci, qint64 &count)
{
    PGconn *c = connectOrDie(ci);
    const auto t0 = Clock::now();
    // PQexec returns only when the whole result is in client memory, so the time covers query,
    // transfer and buffering as well as the reading below.
    PGresult *r = pq::lib().PQexec(c, "SELECT * FROM \"ремонты\"");
    if (pq::lib().PQresultStatus(r) != PGRES_TUPLES_OK)
        die(c, "scan");
    // readResult adds up each value's length and the first byte of each non-null value, so long
    // values are not read to their end.
    sink(readResult(r));
    count = pq::lib().PQntuples(r);
    pq::lib().PQclear(r);
    const double t = ms(Clock::now() - t0);
    pq::lib().PQfinish(c);
    return t;
}

// The query shape our provider pages by, `batch` rows a round trip; splits
// the server's share of our scan from the dataset's own.
double plainPagedScan(const QByteArray &ci, int batch, qint64 &count)
{
    PGconn *c = connectOrDie(ci);
    const auto t0 = Clock::now();
    // OID 20 is PostgreSQL's bigint. Left to inference, the parameters compared with the integer
    // key would become integers, and the 64-bit bounds below would be out of range.
    const Oid types[] = {20, 20, 20};
    // The prepare counts towards the time. Each row carries two columns more than in plainScan:
    // xmin, and the key ahead of the * that repeats it.
    PGresult *p = pq::lib().PQprepare(c, "page",
                            "SELECT xmin::text, \"N ремонта\", * FROM \"ремонты\" WHERE \"N ремонта\" > $1 AND "
                            "\"N ремонта\" <= $2 ORDER BY \"N ремонта\" LIMIT $3",
                            3, types);
    if (pq::lib().PQresultStatus(p) != PGRES_COMMAND_OK)
        die(c, "prepare page");
    pq::lib().PQclear(p);
    qint64 n = 0;
    // The comparison with $1 is strict, so the start has to lie below every key; the serial column
    // starts at 1.
    QByteArray after = "-9223372036854775808";
    const QByteArray limit = QByteArray::number(batch);
    for (;;) {
        const char *values[] = {after.constData(), "9223372036854775807", limit.constData()};
        PGresult *r = pq::lib().PQexecPrepared(c, "page", 3, values, nullptr, nullptr, 0);
        if (pq::lib().PQresultStatus(r) != PGRES_TUPLES_OK)
            die(c, "page");
        const int got = pq::lib().PQntuples(r);
        sink(readResult(r));
        // The key is column 1, after xmin, and the rows are ordered by it, so the last row holds
        // the largest key so far. It is copied into `after` before PQclear frees the result.
        if (got > 0)
            after = pq::lib().PQgetvalue(r, got - 1, 1);
        pq::lib().PQclear(r);
        n += got;
        // A short page means the end. With a batch of 100, 250 rows take three trips (100, 100,
        // 50), while 200 rows take a third one that returns nothing. The batch must be above zero,
        // or this test could never hold.
        if (got < batch)
            break;
    }
    const double t = ms(Clock::now() - t0);
    pq::lib().PQfinish(c);
    count = n;
    return t;
}

double plainInserts(const QByteArray &ci, int posts, Gen &g)
{
    PGconn *c = connectOrDie(ci);
    // No parameter types are given, so the server takes them from the target columns and parses
    // the text values itself.
    PGresult *p = pq::lib().PQprepare(c, "ins", kInsertSql, 6, nullptr);
    if (pq::lib().PQresultStatus(p) != PGRES_COMMAND_OK)
        die(c, "prepare insert");
    pq::lib().PQclear(p);
    // The prepare is left out of the time, but drawing the values and turning them into text is
    // counted.
    const auto t0 = Clock::now();
    for (int i = 0; i < posts; ++i) {
        // These arrays own the bytes that `values` points to, so they must live until
        // PQexecPrepared returns.
        const QByteArray m = QByteArray::number(g.machine()), b = QByteArray::number(g.brigade()),
                         f = QByteArray::number(g.facility()), part(g.part()),
                         d = g.date().toString(Qt::ISODate).toLatin1(), price = QByteArray::number(g.price());
        const char *values[] = {m.constData(), b.constData(), f.constData(), part.constData(), d.constData(),
                                price.constData()};
        // No transaction is open, so each insert commits on its own and the time includes `posts`
        // commits.
        PGresult *r = pq::lib().PQexecPrepared(c, "ins", 6, values, nullptr, nullptr, 0);
        if (pq::lib().PQresultStatus(r) != PGRES_COMMAND_OK)
            die(c, "insert");
        pq::lib().PQclear(r);
    }
    const double t = ms(Clock::now() - t0);
    pq::lib().PQfinish(c);
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? parseCount("pg_dataset_bench", argv[1], "rows") : 200000;
    const int posts = argc > 2 ? parseCount("pg_dataset_bench", argv[2], "posts") : 5000;
    const QString server = qEnvironmentVariable("AVTOREESTR_PG_CONNINFO");
    if (server.isEmpty()) {
        std::fprintf(stderr, "pg_dataset_bench: set AVTOREESTR_PG_CONNINFO to a libpq connection string; "
                             "scripts/pg-test-server.sh start <dir> starts a throwaway server and prints one\n");
        return 2;
    }
    // Declared outside the try block, so that the schema is still there for all the measuring and
    // is dropped when main returns, also after a caught exception.
    const Schema schema(server);
    const QByteArray ci8 = schema.conninfo.toUtf8();
    const QString &cs = schema.connectionString;

    PGconn *builder = connectOrDie(ci8);
    std::printf("pg_dataset_bench: %d rows, %d posts, PostgreSQL %s, %s\n", rows, posts,
                pq::lib().PQparameterStatus(builder, "server_version"), pq::lib().PQhost(builder));
    const auto b0 = Clock::now();
    // buildTable ends with VACUUM (ANALYZE), so the planner has statistics before the first timed
    // query.
    buildTable(builder, rows);
    pq::lib().PQfinish(builder);
    std::printf("  table built in %.0f ms\n", ms(Clock::now() - b0));

    constexpr int kQuickReps = 5;
    constexpr int kReps = 3;
    try {
        qint64 plainRows = 0, pagedRows = 0, oursRows = 0, oursRowsAll = 0;
        const double tConnect = bestOf(kQuickReps, [&] { return plainConnect(ci8); });
        const double tFirst = bestOf(kQuickReps, [&] { return oursFirstScreen(cs); });
        double tLastOnly = 1e300;
        const double tLast = bestOf(kQuickReps, [&] { return oursLast(cs, &tLastOnly); });
        // 1e300 is above any real time, so the first repetition always replaces it in std::min.
        double tPlainScan = 1e300, tPlainPaged = 1e300, tScan = 1e300, tScanAll = 1e300;
        // Interleaved, so a slow spell of the machine weighs on both sides.
        for (int i = 0; i < kReps; ++i) {
            tPlainScan = std::min(tPlainScan, plainScan(ci8, plainRows));
            tScan = std::min(tScan, oursScan(cs, false, oursRows));
            tPlainPaged = std::min(tPlainPaged, plainPagedScan(ci8, 100, pagedRows));
            tScanAll = std::min(tScanAll, oursScan(cs, true, oursRowsAll));
        }
        // Each side draws from its own generator, which runs on through the repetitions, so
        // neither side's draws advance the other's.
        Gen gOurs, gPlain;
        double tPosts = 1e300, tInserts = 1e300;
        for (int i = 0; i < kReps; ++i) {
            tPosts = std::min(tPosts, oursPosts(cs, posts, gOurs));
            tInserts = std::min(tInserts, plainInserts(ci8, posts, gPlain));
        }

        std::printf("\n  times, best of %d (cheap steps) / %d (whole table, posting)\n", kQuickReps, kReps);
        std::printf("  %-42s %11s\n", "ours", "ms");
        std::printf("  %-42s %11.3f\n", "connect, open, first 50 rows", tFirst);
        std::printf("  %-42s %11.3f\n", "connect, open, Last, last row's values", tLast);
        std::printf("  %-42s %11.3f\n", "  of which Last + values", tLastOnly);
        std::printf("  %-42s %11.3f\n", "full scan by Next", tScan);
        std::printf("  %-42s %11.3f\n", "full scan by Next, every value as text", tScanAll);
        std::printf("  %-42s %11.3f   (%d)\n", "appends-and-posts", tPosts, posts);
        std::printf("  %-42s %11s\n", "plain libpq", "ms");
        std::printf("  %-42s %11.3f\n", "connect", tConnect);
        std::printf("  %-42s %11.3f\n", "full scan, SELECT *, every value", tPlainScan);
        std::printf("  %-42s %11.3f\n", "  paged by key, 100 rows a round trip", tPlainPaged);
        std::printf("  %-42s %11.3f   (%d)\n", "prepared inserts, autocommit each", tInserts, posts);
        std::printf("  rows scanned: ours %lld, ours reading all %lld, plain %lld, plain paged %lld\n",
                    (long long)oursRows, (long long)oursRowsAll, (long long)plainRows, (long long)pagedRows);
        // Times are in milliseconds: 5000 posts in 2500 ms give 2000 posts/s.
        std::printf("  rates: ours %.0f posts/s, plain %.0f inserts/s\n", posts * 1000.0 / tPosts,
                    posts * 1000.0 / tInserts);

        std::printf("\n  ratios\n");
        const double rFirst = 100.0 * tFirst / tPlainScan;
        const double rLast = 100.0 * tLast / tPlainScan;
        const double rScan = tScan / tPlainScan;
        const double rPaged = tScan / tPlainPaged;
        // Rates are the inverse of times for the same number of posts, so our time is the divisor:
        // 800 ms of plain inserts against 1000 ms of ours gives 80 %, which just meets the goal.
        const double rPost = 100.0 * tInserts / tPosts;
        verdict("first screen / plain scan", rFirst, "%", rFirst <= 10.0, "<= 10 %");
        verdict("open+Last / plain scan", rLast, "%", rLast <= 10.0, "<= 10 %");
        verdict("our scan / plain scan", rScan, "x", rScan <= 2.0, "<= 2x");
        std::printf("  %-36s %9.2f x   (no target; ours reads ahead)\n", "our scan / plain paged scan", rPaged);
        std::printf("  %-36s %9.2f x   (no target; reads every value as text)\n", "our scan, all values / plain",
                    tScanAll / tPlainScan);
        verdict("our post rate / plain insert rate", rPost, "%", rPost >= 80.0, ">= 80 %");
        // The ratios compare like with like only if all the scans saw the same rows. A difference
        // prints a note and leaves the exit code alone.
        if (oursRows != plainRows || oursRowsAll != plainRows || pagedRows != plainRows)
            std::printf("  NOTE: row counts differ between the scans\n");
    } catch (const rtl::Exception &e) {
        std::printf("pg_dataset_bench: %s: %s\n", e.className(), e.message().toUtf8().constData());
    }
    return 0;
}
