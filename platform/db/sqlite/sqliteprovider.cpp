#include "sqliteprovider.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>
#include <QVarLengthArray>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/db/provider/rawrecord.h"
#include "platform/db/provider/streamcursor.h"
#include "platform/db/provider/failure.h"
#include "platform/rtl/decimal.h"
#include "platform/rtl/exceptions.h"

namespace db::sqlite {

namespace {

QString quoteIdent(const QString &name)
{
    QString s = name;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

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

// The rows of one read share blocks of memory: a heap allocation per row
// costs more than reading the row. Each row's bytes are a view that holds a
// reference to its block, so a block goes when its last row goes; a row
// written to is copied out, as any shared QByteArray.
class RowBlocks {
public:
    // Room for a row of `n` bytes; about `more` rows like it may follow.
    char *room(qsizetype n, qsizetype more)
    {
        const qsizetype need = n + 1; // each view ends in a zero, as QByteArray data does
        if (need > left_) {
            // Small first, then doubling: a read that stops short leaves
            // little unused room behind its rows.
            constexpr qsizetype kFirstBlock = 8 * 1024, kLargestBlock = 64 * 1024;
            const qsizetype step = blockBytes_ ? qMin(2 * blockBytes_, kLargestBlock) : kFirstBlock;
            const qsizetype cap = qMax(need, qMin(need * qMax<qsizetype>(more, 1), step));
            blockBytes_ = cap;
            block_ = QByteArray(cap, Qt::Uninitialized);
            free_ = block_.data();
            left_ = cap;
        }
        return free_;
    }
    // The row just written at room()'s pointer, `n` bytes.
    QByteArray take(qsizetype n)
    {
        char *p = free_;
        p[n] = '\0';
        free_ += n + 1;
        left_ -= n + 1;
        auto *header = block_.data_ptr().d_ptr();
        header->ref();
        return QByteArray(QByteArray::DataPointer(header, p, n));
    }

private:
    QByteArray block_;
    char *free_ = nullptr;
    qsizetype left_ = 0, blockBytes_ = 0;
};

// `integerAt`, when one of the columns, receives that column's integer.
QByteArray encodeColumns(sqlite3_stmt *s, int from, int count, RowBlocks &blocks, qsizetype more,
                         int integerAt = -1, qint64 *integer = nullptr)
{
    // Each value is looked at once, through its sqlite3_value (the connection
    // is used by one thread), and the row's exact length is known before it
    // is written.
    struct Cell {
        int type;
        int n;
        union { qint64 i; double d; const char *p; };
    };
    QVarLengthArray<Cell, 32> cells(count);
    qsizetype size = 0;
    for (int k = 0; k < count; ++k) {
        Cell &c = cells[k];
        sqlite3_value *v = sqlite3_column_value(s, from + k);
        c.type = sqlite3_value_type(v);
        switch (c.type) {
        case SQLITE_INTEGER:
            c.i = sqlite3_value_int64(v);
            size += RawRecordWriter::kNumberSize;
            break;
        case SQLITE_FLOAT:
            c.d = sqlite3_value_double(v);
            size += RawRecordWriter::kNumberSize;
            break;
        case SQLITE_TEXT:
            c.p = reinterpret_cast<const char *>(sqlite3_value_text(v));
            c.n = sqlite3_value_bytes(v);
            size += RawRecordWriter::kBytesHeaderSize + c.n;
            break;
        case SQLITE_BLOB:
            c.p = static_cast<const char *>(sqlite3_value_blob(v));
            c.n = sqlite3_value_bytes(v);
            size += RawRecordWriter::kBytesHeaderSize + c.n;
            break;
        default:
            size += RawRecordWriter::kNullSize;
        }
    }
    if (integerAt >= from && integerAt < from + count)
        *integer = cells[integerAt - from].type == SQLITE_INTEGER ? cells[integerAt - from].i
                                                                  : sqlite3_column_int64(s, integerAt);
    RawRecordSink w(blocks.room(size, more));
    for (const Cell &c : cells) {
        switch (c.type) {
        case SQLITE_INTEGER:
            w.addInt(c.i);
            break;
        case SQLITE_FLOAT:
            w.addReal(c.d);
            break;
        case SQLITE_TEXT:
            w.addText(c.p, c.n);
            break;
        case SQLITE_BLOB:
            w.addBlob(c.p, c.n);
            break;
        default:
            w.addNull();
        }
    }
    return blocks.take(size);
}

// Digits p[0..n) as a number, or -1 when any is not a digit.
int asciiNumber(const char *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned d = unsigned(p[i]) - unsigned('0');
        if (d > 9)
            return -1;
        v = v * 10 + int(d);
    }
    return v;
}

// The stored form "yyyy-MM-dd" at the start of b, read by hand: QDate::fromString
// is slow. False when b starts otherwise; the general parse then decides.
bool quickIsoDate(QByteArrayView b, QDate &out)
{
    if (b.size() < 10 || b[4] != '-' || b[7] != '-')
        return false;
    const int y = asciiNumber(b.data(), 4), m = asciiNumber(b.data() + 5, 2), d = asciiNumber(b.data() + 8, 2);
    if (y < 1 || m < 0 || d < 0)
        return false;
    out = QDate(y, m, d); // invalid for a month or day out of range, as the general parse
    return true;
}

// "HH:mm", "HH:mm:ss" or "HH:mm:ss.zzz" exactly, read by hand.
bool quickIsoTime(QByteArrayView b, QTime &out)
{
    const qsizetype n = b.size();
    if ((n != 5 && n != 8 && n != 12) || b[2] != ':' || (n > 5 && b[5] != ':') || (n == 12 && b[8] != '.'))
        return false;
    const char *p = b.data();
    const int h = asciiNumber(p, 2), m = asciiNumber(p + 3, 2);
    const int sec = n > 5 ? asciiNumber(p + 6, 2) : 0, ms = n == 12 ? asciiNumber(p + 9, 3) : 0;
    if (h < 0 || m < 0 || sec < 0 || ms < 0)
        return false;
    out = QTime(h, m, sec, ms);
    return true;
}

QDate parseIsoDate(QStringView s)
{
    if (s.size() < 10)
        return {};
    return QDate::fromString(s.left(10).toString(), QStringLiteral("yyyy-MM-dd"));
}

QTime parseIsoTime(QStringView s)
{
    static const QStringList formats{QStringLiteral("HH:mm:ss.zzz"), QStringLiteral("HH:mm:ss"),
                                     QStringLiteral("HH:mm")};
    const QString t = s.toString().trimmed();
    for (const QString &f : formats) {
        QTime tm = QTime::fromString(t, f);
        if (tm.isValid())
            return tm;
    }
    return {};
}

// A REAL in a date column is a Julian day number; one too far out for any
// calendar date stays the number it is.
QVariant julianToDate(double jd)
{
    constexpr double kFarthest = 1e15; // far beyond every year QDate holds, well inside qint64
    if (!(jd > -kFarthest && jd < kFarthest))
        return jd;
    const QDate d = QDate::fromJulianDay(qint64(std::floor(jd + 0.5)));
    return d.isValid() ? QVariant(d) : QVariant(jd);
}

// Whether a REAL is a whole number that a qint64 holds; casting any other
// double to qint64 is undefined behaviour.
bool isWholeInt64(double d)
{
    constexpr double kTwo63 = 9223372036854775808.0;
    return d >= -kTwo63 && d < kTwo63 && d == std::trunc(d);
}

QVariant decodeValue(const RawValue &r, FieldType type)
{
    switch (r.kind) {
    case RawValue::Null:
        return {};
    case RawValue::Blob:
        return QByteArray(r.bytes.data(), r.bytes.size());
    default:
        break;
    }
    switch (type) {
    case FieldType::Integer: case FieldType::SmallInt: case FieldType::ShortInt:
    case FieldType::Byte: case FieldType::Word: case FieldType::AutoInc:
        if (r.kind == RawValue::Int)
            return r.i;
        if (r.kind == RawValue::Real && isWholeInt64(r.d))
            return qint64(r.d);
        break;
    case FieldType::Float:
        if (r.kind == RawValue::Int)
            return double(r.i);
        if (r.kind == RawValue::Real)
            return r.d;
        break;
    case FieldType::BCD: case FieldType::Currency:
        // What SQLite keeps, exactly: an INTEGER as it is, a REAL as the
        // shortest decimal that reads back as it.
        if (r.kind == RawValue::Int)
            return QVariant::fromValue(rtl::Decimal(r.i));
        if (r.kind == RawValue::Real) {
            if (const std::optional<rtl::Decimal> d = rtl::Decimal::fromDouble(r.d))
                return QVariant::fromValue(*d);
            return r.d;
        }
        if (r.kind == RawValue::Text) {
            if (const std::optional<rtl::Decimal> d = rtl::Decimal::fromText(r.text()))
                return QVariant::fromValue(*d);
        }
        break;
    case FieldType::Date:
        if (r.kind == RawValue::Text) {
            QDate d;
            if (!quickIsoDate(r.bytes, d))
                d = parseIsoDate(r.text());
            if (d.isValid())
                return d;
        } else if (r.kind == RawValue::Real) {
            return julianToDate(r.d);
        }
        break;
    case FieldType::DateTime:
        if (r.kind == RawValue::Text) {
            QDate qd;
            QTime qt(0, 0);
            // Past an ASCII date and separator, bytes and characters count alike.
            if (quickIsoDate(r.bytes, qd) && (r.bytes.size() <= 10 || uchar(r.bytes[10]) < 0x80)
                && (r.bytes.size() <= 11 || quickIsoTime(r.bytes.sliced(11), qt))) {
                if (qd.isValid() && qt.isValid())
                    return QDateTime(qd, qt, Qt::UTC);
                if (!qd.isValid())
                    break;
            }
            const QString s = r.text();
            const QDate d = parseIsoDate(s);
            if (d.isValid()) {
                QTime t(0, 0);
                if (s.size() > 11) {
                    t = parseIsoTime(QStringView(s).mid(11));
                    if (!t.isValid())
                        break;
                }
                return QDateTime(d, t, Qt::UTC);
            }
        }
        break;
    case FieldType::Time:
        if (r.kind == RawValue::Text) {
            QTime t;
            if (!quickIsoTime(r.bytes, t))
                t = parseIsoTime(r.text());
            if (t.isValid())
                return t;
        }
        break;
    case FieldType::Boolean:
        if (r.kind == RawValue::Int)
            return r.i != 0;
        if (r.kind == RawValue::Text) {
            const QString s = r.text().toLower();
            if (s == QLatin1String("true"))
                return true;
            if (s == QLatin1String("false"))
                return false;
        }
        break;
    default:
        break;
    }
    // Whatever the column holds, as it is.
    switch (r.kind) {
    case RawValue::Int:
        return r.i;
    case RawValue::Real:
        return r.d;
    default:
        return r.text();
    }
}

class Session;

// The common part: columns, decoding, key order.
class CursorBase : public ProviderCursor {
public:
    const QVector<ColumnInfo> &columns() const override { return columns_; }
    QVariant value(const Row &row, int column) const override
    {
        if (column < 0 || column >= columns_.size())
            return {};
        return decodeValue(rawValueAt(row.data, column), columns_[column].type);
    }
    int compareKeys(const RowKey &a, const RowKey &b) const override
    {
        const qint64 x = keyNumber(a), y = keyNumber(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }

protected:
    QVector<ColumnInfo> columns_;
};

// A table with a rowid: rows are read on demand, in rowid order, up to the
// largest rowid that existed at open.
class TableCursor : public CursorBase {
public:
    TableCursor(Session *s, const QString &schema, const QString &table, bool readOnlySession);
    ~TableCursor() override;
    bool updatable() const override { return updatable_; }
    QVector<Row> fetch(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                       bool descending, int limit) override;
    QVector<Row> fetchFrom(const RowKey &from, int limit) override;
    std::optional<RowKey> keyAtFraction(double f) override;
    double fractionOfKey(const RowKey &key) override;
    Row insert(const WrittenValues &values) override;
    Row update(const Row &original, const WrittenValues &values) override;
    void remove(const Row &original) override;

private:
    QVector<Row> run(Stmt &st, int limit);
    std::optional<Row> readRow(qint64 rowid);
    void widenRange(qint64 rowid);
    void begin();
    void commit();
    void rollback();
    [[noreturn]] void engineFail();
    bool joined_ = false; // this write is part of the session's transaction
    [[noreturn]] void conflict(bool deleted, bool forDelete);

    Session *session_;
    sqlite3 *db_;
    QString target_;   // "schema"."table"
    QString rowidName_;
    QString selectList_;
    int keyColumn_ = -1, dataColumn_ = 1; // in selectList_
    QStringList quotedColumns_;
    qint64 minKey_ = 0, maxKey_ = 0;
    bool empty_ = true;
    bool updatable_ = true;
    Stmt asc_, desc_, from_, byKey_;
    std::map<QByteArray, std::unique_ptr<Stmt>> inserts_, updates_;
};

// A view (or a table without rowid): read on demand in its own order, and
// read-only.
class ViewCursor : public StreamCursor {
public:
    ViewCursor(Session *s, const QString &sql);
    ~ViewCursor() override;
    QVariant value(const Row &row, int column) const override
    {
        if (column < 0 || column >= columns_.size())
            return {};
        return decodeValue(rawValueAt(row.data, column), columns_[column].type);
    }

protected:
    bool readRows(QVector<QByteArray> &out, int max, bool followed) override;

private:
    // What the first rows show of the columns that declare no type.
    struct Seen {
        QVector<int> kind;
        QVector<int> longest;
    };
    bool step(QVector<QByteArray> &out, int max, Seen *seen);

    Session *session_;
    sqlite3 *db_;
    Stmt st_;
    int columnCount_ = 0;
    RowBlocks blocks_;
};

// A database file as it was opened.
struct Opened {
    sqlite3 *db = nullptr;
    bool readOnly = false;
    // Read without locks and without the -wal and -shm files, which did not
    // exist and which this user may not make (see openDatabase).
    bool immutable = false;
};
// Opens an existing database file; never creates or rewrites one.
Opened openDatabase(const QString &path, const ConnectOptions &o);

class Session : public ProviderSession {
public:
    Session(const Opened &o, QString path, const ConnectOptions &options)
        : db_(o.db), path_(std::move(path)), options_(options), readOnly_(o.readOnly), immutable_(o.immutable)
    {
    }
    ~Session() override { sqlite3_close_v2(db_); }
    std::unique_ptr<ProviderTransaction> beginTransaction() override;
    // A transaction of beginTransaction() is open: writes join it.
    bool inTransaction() const { return inTransaction_; }
    void setInTransaction(bool on) { inTransaction_ = on; }
    std::unique_ptr<ProviderCursor> openTable(const QString &command) override;
    bool readOnly() const override { return readOnly_; }
    void executeScript(const QString &script) override;
    QStringList tableNames(bool views) override;
    QString describe() const override { return path_; }
    const QString &path() const { return path_; }
    sqlite3 *db() const { return db_; }

    // With the write lock held, before a change and before its commit: a
    // change to a file that is no longer at its path would be lost unseen.
    void checkNotMoved();
    // Before a read: a read without locks must not meet a writer.
    void checkReadable();
    // Cursors that hold statements of this connection, which a reopen would break.
    void cursorOpened() { ++cursors_; }
    void cursorClosed() { --cursors_; }

private:
    bool hasMoved() const;
    bool writerAppeared() const;
    void reopenIfStale();

    sqlite3 *db_; // null after a reopen that failed
    QString path_;
    ConnectOptions options_;
    bool readOnly_;
    bool immutable_;
    int cursors_ = 0;
    bool inTransaction_ = false;
};

QString movedText(const QString &path)
{
    return QStringLiteral("The database file '%1' was deleted, renamed or replaced while it was open, so nothing "
                          "was saved; open the table again to work on the file that is at that place now")
        .arg(path);
}

bool Session::hasMoved() const
{
    int moved = 0;
    return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

bool Session::writerAppeared() const
{
    // Every writer of a file in WAL mode works through its -wal file.
    return QFileInfo::exists(path_ + QStringLiteral("-wal"));
}

void Session::checkNotMoved()
{
    if (hasMoved())
        fail(movedText(path_));
}

void Session::checkReadable()
{
    if (immutable_ && writerAppeared())
        fail(QStringLiteral("Another program began to change the database '%1' after it was opened for reading; "
                            "open the table again to read it").arg(path_));
}

// A new open reads the file at the path as it is now: the one put there in
// place of the old, or the one whose writer has made its -wal file since.
void Session::reopenIfStale()
{
    if (db_) {
        const bool moved = hasMoved();
        if (!moved && !(immutable_ && writerAppeared()))
            return;
        if (cursors_ > 0) {
            if (moved)
                fail(movedText(path_));
            return;
        }
        // The log beside the path holds the old file's pages; emptied into
        // that file first, it cannot be read as part of the new one.
        if (moved)
            sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    const Opened fresh = openDatabase(path_, options_); // on failure the next open tries again
    db_ = fresh.db;
    readOnly_ = fresh.readOnly;
    immutable_ = fresh.immutable;
}

[[noreturn]] void failWith(sqlite3 *db, const QString &path)
{
    const int code = sqlite3_extended_errcode(db);
    if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
        fail(QStringLiteral("The database '%1' is locked by another user and stayed locked for the "
                            "whole wait; nothing was changed, try again").arg(path));
    if ((code & 0xff) == SQLITE_READONLY)
        fail(QStringLiteral("The database '%1' is open for reading only").arg(path));
    if ((code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB)
        fail(QStringLiteral("The database file '%1' is damaged: %2").arg(path, QString::fromUtf8(sqlite3_errmsg(db))));
    fail(QString::fromUtf8(sqlite3_errmsg(db)));
}

TableCursor::~TableCursor()
{
    session_->cursorClosed();
}

TableCursor::TableCursor(Session *s, const QString &schema, const QString &table, bool readOnlySession)
    : session_(s), db_(s->db())
{
    target_ = quoteIdent(schema) + u'.' + quoteIdent(table);
    // Column list, declared types and the rowid alias.
    Stmt info(db_, QStringLiteral("PRAGMA ") + quoteIdent(schema) + QStringLiteral(".table_xinfo(") + quoteIdent(table)
                       + u')');
    struct Col { QString name, type; int pk; int hidden; bool notNull; };
    QVector<Col> cols;
    int pkCount = 0;
    int rc;
    while ((rc = info.step()) == SQLITE_ROW) {
        Col c;
        c.name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 1)));
        c.type = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info.get(), 2)));
        c.pk = sqlite3_column_int(info.get(), 5);
        c.hidden = sqlite3_column_int(info.get(), 6);
        c.notNull = sqlite3_column_int(info.get(), 3) != 0;
        if (c.pk > 0)
            ++pkCount;
        if (c.hidden != 1)
            cols.append(c);
    }
    if (rc != SQLITE_DONE)
        failWith(db_, s->path());
    QSet<QString> names;
    for (const Col &c : cols) {
        ColumnInfo ci;
        ci.name = c.name;
        int size = 0;
        const bool alias = pkCount == 1 && c.pk == 1 && c.type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        if (alias) {
            ci.type = FieldType::AutoInc;
            ci.readOnly = true;
            rowidName_ = quoteIdent(c.name);
            keyColumn_ = int(columns_.size());
        } else {
            ci.type = fieldTypeFromDeclared(c.type, size);
            ci.size = size;
            ci.readOnly = c.hidden != 0; // generated columns
            ci.required = c.notNull && !ci.readOnly;
        }
        columns_.append(ci);
        quotedColumns_ << quoteIdent(c.name);
        names.insert(c.name.toLower());
    }
    if (rowidName_.isEmpty()) {
        for (const char *n : {"rowid", "_rowid_", "oid"})
            if (!names.contains(QLatin1String(n))) {
                rowidName_ = QLatin1String(n);
                break;
            }
        if (rowidName_.isEmpty())
            fail(QStringLiteral("The table %1 hides its row numbers behind columns of the same names").arg(table));
    }
    updatable_ = !readOnlySession;
    // A column that names the rowid gives the key; otherwise it is read first.
    if (keyColumn_ >= 0) {
        selectList_ = quotedColumns_.join(u',');
        dataColumn_ = 0;
    } else {
        selectList_ = rowidName_ + u',' + quotedColumns_.join(u',');
        keyColumn_ = 0;
        dataColumn_ = 1;
    }

    Stmt range(db_, QStringLiteral("SELECT (SELECT min(") + rowidName_ + QStringLiteral(") FROM ") + target_
                        + QStringLiteral("), (SELECT max(") + rowidName_ + QStringLiteral(") FROM ") + target_ + u')');
    // A damaged table fails here, with the engine's text; it never looks empty.
    if (range.step() != SQLITE_ROW)
        failWith(db_, s->path());
    if (sqlite3_column_type(range.get(), 1) != SQLITE_NULL) {
        minKey_ = sqlite3_column_int64(range.get(), 0);
        maxKey_ = sqlite3_column_int64(range.get(), 1);
        empty_ = false;
    }
    // One upper bound (the caller's and the one at open, merged): a second
    // one is tested on every row.
    // Names are joined in, never substituted: a name may hold "%1".
    const QString select = QStringLiteral("SELECT ") + selectList_ + QStringLiteral(" FROM ") + target_
        + QStringLiteral(" WHERE ") + rowidName_;
    const QString order = QStringLiteral(" ORDER BY ") + rowidName_;
    const QString upTo = QStringLiteral(" AND ") + rowidName_ + QStringLiteral(" <= ?2");
    asc_.prepare(db_, select + QStringLiteral(" > ?1") + upTo + order + QStringLiteral(" LIMIT ?3"));
    desc_.prepare(db_, select + QStringLiteral(" > ?1") + upTo + order + QStringLiteral(" DESC LIMIT ?3"));
    from_.prepare(db_, select + QStringLiteral(" >= ?1") + upTo + order + QStringLiteral(" LIMIT ?3"));
    byKey_.prepare(db_, select + QStringLiteral(" = ?1"));
    s->cursorOpened();
}

QVector<Row> TableCursor::run(Stmt &st, int limit)
{
    session_->checkReadable();
    QVector<Row> out;
    out.reserve(qMin(limit, 4096));
    const int n = int(columns_.size());
    RowBlocks blocks;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        Row &r = out.emplace_back();
        qint64 key = 0;
        // The values are the version too: update and remove compare them, so
        // no second copy of the handle is kept.
        r.data = encodeColumns(st.get(), dataColumn_, n, blocks, limit - out.size() + 1, keyColumn_, &key);
        if (keyColumn_ < dataColumn_)
            key = sqlite3_column_int64(st.get(), keyColumn_);
        r.key = RowKey(key);
    }
    st.reset();
    if (rc != SQLITE_DONE)
        failWith(db_, session_->path());
    return out;
}

QVector<Row> TableCursor::fetch(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                bool descending, int limit)
{
    if (empty_)
        return {};
    qint64 last = maxKey_;
    if (before) {
        const qint64 b = keyNumber(*before);
        if (b == std::numeric_limits<qint64>::min())
            return {};
        last = qMin(last, b - 1);
    }
    Stmt &st = descending ? desc_ : asc_;
    st.bindInt(1, after ? keyNumber(*after) : std::numeric_limits<qint64>::min());
    st.bindInt(2, last);
    st.bindInt(3, limit);
    return run(st, limit);
}

QVector<Row> TableCursor::fetchFrom(const RowKey &from, int limit)
{
    if (empty_)
        return {};
    from_.bindInt(1, from.toLongLong());
    from_.bindInt(2, maxKey_);
    from_.bindInt(3, limit);
    return run(from_, limit);
}

std::optional<RowKey> TableCursor::keyAtFraction(double f)
{
    if (empty_)
        return std::nullopt;
    return RowKey(qint64(double(minKey_) + f * double(maxKey_ - minKey_)));
}

double TableCursor::fractionOfKey(const RowKey &key)
{
    if (empty_ || maxKey_ == minKey_)
        return 0;
    return qBound(0.0, double(key.toLongLong() - minKey_) / double(maxKey_ - minKey_), 1.0);
}

std::optional<Row> TableCursor::readRow(qint64 rowid)
{
    byKey_.bindInt(1, rowid);
    QVector<Row> rows = run(byKey_, 1);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.front();
}

void TableCursor::widenRange(qint64 rowid)
{
    // A row this cursor wrote stays within the rows it gives.
    if (empty_) {
        minKey_ = maxKey_ = rowid;
        empty_ = false;
        return;
    }
    minKey_ = qMin(minKey_, rowid);
    maxKey_ = qMax(maxKey_, rowid);
}

void TableCursor::engineFail()
{
    failWith(db_, session_->path());
}

void TableCursor::begin()
{
    joined_ = session_->inTransaction();
    if (joined_) {
        // An I/O error or a full disk ends SQLite's transaction by itself;
        // a write must not then go on outside it.
        if (sqlite3_get_autocommit(db_))
            fail(QStringLiteral("The database '%1' ended the transaction after an earlier failure; nothing of it "
                                "was kept").arg(session_->path()));
        return;
    }
    // IMMEDIATE takes the write lock now, so the check and the change below
    // see the same row.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        engineFail();
    try {
        session_->checkNotMoved();
    } catch (...) {
        rollback();
        throw;
    }
}

void TableCursor::commit()
{
    if (joined_) // the session's transaction commits it
        return;
    session_->checkNotMoved();
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(db_));
        const int code = sqlite3_extended_errcode(db_);
        rollback();
        if ((code & 0xff) == SQLITE_BUSY)
            engineFail();
        fail(msg);
    }
}

void TableCursor::rollback()
{
    // Inside the session's transaction a refused statement has undone
    // itself; the transaction's undoToMark takes back the rest.
    if (joined_)
        return;
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TableCursor::conflict(bool deleted, bool forDelete)
{
    rollback();
    fail(rowConflictText(deleted, forDelete));
}

Row TableCursor::insert(const WrittenValues &values)
{
    if (!updatable_)
        fail(QStringLiteral("The database '%1' is open for reading only").arg(session_->path()));
    const QByteArray mask = writtenMask(values);
    auto &st = inserts_[mask];
    if (!st) {
        QStringList cols, params;
        for (int i = 0; i < values.size(); ++i)
            if (values[i].has_value()) {
                cols << quotedColumns_[i];
                params << u'?' + QString::number(params.size() + 1);
            }
        st = std::make_unique<Stmt>(db_, cols.isEmpty()
            ? QStringLiteral("INSERT INTO ") + target_ + QStringLiteral(" DEFAULT VALUES")
            : QStringLiteral("INSERT INTO ") + target_ + QStringLiteral(" (") + cols.join(u',')
                  + QStringLiteral(") VALUES (") + params.join(u',') + u')');
    }
    int p = 1;
    for (const auto &v : values)
        if (v.has_value())
            st->bind(p++, *v);
    // The row is read back in the same transaction: one set of file locks.
    begin();
    try {
        const int rc = st->step();
        if (rc != SQLITE_DONE) {
            st->reset();
            engineFail();
        }
        st->reset();
        const qint64 rowid = sqlite3_last_insert_rowid(db_);
        std::optional<Row> r = readRow(rowid);
        commit();
        widenRange(rowid);
        if (r)
            return *r;
        Row k;
        k.key = RowKey(rowid);
        return k;
    } catch (...) {
        rollback();
        throw;
    }
}

Row TableCursor::update(const Row &original, const WrittenValues &values)
{
    if (!updatable_)
        fail(QStringLiteral("The database '%1' is open for reading only").arg(session_->path()));
    const qint64 rowid = original.key.toLongLong();
    const QByteArray mask = writtenMask(values);
    begin();
    try {
        const std::optional<Row> now = readRow(rowid);
        if (!now)
            conflict(true, false);
        if (now->data != original.data)
            conflict(false, false);
        if (mask.contains('1')) {
            auto &st = updates_[mask];
            if (!st) {
                QStringList sets;
                int p = 1;
                for (int i = 0; i < values.size(); ++i)
                    if (values[i].has_value())
                        sets << quotedColumns_[i] + QStringLiteral(" = ?") + QString::number(p++);
                st = std::make_unique<Stmt>(db_, QStringLiteral("UPDATE ") + target_ + QStringLiteral(" SET ")
                                                     + sets.join(u',') + QStringLiteral(" WHERE ") + rowidName_
                                                     + QStringLiteral(" = ?") + QString::number(p));
            }
            int p = 1;
            for (const auto &v : values)
                if (v.has_value())
                    st->bind(p++, *v);
            st->bindInt(p, rowid);
            const int rc = st->step();
            st->reset();
            if (rc != SQLITE_DONE)
                engineFail();
        }
        std::optional<Row> after = readRow(rowid);
        commit();
        return after ? *after : original;
    } catch (...) {
        rollback();
        throw;
    }
}

void TableCursor::remove(const Row &original)
{
    if (!updatable_)
        fail(QStringLiteral("The database '%1' is open for reading only").arg(session_->path()));
    const qint64 rowid = original.key.toLongLong();
    begin();
    try {
        const std::optional<Row> now = readRow(rowid);
        if (!now)
            conflict(true, true);
        if (now->data != original.data)
            conflict(false, true);
        Stmt del(db_, QStringLiteral("DELETE FROM ") + target_ + QStringLiteral(" WHERE ") + rowidName_
                          + QStringLiteral(" = ?1"));
        del.bindInt(1, rowid);
        if (del.step() != SQLITE_DONE)
            engineFail();
        commit();
    } catch (...) {
        rollback();
        throw;
    }
}

ViewCursor::ViewCursor(Session *s, const QString &sql) : session_(s), db_(s->db()), st_(db_, sql)
{
    // Its statement lives as long as it does: the session is not opened
    // afresh under it.
    session_->cursorOpened();
    auto closed = qScopeGuard([this] { session_->cursorClosed(); });
    columnCount_ = sqlite3_column_count(st_.get());
    Seen seen{QVector<int>(columnCount_, SQLITE_NULL), QVector<int>(columnCount_, 0)};
    QVector<QByteArray> first;
    const bool more = step(first, kFirstRead, &seen);
    for (int c = 0; c < columnCount_; ++c) {
        ColumnInfo ci;
        ci.name = QString::fromUtf8(sqlite3_column_name(st_.get(), c));
        ci.readOnly = true;
        const char *decl = sqlite3_column_decltype(st_.get(), c);
        int size = 0;
        if (decl) {
            ci.type = fieldTypeFromDeclared(QString::fromUtf8(decl), size);
            ci.size = size;
        } else {
            // An expression: its kind is what its first values are; a text is
            // as wide as the widest of them.
            switch (seen.kind[c]) {
            case SQLITE_INTEGER: ci.type = FieldType::Integer; break;
            case SQLITE_FLOAT: ci.type = FieldType::Float; break;
            default: ci.type = FieldType::String; ci.size = qMax(1, seen.longest[c]); break;
            }
        }
        columns_.append(ci);
    }
    begin(std::move(first), more);
    closed.dismiss();
}

ViewCursor::~ViewCursor()
{
    session_->cursorClosed();
}

bool ViewCursor::readRows(QVector<QByteArray> &out, int max, bool)
{
    return step(out, max, nullptr);
}

bool ViewCursor::step(QVector<QByteArray> &out, int max, Seen *seen)
{
    session_->checkReadable();
    out.reserve(max);
    sqlite3_stmt *s = st_.get();
    int rc = SQLITE_ROW;
    while (out.size() < max && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        out.append(encodeColumns(s, 0, columnCount_, blocks_, max - out.size()));
        if (seen)
            for (int c = 0; c < columnCount_; ++c) {
                const int t = sqlite3_column_type(s, c);
                if (t != SQLITE_NULL && seen->kind[c] == SQLITE_NULL)
                    seen->kind[c] = t;
                if (t == SQLITE_TEXT) {
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, c));
                    seen->longest[c] = qMax(seen->longest[c], utf16Length(text, sqlite3_column_bytes(s, c)));
                }
            }
    }
    if (rc == SQLITE_ROW)
        return true;
    // Finished, or failed: either way the statement lets go of its snapshot.
    if (rc != SQLITE_DONE) {
        const auto reset = qScopeGuard([this] { st_.reset(); });
        failWith(db_, session_->path());
    }
    st_.reset();
    return false;
}

// BEGIN IMMEDIATE ... COMMIT around everything the session writes; a mark
// is a savepoint.
class Transaction : public ProviderTransaction {
public:
    explicit Transaction(Session *s) : s_(s)
    {
        if (!s_->db())
            fail(QStringLiteral("The database '%1' is not open").arg(s_->path()));
        if (s_->readOnly())
            fail(QStringLiteral("The database '%1' is open for reading only").arg(s_->path()));
        if (s_->inTransaction() || !sqlite3_get_autocommit(s_->db()))
            fail(QStringLiteral("The database '%1' already has a transaction open").arg(s_->path()));
        // A transaction this long outgrows the default page cache.
        Stmt size(s_->db(), QStringLiteral("PRAGMA cache_size"));
        if (size.step() == SQLITE_ROW)
            cacheSize_ = sqlite3_column_int64(size.get(), 0);
        run("PRAGMA cache_size = -65536");
        run("BEGIN IMMEDIATE");
        s_->setInTransaction(true);
    }
    ~Transaction() override
    {
        if (!s_->db())
            return;
        if (s_->inTransaction()) {
            s_->setInTransaction(false);
            if (!sqlite3_get_autocommit(s_->db()))
                sqlite3_exec(s_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_exec(s_->db(), QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize_).toUtf8().constData(), nullptr,
                     nullptr, nullptr);
    }
    void mark() override
    {
        alive();
        if (marked_)
            run("RELEASE av_mark");
        run("SAVEPOINT av_mark");
        marked_ = true;
    }
    void undoToMark() override
    {
        alive();
        if (marked_)
            run("ROLLBACK TO av_mark");
    }
    // A statement SQLite refuses is undone by SQLite, the transaction kept.
    bool refusalsUndoThemselves() const override { return true; }
    void executeScript(const QString &script) override
    {
        alive();
        run(script.toUtf8().constData());
    }
    void commit() override
    {
        alive();
        s_->checkNotMoved();
        const int rc = sqlite3_exec(s_->db(), "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const QString msg = QString::fromUtf8(sqlite3_errmsg(s_->db()));
            s_->setInTransaction(false);
            if (!sqlite3_get_autocommit(s_->db()))
                sqlite3_exec(s_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
            fail(msg);
        }
        s_->setInTransaction(false);
    }

private:
    void alive()
    {
        if (!s_->inTransaction() || sqlite3_get_autocommit(s_->db()))
            fail(QStringLiteral("The database '%1' ended the transaction after an earlier failure; nothing of it "
                                "was kept").arg(s_->path()));
    }
    void run(const char *sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(s_->db(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
            const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(s_->db()));
            sqlite3_free(err);
            fail(msg);
        }
    }
    Session *s_;
    bool marked_ = false;
    qint64 cacheSize_ = -2000;
};

std::unique_ptr<ProviderTransaction> Session::beginTransaction()
{
    return std::make_unique<Transaction>(this);
}

std::unique_ptr<ProviderCursor> Session::openTable(const QString &command)
{
    reopenIfStale();
    checkReadable();
    // A name that exists as written wins over reading dots as schema separators.
    auto lookup = [&](const QString &schema, const QString &name, QString &type, QString &realName) {
        Stmt st;
        st.prepare(db_, QStringLiteral("SELECT type, name FROM ") + quoteIdent(schema)
                            + QStringLiteral(".sqlite_schema WHERE name = ?1 COLLATE NOCASE "
                                             "ORDER BY type = 'table' DESC, type = 'view' DESC LIMIT 1"));
        st.bindText(1, name);
        if (st.step() != SQLITE_ROW)
            return false;
        type = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
        realName = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 1)));
        return true;
    };
    QString schema = QStringLiteral("main"), type, realName;
    bool found = false;
    if (!command.startsWith(u'['))
        found = lookup(schema, command, type, realName);
    QStringList parts; // the name as the dataset holds it, without brackets
    if (!found) {
        if (!parseTableCommand(command, parts))
            fail(QStringLiteral("The table command '%1' is not the name of a table or query").arg(command));
        if (parts.size() == 2) {
            schema = parts[0];
            Stmt dbs(db_, QStringLiteral("SELECT 1 FROM pragma_database_list WHERE name = ?1 COLLATE NOCASE"));
            dbs.bindText(1, schema);
            if (dbs.step() != SQLITE_ROW)
                fail(QStringLiteral("The database has no table or query named '%1'").arg(parts.join(u'.')));
        }
        found = lookup(schema, parts.back(), type, realName);
    }
    if (!found)
        fail(QStringLiteral("The database has no table or query named '%1'").arg(parts.join(u'.')));
    if (type == QLatin1String("view"))
        return std::make_unique<ViewCursor>(
            this, QStringLiteral("SELECT * FROM ") + quoteIdent(schema) + u'.' + quoteIdent(realName));
    if (type != QLatin1String("table"))
        return nullptr; // an index or a trigger: it has no rows to give
    {
        // A table without rowid has a primary-key index that carries no
        // rowid (cid -1) beside its columns. Asked of this table alone: the
        // engine's table list works out the columns of every view first.
        Stmt st(db_, QStringLiteral("SELECT 1 FROM pragma_index_list(?2, ?1) l WHERE l.origin = 'pk' AND NOT EXISTS "
                                    "(SELECT 1 FROM pragma_index_xinfo(l.name, ?1) x WHERE x.cid = -1)"));
        st.bindText(1, schema);
        st.bindText(2, realName);
        if (st.step() == SQLITE_ROW) // no rowid to page by
            return std::make_unique<ViewCursor>(
                this, QStringLiteral("SELECT * FROM ") + quoteIdent(schema) + u'.' + quoteIdent(realName));
    }
    return std::make_unique<TableCursor>(this, schema, realName, readOnly_);
}

void Session::executeScript(const QString &script)
{
    reopenIfStale();
    // The script owns its transactions; a failure leaves none open.
    char *err = nullptr;
    const QByteArray u = script.toUtf8();
    if (sqlite3_exec(db_, u.constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_free(err);
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        fail(msg);
    }
}

QStringList Session::tableNames(bool views)
{
    reopenIfStale();
    Stmt st(db_, QStringLiteral("SELECT name FROM sqlite_schema WHERE type = ?1 AND name NOT LIKE 'sqlite\\_%' "
                                "ESCAPE '\\' ORDER BY name"));
    st.bindText(1, views ? QStringLiteral("view") : QStringLiteral("table"));
    QStringList out;
    while (st.step() == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)));
    return out;
}

sqlite3 *openFile(const QString &path, int flags, const ConnectOptions &o, bool immutable = false)
{
    sqlite3 *db = nullptr;
    const QString abs = QFileInfo(path).absoluteFilePath();
    // As a URI only when it must be one: a plain name is never read as one.
    const QByteArray name = immutable ? "file:" + QUrl::toPercentEncoding(abs, "/") + "?immutable=1" : abs.toUtf8();
    const int rc = sqlite3_open_v2(name.constData(), &db,
                                   flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE
                                       | (immutable ? SQLITE_OPEN_URI : 0),
                                   nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
        sqlite3_close_v2(db);
        fail(QStringLiteral("The database file '%1' cannot be opened: %2").arg(path, msg));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, qMax(0, o.connectionTimeoutSeconds) * 1000);
    return db;
}

void exec(sqlite3 *db, const char *sql)
{
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// A writer leaves the -wal and -shm files in place when it closes (the log
// emptied), so that a reader who may not make them finds them and reads
// through them, seeing every change while writers work.
void keepSideFiles(sqlite3 *db)
{
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    exec(db, "PRAGMA journal_size_limit = 4194304");
}

// Makes sure the file is a database we can read; names the fault if not.
void validate(sqlite3 *db, const QString &path)
{
    char *err = nullptr;
    const int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc == SQLITE_OK)
        return;
    const int prim = rc & 0xff;
    const QString engine = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    if (prim == SQLITE_NOTADB)
        fail(QStringLiteral("The file '%1' is not a database").arg(path));
    if (prim == SQLITE_BUSY || prim == SQLITE_LOCKED)
        fail(QStringLiteral("The database file '%1' is locked by another program").arg(path));
    if (prim == SQLITE_CORRUPT)
        fail(QStringLiteral("The database file '%1' is damaged: %2").arg(path, engine));
    fail(QStringLiteral("The database file '%1' cannot be read: %2").arg(path, engine));
}

[[noreturn]] void notADatabase(const QString &path, const QString &why = QString())
{
    fail(QStringLiteral("The file '%1' is not a database").arg(path) + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
}

#ifdef Q_OS_UNIX
bool mayWrite(const QString &path)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
}

bool exists(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}
#endif

// What a database file is, read from its header alone. Anything but an
// existing regular file that begins as a database does is refused before
// the engine sees it: the engine would make a new database of an empty
// file, and would wait on a pipe.
struct FileFacts {
    bool walMode = false; // the header asks for a write-ahead log
    uint owner = 0;
};

FileFacts inspectFile(const QString &path)
{
    FileFacts facts;
    static const char magic[] = "SQLite format 3"; // and its terminating zero
    char header[100];
    qint64 got = 0;
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            fail(QStringLiteral("The database file '%1' does not exist").arg(path));
        if (e == EACCES)
            fail(QStringLiteral("The database file '%1' cannot be read: permission denied").arg(path));
        if (e == ENXIO)
            notADatabase(path, QStringLiteral("it is a socket"));
        fail(QStringLiteral("The database file '%1' cannot be opened: %2").arg(path, qt_error_string(e)));
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st;
    if (::fstat(fd, &st) != 0)
        fail(QStringLiteral("The database file '%1' cannot be opened: %2").arg(path, qt_error_string(errno)));
    if (S_ISDIR(st.st_mode))
        fail(QStringLiteral("The database file '%1' is a folder").arg(path));
    if (!S_ISREG(st.st_mode))
        notADatabase(path, S_ISFIFO(st.st_mode) ? QStringLiteral("it is a pipe") : QStringLiteral("it is a device"));
    facts.owner = st.st_uid;
    if (st.st_size == 0)
        notADatabase(path, QStringLiteral("it is empty"));
    while (got < qint64(sizeof header)) {
        const ssize_t n = ::pread(fd, header + got, sizeof header - size_t(got), got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(QStringLiteral("The database file '%1' cannot be read: %2").arg(path, qt_error_string(errno)));
        if (n == 0)
            break;
        got += n;
    }
#else
    const QFileInfo fi(path);
    if (!fi.exists())
        fail(QStringLiteral("The database file '%1' does not exist").arg(path));
    if (fi.isDir())
        fail(QStringLiteral("The database file '%1' is a folder").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("The database file '%1' cannot be read: %2").arg(path, f.errorString()));
    if (f.isSequential())
        notADatabase(path, QStringLiteral("it is a device"));
    if (f.size() == 0)
        notADatabase(path, QStringLiteral("it is empty"));
    got = f.read(header, sizeof header);
#endif
    if (got < qint64(sizeof magic) || std::memcmp(header, magic, sizeof magic) != 0)
        notADatabase(path);
    facts.walMode = got >= 20 && header[18] == 2 && header[19] == 2;
    return facts;
}

Opened openDatabase(const QString &path, const ConnectOptions &o)
{
    const FileFacts facts = inspectFile(path);
    Opened out;
#ifdef Q_OS_UNIX
    const QString abs = QFileInfo(path).absoluteFilePath();
    const QString dir = QFileInfo(abs).absolutePath();
    const QString wal = abs + QStringLiteral("-wal"), shm = abs + QStringLiteral("-shm");
    const bool fileWritable = mayWrite(abs);
    const bool dirWritable = mayWrite(dir);
    const bool walExists = exists(wal), shmExists = exists(shm);
    const bool sideFiles = walExists && shmExists;
    // Side files someone else made and this user cannot write would fail
    // every change: reading is all that is left.
    const bool sideWritable = (!walExists || mayWrite(wal)) && (!shmExists || mayWrite(shm));
    // A change needs its journal: the -wal and -shm files, or room to make them.
    const bool journalRoom = dirWritable || (facts.walMode && sideFiles);
    out.readOnly = o.readOnly || !fileWritable || !sideWritable || !journalRoom;
    if (out.readOnly && facts.walMode && !sideFiles) {
        // The engine would make the -wal and -shm files now, owned by this
        // user, and leave them: a writer who is someone else could not write
        // them, even after this reader is gone. Only what a writer would
        // make itself is made: by the file's owner, or by root, whose files
        // the engine hands to the owner. Anyone else reads the file as it
        // is, without them; no writer is at work while they do not exist.
        const uint me = ::geteuid();
        out.immutable = !(dirWritable && fileWritable && (me == 0 || me == facts.owner));
    }
#else
    Q_UNUSED(facts);
    out.readOnly = o.readOnly || !QFileInfo(path).isWritable();
#endif
    sqlite3 *db = openFile(path, out.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE, o, out.immutable);
    validate(db, path);
    exec(db, "PRAGMA foreign_keys = ON");
    if (!out.readOnly) {
        // Readers then never block writers, and two desks can share the file.
        Stmt jm(db, QStringLiteral("PRAGMA journal_mode"));
        if (jm.step() == SQLITE_ROW
            && qstricmp(reinterpret_cast<const char *>(sqlite3_column_text(jm.get(), 0)), "wal") != 0) {
            jm.reset();
            exec(db, "PRAGMA journal_mode = WAL");
        }
        keepSideFiles(db);
    }
    sqlite3_busy_timeout(db, qMax(0, o.commandTimeoutSeconds) * 1000);
    out.db = db;
    return out;
}

} // namespace

FieldType fieldTypeFromDeclared(const QString &declared, int &size)
{
    size = 0;
    static const QRegularExpression re(QStringLiteral("^\\s*([A-Za-z_][A-Za-z_ ]*?)\\s*(?:\\(\\s*(\\d+)\\s*(?:,\\s*\\d+\\s*)?\\))?\\s*$"));
    const auto m = re.match(declared);
    const QString base = m.hasMatch() ? m.captured(1).toUpper().simplified() : declared.toUpper().simplified();
    const int n = m.hasMatch() && !m.captured(2).isEmpty() ? m.captured(2).toInt() : 0;
    static const QHash<QString, FieldType> exact{
        {QStringLiteral("INTEGER"), FieldType::Integer}, {QStringLiteral("INT"), FieldType::Integer},
        {QStringLiteral("INT4"), FieldType::Integer}, {QStringLiteral("MEDIUMINT"), FieldType::Integer},
        {QStringLiteral("BIGINT"), FieldType::Integer}, {QStringLiteral("INT8"), FieldType::Integer},
        {QStringLiteral("LONG"), FieldType::Integer},
        {QStringLiteral("SMALLINT"), FieldType::SmallInt}, {QStringLiteral("INT2"), FieldType::SmallInt},
        {QStringLiteral("SHORT"), FieldType::SmallInt},
        {QStringLiteral("TINYINT"), FieldType::ShortInt},
        {QStringLiteral("BYTE"), FieldType::Byte}, {QStringLiteral("UNSIGNED TINYINT"), FieldType::Byte},
        {QStringLiteral("WORD"), FieldType::Word}, {QStringLiteral("UNSIGNED SMALLINT"), FieldType::Word},
        {QStringLiteral("DATE"), FieldType::Date},
        {QStringLiteral("DATETIME"), FieldType::DateTime}, {QStringLiteral("TIMESTAMP"), FieldType::DateTime},
        {QStringLiteral("TIME"), FieldType::Time},
        {QStringLiteral("REAL"), FieldType::Float}, {QStringLiteral("FLOAT"), FieldType::Float},
        {QStringLiteral("DOUBLE"), FieldType::Float}, {QStringLiteral("DOUBLE PRECISION"), FieldType::Float},
        {QStringLiteral("NUMERIC"), FieldType::BCD}, {QStringLiteral("DECIMAL"), FieldType::BCD},
        {QStringLiteral("MONEY"), FieldType::Currency}, {QStringLiteral("CURRENCY"), FieldType::Currency},
        {QStringLiteral("BOOLEAN"), FieldType::Boolean}, {QStringLiteral("BOOL"), FieldType::Boolean},
        {QStringLiteral("BIT"), FieldType::Boolean}, {QStringLiteral("YESNO"), FieldType::Boolean},
        {QStringLiteral("TEXT"), FieldType::Memo}, {QStringLiteral("CLOB"), FieldType::Memo},
        {QStringLiteral("MEMO"), FieldType::Memo}, {QStringLiteral("LONGTEXT"), FieldType::Memo},
    };
    static const QStringList sized{QStringLiteral("VARCHAR"), QStringLiteral("CHAR"), QStringLiteral("NVARCHAR"),
                                   QStringLiteral("NCHAR"), QStringLiteral("CHARACTER"), QStringLiteral("TEXT"),
                                   QStringLiteral("VARYING CHARACTER"), QStringLiteral("NATIVE CHARACTER"),
                                   QStringLiteral("CHARACTER VARYING")};
    if (n > 0 && sized.contains(base)) {
        size = n;
        return FieldType::String;
    }
    const auto it = exact.constFind(base);
    if (it != exact.constEnd())
        return *it;
    // SQLite's own affinity rules for anything else.
    if (base.contains(QLatin1String("INT")))
        return FieldType::Integer;
    if (base.contains(QLatin1String("CHAR")) || base.contains(QLatin1String("CLOB")) || base.contains(QLatin1String("TEXT"))) {
        if (n > 0) {
            size = n;
            return FieldType::String;
        }
        return FieldType::Memo;
    }
    if (base.contains(QLatin1String("REAL")) || base.contains(QLatin1String("FLOA")) || base.contains(QLatin1String("DOUB")))
        return FieldType::Float;
    return FieldType::Memo;
}

std::unique_ptr<ProviderSession> SqliteProvider::connect(const ConnectionProperties &props,
                                                         const ConnectOptions &options)
{
    const QString path = props.value(QStringLiteral("DATA SOURCE"));
    if (path.isEmpty())
        fail(QStringLiteral("%1 names no database file; add Data Source=<database file>")
                 .arg(options.origin.isEmpty() ? QStringLiteral("The data link") : options.origin));
    return std::make_unique<Session>(openDatabase(path, options), path, options);
}

std::unique_ptr<ProviderSession> SqliteProvider::create(const ConnectionProperties &props,
                                                        const ConnectOptions &options)
{
    const QString path = props.value(QStringLiteral("DATA SOURCE"));
    if (path.isEmpty())
        fail(QStringLiteral("No database file given"));
    if (QFileInfo::exists(path))
        fail(QStringLiteral("The database file '%1' already exists; it was left as it is").arg(path));
    Opened o;
    o.db = openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, options);
    exec(o.db, "PRAGMA journal_mode = WAL");
    exec(o.db, "PRAGMA foreign_keys = ON");
    keepSideFiles(o.db);
    sqlite3_busy_timeout(o.db, qMax(0, options.commandTimeoutSeconds) * 1000);
    return std::make_unique<Session>(o, path, options);
}

} // namespace db::sqlite
