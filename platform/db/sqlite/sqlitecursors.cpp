#include "sqlitecursors.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <limits>

#include "platform/db/provider/roworder.h"
#include "platform/db/sqlite/sqliteprovider.h"
#include "platform/db/sqlite/sqlitesession.h"

namespace db::sqlite {

namespace {

constexpr int kFilterParam = 100; // the filters' values are bound from here on

bool isTextKind(FieldType t)
{
    return t == FieldType::String || t == FieldType::Memo;
}

// A sort value as the key holds it: the stored value itself, so that it is
// bound back exactly as the engine compares it.
QVariant keyValue(const RawValue &r)
{
    switch (r.kind) {
    case RawValue::Int: return QVariant(r.i);
    case RawValue::Real: return QVariant(r.d);
    case RawValue::Text: return QVariant(r.text());
    case RawValue::Blob: return QVariant(QByteArray(r.bytes.data(), r.bytes.size()));
    default: return {};
    }
}

RawValue rawOf(sqlite3_value *v)
{
    RawValue r;
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: r.kind = RawValue::Int; r.i = sqlite3_value_int64(v); break;
    case SQLITE_FLOAT: r.kind = RawValue::Real; r.d = sqlite3_value_double(v); break;
    case SQLITE_TEXT:
        r.kind = RawValue::Text;
        r.bytes = QByteArrayView(reinterpret_cast<const char *>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
        break;
    case SQLITE_BLOB:
        r.kind = RawValue::Blob;
        r.bytes = QByteArrayView(static_cast<const char *>(sqlite3_value_blob(v)), sqlite3_value_bytes(v));
        break;
    default: break;
    }
    return r;
}

bool isNullValue(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }


// The find function's state while one find runs.
struct FindState {
    const FindRequest *request;
    const QVector<ColumnInfo> *columns;
    FindMatcher matcher;
};

void findFunction(sqlite3_context *ctx, int argc, sqlite3_value **argv)
{
    auto *st = static_cast<FindState *>(sqlite3_user_data(ctx));
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL)
            continue;
        const int column = st->request->columns[i];
        // A text column shows its text as it is: matched in the engine's
        // own UTF-8, without a QString a row.
        if (sqlite3_value_type(argv[i]) == SQLITE_TEXT && isTextKind((*st->columns)[column].type)) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[i]));
            if (const std::optional<bool> m = st->matcher.matchesUtf8(text, sqlite3_value_bytes(argv[i]))) {
                if (*m) {
                    sqlite3_result_int(ctx, 1);
                    return;
                }
                continue;
            }
        }
        const QVariant v = decodeValue(rawOf(argv[i]), (*st->columns)[column].type);
        if (st->matcher.matches(st->request->shown ? st->request->shown(column, v) : v.toString())) {
            sqlite3_result_int(ctx, 1);
            return;
        }
    }
    sqlite3_result_int(ctx, 0);
}

} // namespace

TableCursor::~TableCursor()
{
    session_->cursorClosed();
}

namespace {

// What every cursor of a table derives from its catalogue, worked out once.
TableShape::Layout layoutOf(const TableShape &shape)
{
    TableShape::Layout l;
    l.target = quoteIdent(shape.schema) + u'.' + quoteIdent(shape.name);
    using Col = TableShape::Column;
    QVector<Col> cols;
    int pkCount = 0;
    for (const Col &c : shape.columns) {
        if (c.pk > 0)
            ++pkCount;
        if (c.hidden != 1)
            cols.append(c);
    }
    QSet<QString> names;
    for (const Col &c : cols) {
        ColumnInfo ci;
        ci.name = c.name;
        int size = 0;
        const bool alias = pkCount == 1 && c.pk == 1 && c.type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        if (alias) {
            ci.type = FieldType::AutoInc;
            ci.readOnly = true;
            l.rowidName = quoteIdent(c.name);
            l.keyColumn = int(l.columns.size());
        } else {
            ci.type = fieldTypeFromDeclared(c.type, size);
            ci.size = size;
            ci.readOnly = c.hidden != 0; // generated columns
            ci.required = c.notNull && !ci.readOnly;
        }
        l.columns.append(ci);
        l.quotedColumns << quoteIdent(c.name);
        names.insert(c.name.toLower());
    }
    if (l.rowidName.isEmpty()) {
        for (const char *n : {"rowid", "_rowid_", "oid"})
            if (!names.contains(QLatin1String(n))) {
                l.rowidName = QLatin1String(n);
                break;
            }
        if (l.rowidName.isEmpty())
            fail(QStringLiteral("The table %1 hides its row numbers behind columns of the same names").arg(shape.name));
    }
    // A column that names the rowid gives the key; otherwise it is read first.
    if (l.keyColumn >= 0) {
        l.selectList = l.quotedColumns.join(u',');
        l.dataColumn = 0;
    } else {
        l.selectList = l.rowidName + u',' + l.quotedColumns.join(u',');
        l.keyColumn = 0;
        l.dataColumn = 1;
    }
    return l;
}

} // namespace

TableCursor::TableCursor(Session *s, std::shared_ptr<TableShape> shape, bool readOnlySession, const RowOrder &rowOrder)
    : session_(s), db_(s->db()), shape_(std::move(shape)), order_(rowOrder)
{
    const QString &table = shape_->name;
    if (!shape_->layout)
        shape_->layout = layoutOf(*shape_);
    const TableShape::Layout &l = *shape_->layout;
    target_ = l.target;
    columns_ = l.columns;
    quotedColumns_ = l.quotedColumns;
    rowidName_ = l.rowidName;
    keyColumn_ = l.keyColumn;
    dataColumn_ = l.dataColumn;
    selectList_ = l.selectList;
    updatable_ = !readOnlySession;

    table_ = table;
    readRange();
    // One upper bound (the caller's and the one at open, merged): a second
    // one is tested on every row.
    // Names are joined in, never substituted: a name may hold "%1".
    const QString select = QStringLiteral("SELECT ") + selectList_ + QStringLiteral(" FROM ") + target_
        + QStringLiteral(" WHERE ") + rowidName_;
    const QString order = QStringLiteral(" ORDER BY ") + rowidName_;
    const QString upTo = QStringLiteral(" AND ") + rowidName_ + QStringLiteral(" <= ?2");
    for (int i = 0; i < order_.filters.size(); ++i) {
        const RowFilter &f = order_.filters[i];
        if (f.column < 0 || f.column >= quotedColumns_.size())
            fail(QStringLiteral("The table %1 has no column %2 to filter by").arg(table).arg(f.column + 1));
        const QString col = quotedColumns_[f.column];
        const QString param = QStringLiteral("?") + QString::number(kFilterParam + i);
        const bool null = !f.value.isValid() || f.value.isNull();
        // "Differs" keeps the rows with no value, which SQL's <> would drop.
        filterSql_ += QStringLiteral(" AND ")
            + (f.equal ? (null ? col + QStringLiteral(" IS NULL") : col + QStringLiteral(" = ") + param)
                       : (null ? col + QStringLiteral(" IS NOT NULL")
                               : u'(' + col + QStringLiteral(" <> ") + param + QStringLiteral(" OR ") + col
                                     + QStringLiteral(" IS NULL)")));
    }
    if (order_.column >= 0) {
        if (order_.column >= quotedColumns_.size())
            fail(QStringLiteral("The table %1 has no column %2 to sort by").arg(table).arg(order_.column + 1));
        sortExpr_ = quotedColumns_[order_.column];
        if (isTextKind(columns_[order_.column].type)) {
            session_->useRowOrderCollation();
            sortExpr_ += QStringLiteral(" COLLATE ") + QLatin1String(kRowOrderCollation);
        }
    }
    ascSql_ = select + QStringLiteral(" > ?1") + upTo + filterSql_ + order + QStringLiteral(" LIMIT ?3");
    descSql_ = select + QStringLiteral(" > ?1") + upTo + filterSql_ + order + QStringLiteral(" DESC LIMIT ?3");
    fromSql_ = select + QStringLiteral(" >= ?1") + upTo + filterSql_ + order + QStringLiteral(" LIMIT ?3");
    byKeySql_ = select + QStringLiteral(" = ?1");
    // Unsorted, the first read is by this one: a fault in it shows at open.
    if (sortExpr_.isEmpty())
        session_->kept(ascSql_);
    s->cursorOpened();
}

void TableCursor::readRange()
{
    Stmt &range = session_->kept(QStringLiteral("SELECT (SELECT min(") + rowidName_ + QStringLiteral(") FROM ")
                                 + target_ + QStringLiteral("), (SELECT max(") + rowidName_ + QStringLiteral(") FROM ")
                                 + target_ + u')');
    const Resets done{range};
    // A damaged table fails here, with the engine's text; it never looks empty.
    if (range.step() != SQLITE_ROW)
        failWith(db_, session_->path());
    if (sqlite3_column_type(range.get(), 1) != SQLITE_NULL) {
        const qint64 lo = sqlite3_column_int64(range.get(), 0), hi = sqlite3_column_int64(range.get(), 1);
        // Rows this cursor wrote stay within it, whatever others did since.
        minKey_ = empty_ ? lo : qMin(minKey_, lo);
        maxKey_ = empty_ ? hi : qMax(maxKey_, hi);
        empty_ = false;
    }
}

TableCursor::Touch TableCursor::touchedBy(const TableChange &change) const
{
    if (!change.table.isEmpty() && change.table != table_)
        return {};
    return {true, change.key && change.key->typeId() == QMetaType::LongLong ? change.key : std::nullopt};
}

void TableCursor::catchUp(const QVector<TableChange> &changes)
{
    ahead_.valid = false;
    rangeRead_ = false;
    for (const TableChange &c : changes)
        if (c.kind == TableChange::Kind::Any || c.kind == TableChange::Kind::Inserted) {
            session_->checkReadable();
            readRange();
            return;
        }
}

QVector<Row> TableCursor::run(Stmt &st, int limit)
{
    session_->checkReadable();
    const Resets done{st}; // kept statements are shared by every cursor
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
        if (sortExpr_.isEmpty())
            r.key = RowKey(key);
        else
            r.key = RowKey(QVariantList{keyValue(rawValueAt(r.data, order_.column)), QVariant(key)});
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
    if (!sortExpr_.isEmpty())
        return fetchSorted(after, before, descending, false, limit);
    qint64 last = maxKey_;
    if (before) {
        const qint64 b = keyNumber(*before);
        if (b == std::numeric_limits<qint64>::min())
            return {};
        last = qMin(last, b - 1);
    }
    Stmt &st = session_->kept(descending ? descSql_ : ascSql_);
    st.bindInt(1, after ? keyNumber(*after) : std::numeric_limits<qint64>::min());
    st.bindInt(2, last);
    st.bindInt(3, limit);
    bindFilters(st);
    return run(st, limit);
}

QVector<Row> TableCursor::fetchFrom(const RowKey &from, int limit)
{
    if (empty_)
        return {};
    if (!sortExpr_.isEmpty())
        return fetchSorted(from, std::nullopt, false, true, limit);
    Stmt &st = session_->kept(fromSql_);
    st.bindInt(1, from.toLongLong());
    st.bindInt(2, maxKey_);
    st.bindInt(3, limit);
    bindFilters(st);
    return run(st, limit);
}

std::optional<RowKey> TableCursor::keyAtFraction(double f)
{
    if (empty_)
        return std::nullopt;
    if (!sortExpr_.isEmpty()) {
        sortRange();
        if (!sortMin_)
            return std::nullopt;
        f = qBound(0.0, order_.descending ? 1 - f : f, 1.0);
        const double n = *sortMin_ + f * (*sortMax_ - *sortMin_);
        const qint64 edge = order_.descending ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        return RowKey(QVariantList{valueAtGuess(n, sortLike_), QVariant(edge)});
    }
    return RowKey(qint64(double(minKey_) + f * double(maxKey_ - minKey_)));
}

double TableCursor::fractionOfKey(const RowKey &key)
{
    if (!sortExpr_.isEmpty() && !empty_) {
        sortRange();
        return fractionOfGuess(key.toList().value(0), sortMin_, sortMax_, order_.descending);
    }
    if (empty_ || maxKey_ == minKey_)
        return 0;
    return qBound(0.0, double(key.toLongLong() - minKey_) / double(maxKey_ - minKey_), 1.0);
}

std::optional<Row> TableCursor::readRow(qint64 rowid)
{
    Stmt &st = session_->kept(byKeySql_);
    st.bindInt(1, rowid);
    QVector<Row> rows = run(st, 1);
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
    ahead_.valid = false;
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
    ahead_.valid = false;
    if (!updatable_)
        fail(QStringLiteral("The database '%1' is open for reading only").arg(session_->path()));
    const qint64 rowid = rowidOf(original.key);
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
    ahead_.valid = false;
    if (!updatable_)
        fail(QStringLiteral("The database '%1' is open for reading only").arg(session_->path()));
    const qint64 rowid = rowidOf(original.key);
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

qint64 TableCursor::rowidOf(const RowKey &key) const
{
    return sortExpr_.isEmpty() ? keyNumber(key) : key.toList().value(1).toLongLong();
}

void TableCursor::bindFilters(Stmt &st) const
{
    for (int i = 0; i < order_.filters.size(); ++i)
        if (order_.filters[i].value.isValid() && !order_.filters[i].value.isNull())
            st.bind(kFilterParam + i, order_.filters[i].value);
}

void TableCursor::bindKey(Stmt &st, int &param, const RowKey &key) const
{
    const QVariantList parts = key.toList();
    const QVariant &v = parts.value(0);
    if (!isNullValue(v))
        st.bind(param++, v);
    st.bindInt(param++, parts.value(1).toLongLong());
}

// The rows beyond `key` in ascending (value, rowid) order, or before it;
// NULL is the smallest value, as SQLite orders it.
QString TableCursor::sortedCondition(const RowKey &key, bool greater, bool inclusive, Stmt *, int &param) const
{
    const bool null = isNullValue(key.toList().value(0));
    const QString &e = sortExpr_;
    const QString op = QLatin1String(greater ? ">" : "<") + (inclusive ? QStringLiteral("=") : QString());
    if (null) {
        const QString k = u'?' + QString::number(param++);
        return greater ? QStringLiteral("((%1 IS NULL AND %2 %3 %4) OR %1 IS NOT NULL)").arg(e, rowidName_, op, k)
                       : QStringLiteral("(%1 IS NULL AND %2 %3 %4)").arg(e, rowidName_, op, k);
    }
    const QString v = u'?' + QString::number(param++);
    const QString k = u'?' + QString::number(param++);
    const QString pair = QStringLiteral("(%1, %2) %3 (%4, %5)").arg(e, rowidName_, op, v, k);
    return greater ? pair : QStringLiteral("(%1 IS NULL OR %2)").arg(e, pair);
}

QVector<Row> TableCursor::fetchSorted(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                      bool descending, bool inclusive, int limit)
{
    const std::optional<RowKey> &start = descending ? before : after;
    const std::optional<RowKey> &other = descending ? after : before;
    if (inclusive || limit <= 0) {
        ahead_.valid = false; // a re-read shows the rows as they are now
        return readSorted(after, before, descending, inclusive, limit);
    }
    const bool continues = ahead_.valid && ahead_.descending == descending && start
        && compareKeys(*start, ahead_.edge) == 0 && bool(other) == bool(ahead_.bound)
        && (!other || compareKeys(*other, *ahead_.bound) == 0);
    const qsizetype remaining = continues ? ahead_.rows.size() - ahead_.next : 0;
    if (!continues || (remaining < limit && !ahead_.exhausted)) {
        // Where an index serves the order, the first read asks for what is
        // wanted: the first screen pays for no more, and a walk that goes
        // on reads far ahead. Where the engine sorts the whole table for
        // each read, the first read reads ahead at once, as a longer one
        // costs hardly more, and a walk reads further each time.
        constexpr int kReadAhead = 1000, kFirstAhead = 500, kMostAhead = 16000;
        int batch = limit;
        if (engineSorts() && continues)
            batch = qMax(limit, qMin(2 * qMax(ahead_.batch, kReadAhead / 2), kMostAhead));
        else if (engineSorts())
            batch = qMax(limit, kFirstAhead);
        else if (continues)
            batch = qMax(limit, kReadAhead);
        ahead_.rows = readSorted(after, before, descending, false, batch);
        ahead_.batch = batch;
        ahead_.valid = true;
        ahead_.descending = descending;
        ahead_.bound = other;
        ahead_.exhausted = ahead_.rows.size() < batch;
        ahead_.next = 0;
    }
    const qsizetype n = qMin<qsizetype>(limit, ahead_.rows.size() - ahead_.next);
    QVector<Row> out(ahead_.rows.cbegin() + ahead_.next, ahead_.rows.cbegin() + ahead_.next + n);
    ahead_.next += n;
    if (n > 0)
        ahead_.edge = out.back().key;
    else
        ahead_.valid = false;
    return out;
}

QVector<Row> TableCursor::readSorted(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                     bool descending, bool inclusive, int limit)
{
    if (const std::optional<RowKey> far = farBoundOnly(after, before, descending, inclusive)) {
        QVector<Row> rows = readSorted(std::nullopt, std::nullopt, descending, false, limit);
        cutAtFarBound(rows, *far, descending, *this);
        return rows;
    }
    // Only rows that existed at open, or that this cursor wrote. Over a
    // table sorted whole, testing each row's rowid costs a tenth of the
    // read: the read goes without, and again with it only when it met a
    // row another desk added since.
    for (const bool bounded : {false, true}) {
        QVector<Row> rows = readSortedOnce(after, before, descending, inclusive, limit, bounded);
        if (bounded || std::none_of(rows.cbegin(), rows.cend(), [&](const Row &r) { return rowidOf(r.key) > maxKey_; }))
            return rows;
    }
    Q_UNREACHABLE();
}

QVector<Row> TableCursor::readSortedOnce(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                         bool descending, bool inclusive, int limit, bool bounded)
{
    // In the order shown, "after" is greater ascending and smaller descending.
    const bool down = order_.descending;
    int param = 3;
    // ?1 is the last rowid at open, bound whether or not it is asked.
    QString where = QStringLiteral(" WHERE ")
        + (bounded ? rowidName_ + QStringLiteral(" <= ?1") : QStringLiteral("?1 IS NOT NULL")) + filterSql_;
    if (after)
        where += QStringLiteral(" AND ") + sortedCondition(*after, !down, inclusive, nullptr, param);
    if (before)
        where += QStringLiteral(" AND ") + sortedCondition(*before, down, false, nullptr, param);
    const bool reverse = descending != down;
    const QString dir = reverse ? QStringLiteral(" DESC") : QString();
    const QString order = QStringLiteral(" ORDER BY ") + sortExpr_ + dir + QStringLiteral(", ") + rowidName_ + dir;
    // Where the engine sorts the whole table, it sorts the rowids alone
    // and reads the rows the limit leaves: a sort that keeps whole rows
    // copies each one it takes in, and against the table's order (ties
    // come in rowid order) it takes in nearly every tied row.
    const QString sql = engineSorts()
        ? QStringLiteral("SELECT ") + selectList_ + QStringLiteral(" FROM ") + target_ + QStringLiteral(" WHERE ")
              + rowidName_ + QStringLiteral(" IN (SELECT ") + rowidName_ + QStringLiteral(" FROM ") + target_ + where
              + order + QStringLiteral(" LIMIT ?2)") + order
        : QStringLiteral("SELECT ") + selectList_ + QStringLiteral(" FROM ") + target_ + where + order
              + QStringLiteral(" LIMIT ?2");
    Stmt &st = session_->kept(sql);
    st.bindInt(1, maxKey_);
    st.bindInt(2, limit);
    param = 3;
    if (after)
        bindKey(st, param, *after);
    if (before)
        bindKey(st, param, *before);
    bindFilters(st);
    return run(st, limit);
}

bool TableCursor::engineSorts()
{
    // The table is kept in rowid order: sorted by its alias alone, no
    // engine sorts, and asking costs more than the first screen.
    if (!engineSorts_ && filterSql_.isEmpty() && columns_[order_.column].type == FieldType::AutoInc)
        engineSorts_ = false;
    if (!engineSorts_) {
        // Asked once per shape of the schema: its indexes decide it.
        const QString query = QStringLiteral("EXPLAIN QUERY PLAN SELECT ") + selectList_ + QStringLiteral(" FROM ")
            + target_ + QStringLiteral(" WHERE ") + rowidName_ + QStringLiteral(" <= ?1") + filterSql_
            + QStringLiteral(" ORDER BY ") + sortExpr_ + QStringLiteral(", ") + rowidName_;
        const auto known = shape_->sortsWhole.find(query);
        if (known != shape_->sortsWhole.end()) {
            engineSorts_ = known->second;
            return *engineSorts_;
        }
        Stmt plan(db_, query);
        bool sorts = false;
        while (plan.step() == SQLITE_ROW)
            sorts = sorts
                || QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(plan.get(), 3)))
                       .contains("TEMP B-TREE FOR ORDER BY");
        engineSorts_ = sorts;
        shape_->sortsWhole[query] = sorts;
    }
    return *engineSorts_;
}

int TableCursor::compareKeys(const RowKey &a, const RowKey &b) const
{
    if (sortExpr_.isEmpty())
        return CursorBase::compareKeys(a, b);
    int c = compareSortValues(keyPart(a, 0), keyPart(b, 0), isTextKind(columns_[order_.column].type));
    c = sign(c);
    if (c == 0) {
        const qint64 p = keyPart(a, 1).toLongLong(), q = keyPart(b, 1).toLongLong();
        c = p < q ? -1 : (p > q ? 1 : 0);
    }
    return order_.descending ? -c : c;
}

void TableCursor::sortRange()
{
    if (rangeRead_)
        return;
    rangeRead_ = true;
    Stmt st(db_, QStringLiteral("SELECT min(") + sortExpr_ + QStringLiteral("), max(") + sortExpr_
                     + QStringLiteral(") FROM ") + target_ + QStringLiteral(" WHERE ") + rowidName_
                     + QStringLiteral(" <= ?1") + filterSql_);
    st.bindInt(1, maxKey_);
    bindFilters(st);
    if (st.step() != SQLITE_ROW)
        engineFail();
    const QVariant lo = keyValue(rawOf(sqlite3_column_value(st.get(), 0)));
    const QVariant hi = keyValue(rawOf(sqlite3_column_value(st.get(), 1)));
    if (isNullValue(lo))
        return;
    sortLike_ = lo;
    sortMin_ = sortGuess(lo);
    sortMax_ = sortGuess(hi);
}

bool TableCursor::givesOrder(const RowOrder &order) const
{
    // Rows come in rowid order: unsorted, or ascending by the rowid's alias.
    if (!sortExpr_.isEmpty() || !filterSql_.isEmpty() || !order.filters.isEmpty())
        return false;
    return order.column < 0 || (!order.descending && dataColumn_ == 0 && order.column == keyColumn_);
}

std::optional<qint64> TableCursor::countRows()
{
    if (empty_)
        return 0;
    // Unfiltered, the whole table's count less the rows past the range:
    // the engine counts a table's rows without reading them, and the
    // rows added since open are few.
    Stmt st(db_, filterSql_.isEmpty()
                ? QStringLiteral("SELECT (SELECT count(*) FROM ") + target_ + QStringLiteral(") - (SELECT count(*) FROM ")
                      + target_ + QStringLiteral(" WHERE ") + rowidName_ + QStringLiteral(" > ?1)")
                : QStringLiteral("SELECT count(*) FROM ") + target_ + QStringLiteral(" WHERE ") + rowidName_
                      + QStringLiteral(" <= ?1") + filterSql_);
    st.bindInt(1, maxKey_);
    bindFilters(st);
    session_->checkReadable();
    if (st.step() != SQLITE_ROW)
        engineFail();
    return sqlite3_column_int64(st.get(), 0);
}

std::optional<qint64> TableCursor::placeOf(const RowKey &key)
{
    if (empty_)
        return 0;
    QString before;
    int param = 2;
    if (sortExpr_.isEmpty())
        before = rowidName_ + QStringLiteral(" < ?2");
    else
        before = sortedCondition(key, order_.descending, false, nullptr, param);
    Stmt st(db_, QStringLiteral("SELECT count(*) FROM ") + target_ + QStringLiteral(" WHERE ") + rowidName_
                     + QStringLiteral(" <= ?1") + filterSql_ + QStringLiteral(" AND ") + before);
    st.bindInt(1, maxKey_);
    param = 2;
    if (sortExpr_.isEmpty())
        st.bindInt(2, keyNumber(key));
    else
        bindKey(st, param, key);
    bindFilters(st);
    session_->checkReadable();
    if (st.step() != SQLITE_ROW)
        engineFail();
    return sqlite3_column_int64(st.get(), 0);
}

std::optional<RowKey> TableCursor::findNext(const FindRequest &request, const std::optional<RowKey> &after)
{
    if (empty_ || request.columns.isEmpty())
        return std::nullopt;
    FindState state{&request, &columns_, FindMatcher(request)};
    // A statement of its own, gone before the function is given again.
    if (sqlite3_create_function_v2(db_, "avtoreestr_find", int(request.columns.size()), SQLITE_UTF8, &state,
                                   findFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
        engineFail();
    QStringList args;
    for (int c : request.columns) {
        if (c < 0 || c >= quotedColumns_.size())
            fail(QStringLiteral("The table has no column %1 to search").arg(c + 1));
        args << quotedColumns_[c];
    }
    int param = 3;
    QString where = QStringLiteral(" WHERE ") + rowidName_ + QStringLiteral(" <= ?1") + filterSql_;
    QString order;
    if (sortExpr_.isEmpty()) {
        if (after)
            where += QStringLiteral(" AND ") + rowidName_ + QStringLiteral(" > ?3");
        order = rowidName_;
    } else {
        if (after)
            where += QStringLiteral(" AND ") + sortedCondition(*after, !order_.descending, false, nullptr, param);
        const QString dir = order_.descending ? QStringLiteral(" DESC") : QString();
        order = sortExpr_ + dir + QStringLiteral(", ") + rowidName_ + dir;
    }
    Stmt st(db_, QStringLiteral("SELECT ") + selectList_ + QStringLiteral(" FROM ") + target_ + where
                     + QStringLiteral(" AND avtoreestr_find(") + args.join(u',') + QStringLiteral(") ORDER BY ")
                     + order + QStringLiteral(" LIMIT ?2"));
    st.bindInt(1, maxKey_);
    st.bindInt(2, 1);
    param = 3;
    if (after) {
        if (sortExpr_.isEmpty())
            st.bindInt(3, keyNumber(*after));
        else
            bindKey(st, param, *after);
    }
    bindFilters(st);
    const QVector<Row> rows = run(st, 1);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.front().key;
}

ViewCursor::ViewCursor(Session *s, const QString &sql, const QVector<QVariant> &params)
    : session_(s), db_(s->db()), st_(db_, sql), sql_(sql), params_(params)
{
    for (int i = 0; i < params.size(); ++i)
        st_.bind(i + 1, params[i]);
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

namespace {

// The longest a count of a query's rows may keep the window waiting.
constexpr qint64 kCountBudgetMs = 1000;

int stopAtDeadline(void *deadline)
{
    return static_cast<QDeadlineTimer *>(deadline)->hasExpired() ? 1 : 0;
}

} // namespace

std::optional<qint64> ViewCursor::countRows()
{
    if (std::optional<qint64> n = StreamCursor::countRows())
        return n;
    if (countGivenUp_)
        return std::nullopt;
    // Tried once: a query too slow to count now is as slow the next time.
    countGivenUp_ = true;
    Stmt st(db_, QStringLiteral("SELECT count(*) FROM (") + sql_ + u')');
    for (int i = 0; i < params_.size(); ++i)
        st.bind(i + 1, params_[i]);
    QDeadlineTimer deadline(kCountBudgetMs);
    sqlite3_progress_handler(db_, 10000, stopAtDeadline, &deadline);
    const int rc = sqlite3_step(st.get());
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    if (rc != SQLITE_ROW)
        return std::nullopt;
    countGivenUp_ = false;
    return sqlite3_column_int64(st.get(), 0);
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
