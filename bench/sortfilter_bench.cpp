// Sort, filter and find on a repairs table of a million rows, our dataset
// beside the engine's own query for the same result (SQLite's C API), each
// measured as the best of a few runs, every time on a fresh connection.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "bench/sqlitebench.h"
#include "platform/rtl/exceptions.h"

#include <functional>

using namespace bench;

namespace {

constexpr const char *kColumns[] = {"N ремонта", "N машины", "N бригады", "N сооружения",
                                    "Отремонтированная деталь", "Дата ремонта", "Цена ремонта"};
constexpr int kColumnCount = 7;
constexpr int kPart = 4;
const char *const kNeedle = "Карданный вал особый";

// The engine alone: a statement stepped to its end, each row's values read.
double plain(const QByteArray &path, const QByteArray &sql, int bind = -1)
{
    const auto t0 = Clock::now();
    sqlite3 *db = openPlain(path, false);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
        die(db, "prepare");
    if (bind >= 0)
        sqlite3_bind_int(st, 1, bind);
    qint64 h = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            h += sqlite3_column_bytes(st, c);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    sink(h);
    return ms(Clock::now() - t0);
}

QByteArray quoted(const char *name) { return QByteArray("\"") + name + '"'; }

QByteArray orderBy(int c, bool desc)
{
    const QByteArray d = desc ? " DESC" : "";
    return quoted(kColumns[c]) + d + ", rowid" + d;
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

struct Sorted {
    double first = 1e300, pageDown = 1e300, last = 1e300;
};

Sorted ours(const QString &cs, const std::function<void(db::TADOTable &)> &apply)
{
    Sorted s;
    for (int i = 0; i < 3; ++i) {
        Dataset ds(cs);
        ds.table.open();
        const auto t0 = Clock::now();
        apply(ds.table);
        sink(readScreen(ds));
        const auto t1 = Clock::now();
        sink(readScreen(ds));
        const auto t2 = Clock::now();
        ds.table.last();
        sink(ds.readRow());
        const auto t3 = Clock::now();
        s.first = std::min(s.first, ms(t1 - t0));
        s.pageDown = std::min(s.pageDown, ms(t2 - t1));
        s.last = std::min(s.last, ms(t3 - t2));
    }
    return s;
}

void row(const char *what, double ours, double engine, double factor, double absolute = -1)
{
    const bool pass = ours <= engine * factor || (absolute > 0 && ours <= absolute);
    std::printf("  %-44s ours %9.2f ms  engine %9.2f ms  (%.2fx)  %s\n", what, ours, engine,
                engine > 0 ? ours / engine : 0, pass ? "PASS" : "MISS");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? parseCount("sortfilter_bench", argv[1], "rows") : 1000000;
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        std::fprintf(stderr, "sortfilter_bench: cannot make a temporary folder\n");
        return 2;
    }
    const QString path = tmp.filePath(QStringLiteral("bench.db"));
    const QByteArray path8 = path.toUtf8();
    const QString cs = QStringLiteral("Provider=SQLite;Data Source=") + path;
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
    std::printf("sortfilter_bench: %d rows (SQLite %s)\n", rows, sqlite3_libversion());
    try {
        // Find: from the first row to the last one, in an unindexed text column.
        double tFind = 1e300, tFindEngine = 1e300;
        for (int i = 0; i < 3; ++i) {
            Dataset ds(cs);
            ds.table.open();
            db::FindRequest req;
            req.pattern = QStringLiteral("карданный вал");
            req.columns = {kPart};
            const auto t0 = Clock::now();
            if (!ds.table.findNext(req)) {
                std::fprintf(stderr, "sortfilter_bench: the needle was not found\n");
                return 2;
            }
            tFind = std::min(tFind, ms(Clock::now() - t0));
            tFindEngine = std::min(tFindEngine, plain(path8, "SELECT * FROM \"ремонты\" WHERE \"Отремонтированная деталь\" "
                                                             "LIKE '%карданный вал%' LIMIT 1"));
        }
        row("find in the last row (text, no index)", tFind, tFindEngine, 1.2);

        for (int c = 0; c < kColumnCount; ++c) {
            const Sorted s = ours(cs, [c](db::TADOTable &t) { t.setOrder(c, false); });
            double eFirst = 1e300, eLast = 1e300;
            // The plain connection has no Russian collation: texts by bytes,
            // which costs the engine less than ours does.
            for (int i = 0; i < 3; ++i) {
                eFirst = std::min(eFirst, plain(path8, "SELECT * FROM \"ремонты\" ORDER BY " + orderBy(c, false) + " LIMIT 50"));
                eLast = std::min(eLast, plain(path8, "SELECT * FROM \"ремонты\" ORDER BY " + orderBy(c, true) + " LIMIT 50"));
            }
            std::printf("  sorted by %s\n", kColumns[c]);
            const bool indexed = c == 0 || c == 1;
            row("    first screen", s.first, eFirst, 1.2, indexed ? 20 : -1);
            row("    Page Down", s.pageDown, 10, 1.0);
            row("    Ctrl+End", s.last, eLast, 1.2);
        }

        const Sorted f = ours(cs, [](db::TADOTable &t) {
            t.first();
            t.addFilter({1, true, t.field(1)->value()});
        });
        double eFirst = 1e300, eLast = 1e300;
        int machine = 0;
        {
            Dataset ds(cs);
            ds.table.open();
            machine = int(ds.table.field(1)->value().toLongLong());
        }
        for (int i = 0; i < 3; ++i) {
            eFirst = std::min(eFirst, plain(path8, "SELECT * FROM \"ремонты\" WHERE \"N машины\" = ?1 ORDER BY rowid LIMIT 50", machine));
            eLast = std::min(eLast, plain(path8, "SELECT * FROM \"ремонты\" WHERE \"N машины\" = ?1 ORDER BY rowid DESC LIMIT 50", machine));
        }
        std::printf("  filtered by «N машины» = %d\n", machine);
        row("    first screen", f.first, eFirst, 1.2);
        row("    Ctrl+End", f.last, eLast, 1.2);

        double tCount = 1e300, eCount = 1e300;
        for (int i = 0; i < 3; ++i) {
            Dataset ds(cs);
            ds.table.open();
            auto cursor = ds.conn.session()->openOrdered(ds.table.commandText(), db::RowOrder{});
            const auto t0 = Clock::now();
            sink(cursor->countRows().value_or(-1));
            tCount = std::min(tCount, ms(Clock::now() - t0));
            eCount = std::min(eCount, plain(path8, "SELECT count(*) FROM \"ремонты\""));
        }
        row("exact row count (not yet asked by the grid)", tCount, eCount, 1.2);
    } catch (const rtl::Exception &e) {
        std::fprintf(stderr, "sortfilter_bench: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
