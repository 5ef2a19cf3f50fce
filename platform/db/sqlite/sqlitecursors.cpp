#include "sqlitecursors.h"

#include <QScopeGuard>
#include <QSet>
#include <limits>

#include "platform/db/sqlite/sqliteprovider.h"
#include "platform/db/sqlite/sqlitesession.h"

namespace db::sqlite {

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

} // namespace db::sqlite
