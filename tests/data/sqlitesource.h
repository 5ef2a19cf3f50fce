/*
 * Hands the tables of a SQLite file to code that expects a data::TableSource. A table's declared
 * columns are read into a SourceTable, and rows() pairs that description with a running SELECT in
 * a Rows object; the column types settled in the first step decide how next() converts each cell
 * that is not NULL. The statements run on one read-only connection that the source owns, so a Rows
 * must be destroyed before the SqliteSource it came from. A query that SQLite cannot prepare, or a
 * table name the file does not have, ends in EDatabaseError.
 */
#pragma once
// A table source made from a SQLite file, standing in for a Jet file that
// holds the ten enterprise tables (no program on these machines can write
// one): declared types become Jet types, rows come in rowid order (the
// "file order"), values are typed as the Jet reader types them.
#include <QDateTime>
#include <QRegularExpression>
#include <sqlite3.h>

#include "data/tablesource.h"
#include "platform/rtl/decimal.h"
#include "platform/rtl/exceptions.h"

class SqliteSource : public data::TableSource {
public:
    // Opened read-only, so a missing file is an error and is not created.
    explicit SqliteSource(QString path) : path_(std::move(path))
    {
        if (sqlite3_open_v2(path_.toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw rtl::EDatabaseError(QStringLiteral("cannot open %1").arg(path_));
    }
    ~SqliteSource() override { sqlite3_close(db_); }

    QString describe() const override { return path_; }

    // SQLite's own tables, such as sqlite_sequence, are filtered out; the rest come in the
    // schema's order.
    QStringList tableNames() override
    {
        return strings("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY rowid");
    }

    QVector<db::jet::OtherObject> otherObjects() override
    {
        QVector<db::jet::OtherObject> out;
        for (const QString &v : strings("SELECT name FROM sqlite_schema WHERE type = 'view' ORDER BY rowid"))
            out.append({QStringLiteral("stored query"), v});
        return out;
    }

    db::jet::SourceTable table(const QString &name) override
    {
        if (!tableNames().contains(name))
            throw rtl::EDatabaseError(QStringLiteral("%1 has no table named \"%2\"").arg(path_, name));
        db::jet::SourceTable t;
        t.name = name;
        sqlite3_stmt *st = prepare(QStringLiteral("SELECT name, type FROM pragma_table_info(?1)"));
        bind(st, 1, name);
        while (sqlite3_step(st) == SQLITE_ROW) {
            db::jet::SourceColumn c;
            c.name = text(st, 0);
            const QString declared = text(st, 1).toUpper();
            // VARCHAR(50) gives Text with size 50. Other declarations must match a key below
            // exactly; the rest become Unknown, which next() reads as text.
            static const QRegularExpression sized(QStringLiteral("^VARCHAR\\((\\d+)\\)$"));
            using T = db::jet::JetType;
            if (const auto m = sized.match(declared); m.hasMatch()) {
                c.type = T::Text;
                c.size = m.captured(1).toInt();
            } else {
                static const QHash<QString, T> types{
                    {QStringLiteral("INTEGER"), T::LongInteger}, {QStringLiteral("DATETIME"), T::DateTime},
                    {QStringLiteral("TEXT"), T::Memo},           {QStringLiteral("CURRENCY"), T::Currency},
                    {QStringLiteral("DOUBLE"), T::Double},       {QStringLiteral("BOOLEAN"), T::Boolean},
                };
                c.type = types.value(declared, T::Unknown);
            }
            t.columns.append(c);
        }
        sqlite3_finalize(st);
        sqlite3_stmt *count = prepare(QStringLiteral("SELECT count(*) FROM %1").arg(quoted(name)));
        sqlite3_step(count);
        t.rowCount = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        return t;
    }

    std::unique_ptr<data::SourceRows> rows(const QString &name) override
    {
        // SELECT * yields the columns in the order table() lists them, so one index serves both.
        return std::make_unique<Rows>(table(name),
                                      prepare(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(quoted(name))));
    }

private:
    class Rows : public data::SourceRows {
    public:
        Rows(db::jet::SourceTable t, sqlite3_stmt *st) : t_(std::move(t)), st_(st) {}
        ~Rows() override { sqlite3_finalize(st_); }
        bool next(db::jet::SourceRow &row) override
        {
            if (sqlite3_step(st_) != SQLITE_ROW)
                return false;
            // The caller may pass the same row again, so both parts are reset; a NULL cell then
            // stays an invalid QVariant.
            row.values.fill(QVariant(), t_.columns.size());
            row.unreadable.clear();
            for (int c = 0; c < t_.columns.size(); ++c) {
                if (sqlite3_column_type(st_, c) == SQLITE_NULL)
                    continue;
                using T = db::jet::JetType;
                switch (t_.columns[c].type) {
                case T::LongInteger:
                    row.values[c] = qint64(sqlite3_column_int64(st_, c));
                    break;
                case T::Double:
                    row.values[c] = sqlite3_column_double(st_, c);
                    break;
                case T::Boolean:
                    row.values[c] = sqlite3_column_int(st_, c) != 0;
                    break;
                // A stored 12.5 becomes "12.5000" before it is parsed; a blob skips that step and
                // keeps its own digits.
                case T::Currency:
                    // As Jet's currency reads: exact, with four decimals.
                    // (A number SQLite would round is kept as a blob of its text.)
                    row.values[c] = QVariant::fromValue(rtl::Decimal::fromText(
                        sqlite3_column_type(st_, c) == SQLITE_FLOAT || sqlite3_column_type(st_, c) == SQLITE_INTEGER
                            ? QString::number(sqlite3_column_double(st_, c), 'f', 4) : text(st_, c)).value());
                    break;
                // In "2003-05-17 08:30:00" the date is the first ten characters and the time
                // begins at index 11, past the separator; ten characters alone mean midnight.
                case T::DateTime: {
                    const QString s = text(st_, c);
                    QDateTime dt(QDate::fromString(s.left(10), Qt::ISODate), QTime(0, 0), Qt::UTC);
                    if (s.size() > 10)
                        dt.setTime(QTime::fromString(s.mid(11), QStringLiteral("HH:mm:ss")));
                    // A date that does not parse leaves the value empty and records the text under
                    // its column.
                    if (dt.isValid())
                        row.values[c] = dt;
                    else
                        row.unreadable.insert(c, QStringLiteral("\"%1\" is not a date").arg(s));
                    break;
                }
                default:
                    row.values[c] = text(st_, c);
                }
            }
            return true;
        }

    private:
        db::jet::SourceTable t_;
        sqlite3_stmt *st_;
    };

    static QString text(sqlite3_stmt *st, int c)
    {
        // SQLite's pointer lasts only until the statement moves on, so the bytes are copied into
        // the QString.
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
    }
    static void bind(sqlite3_stmt *st, int i, const QString &v)
    {
        const QByteArray u = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as u is gone when this returns.
        sqlite3_bind_text(st, i, u.constData(), int(u.size()), SQLITE_TRANSIENT);
    }
    // A quote inside the name is doubled: a"b becomes "a""b".
    static QString quoted(QString name) { return u'"' + name.replace(u'"', QStringLiteral("\"\"")) + u'"'; }
    // The caller owns the statement and must finalize it.
    sqlite3_stmt *prepare(const QString &sql) const
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            throw rtl::EDatabaseError(QString::fromUtf8(sqlite3_errmsg(db_)));
        return st;
    }
    QStringList strings(const char *sql) const
    {
        QStringList out;
        sqlite3_stmt *st = prepare(QString::fromLatin1(sql));
        while (sqlite3_step(st) == SQLITE_ROW)
            out << text(st, 0);
        sqlite3_finalize(st);
        return out;
    }

    QString path_;
    sqlite3 *db_ = nullptr;
};
