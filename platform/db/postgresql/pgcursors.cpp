#include "pgcursors.h"

#include <QRegularExpression>
#include <algorithm>

#include <charconv>

#include "platform/db/postgresql/pgvalues.h"
#include "platform/db/provider/rawrecord.h"
#include "platform/db/provider/roworder.h"
#include "platform/db/provider/failure.h"
#include "platform/rtl/exceptions.h"

namespace db::postgresql {

namespace {

[[noreturn]] void failWith(const QString &text)
{
    db::fail(text);
}

qint64 toInt64(const char *p, int n)
{
    qint64 v = 0;
    std::from_chars(p, p + n, v);
    return v;
}

bool isIntegerKind(FieldType t)
{
    switch (t) {
    case FieldType::Integer: case FieldType::SmallInt: case FieldType::ShortInt:
    case FieldType::Byte: case FieldType::Word:
        return true;
    default:
        return false;
    }
}

int compareInt(qint64 x, qint64 y)
{
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A placeholder for the next parameter of a statement being built.
QString nextParam(Statement &st, Oid type)
{
    st.types.append(type);
    return u'$' + QString::number(st.types.size());
}

bool isTextKind(FieldType t)
{
    return t == FieldType::String || t == FieldType::Memo;
}

bool isNullValue(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

// A date or time pattern in our letters as to_char's, everything else kept
// as quoted literal text; a date's year always in full, as it is shown.
QString toCharPattern(const QString &format, const FindRequest &r, bool date)
{
    QString out, literal;
    auto flush = [&] {
        if (literal.isEmpty())
            return;
        QString q = literal;
        q.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        out += u'"' + q + u'"';
        literal.clear();
    };
    bool afterHour = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == u'\'' || c == u'"') {
            const qsizetype end = format.indexOf(c, i + 1);
            literal += format.mid(i + 1, (end < 0 ? format.size() : end) - i - 1);
            i = end < 0 ? format.size() : end + 1;
            continue;
        }
        if (c == u'/' || c == u':') {
            literal += c == u'/' ? r.dateSeparator : r.timeSeparator;
            ++i;
            continue;
        }
        if (format.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            flush();
            out += QStringLiteral("AM");
            i += 5;
            continue;
        }
        const QChar l = c.toLower();
        qsizetype n = 1;
        while (i + n < format.size() && format.at(i + n).toLower() == l)
            ++n;
        QString field;
        if (l == u'd')
            field = n == 1 ? QStringLiteral("FMDD") : n == 2 ? QStringLiteral("DD") : n == 3 ? QStringLiteral("Dy") : QStringLiteral("FMDay");
        else if (l == u'm' && afterHour)
            field = n == 1 ? QStringLiteral("FMMI") : QStringLiteral("MI");
        else if (l == u'm')
            field = n == 1 ? QStringLiteral("FMMM") : n == 2 ? QStringLiteral("MM") : n == 3 ? QStringLiteral("Mon") : QStringLiteral("FMMonth");
        else if (l == u'y')
            field = date || n > 2 ? QStringLiteral("YYYY") : QStringLiteral("YY");
        else if (l == u'h')
            field = n == 1 ? QStringLiteral("FMHH24") : QStringLiteral("HH24");
        else if (l == u'n')
            field = n == 1 ? QStringLiteral("FMMI") : QStringLiteral("MI");
        else if (l == u's')
            field = n == 1 ? QStringLiteral("FMSS") : QStringLiteral("SS");
        else if (l == u'z')
            field = QStringLiteral("MS");
        if (field.isEmpty()) {
            literal += format.mid(i, n);
        } else {
            flush();
            out += field;
            afterHour = l == u'h';
        }
        i += n;
    }
    flush();
    return out;
}

} // namespace

QString filterConditions(const RowOrder &order, const QStringList &quoted, Statement &st)
{
    QString out;
    for (const RowFilter &f : order.filters) {
        if (f.column < 0 || f.column >= quoted.size())
            failWith(QStringLiteral("The result has no column %1 to filter by").arg(f.column + 1));
        const QString &col = quoted[f.column];
        // "Differs" keeps the rows with no value, which SQL's <> would drop.
        if (isNullValue(f.value))
            out += QStringLiteral(" AND ") + col + (f.equal ? QStringLiteral(" IS NULL") : QStringLiteral(" IS NOT NULL"));
        else if (f.equal)
            out += QStringLiteral(" AND ") + col + QStringLiteral(" = ") + nextParam(st, 0);
        else
            out += QStringLiteral(" AND (%1 <> %2 OR %1 IS NULL)").arg(col, nextParam(st, 0));
    }
    return out;
}

void addFilterValues(const RowOrder &order, Params &p)
{
    for (const RowFilter &f : order.filters)
        if (!isNullValue(f.value))
            p << encodeValue(f.value);
}

// ---------------------------------------------------------------- table

namespace {
// Where the server sorts the whole table for each read, a first read
// reads this far ahead at once, as a longer one costs hardly more.
constexpr int kFirstAhead = 500;
} // namespace

TableCursor::TableCursor(Connection *c, std::shared_ptr<TableFacts> facts, const RowOrder &rowOrder)
    : c_(c), facts_(std::move(facts)), order_(rowOrder)
{
    buildNames();
    if (facts_->types.size() != facts_->columns.size()) {
        probe();
        return;
    }
    buildColumns();
    try {
        held_ = preread();
    } catch (...) {
        held_ = false; // the catalogue read again says why, or that it was nothing of the kind
    }
}

void TableCursor::buildNames()
{
    const TableFacts &t = *facts_;
    target_ = t.target;
    name_ = t.rel.name;
    updatable_ = t.rel.writable && !c_->readOnly();
    estimatedRows_ = t.rel.estimatedRows;
    quoted_.clear();
    key_.clear();
    for (const ColumnFacts &f : t.columns)
        quoted_ << c_->quoteIdent(f.name);
    for (int k : t.key) {
        const Oid type = t.columns[k].baseType;
        const bool integer = type == 20 || type == 21 || type == 23;
        // Any other key is ordered by its text, byte by byte, which the
        // dataset can repeat exactly when it compares two keys.
        key_.append({k, integer, integer ? quoted_[k] : quoted_[k] + QStringLiteral("::pg_catalog.text COLLATE \"C\"")});
    }
    QStringList select{QStringLiteral("xmin::pg_catalog.text")};
    for (const KeyPart &kp : key_)
        select << kp.expr;
    select << quoted_;
    selectList_ = select.join(QStringLiteral(", "));
}

// The last row fixes the range this cursor shows; the result describes
// the columns' types, which the session keeps for the next cursor.
void TableCursor::probe()
{
    QString sql = QStringLiteral("SELECT ") + selectList_;
    if (intKey())
        sql += QStringLiteral(", (SELECT pg_catalog.min(%1) FROM %2)").arg(key_[0].expr, target_);
    QStringList order;
    for (const KeyPart &kp : key_)
        order << kp.expr + QStringLiteral(" DESC");
    sql += QStringLiteral(" FROM %1 ORDER BY %2 LIMIT 1").arg(target_, order.join(QStringLiteral(", ")));
    const Result r = c_->exec(sql.toUtf8());
    const int first = 1 + int(key_.size());
    const int n = int(facts_->columns.size());
    facts_->types.resize(n);
    facts_->mods.resize(n);
    for (int i = 0; i < n; ++i) {
        facts_->types[i] = PQftype(r.get(), first + i);
        facts_->mods[i] = PQfmod(r.get(), first + i);
    }
    buildColumns();
    empty_ = r.rows() != 1;
    if (!empty_) {
        maxKey_ = keyOf(r, 0);
        if (intKey()) {
            const int m = first + n;
            minKey_ = RowKey(toInt64(r.value(0, m), r.length(0, m)));
        }
    }
}

void TableCursor::buildColumns()
{
    const TableFacts &t = *facts_;
    columns_.clear();
    for (int i = 0; i < t.columns.size(); ++i) {
        const ColumnFacts &f = t.columns[i];
        ColumnInfo ci;
        ci.name = f.name;
        int size = 0;
        ci.type = fieldTypeFromOid(t.types[i], t.mods[i], size);
        ci.size = size;
        if (f.autoNumber && isIntegerKind(ci.type)) {
            ci.type = FieldType::AutoInc;
            ci.readOnly = true;
        }
        if (f.generated)
            ci.readOnly = true;
        ci.required = f.notNull && !ci.readOnly;
        columns_.append(ci);
    }
    sortExpr_.clear();
    if (order_.column >= 0) {
        if (order_.column >= columns_.size())
            failWith(QStringLiteral("The table %1 has no column %2 to sort by").arg(target_).arg(order_.column + 1));
        sortExpr_ = quoted_[order_.column];
        if (isTextKind(columns_[order_.column].type))
            sortExpr_ += QStringLiteral(" COLLATE ") + QLatin1String(kRowOrderCollation);
        sortNotNull_ = t.columns[order_.column].notNull;
    }
}

// The select list of a cursor's first read when its facts were kept: the
// table's columns as it has them now (the result shows whether they are
// still those kept), the table the rows come from, and the range's ends,
// all under the read's one snapshot.
QString TableCursor::openingList(const QString &rows, const QString &versions) const
{
    QStringList select{versions + QStringLiteral("xmin::pg_catalog.text")};
    for (const KeyPart &kp : key_)
        select << rows + kp.expr;
    select << rows + u'*' << versions + QStringLiteral("tableoid");
    // Named apart from every column, so that an order by a column's name
    // means that column.
    QString name = QStringLiteral("range_end");
    while (std::any_of(facts_->columns.cbegin(), facts_->columns.cend(),
                       [&](const ColumnFacts &f) { return f.name.startsWith(name); }))
        name += u'_';
    QStringList down;
    for (const KeyPart &kp : key_)
        down << kp.expr + QStringLiteral(" DESC");
    int n = 0;
    for (const KeyPart &kp : key_)
        select << QStringLiteral("(SELECT %1 FROM %2 ORDER BY %3 LIMIT 1) AS %4%5")
                      .arg(kp.expr, target_, down.join(QStringLiteral(", ")), name, QString::number(++n));
    select << catalogueToken(facts_->rel.oid, facts_->keyIndex) + QStringLiteral(" AS ") + name + QStringLiteral("0");
    return select.join(QStringLiteral(", "));
}

// The first rows from the start, read at open with facts the session
// kept: false when the result shows that they no longer describe the
// table. The range's ends come with the rows, or from the last row when
// none is shown.
bool TableCursor::preread()
{
    constexpr int kFirstRows = 100;
    Statement shape;
    Params p;
    QString sql;
    if (sorted()) {
        firstLimit_ = serverSorts() ? kFirstAhead : kFirstRows;
        sql = sortedQuery(std::nullopt, std::nullopt, false, false, shape, p,
                          serverSorts() ? Shape::Joined : Shape::Plain, false, true);
    } else {
        firstLimit_ = kFirstRows;
        sql = keyOrderQuery(false, false, false, true, shape);
        addFilterValues(order_, p);
    }
    p << QByteArray::number(firstLimit_);
    Result r = c_->exec(sql.toUtf8(), p, shape.types);
    const int first = 1 + int(key_.size());
    const int n = int(columns_.size());
    // The columns as the table has them now: as many, named and typed as kept.
    const int token = first + n + 1 + int(key_.size());
    auto fits = [&](const Result &res) {
        if (res.columns() != token + 1)
            return false;
        for (int i = 0; i < n; ++i)
            if (PQftype(res.get(), first + i) != facts_->types[i] || PQfmod(res.get(), first + i) != facts_->mods[i]
                || QString::fromUtf8(PQfname(res.get(), first + i)) != facts_->columns[i].name)
                return false;
        return true;
    };
    bool same = fits(r);
    const bool none = r.rows() == 0;
    if (none && same) {
        QStringList order;
        for (const KeyPart &kp : key_)
            order << kp.expr + QStringLiteral(" DESC");
        r = c_->exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT 1")
                         .arg(openingList({}, {}), target_, order.join(QStringLiteral(", ")))
                         .toUtf8());
        same = fits(r);
        // Empty: no row says which table this is, nor how its catalogue
        // stands, so it is read again.
        if (r.rows() == 0)
            return false;
    }
    if (!same || qstrcmp(r.value(0, first + n), facts_->rel.oid.constData()) != 0
        || facts_->token.isEmpty() || r.value(0, token) != facts_->token)
        return false;
    empty_ = false;
    maxKey_ = keyAt(r, 0, first + n + 1);
    first_ = none ? QVector<Row>{} : rows(r);
    return true;
}

// A statement's first run goes unprepared, in one round trip; one that
// runs again is worth preparing.
Result TableCursor::read(Statement &st, const Params &p)
{
    if (st.generation != c_->generation() && !readOnce_.contains(&st)) {
        readOnce_.insert(&st);
        return c_->exec(st.sql, p, st.types);
    }
    return c_->exec(st, p);
}

TableCursor::~TableCursor()
{
    QVector<Statement *> all{&from_, &byKey_, &delete_, &offset_, &below_};
    for (auto &[shape, st] : sorted_)
        all << &st;
    for (auto &a : fetch_)
        for (auto &b : a)
            for (Statement &st : b)
                all << &st;
    for (auto &[mask, st] : inserts_)
        all << &st;
    for (auto &[mask, st] : updates_)
        all << &st;
    c_->release(all);
}

QString TableCursor::keyTuple() const
{
    QStringList parts;
    for (const KeyPart &kp : key_)
        parts << kp.expr;
    return parts.size() == 1 ? parts.front() : u'(' + parts.join(QStringLiteral(", ")) + u')';
}

QString TableCursor::keyCompare(const char *op, Statement &st) const
{
    QStringList params;
    for (const KeyPart &kp : key_)
        params << nextParam(st, kp.integer ? kInt8Oid : kTextOid);
    const QString rhs = params.size() == 1 ? params.front() : u'(' + params.join(QStringLiteral(", ")) + u')';
    return keyTuple() + u' ' + QLatin1String(op) + u' ' + rhs;
}

// Key columns as they are (so their index serves), each against a
// parameter the server reads as the column's own type.
QString TableCursor::keyEquals(Statement &st, int firstParam) const
{
    QStringList conds;
    int p = firstParam;
    for (const KeyPart &kp : key_) {
        conds << quoted_[kp.column] + QStringLiteral(" = $") + QString::number(p++);
        st.types.append(0);
    }
    return conds.join(QStringLiteral(" AND "));
}

void TableCursor::addKeyParams(const RowKey &key, Params &p) const
{
    if (key_.size() == 1 && key_[0].integer) {
        p << QByteArray::number(key.toLongLong());
        return;
    }
    const QVariantList parts = key.toList();
    for (int i = 0; i < key_.size(); ++i)
        p << (key_[i].integer ? QByteArray::number(parts.value(i).toLongLong()) : parts.value(i).toByteArray());
}

RowKey TableCursor::keyOf(const Result &r, int row) const
{
    return keyAt(r, row, 1);
}

RowKey TableCursor::keyAt(const Result &r, int row, int first) const
{
    if (intKey())
        return RowKey(toInt64(r.value(row, first), r.length(row, first)));
    QVariantList parts;
    for (int i = 0; i < key_.size(); ++i) {
        const char *v = r.value(row, first + i);
        const int n = r.length(row, first + i);
        parts << (key_[i].integer ? QVariant(toInt64(v, n)) : QVariant(QByteArray(v, n)));
    }
    return RowKey(parts);
}

Row TableCursor::rowOf(const Result &r, int row) const
{
    Row out;
    out.key = keyOf(r, row);
    out.data = encodeRow(r, row, 1 + int(key_.size()), int(columns_.size()));
    if (sorted())
        out.key = RowKey(QVariantList{value(out, order_.column), out.key});
    out.version = QByteArray(r.value(row, 0), r.length(row, 0));
    return out;
}

QVector<Row> TableCursor::rows(const Result &r) const
{
    QVector<Row> out;
    const int n = r.rows();
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(rowOf(r, i));
    return out;
}

int TableCursor::compareKeys(const RowKey &a, const RowKey &b) const
{
    if (!sorted())
        return compareBase(a, b);
    int c = compareSortValues(keyPart(a, 0), keyPart(b, 0), isTextKind(columns_[order_.column].type));
    if (c == 0)
        c = compareBase(keyPart(a, 1), keyPart(b, 1));
    return order_.descending ? -c : c;
}

int TableCursor::compareBase(const RowKey &a, const RowKey &b) const
{
    if (key_.size() == 1 && key_[0].integer)
        return compareInt(keyNumber(a), keyNumber(b));
    for (int i = 0; i < key_.size(); ++i) {
        const QVariant &x = keyPart(a, i), &y = keyPart(b, i);
        const int c = key_[i].integer ? compareInt(x.toLongLong(), y.toLongLong())
                                      : x.toByteArray().compare(y.toByteArray());
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return 0;
}

QVector<Row> TableCursor::fetch(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                bool descending, int limit)
{
    if (empty_ || limit <= 0)
        return {};
    const std::optional<RowKey> &start = descending ? before : after;
    const std::optional<RowKey> &other = descending ? after : before;
    const bool continues = ahead_.valid && ahead_.descending == descending && start
        && compareKeys(*start, ahead_.edge) == 0 && bool(other) == bool(ahead_.bound)
        && (!other || compareKeys(*other, *ahead_.bound) == 0);
    const qsizetype remaining = continues ? ahead_.rows.size() - ahead_.next : 0;
    if (continues && (remaining >= limit || ahead_.exhausted)) {
        const qsizetype n = qMin<qsizetype>(limit, remaining);
        QVector<Row> out(ahead_.rows.cbegin() + ahead_.next, ahead_.rows.cbegin() + ahead_.next + n);
        ahead_.next += n;
        if (n > 0)
            ahead_.edge = out.back().key;
        return out;
    }
    // A walk that goes on reads further ahead each time, up to a bound.
    // Where the server sorts the whole table for each read, a first read
    // reads ahead at once, as a longer one costs hardly more.
    ahead_.streak = continues ? ahead_.streak + 1 : 0;
    int batch = qMax(limit, qMin(limit << qMin(ahead_.streak, 4), 2000));
    if (!continues && sorted() && serverSorts())
        batch = qMax(batch, kFirstAhead);
    QVector<Row> got;
    if (first_ && !after && !before && !descending && (limit <= first_->size() || first_->size() < firstLimit_)) {
        got = std::move(*first_);
        batch = firstLimit_;
    } else {
        got = query(after, before, descending, batch);
    }
    first_.reset();
    ahead_.valid = true;
    ahead_.descending = descending;
    ahead_.bound = other;
    ahead_.exhausted = got.size() < batch;
    const qsizetype n = qMin<qsizetype>(limit, got.size());
    QVector<Row> out(got.cbegin(), got.cbegin() + n);
    ahead_.rows = std::move(got);
    ahead_.next = n;
    if (n > 0)
        ahead_.edge = out.back().key;
    else
        ahead_.valid = false;
    return out;
}

// Rows in key order: only rows that existed at open, unless this is the
// read that opens.
QString TableCursor::keyOrderQuery(bool after, bool before, bool descending, bool opening, Statement &st) const
{
    QStringList conds{QStringLiteral("TRUE")};
    if (after)
        conds << keyCompare(">", st);
    if (before)
        conds << keyCompare("<", st);
    if (!opening)
        conds << keyCompare("<=", st);
    const QString filters = filterConditions(order_, quoted_, st);
    QStringList order;
    for (const KeyPart &kp : key_)
        order << kp.expr + (descending ? QStringLiteral(" DESC") : QString());
    const QString limitParam = nextParam(st, kInt8Oid);
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3 ORDER BY %4 LIMIT %5")
        .arg(opening ? openingList({}, {}) : selectList_, target_, conds.join(QStringLiteral(" AND ")) + filters,
             order.join(QStringLiteral(", ")), limitParam);
}

QVector<Row> TableCursor::query(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                bool descending, int limit)
{
    if (sorted())
        return querySorted(after, before, descending, false, limit);
    Statement &st = fetch_[after ? 1 : 0][before ? 1 : 0][descending ? 1 : 0];
    if (st.sql.isEmpty())
        st.sql = keyOrderQuery(bool(after), bool(before), descending, false, st).toUtf8();
    Params p;
    if (after)
        addKeyParams(*after, p);
    if (before)
        addKeyParams(*before, p);
    addKeyParams(maxKey_, p);
    addFilterValues(order_, p);
    p << QByteArray::number(limit);
    return rows(read(st, p));
}

QVector<Row> TableCursor::fetchFrom(const RowKey &from, int limit)
{
    ahead_.valid = false; // a re-read shows the rows as they are now
    first_.reset();
    if (empty_)
        return {};
    if (sorted())
        return querySorted(from, std::nullopt, false, true, limit);
    if (from_.sql.isEmpty()) {
        const QString lo = keyCompare(">=", from_);
        const QString hi = keyCompare("<=", from_);
        const QString filters = filterConditions(order_, quoted_, from_);
        QStringList order;
        for (const KeyPart &kp : key_)
            order << kp.expr;
        const QString limitParam = nextParam(from_, kInt8Oid);
        from_.sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4%5 ORDER BY %6 LIMIT %7")
                        .arg(selectList_, target_, lo, hi, filters, order.join(QStringLiteral(", ")), limitParam)
                        .toUtf8();
    }
    Params p;
    addKeyParams(from, p);
    addKeyParams(maxKey_, p);
    addFilterValues(order_, p);
    p << QByteArray::number(limit);
    return rows(read(from_, p));
}

std::optional<RowKey> TableCursor::keyAtFraction(double f)
{
    if (empty_)
        return std::nullopt;
    f = qBound(0.0, f, 1.0);
    if (sorted()) {
        // A guess from the values, which needs no count of the rows.
        sortRange();
        if (!sortMin_)
            return std::nullopt;
        if (order_.descending)
            f = 1 - f;
        const QVariant v = valueAtGuess(*sortMin_ + f * (*sortMax_ - *sortMin_), sortLike_);
        return RowKey(QVariantList{v, order_.descending ? maxKey_ : minBaseKey()});
    }
    if (key_.size() == 1 && key_[0].integer) {
        const qint64 lo = minBaseKey().toLongLong(), hi = maxKey_.toLongLong();
        return RowKey(qint64(double(lo) + f * double(hi - lo)));
    }
    // No arithmetic on such keys: count off rows instead.
    countRowsIfUnknown();
    if (offset_.sql.isEmpty()) {
        QStringList order;
        for (const KeyPart &kp : key_)
            order << kp.expr;
        const QString hi = keyCompare("<=", offset_);
        offset_.sql = QStringLiteral("SELECT xmin::pg_catalog.text, %1 FROM %2 WHERE %3 ORDER BY %1 OFFSET %4 LIMIT 1")
                          .arg(order.join(QStringLiteral(", ")), target_, hi, nextParam(offset_, kInt8Oid))
                          .toUtf8();
    }
    Params p;
    addKeyParams(maxKey_, p);
    p << QByteArray::number(qint64(f * qMax(0.0, estimatedRows_ - 1)));
    const Result r = c_->exec(offset_, p);
    return r.rows() == 1 ? keyOf(r, 0) : maxKey_;
}

double TableCursor::fractionOfKey(const RowKey &key)
{
    if (empty_)
        return 0;
    if (sorted()) {
        sortRange();
        return fractionOfGuess(key.toList().value(0), sortMin_, sortMax_, order_.descending);
    }
    if (key_.size() == 1 && key_[0].integer) {
        const qint64 lo = minBaseKey().toLongLong(), hi = maxKey_.toLongLong();
        return hi == lo ? 0 : qBound(0.0, double(key.toLongLong() - lo) / double(hi - lo), 1.0);
    }
    countRowsIfUnknown();
    if (estimatedRows_ <= 1)
        return 0;
    if (below_.sql.isEmpty()) {
        const QString lt = keyCompare("<", below_);
        below_.sql = QStringLiteral("SELECT pg_catalog.count(*) FROM %1 WHERE %2").arg(target_, lt).toUtf8();
    }
    Params p;
    addKeyParams(key, p);
    const Result r = c_->exec(below_, p);
    return qBound(0.0, double(toInt64(r.value(0, 0), r.length(0, 0))) / (estimatedRows_ - 1), 1.0);
}

// A table the server has not analysed yet has no estimate of its size.
void TableCursor::countRowsIfUnknown()
{
    if (estimatedRows_ > 0)
        return;
    const Result r = c_->exec((QStringLiteral("SELECT pg_catalog.count(*) FROM ") + target_).toUtf8());
    estimatedRows_ = double(toInt64(r.value(0, 0), r.length(0, 0)));
}

QVariant TableCursor::value(const Row &row, int column) const
{
    if (column < 0 || column >= columns_.size())
        return {};
    return decodeValue(rawValueAt(row.data, column), columns_[column].type);
}

void TableCursor::widenRange(const RowKey &rowKey)
{
    // Rows this cursor wrote stay in its range.
    const RowKey key = baseOf(rowKey);
    if (empty_) {
        minKey_ = maxKey_ = key;
        empty_ = false;
        return;
    }
    if (compareBase(key, maxKey_) > 0)
        maxKey_ = key;
    if (minKey_.isValid() && compareBase(key, minKey_) < 0)
        minKey_ = key;
}

TableCursor::Touch TableCursor::touchedBy(const TableChange &change) const
{
    if (!change.table.isEmpty() && change.table != name_)
        return {};
    // The notices carry the first key column; a key of more columns is not placed by it.
    if (change.key && key_.size() == 1 && key_[0].integer && change.key->typeId() == QMetaType::LongLong)
        return {true, change.key};
    return {true, std::nullopt};
}

void TableCursor::catchUp(const QVector<TableChange> &changes)
{
    ahead_.valid = false;
    first_.reset();
    rangeRead_ = false;
    // A new row the notice names widens the range by itself; any other
    // addition is found by asking for the last key.
    bool ask = false;
    for (const TableChange &c : changes) {
        if (c.kind != TableChange::Kind::Any && c.kind != TableChange::Kind::Inserted)
            continue;
        const Touch t = touchedBy(c);
        if (c.kind == TableChange::Kind::Inserted && t.key) {
            if (empty_) {
                minKey_ = maxKey_ = *t.key;
                empty_ = false;
            } else if (compareBase(*t.key, maxKey_) > 0) {
                maxKey_ = *t.key;
            }
        } else {
            ask = true;
        }
    }
    if (!ask)
        return;
    // Rows added since open lie beyond the last key this cursor knew.
    QStringList order;
    for (const KeyPart &kp : key_)
        order << kp.expr + QStringLiteral(" DESC");
    QString probe = QStringLiteral("SELECT xmin::pg_catalog.text");
    for (const KeyPart &kp : key_)
        probe += QStringLiteral(", ") + kp.expr;
    probe += QStringLiteral(" FROM %1 ORDER BY %2 LIMIT 1").arg(target_, order.join(QStringLiteral(", ")));
    const Result r = c_->exec(probe.toUtf8());
    if (r.rows() != 1)
        return;
    const RowKey last = keyOf(r, 0);
    if (empty_) {
        minKey_ = maxKey_ = last;
        empty_ = false;
    } else if (compareBase(last, maxKey_) > 0) {
        maxKey_ = last;
    }
}

std::optional<Row> TableCursor::current(const RowKey &key, Purpose purpose)
{
    if (byKey_.sql.isEmpty())
        byKey_.sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3").arg(selectList_, target_, keyEquals(byKey_, 1)).toUtf8();
    Params p;
    addKeyParams(baseOf(key), p);
    const Result r = c_->exec(byKey_, p, purpose);
    if (r.rows() == 0)
        return std::nullopt;
    return rowOf(r, 0);
}

void TableCursor::checkWritable()
{
    ahead_.valid = false; // rows read ahead may be the ones this write changes
    first_.reset();
    if (!updatable_)
        failWith(c_->readOnly() ? QStringLiteral("The %1 is open for reading only").arg(c_->describe())
                                : QStringLiteral("The table %1 cannot be changed by this user").arg(target_));
}

void TableCursor::conflict(const RowKey &key, bool forDelete)
{
    failWith(rowConflictText(!current(key, Purpose::Read), forDelete));
}

Row TableCursor::insert(const WrittenValues &values)
{
    checkWritable();
    Params p;
    p.reserve(values.size());
    for (const auto &v : values)
        if (v.has_value())
            p << encodeValue(*v);
    Statement &st = inserts_[writtenMask(values)];
    if (st.sql.isEmpty()) {
        QStringList cols, params;
        for (int i = 0; i < values.size() && i < quoted_.size(); ++i)
            if (values[i].has_value()) {
                cols << quoted_[i];
                params << nextParam(st, 0);
            }
        st.sql = (cols.isEmpty()
                      ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(target_, selectList_)
                      : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                            .arg(target_, cols.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")),
                                 selectList_))
                     .toUtf8();
    }
    const Result r = c_->exec(st, p, Purpose::Write);
    if (r.rows() != 1)
        failWith(QStringLiteral("The table %1 did not keep the new row: a rule or trigger of the table set it aside")
                     .arg(target_));
    Row row = rowOf(r, 0);
    widenRange(row.key);
    return row;
}

Row TableCursor::update(const Row &original, const WrittenValues &values)
{
    checkWritable();
    const QByteArray mask = writtenMask(values);
    if (!mask.contains('1')) {
        // Nothing to write: the post still tells whether the row is as read.
        const std::optional<Row> now = current(original.key, Purpose::Read);
        if (!now || now->version != original.version)
            conflict(original.key, false);
        return *now;
    }
    Params p;
    p.reserve(values.size() + key_.size() + 1);
    for (const auto &v : values)
        if (v.has_value())
            p << encodeValue(*v);
    addKeyParams(baseOf(original.key), p);
    p << original.version;
    Statement &st = updates_[mask];
    if (st.sql.isEmpty()) {
        QStringList sets;
        for (int i = 0; i < values.size() && i < quoted_.size(); ++i)
            if (values[i].has_value())
                sets << quoted_[i] + QStringLiteral(" = ") + nextParam(st, 0);
        const QString where = keyEquals(st, int(st.types.size()) + 1);
        st.sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 AND xmin = %4 RETURNING %5")
                     .arg(target_, sets.join(QStringLiteral(", ")), where, nextParam(st, 0), selectList_)
                     .toUtf8();
    }
    const Result r = c_->exec(st, p, Purpose::Write);
    if (r.rows() != 1)
        conflict(original.key, false);
    Row row = rowOf(r, 0);
    widenRange(row.key);
    return row;
}

void TableCursor::remove(const Row &original)
{
    checkWritable();
    if (delete_.sql.isEmpty()) {
        const QString where = keyEquals(delete_, 1);
        delete_.sql = QStringLiteral("DELETE FROM %1 WHERE %2 AND xmin = %3")
                          .arg(target_, where, nextParam(delete_, 0))
                          .toUtf8();
    }
    Params p;
    addKeyParams(baseOf(original.key), p);
    p << original.version;
    const Result r = c_->exec(delete_, p, Purpose::Write);
    if (r.affected() != 1)
        conflict(original.key, true);
}

// The rows beyond `key` in ascending (value, key) order, or before it;
// NULL is the smallest value, as on SQLite.
QString TableCursor::sortedCondition(const RowKey &key, bool greater, bool inclusive, Statement &st, Params &p) const
{
    const QVariantList parts = key.toList();
    const QVariant v = parts.value(0);
    const char *op = greater ? (inclusive ? ">=" : ">") : (inclusive ? "<=" : "<");
    const QString &e = sortExpr_;
    if (isNullValue(v)) {
        const QString k = keyCompare(op, st);
        addKeyParams(parts.value(1), p);
        return greater ? QStringLiteral("((%1 IS NULL AND %2) OR %1 IS NOT NULL)").arg(e, k)
                       : QStringLiteral("(%1 IS NULL AND %2)").arg(e, k);
    }
    QStringList lhs{e}, rhs{nextParam(st, 0)};
    p << encodeValue(v);
    for (const KeyPart &kp : key_) {
        lhs << kp.expr;
        rhs << nextParam(st, kp.integer ? kInt8Oid : kTextOid);
    }
    addKeyParams(parts.value(1), p);
    const QString pair = QStringLiteral("(%1) %2 (%3)")
                             .arg(lhs.join(QStringLiteral(", ")), QLatin1String(op), rhs.join(QStringLiteral(", ")));
    return greater || sortNotNull_ ? pair : QStringLiteral("(%1 IS NULL OR %2)").arg(e, pair);
}

// A column that holds no NULL is ordered without saying where they go, so
// that a plain index on it serves the order both ways.
QString TableCursor::displayOrder(bool reverse, const QString &prefix) const
{
    const bool down = order_.descending != reverse;
    const QString nulls = sortNotNull_ ? QString() : (down ? QStringLiteral(" NULLS LAST") : QStringLiteral(" NULLS FIRST"));
    QStringList order{prefix + sortExpr_ + (down ? QStringLiteral(" DESC") : QString()) + nulls};
    for (const KeyPart &kp : key_)
        order << prefix + kp.expr + (down ? QStringLiteral(" DESC") : QString());
    return order.join(QStringLiteral(", "));
}

QVector<Row> TableCursor::querySorted(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                      bool descending, bool inclusive, int limit)
{
    if (const std::optional<RowKey> far = farBoundOnly(after, before, descending, inclusive)) {
        QVector<Row> got = querySorted(std::nullopt, std::nullopt, descending, false, limit);
        cutAtFarBound(got, *far, descending, *this);
        return got;
    }
    // Where the server sorts the whole table, the versions are joined to
    // the few rows the limit leaves; where an index serves the order, the
    // rows come as they are.
    const Shape form = serverSorts() ? Shape::Joined : Shape::Plain;
    // Only rows that existed at open, or that this cursor wrote. Over a
    // table sorted whole, testing each row's key costs a sixth of the read:
    // the read goes without, and again with it only when it met a row
    // another desk added since.
    for (const bool bounded : {false, true}) {
        Statement shape;
        Params p;
        const QString sql = sortedQuery(after, before, descending, inclusive, shape, p, form, bounded);
        Statement &st = sorted_[sql];
        if (st.sql.isEmpty()) {
            st.sql = sql.toUtf8();
            st.types = shape.types;
        }
        p << QByteArray::number(limit);
        QVector<Row> got = rows(read(st, p));
        if (bounded || std::none_of(got.cbegin(), got.cend(), [&](const Row &r) {
                return compareBase(baseOf(r.key), maxKey_) > 0;
            }))
            return got;
    }
    Q_UNREACHABLE();
}

// Sorted whole, the rows are sorted as the table holds them: the server
// hands a plain row to its sort without building a new one, while one more
// value, the row's version, would build each of them. The versions are
// joined to the few rows the limit leaves, under the same snapshot. The
// plan's form is the rows alone.
QString TableCursor::sortedQuery(const std::optional<RowKey> &after, const std::optional<RowKey> &before,
                                 bool descending, bool inclusive, Statement &shape, Params &p, Shape form,
                                 bool bounded, bool opening) const
{
    // In the order shown, "after" is greater ascending and smaller descending.
    const bool down = order_.descending;
    QStringList conds;
    if (bounded) {
        conds << keyCompare("<=", shape);
        addKeyParams(maxKey_, p);
    }
    if (after)
        conds << sortedCondition(*after, !down, inclusive, shape, p);
    if (before)
        conds << sortedCondition(*before, down, false, shape, p);
    const QString filters = filterConditions(order_, quoted_, shape);
    addFilterValues(order_, p);
    const QString limitParam = nextParam(shape, kInt8Oid);
    const QString where = conds.isEmpty() ? QStringLiteral("TRUE") : conds.join(QStringLiteral(" AND "));
    if (form != Shape::Joined)
        return QStringLiteral("SELECT %1 FROM %2 WHERE %3%4 ORDER BY %5 LIMIT %6")
            .arg(form == Shape::Plan ? QStringLiteral("*") : opening ? openingList({}, {}) : selectList_, target_,
                 where, filters, displayOrder(descending), limitParam);
    const QString inner = QStringLiteral("SELECT * FROM %1 WHERE %2%3 ORDER BY %4 LIMIT %5")
                              .arg(target_, where, filters, displayOrder(descending), limitParam);
    QString list;
    if (opening) {
        list = openingList(QStringLiteral("s."), QStringLiteral("v."));
    } else {
        QStringList outer{QStringLiteral("v.xmin::pg_catalog.text")};
        for (const KeyPart &kp : key_)
            outer << QStringLiteral("s.") + kp.expr;
        for (const QString &q : quoted_)
            outer << QStringLiteral("s.") + q;
        list = outer.join(QStringLiteral(", "));
    }
    QStringList join;
    for (const KeyPart &kp : key_)
        join << QStringLiteral("v.") + quoted_[kp.column] + QStringLiteral(" = s.") + quoted_[kp.column];
    return QStringLiteral("SELECT %1 FROM (%2) AS s JOIN %3 AS v ON %4 ORDER BY %5")
        .arg(list, inner, target_, join.join(QStringLiteral(" AND ")), displayOrder(descending, QStringLiteral("s.")));
}

// What the indexes alone tell of a sorted read's plan, with no filter:
// an index that leads with a column that holds no NULL and is not a text
// serves the order (a text's index may be of another collation); with no
// index that leads with the column, the server sorts the rows whole.
std::optional<bool> TableCursor::sortsByIndexes() const
{
    const int attnum = facts_->columns[order_.column].number;
    const bool indexed = facts_->indexLeads.contains(attnum);
    for (const RowFilter &f : order_.filters)
        if (f.column == order_.column)
            return std::nullopt; // a column held to one value orders nothing
    if (!indexed)
        return true;
    if (order_.filters.isEmpty() && sortNotNull_ && !isTextKind(columns_[order_.column].type))
        return false;
    return std::nullopt;
}

// Whether the server sorts the rows for each read, no index serving: the
// plan of the rows alone, without the versions' join and its short sort.
bool TableCursor::serverSorts()
{
    // Sorted by the whole key, an integer that is never NULL, the unique
    // index the key comes from serves the order: asking costs more than
    // the first screen.
    if (!serverSorts_ && order_.filters.isEmpty() && key_.size() == 1 && key_[0].integer
        && key_[0].column == order_.column && sortNotNull_)
        serverSorts_ = false;
    if (!serverSorts_)
        serverSorts_ = sortsByIndexes();
    if (!serverSorts_) {
        Statement shape;
        Params p;
        const QString sql = sortedQuery(std::nullopt, std::nullopt, false, false, shape, p, Shape::Plan, false);
        // The session asked already for a read of this form.
        const auto kept = facts_->serverSorts.find(sql);
        if (kept != facts_->serverSorts.end()) {
            serverSorts_ = kept->second;
            return *serverSorts_;
        }
        p << QByteArrayLiteral("100");
        const Result plan = c_->exec((QStringLiteral("EXPLAIN ") + sql).toUtf8(), p, shape.types);
        bool sorts = false;
        static const QRegularExpression fullSort(QStringLiteral("(^|->  )Sort  \\("));
        for (int i = 0; i < plan.rows(); ++i)
            sorts = sorts || fullSort.match(QString::fromUtf8(plan.value(i, 0))).hasMatch();
        serverSorts_ = sorts;
        facts_->serverSorts[sql] = sorts;
    }
    return *serverSorts_;
}

RowKey TableCursor::minBaseKey()
{
    if (minKey_.isValid())
        return minKey_;
    const Result r = c_->exec((QStringLiteral("SELECT xmin::pg_catalog.text, %1 FROM %2 ORDER BY %1 LIMIT 1")
                                   .arg(keyList(), target_))
                                  .toUtf8());
    minKey_ = r.rows() == 1 ? keyOf(r, 0) : maxKey_;
    return minKey_;
}

QString TableCursor::keyList() const
{
    QStringList parts;
    for (const KeyPart &kp : key_)
        parts << kp.expr;
    return parts.join(QStringLiteral(", "));
}

void TableCursor::sortRange()
{
    if (rangeRead_)
        return;
    rangeRead_ = true;
    Statement shape;
    Params p;
    const QString rows = shownRows(shape, p);
    const Result r = c_->exec((QStringLiteral("SELECT pg_catalog.min(%1), pg_catalog.max(%1) FROM %2 WHERE %3")
                                   .arg(sortExpr_, target_, rows))
                                  .toUtf8(),
                              p, shape.types);
    if (r.rows() != 1 || r.isNull(0, 0))
        return;
    const FieldType t = columns_[order_.column].type;
    auto decoded = [&](int col) {
        RawValue raw;
        raw.kind = RawValue::Text;
        raw.bytes = QByteArrayView(r.value(0, col), r.length(0, col));
        return decodeValue(raw, t);
    };
    sortLike_ = decoded(0);
    sortMin_ = sortGuess(sortLike_);
    sortMax_ = sortGuess(decoded(1));
}

// The rows this cursor shows: those that existed at open, filtered.
QString TableCursor::shownRows(Statement &st, Params &p) const
{
    const QString upTo = keyCompare("<=", st);
    addKeyParams(maxKey_, p);
    const QString filters = filterConditions(order_, quoted_, st);
    addFilterValues(order_, p);
    return upTo + filters;
}

bool TableCursor::givesOrder(const RowOrder &order) const
{
    // Rows come in key order; a sort by a one-column integer key orders the
    // same way (a text key goes byte by byte here, and by collation sorted).
    if (sorted() || !order_.filters.isEmpty() || !order.filters.isEmpty())
        return false;
    return order.column < 0
        || (!order.descending && key_.size() == 1 && key_[0].integer && key_[0].column == order.column);
}

std::optional<qint64> TableCursor::countRows()
{
    if (empty_)
        return 0;
    Statement shape;
    Params p;
    QString sql;
    if (order_.filters.isEmpty()) {
        // The whole table's count less the rows past the range: no row's
        // key is tested, and the rows added since open are few.
        const QString past = keyCompare(">", shape);
        addKeyParams(maxKey_, p);
        sql = QStringLiteral("SELECT (SELECT pg_catalog.count(*) FROM %1) - (SELECT pg_catalog.count(*) FROM %1 WHERE %2)")
                  .arg(target_, past);
    } else {
        sql = QStringLiteral("SELECT pg_catalog.count(*) FROM %1 WHERE %2").arg(target_, shownRows(shape, p));
    }
    const Result r = c_->exec(sql.toUtf8(), p, shape.types);
    return toInt64(r.value(0, 0), r.length(0, 0));
}

std::optional<qint64> TableCursor::placeOf(const RowKey &key)
{
    if (empty_)
        return 0;
    Statement shape;
    Params p;
    const QString rows = shownRows(shape, p);
    QString before;
    if (sorted()) {
        before = sortedCondition(key, order_.descending, false, shape, p);
    } else {
        before = keyCompare("<", shape);
        addKeyParams(key, p);
    }
    const Result r = c_->exec(
        (QStringLiteral("SELECT pg_catalog.count(*) FROM %1 WHERE %2 AND %3").arg(target_, rows, before)).toUtf8(), p,
        shape.types);
    return toInt64(r.value(0, 0), r.length(0, 0));
}

// The text the grid shows of a column, built by the server; the settings'
// patterns and separators are bound, never written into the statement.
QString TableCursor::shownText(int column, const FindRequest &request, Statement &st, Params &p) const
{
    const QString &col = quoted_[column];
    auto bound = [&](const QString &value) {
        p << value.toUtf8();
        return nextParam(st, kTextOid);
    };
    switch (columns_[column].type) {
    case FieldType::String: case FieldType::Memo:
        return col + QStringLiteral("::pg_catalog.text");
    case FieldType::Float:
        return QStringLiteral("pg_catalog.replace(%1::pg_catalog.text, '.', %2)").arg(col, bound(request.decimalSeparator));
    case FieldType::BCD: case FieldType::Currency:
        return QStringLiteral("pg_catalog.replace(pg_catalog.trim_scale(%1::pg_catalog.numeric)::pg_catalog.text, '.', %2)")
            .arg(col, bound(request.decimalSeparator));
    case FieldType::Date:
        return QStringLiteral("pg_catalog.to_char(%1, %2)").arg(col, bound(toCharPattern(request.dateFormat, request, true)));
    case FieldType::DateTime: {
        const QString d = bound(toCharPattern(request.dateFormat, request, true));
        const QString t = bound(toCharPattern(request.timeFormat, request, false));
        return QStringLiteral("(pg_catalog.to_char(%1, %2) || CASE WHEN %1::pg_catalog.time <> '00:00' "
                              "THEN ' ' || pg_catalog.to_char(%1, %3) ELSE '' END)").arg(col, d, t);
    }
    case FieldType::Time:
        return QStringLiteral("pg_catalog.to_char('2000-01-01'::pg_catalog.date + %1, %2)")
            .arg(col, bound(toCharPattern(request.timeFormat, request, false)));
    case FieldType::Boolean:
        return QStringLiteral("CASE WHEN %1 THEN 'True' ELSE 'False' END").arg(col);
    default:
        return col + QStringLiteral("::pg_catalog.text");
    }
}

std::optional<RowKey> TableCursor::findNext(const FindRequest &request, const std::optional<RowKey> &after)
{
    if (empty_ || request.columns.isEmpty())
        return std::nullopt;
    // Only rows that existed at open, as a sorted read does: each row's
    // key is tested only when the row found is one added since.
    std::optional<RowKey> found = findOnce(request, after, false);
    if (found && compareBase(baseOf(*found), maxKey_) > 0)
        found = findOnce(request, after, true);
    return found;
}

std::optional<RowKey> TableCursor::findOnce(const FindRequest &request, const std::optional<RowKey> &after,
                                            bool bounded)
{
    Statement shape;
    Params p;
    QStringList conds{QStringLiteral("TRUE")};
    if (bounded) {
        conds << keyCompare("<=", shape);
        addKeyParams(maxKey_, p);
    }
    if (after)
        conds << (sorted() ? sortedCondition(*after, !order_.descending, false, shape, p)
                           : keyCompare(">", shape));
    if (after && !sorted())
        addKeyParams(*after, p);
    const QString filters = filterConditions(order_, quoted_, shape);
    addFilterValues(order_, p);
    // Case-blind, each character matches the set of those Qt folds as it
    // does, so «ё» stays apart from «е»; under "C", whatever the column's
    // collation, and only where the texts' caseless characters stand as
    // the pattern's do. A pattern too long for that goes by the server's
    // lower() under the ICU collation.
    const std::optional<CaseBlindPattern> blind = request.caseSensitive ? std::nullopt : caseBlindPattern(request);
    const std::optional<QString> regex = blind ? std::optional<QString>(blind->regex) : std::nullopt;
    QString likeParam;
    if (blind) {
        p << blind->like.toUtf8();
        likeParam = nextParam(shape, kTextOid);
    }
    auto fold = [&](const QString &x) {
        return request.caseSensitive ? u'(' + x + u')'
                                     : QStringLiteral("pg_catalog.lower((%1) COLLATE %2)").arg(x, QLatin1String(kRowOrderCollation));
    };
    p << (regex ? *regex : request.pattern).toUtf8();
    const QString patternParam = nextParam(shape, kTextOid);
    const QString pattern = regex ? patternParam : fold(patternParam);
    QStringList matches;
    for (int c : request.columns) {
        if (c < 0 || c >= quoted_.size())
            failWith(QStringLiteral("The table %1 has no column %2 to search").arg(target_).arg(c + 1));
        if (regex) {
            const QString text = QStringLiteral("(%1) COLLATE \"C\"").arg(shownText(c, request, shape, p));
            matches << QStringLiteral("(pg_catalog.textlike(%1, %2) AND pg_catalog.textregexeq(%1, %3))")
                           .arg(text, likeParam, pattern);
            continue;
        }
        const QString text = fold(shownText(c, request, shape, p));
        switch (request.match) {
        case FindRequest::Match::Whole: matches << text + QStringLiteral(" = ") + pattern; break;
        case FindRequest::Match::Start: matches << QStringLiteral("pg_catalog.starts_with(%1, %2)").arg(text, pattern); break;
        case FindRequest::Match::Anywhere: matches << QStringLiteral("pg_catalog.strpos(%1, %2) > 0").arg(text, pattern); break;
        }
    }
    QString order = keyList();
    if (sorted())
        order = displayOrder(false);
    // The match first: the server tests the conditions in the order
    // written, and the match leaves few rows for the others.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE (%5) AND %3%4 ORDER BY %6 LIMIT 1")
                            .arg(selectList_, target_, conds.join(QStringLiteral(" AND ")), filters,
                                 matches.join(QStringLiteral(" OR ")), order);
    const QVector<Row> found = rows(c_->exec(sql.toUtf8(), p, shape.types));
    if (found.isEmpty())
        return std::nullopt;
    return found.front().key;
}

// ---------------------------------------------------------------- view

ViewCursor::ViewCursor(Connection *c, const QString &target, bool view, const QVector<ColumnFacts> &facts,
                       const RowOrder &order)
    : c_(c)
{
    static int counter = 0;
    name_ = "avtoreestr_rows_" + QByteArray::number(++counter);
    try {
        c_->ensureConnected();
        // Another cursor's transaction is shared, and left to it to end.
        if (PQtransactionStatus(c_->raw()) == PQTRANS_IDLE) {
            c_->exec(QByteArrayLiteral("BEGIN READ ONLY"), {}, {}, Purpose::Script);
            ownTransaction_ = true;
            // The first rows are wanted now: compiling the plan for all of
            // them would cost the first screen more than it saves.
            c_->exec(QByteArrayLiteral("SET LOCAL jit = off"), {}, {}, Purpose::Script);
        }
        generation_ = c_->generation();
        // Sorted and filtered, the rows still stream: the server orders them
        // as it goes, and their places are their keys as ever.
        QString query = QStringLiteral("SELECT * FROM ") + target;
        Statement shape;
        Params params;
        if (!order.isNone()) {
            const Result probe = c_->exec((query + QStringLiteral(" LIMIT 0")).toUtf8(), {}, {}, Purpose::Script);
            QStringList quoted;
            for (int col = 0; col < probe.columns(); ++col)
                quoted << c_->quoteIdent(QString::fromUtf8(PQfname(probe.get(), col)));
            const QString filters = filterConditions(order, quoted, shape);
            addFilterValues(order, params);
            if (!filters.isEmpty())
                query += QStringLiteral(" WHERE TRUE") + filters;
            if (order.column >= 0) {
                if (order.column >= quoted.size())
                    failWith(QStringLiteral("The query has no column %1 to sort by").arg(order.column + 1));
                const Oid t = PQftype(probe.get(), order.column);
                query += QStringLiteral(" ORDER BY ") + quoted[order.column];
                if (t == 25 || t == 1042 || t == 1043)
                    query += QStringLiteral(" COLLATE ") + QLatin1String(kRowOrderCollation);
                query += order.descending ? QStringLiteral(" DESC NULLS LAST") : QStringLiteral(" NULLS FIRST");
            }
        }
        c_->exec("DECLARE " + name_ + " NO SCROLL CURSOR FOR " + query.toUtf8(), params, shape.types,
                 Purpose::Script);
        open_ = true;
        const Result r = fetchRows(kFirstRead);
        const int n = r.columns();
        QVector<int> longest(n, 0);
        if (view)
            for (int i = 0; i < r.rows(); ++i)
                for (int col = 0; col < n; ++col)
                    if (!r.isNull(i, col))
                        longest[col] = qMax(longest[col], utf16Length(r.value(i, col), r.length(i, col)));
        for (int col = 0; col < n; ++col) {
            ColumnInfo ci;
            ci.name = QString::fromUtf8(PQfname(r.get(), col));
            ci.readOnly = true;
            const Oid type = PQftype(r.get(), col);
            int size = 0;
            ci.type = fieldTypeFromOid(type, PQfmod(r.get(), col), size);
            ci.size = size;
            if (view && ci.type == FieldType::Memo && (type == 25 || type == 1042 || type == 1043)) {
                // A computed text has no declared size: its longest value is it.
                ci.type = FieldType::String;
                ci.size = qMax(1, longest[col]);
            }
            if (!view && col < facts.size() && facts[col].autoNumber && isIntegerKind(ci.type))
                ci.type = FieldType::AutoInc;
            columns_.append(ci);
        }
        QVector<QByteArray> first;
        const bool more = take(r, first, kFirstRead);
        begin(std::move(first), more);
    } catch (...) {
        finish();
        throw;
    }
}

ViewCursor::~ViewCursor()
{
    finish();
}

Result ViewCursor::fetchRows(int max)
{
    // A lost connection took the cursor and its snapshot with it.
    if (c_->generation() != generation_ || PQstatus(c_->raw()) != CONNECTION_OK)
        failWith(QStringLiteral("The connection to the database server was lost while the rows were read"));
    try {
        return c_->exec("FETCH FORWARD " + QByteArray::number(max) + " FROM " + name_, {}, {}, Purpose::Script);
    } catch (...) {
        finish(); // the transaction failed with the command
        throw;
    }
}

bool ViewCursor::take(const Result &r, QVector<QByteArray> &out, int max)
{
    const int count = r.rows(), n = r.columns();
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out.append(encodeRow(r, i, 0, n));
    if (count < max) {
        finish();
        return false;
    }
    return true;
}

bool ViewCursor::readRows(QVector<QByteArray> &out, int max, bool followed)
{
    int asked = max;
    const Result r = ahead_ ? takeAhead(asked) : fetchRows(max);
    const bool more = r.rows() == asked;
    if (more && followed)
        sendAhead(max);
    take(r, out, asked);
    return more;
}

void ViewCursor::sendAhead(int max)
{
    PGconn *pc = c_->raw();
    if (c_->generation() != generation_ || PQstatus(pc) != CONNECTION_OK)
        return; // the next read says what happened
    const QByteArray sql = "FETCH FORWARD " + QByteArray::number(max) + " FROM " + name_;
    if (PQsendQueryParams(pc, sql.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1) {
        ahead_ = true;
        aheadSize_ = max;
    }
}

Result ViewCursor::takeAhead(int &asked)
{
    ahead_ = false;
    asked = aheadSize_;
    PGresult *first = nullptr;
    while (PGresult *r = PQgetResult(c_->raw())) {
        if (first)
            PQclear(r);
        else
            first = r;
    }
    if (first && PQresultStatus(first) == PGRES_TUPLES_OK)
        return Result(first);
    finish(); // the transaction failed with the command
    c_->failed(first, Purpose::Script);
}

void ViewCursor::finish() noexcept
{
    if (!open_ && !ownTransaction_)
        return;
    const bool wasOpen = open_;
    open_ = false;
    const bool own = ownTransaction_;
    ownTransaction_ = false;
    const bool ahead = ahead_;
    ahead_ = false;
    PGconn *pc = c_->raw();
    if (c_->generation() != generation_ || PQstatus(pc) != CONNECTION_OK)
        return;
    if (ahead) // not wanted after all
        while (PGresult *r = PQgetResult(pc))
            PQclear(r);
    const PGTransactionStatusType ts = PQtransactionStatus(pc);
    if (own && (ts == PQTRANS_INTRANS || ts == PQTRANS_INERROR))
        PQclear(PQexec(pc, ts == PQTRANS_INTRANS ? "COMMIT" : "ROLLBACK"));
    else if (!own && wasOpen && ts == PQTRANS_INTRANS)
        PQclear(PQexec(pc, ("CLOSE " + name_).constData()));
}

QVariant ViewCursor::value(const Row &row, int column) const
{
    if (column < 0 || column >= columns_.size())
        return {};
    return decodeValue(rawValueAt(row.data, column), columns_[column].type);
}

} // namespace db::postgresql
