// Speed report for the named dataset against a plain sqlite3 loop on the
// same file: first screen, Last, full scans by Next and by Prior, and posting rate.
//   dataset_bench [rows] [posts] [dbfile]
// Always exits 0 once the figures are printed: it reports, it does not judge.
#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

#include "bench/datasetbench.h"
#include "bench/sqlitebench.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/rtl/exceptions.h"

namespace {

using namespace bench;

// The yardstick for the ratios in main: every column of every row read through the bare API.
// Opening the file is left out of the time, as in oursScan; preparing and finalizing the statement
// are in it. The row count goes out through `count`.
double plainScan(const QByteArray &path, qint64 &count)
{
    sqlite3 *db = openPlain(path, false);
    const auto t0 = Clock::now();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM \"ремонты\"", -1, &st, nullptr) != SQLITE_OK)
        die(db, "prepare scan");
    const int cols = sqlite3_column_count(st);
    qint64 n = 0, h = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < cols; ++c) {
            // Columns 4 and 5 hold the part and the date, which are read as text; the rest are
            // read as integers.
            if (c == 4 || c == 5) {
                const unsigned char *s = sqlite3_column_text(st, c);
                // Touches the text without copying it: the first byte plus the length, so
                // "2001-05-07" adds 50 + 10 = 60. A NULL has no pointer and adds 0. The text is
                // fetched before its length, so that the length is that of the UTF-8 form.
                h += s ? s[0] + sqlite3_column_bytes(st, c) : 0;
            } else {
                h += sqlite3_column_int64(st, c);
            }
        }
        ++n;
    }
    // The loop also ends on an error, and a scan cut short would look fast, so anything but
    // SQLITE_DONE stops the program.
    if (rc != SQLITE_DONE)
        die(db, "scan");
    sqlite3_finalize(st);
    const double t = ms(Clock::now() - t0);
    sqlite3_close_v2(db);
    // The sum goes to a volatile, so the compiler cannot drop the reads; this happens after the
    // clock has stopped.
    sink(h);
    count = n;
    return t;
}

// The query shape and read sizes our provider pages by on a walk (first
// reads doubling up to the largest); splits the engine's share of our scan
// from the dataset's own.
double plainPagedScan(const QByteArray &path, int firstBatch, int largestBatch, qint64 &count)
{
    // Walks the table by key: each page asks for keys above the last one seen, so SQLite seeks
    // straight to its start, where an OFFSET would step over all the earlier rows again.
    sqlite3 *db = openPlain(path, false);
    const auto t0 = Clock::now();
    sqlite3_stmt *st = nullptr;
    const char *sql = "SELECT * FROM \"main\".\"ремонты\" WHERE \"N ремонта\" > ?1 AND "
                      "\"N ремонта\" <= ?2 ORDER BY \"N ремонта\" LIMIT ?3";
    // The persistent flag tells SQLite that the statement will be kept and run many times.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        die(db, "prepare paged scan");
    const int cols = sqlite3_column_count(st);
    // The lowest possible integer as the start lets the first page begin at the table's first key,
    // negative ones included.
    qint64 n = 0, h = 0, after = std::numeric_limits<qint64>::min();
    // From 100 up to 1000 the pages grow as 100, 200, 400, 800, 1000, 1000. A table of 2500 rows
    // takes the first five, 2500 rows in all, and then a sixth that comes back empty and ends the
    // walk.
    for (int batch = firstBatch;; batch = std::min(2 * batch, largestBatch)) {
        sqlite3_bind_int64(st, 1, after);
        // The upper bound shuts out no key; it is there to keep the shape of the query.
        sqlite3_bind_int64(st, 2, std::numeric_limits<qint64>::max());
        sqlite3_bind_int(st, 3, batch);
        int got = 0, rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // The rows come in key order, so after the loop this holds the page's highest key,
            // where the next page starts.
            after = sqlite3_column_int64(st, 0);
            for (int c = 0; c < cols; ++c) {
                if (c == 4 || c == 5) {
                    const unsigned char *s = sqlite3_column_text(st, c);
                    h += s ? s[0] + sqlite3_column_bytes(st, c) : 0;
                } else {
                    h += sqlite3_column_int64(st, c);
                }
            }
            ++got;
        }
        if (rc != SQLITE_DONE)
            die(db, "paged scan");
        // Needed before the next page's values are bound, since SQLite refuses to bind to a
        // statement that is still running.
        sqlite3_reset(st);
        n += got;
        // A page shorter than asked for means the table has ended. When the rows end exactly on a
        // full page, one more empty page is read to find that out.
        if (got < batch)
            break;
    }
    sqlite3_finalize(st);
    const double t = ms(Clock::now() - t0);
    sqlite3_close_v2(db);
    sink(h);
    count = n;
    return t;
}

// No transaction is opened, so each insert commits on its own. The generator comes by reference:
// the next round goes on with new values instead of repeating the first ones.
double plainInserts(const QByteArray &path, int posts, Gen &g)
{
    sqlite3 *db = openPlain(path, false);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, kInsertSql, -1, &st, nullptr) != SQLITE_OK)
        die(db, "prepare insert");
    // Preparing is left out of the time, while making up the values is in it, as in oursPosts, so
    // both sides carry that cost.
    const auto t0 = Clock::now();
    for (int i = 0; i < posts; ++i) {
        const QByteArray part(g.part());
        const int m = g.machine(), b = g.brigade(), f = g.facility();
        const QByteArray d = g.date().toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        sqlite3_bind_int(st, 1, m);
        sqlite3_bind_int(st, 2, b);
        sqlite3_bind_int(st, 3, f);
        sqlite3_bind_text(st, 4, part.constData(), int(part.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, d.constData(), int(d.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 6, g.price());
        if (sqlite3_step(st) != SQLITE_DONE)
            die(db, "insert");
        sqlite3_reset(st);
    }
    const double t = ms(Clock::now() - t0);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return t;
}

// Returns what follows the key in Linux's process status, unit included: "VmHWM:   51200 kB" gives
// "51200 kB". Without that file or that key the answer is "?", and the report goes on.
QString procStatus(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    // The colon makes the whole name match, so a longer name with the same beginning is not taken
    // for it.
    const QByteArray k = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(k))
            return QString::fromLatin1(line.mid(k.size()).trimmed());
    return QStringLiteral("?");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // parseCount accepts 1 to 100000000 and ends the program with status 2 on anything else, so
    // the sizes are valid from here on.
    const int rows = argc > 1 ? parseCount("dataset_bench", argv[1], "rows") : 1000000;
    const int posts = argc > 2 ? parseCount("dataset_bench", argv[2], "posts") : 10000;

    QTemporaryDir tmp;
    QString path;
    if (argc > 3) {
        path = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
        // Never overwrite someone's database by a slip of the argument.
        if (QFileInfo::exists(path)) {
            std::fprintf(stderr, "dataset_bench: %s already exists; give a new file name\n", argv[3]);
            return 2;
        }
    } else {
        if (!tmp.isValid()) {
            std::fprintf(stderr, "dataset_bench: cannot make a temporary folder\n");
            return 2;
        }
        // This file goes away with the temporary folder at the end of main; a file named on the
        // command line stays.
        path = tmp.filePath(QStringLiteral("bench.db"));
    }
    const QByteArray path8 = path.toUtf8();
    const QString cs = QStringLiteral("Provider=SQLite;Data Source=") + path;

    constexpr int kQuickReps = 5; // cheap measurements
    constexpr int kReps = 3;      // whole-table and posting measurements

    std::printf("dataset_bench: %d rows, %d posts, %s (SQLite %s)\n", rows, posts, path8.constData(),
                sqlite3_libversion());
    const auto b0 = Clock::now();
    buildTable(path8, rows);
    std::printf("  table built in %.0f ms, file %.1f MB\n", ms(Clock::now() - b0),
                double(QFileInfo(path).size()) / 1e6);

    try {
        qint64 plainRows = 0, oursRows = 0, oursRowsAll = 0;
        const double tFirst = bestOf(kQuickReps, [&] { return oursFirstScreen(cs); });
        double tLastOnly = 1e300;
        // tLastOnly keeps the least time of the Last step over all the runs, which need not come
        // from the run that gave tLast. The two printed figures may therefore belong to different
        // runs.
        const double tLast = bestOf(kQuickReps, [&] { return oursLast(cs, &tLastOnly); });
        // VmHWM is the highest resident size since the process started, so it does not fall when
        // memory is freed. This reading is the base for the two later ones and already includes
        // building the table.
        const QString rssBefore = procStatus("VmHWM");
        QString rssScan;
        qint64 pagedRows = 0, backRows = 0;
        double tPlainScan = 1e300, tPlainPaged = 1e300, tScan = 1e300, tScanAll = 1e300, tBack = 1e300;
        // Interleaved, so a slow spell of the machine weighs on both sides.
        for (int i = 0; i < kReps; ++i) {
            tPlainScan = std::min(tPlainScan, plainScan(path8, plainRows));
            tScan = std::min(tScan, oursScan(cs, false, oursRows));
            // Read in the first round, straight after our scan by Next and before the scans that
            // read every value or walk back, as those could raise the peak and hide its share.
            if (i == 0)
                rssScan = procStatus("VmHWM");
            tPlainPaged = std::min(tPlainPaged, plainPagedScan(path8, 100, 1000, pagedRows));
            tScanAll = std::min(tScanAll, oursScan(cs, true, oursRowsAll));
            tBack = std::min(tBack, oursScanBack(cs, backRows));
        }
        const QString rssAll = procStatus("VmHWM");

        // Alternate the two writers so the file's growth weighs on both alike.
        Gen gOurs, gPlain;
        double tPosts = 1e300, tInserts = 1e300;
        // Both writers append to the table the scans have read, so posting has to come after them
        // or the row counts would differ. With 10000 posts, three rounds of two writers add 60000
        // rows.
        for (int i = 0; i < kReps; ++i) {
            tPosts = std::min(tPosts, oursPosts(cs, posts, gOurs));
            tInserts = std::min(tInserts, plainInserts(path8, posts, gPlain));
        }

        std::printf("\n  times, best of %d (cheap steps) / %d (whole table, posting)\n", kQuickReps, kReps);
        std::printf("  %-40s %11s\n", "ours", "ms");
        std::printf("  %-40s %11.3f\n", "open to first 50 rows", tFirst);
        std::printf("  %-40s %11.3f\n", "open + Last + last row's values", tLast);
        std::printf("  %-40s %11.3f\n", "  of which Last + values", tLastOnly);
        std::printf("  %-40s %11.3f\n", "full scan by Next", tScan);
        std::printf("  %-40s %11.3f\n", "full scan by Next, every value as text", tScanAll);
        std::printf("  %-40s %11.3f\n", "Last, then Prior to the start", tBack);
        std::printf("  %-40s %11.3f   (%d)\n", "appends-and-posts", tPosts, posts);
        std::printf("  %-40s %11s\n", "plain sqlite3", "ms");
        std::printf("  %-40s %11.3f\n", "full scan, SELECT *, every column", tPlainScan);
        std::printf("  %-40s %11.3f\n", "  paged as our provider, 100 to 1000", tPlainPaged);
        std::printf("  %-40s %11.3f   (%d)\n", "prepared inserts, autocommit each", tInserts, posts);
        std::printf("  rows scanned: ours %lld, ours reading all %lld, ours back %lld, plain %lld, plain paged %lld\n",
                    (long long)oursRows, (long long)oursRowsAll, (long long)backRows, (long long)plainRows,
                    (long long)pagedRows);
        // Milliseconds to a rate: 10000 posts in 500 ms are 20000 posts/s.
        std::printf("  rates: ours %.0f posts/s, plain %.0f inserts/s\n", posts * 1000.0 / tPosts,
                    posts * 1000.0 / tInserts);
        // The temporary byte arrays live until the end of this whole call, so the pointers taken
        // from them hold while it prints.
        std::printf("  peak RSS (VmHWM): before our scans %s, after full scan by Next %s, after all scans %s\n",
                    rssBefore.toLatin1().constData(), rssScan.toLatin1().constData(),
                    rssAll.toLatin1().constData());

        std::printf("\n  ratios\n");
        // The two opening steps are given as a percentage of the plain scan: 40 ms against 500 ms
        // is 8 %, within the 10 % target. The scans below are given as plain multiples.
        const double rFirst = 100.0 * tFirst / tPlainScan;
        const double rLast = 100.0 * tLast / tPlainScan;
        const double rScan = tScan / tPlainScan;
        const double rScanAll = tScanAll / tPlainScan;
        // Compares rates, not times, so the division is turned round: both sides post the same
        // number and it cancels out. Inserts in 400 ms against posts in 500 ms give 80 %, which
        // just passes.
        const double rPost = 100.0 * tInserts / tPosts;
        verdict("first screen / plain scan", rFirst, "%", rFirst <= 10.0, "<= 10 %");
        verdict("open+Last / plain scan", rLast, "%", rLast <= 10.0, "<= 10 %");
        verdict("our scan / plain scan", rScan, "x", rScan <= 2.0, "<= 2x");
        std::printf("  %-34s %9.2f x   (no target; reads every value as text)\n", "our scan, all values / plain",
                    rScanAll);
        verdict("our post rate / plain insert rate", rPost, "%", rPost >= 80.0, ">= 80 %");
        // A scan that missed rows would look faster than it is, so every count is held against the
        // plain scan's. A difference adds a note and changes no verdict.
        if (oursRows != plainRows || oursRowsAll != plainRows || pagedRows != plainRows || backRows != plainRows)
            std::printf("  NOTE: row counts differ between the scans\n");
    } catch (const rtl::Exception &e) {
        std::printf("dataset_bench: %s: %s\n", e.className(), e.message().toUtf8().constData());
    }
    return 0;
}
