#pragma once
// What the dataset benchmarks share, whatever the engine: the generated
// repair rows, the timing helpers and the measurements of our side, all
// through a connection string.
#include <QDate>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline const char *const kParts[] = {
    "Сцепление", "Карбюратор", "Генератор", "Стартер", "Тормозные колодки", "Радиатор", "Глушитель",
    "Коробка передач", "Рулевая тяга", "Амортизатор", "Аккумулятор", "Фара", "Поршень", "Распредвал",
    "Бензонасос", "Свеча зажигания", "Ремень ГРМ", "Кардан", "Ступица", "Шаровая опора",
    "Тормозной диск", "Водяной насос", "Термостат", "Прокладка ГБЦ", "Рессора",
};
constexpr int kPartCount = int(sizeof kParts / sizeof kParts[0]);

// Same seed every run, so runs compare.
struct Gen {
    std::mt19937_64 rng{20240305};
    int range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    int machine() { return range(1, 5000); }
    int brigade() { return range(1, 40); }
    int facility() { return range(1, 12); }
    const char *part() { return kParts[range(0, kPartCount - 1)]; }
    QDate date() { return QDate(1995, 1, 1).addDays(range(0, 30 * 365)); }
    int price() { return range(5, 20000) * 10; }
};

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <class F>
double bestOf(int reps, F &&f)
{
    double best = 1e300;
    for (int i = 0; i < reps; ++i)
        best = std::min(best, f());
    return best;
}

// Keeps the compiler from dropping reads whose results go nowhere.
inline volatile qint64 g_sink = 0;
inline void sink(qint64 v) { g_sink = g_sink + v; }

inline qint64 digest(const QString &s) { return s.size() + (s.isEmpty() ? 0 : s.front().unicode()); }

// A fresh connection and dataset on the repairs table.
struct Dataset {
    db::TADOConnection conn;
    db::TADOTable table;
    explicit Dataset(const QString &connectionString, const QString &tableName = QStringLiteral("ремонты"))
    {
        conn.setConnectionString(connectionString);
        conn.setLoginPrompt(false);
        table.setObjectName(QStringLiteral("ADOTable1"));
        table.setConnection(&conn);
        table.setTableName(tableName);
    }
    qint64 readRow() const
    {
        qint64 h = 0;
        for (int c = 0; c < table.fieldCount(); ++c)
            h += digest(table.field(c)->asString());
        return h;
    }
};

// New connection and dataset, open, the first 50 rows shown.
inline double oursFirstScreen(const QString &cs)
{
    const auto t0 = Clock::now();
    Dataset ds(cs);
    ds.table.open();
    int idx = 0;
    const auto rows = ds.table.window(0, 49, idx);
    qint64 h = rows.size();
    for (int i = 0; i < 50 && !ds.table.eof(); ++i) {
        h += ds.readRow();
        ds.table.next();
    }
    const double t = ms(Clock::now() - t0);
    sink(h);
    return t;
}

// New connection and dataset, open, Last, the last row's values.
inline double oursLast(const QString &cs, double *lastOnly)
{
    const auto t0 = Clock::now();
    Dataset ds(cs);
    ds.table.open();
    const auto t1 = Clock::now();
    ds.table.last();
    sink(ds.readRow());
    const auto t2 = Clock::now();
    if (lastOnly)
        *lastOnly = std::min(*lastOnly, ms(t2 - t1));
    return ms(t2 - t0);
}

// Open (not timed), then First and Next to the end; the dataset's teardown
// is left out too. Returns the rows seen through `count`.
inline double oursScan(const QString &cs, bool readAll, qint64 &count)
{
    Dataset ds(cs);
    ds.table.open();
    const auto t0 = Clock::now();
    ds.table.first();
    qint64 n = 0, h = 0;
    while (!ds.table.eof()) {
        if (readAll)
            h += ds.readRow();
        ++n;
        ds.table.next();
    }
    const double t = ms(Clock::now() - t0);
    sink(h);
    count = n;
    return t;
}

// Open and Last (not timed), then Prior to the start.
inline double oursScanBack(const QString &cs, qint64 &count)
{
    Dataset ds(cs);
    ds.table.open();
    ds.table.last();
    const auto t0 = Clock::now();
    qint64 n = 0;
    while (!ds.table.bof()) {
        ++n;
        ds.table.prior();
    }
    const double t = ms(Clock::now() - t0);
    count = n;
    return t;
}

inline double oursPosts(const QString &cs, int posts, Gen &g)
{
    Dataset ds(cs);
    ds.table.open();
    db::TADOTable &t = ds.table;
    const auto t0 = Clock::now();
    for (int i = 0; i < posts; ++i) {
        t.append();
        t.field(1)->setAsInteger(g.machine());
        t.field(2)->setAsInteger(g.brigade());
        t.field(3)->setAsInteger(g.facility());
        t.field(4)->setAsString(QString::fromUtf8(g.part()));
        t.field(5)->setAsDate(g.date());
        t.field(6)->setAsInteger(g.price());
        t.post();
    }
    return ms(Clock::now() - t0);
}

inline void verdict(const char *name, double value, const char *unit, bool pass, const char *target)
{
    std::printf("  %-36s %9.2f %-2s  target %-8s %s\n", name, value, unit, target, pass ? "PASS" : "MISS");
}

inline int parseCount(const char *program, const char *s, const char *what)
{
    char *end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!end || *end || v < 1 || v > 100000000) {
        std::fprintf(stderr, "%s: %s must be a positive whole number, not '%s'\n", program, what, s);
        std::exit(2);
    }
    return int(v);
}

} // namespace bench
