// Speed of bringing records in: the Jet reader over a file (rows a second),
// and the import of generated enterprise rows into a new SQLite file, and
// into a PostgreSQL database when AVTOREESTR_PG_CONNINFO names an empty one.
//   import_bench [repairs] [jet file]
// Always exits 0 once the figures are printed: it reports, it does not judge.
#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>
#include <sys/resource.h>

#include "data/importer.h"
#include "platform/db/jet/jetfile.h"
#include "platform/rtl/exceptions.h"

namespace {

using Clock = std::chrono::steady_clock;
using db::jet::JetType;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// This is the highest memory use of the whole process so far, in kilobytes on Linux. It never
// falls, so one figure covers the reader and all the imports together.
long peakKilobytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The ten tables with rows that meet every rule: the import's whole path,
// none of it refused.
class GeneratedSource : public data::TableSource {
public:
    // Tables, sizes and column positions are tied to `Rows`, which tells columns apart by index,
    // and to the ranges in `reference`. Adding a table in the middle, reordering columns or
    // changing a row count means changing those too.
    explicit GeneratedSource(qint64 repairs)
    {
        // Each of the two vehicle tables gets this many rows: 5000 for 100000 repairs, and 10 for
        // anything under 220, so there is always a vehicle to refer to.
        const qint64 vehicles = qMax<qint64>(repairs / 20, 10);
        using C = db::jet::SourceColumn;
        auto id = [](const char *n) { return C{QString::fromUtf8(n), JetType::LongInteger, 0, 0, 0, true}; };
        auto num = [](const char *n) { return C{QString::fromUtf8(n), JetType::LongInteger}; };
        auto text = [](const char *n, int size) { return C{QString::fromUtf8(n), JetType::Text, size}; };
        auto date = [](const char *n) { return C{QString::fromUtf8(n), JetType::DateTime}; };
        add("начальники участков", 10, {id("N"), text("ФИО", 60)});
        add("мастера", 50, {id("N"), text("ФИО", 60), num("N начальника")});
        add("бригады", 200, {id("N"), text("Название", 40), text("Бригадир", 30), num("N мастера")});
        add("категории персонала", 20, {id("N"), text("Должность", 40)});
        add("обслуживающий персонал", 2000, {id("N"), text("ФИО", 60), num("Категория"), num("Бригада")});
        add("объекты гаражного хозяйства", 50, {id("N"), text("Название", 60)});
        add("водители", 1000, {id("N"), text("ФИО", 60)});
        // The text size 12 is how `next` recognises the state number, so no other text column may
        // have that size.
        add("грузовой транспорт", vehicles,
            {id("N"), text("Марка", 40), num("Водитель"), num("Пробег"), date("Поступление"), date("Списание"),
             text("Номер", 12), num("Заводской")});
        add("пассажирский транспорт", vehicles,
            {id("N"), text("Марка", 40), num("Водитель"), num("Маршрут"), num("Пассажиры"), num("Пробег"),
             text("Номер", 12), num("Заводской")});
        add("ремонты", repairs,
            {id("N"), num("Машина"), num("Бригада"), num("Сооружение"), text("Деталь", 80), date("Дата"), num("Цена")});
    }
    // With 100000 repairs this is 113330: 3330 rows in the seven fixed tables, 10000 vehicles and
    // the repairs.
    qint64 totalRows() const
    {
        qint64 n = 0;
        for (const auto &t : tables_)
            n += t.rowCount;
        return n;
    }
    QString describe() const override { return QStringLiteral("generated rows"); }
    // The names come in the order of the `add` calls, where a table stands after those its rows
    // refer to.
    QStringList tableNames() override
    {
        QStringList n;
        for (const auto &t : tables_)
            n << t.name;
        return n;
    }
    QVector<db::jet::OtherObject> otherObjects() override { return {}; }
    // Returns a copy of the description; an unknown name throws, with that name as the message.
    db::jet::SourceTable table(const QString &name) override
    {
        for (const auto &t : tables_)
            if (t.name == name)
                return t;
        throw rtl::EDatabaseError(name);
    }
    // Every call starts a fresh reader with its own counter and generator, so a table can be read
    // again and gives the same rows. The reader holds its own copy of the table's description.
    std::unique_ptr<data::SourceRows> rows(const QString &name) override
    {
        return std::make_unique<Rows>(table(name), vehicleCount());
    }

private:
    // Index 7 is the freight table, by the order of the `add` calls. The passenger table has the
    // same number of rows, so this one number serves for both.
    qint64 vehicleCount() const { return tables_[7].rowCount; }
    void add(const char *name, qint64 rows, QVector<db::jet::SourceColumn> cols)
    {
        db::jet::SourceTable t;
        t.name = QString::fromUtf8(name);
        t.columns = std::move(cols);
        t.rowCount = rows;
        t.primaryKey = {0};
        tables_.append(t);
    }

    class Rows : public data::SourceRows {
    public:
        Rows(db::jet::SourceTable t, qint64 vehicles) : t_(std::move(t)), vehicles_(vehicles) {}
        bool next(db::jet::SourceRow &row) override
        {
            // At the end the caller's row is left as it was.
            if (n_ >= t_.rowCount)
                return false;
            ++n_;
            // The caller may pass the same row again, so its values are reset to this table's
            // width and the old unreadable marks dropped.
            row.values.fill(QVariant(), t_.columns.size());
            row.unreadable.clear();
            const bool passenger = t_.name == QStringLiteral("пассажирский транспорт");
            // Vehicles share one numbering: passenger ones come after the freight ones.
            row.values[0] = passenger ? vehicles_ + n_ : n_;
            // Starts at 1 because the key is already set. The size 12 test must come before the
            // general text test, which would otherwise take the state number. Dates move on a day
            // per row and start over after 9000. In the freight table column 5, the write-off, is
            // 100 days later than column 4: row 1 arrives on 2 January 1995 and is written off on
            // 12 April. The repairs' date is also column 5, so the table's name is tested too.
            for (int c = 1; c < t_.columns.size(); ++c) {
                const db::jet::SourceColumn &col = t_.columns[c];
                if (col.type == JetType::Text && col.size == 12) // a state number, unique over both vehicle tables
                    row.values[c] = QStringLiteral("%1%2").arg(passenger ? u'П' : u'Г').arg(n_);
                else if (col.type == JetType::Text)
                    row.values[c] = QStringLiteral("%1 №%2").arg(col.name).arg(n_).left(col.size);
                else if (col.type == JetType::DateTime)
                    row.values[c] = QDateTime(QDate(1995, 1, 1).addDays(qint64(n_ % 9000) + (c == 5 && t_.name.startsWith(QStringLiteral("грузовой")) ? 100 : 0)),
                                              QTime(0, 0), Qt::UTC);
                else
                    row.values[c] = reference(c);
            }
            return true;
        }

    private:
        // Fills every whole-number column but the key, so mileages and prices come from here as
        // well as references. Each reference is drawn from 1 to the row count of the table it
        // points to. For repairs with 5000 vehicles of each kind, the machine is 1 to 10000:
        // freight has 1 to 5000, passenger 5001 to 10000. The tables tested by name must come
        // first, since the checks on the column number alone are meant for the vehicles.
        qint64 reference(int c)
        {
            const QString &t = t_.name;
            // The 1 is added because keys start at 1, and 0 would refer to no row. `count` must
            // not be 0.
            auto pick = [&](qint64 count) { return 1 + qint64(rng_() % quint64(count)); };
            if (t == QStringLiteral("мастера")) return pick(10);
            if (t == QStringLiteral("бригады")) return pick(50);
            if (t == QStringLiteral("обслуживающий персонал")) return c == 2 ? pick(20) : pick(200);
            if (t == QStringLiteral("ремонты"))
                return c == 1 ? pick(2 * vehicles_) : c == 2 ? pick(200) : c == 3 ? pick(50) : pick(100000);
            if (c == 2) return pick(1000); // a vehicle's driver
            if (c == 7) return n_;         // a factory number, unique with the make
            return pick(300000);
        }
        db::jet::SourceTable t_;
        qint64 vehicles_;
        // The number of the last row handed out; `next` raises it first, so the first row is 1.
        qint64 n_ = 0;
        // The fixed seed gives every run and every engine the same data, so their figures can be
        // compared.
        std::mt19937_64 rng_{20240305};
    };

    QVector<db::jet::SourceTable> tables_;
};

// Runs one import and prints one line for it, after a line for each table with refusals that gives
// their number and only the first reason. An `rtl::Exception` becomes a "failed" line, so the
// imports after it still run.
void importInto(const char *what, GeneratedSource &source, const data::ImportTarget &target, bool dryRun)
{
    data::ImportOptions options;
    options.dryRun = dryRun;
    const auto t0 = Clock::now();
    try {
        const data::ImportReport r = data::importEnterprise(source, target, options);
        // Taken before anything is printed, so output is not timed. The rate below divides all the
        // source's rows by this time, refused ones included.
        const double s = seconds(Clock::now() - t0);
        for (const data::TableImport &t : r.tables)
            if (!t.refused.isEmpty())
                std::printf("  %s: %lld refused, as %s\n", qPrintable(t.table), static_cast<long long>(t.refused.size()),
                            qPrintable(t.refused.front().reason));
        std::printf("%-34s %9lld rows %8.2f s %10.0f rows/s  refused %lld  check %s\n", what,
                    static_cast<long long>(source.totalRows()), s, double(source.totalRows()) / s,
                    static_cast<long long>(r.refusedRows()),
                    !r.checked ? "not run" : r.checkShortfalls.isEmpty() ? "ok" : "SHORTFALL");
    } catch (const rtl::Exception &e) {
        std::printf("%-34s failed: %s\n", what, qPrintable(e.message()));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is no number gives 0: the repairs table is then empty, and the others keep their
    // rows.
    const qint64 repairs = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100000;
    if (argc > 2) {
        // The clock starts before the file is opened, so opening it and listing its tables count
        // in the rate. An error midway prints only its message, without the rows read so far, and
        // the imports follow all the same.
        const auto t0 = Clock::now();
        qint64 rows = 0;
        try {
            db::jet::JetFile f(QString::fromLocal8Bit(argv[2]));
            for (const QString &t : f.tableNames()) {
                auto r = f.rows(t);
                db::jet::SourceRow row;
                while (r->next(row))
                    ++rows;
            }
            const double s = seconds(Clock::now() - t0);
            std::printf("%-34s %9lld rows %8.3f s %10.0f rows/s\n", "Jet reader, every table", static_cast<long long>(rows),
                        s, double(rows) / s);
        } catch (const rtl::Exception &e) {
            std::printf("Jet reader: %s\n", qPrintable(e.message()));
        }
    }
    QTemporaryDir dir;
    {
        // One source serves both imports, since each asks for new readers. The block frees it
        // before the PostgreSQL part builds its own.
        GeneratedSource source(repairs);
        data::ImportTarget sqlite;
        sqlite.sqlitePath = dir.filePath(QStringLiteral("dry.db"));
        importInto("import into SQLite, dry run", source, sqlite, true);
        // A second path, so the real import does not meet anything left at the path of the dry
        // run.
        sqlite.sqlitePath = dir.filePath(QStringLiteral("bench.db"));
        importInto("import into a new SQLite file", source, sqlite, false);
    }
    // A variable that is set but empty counts as not set, and this part is skipped.
    const QString pg = qEnvironmentVariable("AVTOREESTR_PG_CONNINFO");
    if (!pg.isEmpty()) {
        GeneratedSource source(repairs);
        data::ImportTarget server;
        server.conninfo = pg;
        // Not a dry run: the rows are really written to the database that the variable names.
        importInto("import into PostgreSQL", source, server, false);
    }
    std::printf("peak memory %ld kB\n", peakKilobytes());
    return 0;
}
