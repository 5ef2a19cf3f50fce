#pragma once
// A prepared statement of one connection, with the values we bind, and the
// engine's failures as our failure texts.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>
#include <cmath>
#include <cstdio>
#include <sqlite3.h>

#include "platform/db/provider/failure.h"
#include "platform/rtl/decimal.h"

namespace db::sqlite {

// A name as SQL writes it, between double quotes.
QString quoteIdent(const QString &name);

// The failure the connection's last error is, for the database file at `path`.
[[noreturn]] void failWith(sqlite3 *db, const QString &path);

// One prepared statement, finalised with its owner.
class Stmt {
public:
    Stmt() = default;
    Stmt(sqlite3 *db, const QString &sql) { prepare(db, sql); }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    Stmt(Stmt &&o) noexcept : s_(o.s_), db_(o.db_) { o.s_ = nullptr; }

    void prepare(sqlite3 *db, const QString &sql)
    {
        db_ = db;
        const QByteArray u = sql.toUtf8();
        if (sqlite3_prepare_v3(db, u.constData(), int(u.size()), SQLITE_PREPARE_PERSISTENT, &s_, nullptr)
            != SQLITE_OK)
            fail(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    sqlite3_stmt *get() const { return s_; }
    void reset()
    {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    void bindInt(int i, qint64 v) { sqlite3_bind_int64(s_, i, v); }
    void bind(int i, const QVariant &v)
    {
        if (!v.isValid() || v.isNull()) {
            sqlite3_bind_null(s_, i);
            return;
        }
        if (v.metaType() == QMetaType::fromType<rtl::Decimal>()) {
            bindDecimal(i, *static_cast<const rtl::Decimal *>(v.constData()));
            return;
        }
        switch (v.typeId()) {
        case QMetaType::Bool:
            sqlite3_bind_int(s_, i, v.toBool() ? 1 : 0);
            return;
        case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
            sqlite3_bind_int64(s_, i, v.toLongLong());
            return;
        case QMetaType::Double:
            sqlite3_bind_double(s_, i, v.toDouble());
            return;
        case QMetaType::QDate: {
            const QDate d = v.toDate();
            if (d.year() >= 1 && d.year() <= 9999) {
                // What toString("yyyy-MM-dd") gives, without its format parse.
                char text[11];
                std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year(), d.month(), d.day());
                sqlite3_bind_text(s_, i, text, 10, SQLITE_TRANSIENT);
                return;
            }
            bindText(i, d.toString(QStringLiteral("yyyy-MM-dd")));
            return;
        }
        case QMetaType::QTime: {
            const QTime t = v.toTime();
            bindText(i, t.toString(t.msec() ? QStringLiteral("HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss")));
            return;
        }
        case QMetaType::QDateTime: {
            const QDateTime dt = v.toDateTime();
            bindText(i, dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                     : QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            return;
        }
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            sqlite3_bind_blob(s_, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            return;
        }
        default:
            bindText(i, v.toString());
        }
    }
    // SQLite keeps a number as INTEGER or REAL whatever it is given, so a
    // decimal goes as the integer it is or as the nearest double, which is
    // what SQLite's own reading of its text would keep.
    void bindDecimal(int i, const rtl::Decimal &d)
    {
        if (const std::optional<qint64> whole = d.toInt64()) {
            sqlite3_bind_int64(s_, i, *whole);
            return;
        }
        const double nearest = d.toDouble();
        if (!std::isfinite(nearest))
            fail(QStringLiteral("The number %1 is too large for the database to keep; nothing was changed")
                     .arg(d.toString()));
        sqlite3_bind_double(s_, i, nearest);
    }
    void bindText(int i, const QString &s)
    {
        const QByteArray u = s.toUtf8();
        sqlite3_bind_text(s_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(s_); }

private:
    sqlite3_stmt *s_ = nullptr;
    sqlite3 *db_ = nullptr;
};

// A kept statement reset when its use ends, however it ends.
struct Resets {
    Stmt &st;
    ~Resets() { st.reset(); }
};

} // namespace db::sqlite
