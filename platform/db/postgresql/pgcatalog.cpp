#include "pgcatalog.h"

#include "platform/db/provider/failure.h"
#include "platform/db/provider/provider.h"

namespace db::postgresql {

// Names are matched as written first (by the catalogue's index), then with
// ASCII letters in any case, as on SQLite; a name without a schema is
// looked for along the search path.
std::optional<Relation> Catalogue::lookup(const Param &schema, const QString &name)
{
    static const QByteArray columns = QByteArrayLiteral(
        "SELECT c.oid::pg_catalog.text, c.relkind::pg_catalog.text, n.nspname::pg_catalog.text,"
        "       c.relname::pg_catalog.text,"
        "       pg_catalog.has_table_privilege(c.oid, 'INSERT, UPDATE, DELETE'),"
        "       GREATEST(c.reltuples, 0)::pg_catalog.float8"
        "  FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace");
    static const QByteArray order = QByteArrayLiteral(
        " ORDER BY n.nspname::pg_catalog.text = $2 DESC NULLS LAST,"
        "          pg_catalog.array_position(pg_catalog.current_schemas(false)::pg_catalog.text[],"
        "                                    n.nspname::pg_catalog.text),"
        "          c.relkind IN ('r', 'p') DESC, c.relkind IN ('v', 'm') DESC"
        " LIMIT 1");
    static const QByteArray exact = columns + QByteArrayLiteral(
        " WHERE c.relname = $1::pg_catalog.name AND c.relname::pg_catalog.text = $1"
        "   AND CASE WHEN $2 IS NULL"
        "            THEN n.nspname::pg_catalog.text = ANY (pg_catalog.current_schemas(false)::pg_catalog.text[])"
        "            ELSE n.nspname::pg_catalog.text = $2"
        "                 OR pg_catalog.lower(n.nspname::pg_catalog.text COLLATE \"C\") = pg_catalog.lower($2 COLLATE \"C\")"
        "       END") + order;
    static const QByteArray anyCase = columns + QByteArrayLiteral(
        " WHERE pg_catalog.lower(c.relname::pg_catalog.text COLLATE \"C\") = pg_catalog.lower($1 COLLATE \"C\")"
        "   AND CASE WHEN $2 IS NULL"
        "            THEN n.nspname::pg_catalog.text = ANY (pg_catalog.current_schemas(false)::pg_catalog.text[])"
        "            ELSE n.nspname::pg_catalog.text = $2"
        "                 OR pg_catalog.lower(n.nspname::pg_catalog.text COLLATE \"C\") = pg_catalog.lower($2 COLLATE \"C\")"
        "       END") + order;
    const Params params{name.toUtf8(), schema};
    Result r = c_->exec(exact, params, {kTextOid, kTextOid});
    if (r.rows() == 0)
        r = c_->exec(anyCase, params, {kTextOid, kTextOid});
    if (r.rows() == 0)
        return std::nullopt;
    Relation rel;
    rel.oid = QByteArray(r.value(0, 0));
    rel.kind = r.value(0, 1)[0];
    rel.schema = r.text(0, 2);
    rel.name = r.text(0, 3);
    rel.writable = qstrcmp(r.value(0, 4), "t") == 0;
    rel.estimatedRows = QByteArray(r.value(0, 5)).toDouble();
    return rel;
}

QVector<ColumnFacts> Catalogue::columnFacts(const QByteArray &oid)
{
    const Result r = c_->exec(
        QByteArrayLiteral(
            "SELECT a.attname::pg_catalog.text, a.attnum,"
            "       CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE a.atttypid END::pg_catalog.int8,"
            "       a.attidentity <> '' OR coalesce(pg_catalog.pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%', false),"
            "       a.attgenerated <> '', a.attnotnull"
            "  FROM pg_catalog.pg_attribute a"
            "  JOIN pg_catalog.pg_type t ON t.oid = a.atttypid"
            "  LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum"
            " WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT a.attisdropped"
            " ORDER BY a.attnum"),
        {oid});
    QVector<ColumnFacts> out;
    for (int i = 0; i < r.rows(); ++i) {
        ColumnFacts f;
        f.name = r.text(i, 0);
        f.number = QByteArray(r.value(i, 1)).toInt();
        f.baseType = Oid(QByteArray(r.value(i, 2)).toLongLong());
        f.autoNumber = qstrcmp(r.value(i, 3), "t") == 0;
        f.generated = qstrcmp(r.value(i, 4), "t") == 0;
        f.notNull = qstrcmp(r.value(i, 5), "t") == 0;
        out.append(f);
    }
    return out;
}

// The primary key, or else the narrowest unique index over NOT NULL
// columns (empty when the table has neither); and the columns that lead a
// B-tree index, which serves an order by them.
void Catalogue::readIndexes(TableFacts &t)
{
    const Result r = c_->exec(QByteArrayLiteral(
                                  "SELECT i.indkey::pg_catalog.text, i.indnkeyatts,"
                                  "       i.indexrelid,"
                                  "       i.indisunique AND i.indimmediate AND i.indexprs IS NULL,"
                                  "       coalesce(am.amname = 'btree', false)"
                                  "  FROM pg_catalog.pg_index i"
                                  "  JOIN pg_catalog.pg_class c ON c.oid = i.indexrelid"
                                  "  LEFT JOIN pg_catalog.pg_am am ON am.oid = c.relam"
                                  " WHERE i.indrelid = $1 AND i.indisvalid AND i.indpred IS NULL"
                                  " ORDER BY i.indisprimary DESC, i.indnkeyatts, i.indexrelid"),
                              {t.rel.oid});
    for (int row = 0; row < r.rows(); ++row) {
        const QList<QByteArray> numbers = QByteArray(r.value(row, 0)).split(' ');
        const int keyCount = QByteArray(r.value(row, 1)).toInt();
        if (qstrcmp(r.value(row, 4), "t") == 0 && !numbers.isEmpty() && numbers[0].toInt() > 0)
            t.indexLeads << numbers[0].toInt();
        if (!t.key.isEmpty() || qstrcmp(r.value(row, 3), "t") != 0)
            continue;
        QVector<int> cols;
        for (int k = 0; k < keyCount && k < numbers.size(); ++k) {
            const int attnum = numbers[k].toInt();
            for (int c = 0; c < t.columns.size(); ++c)
                if (t.columns[c].number == attnum && t.columns[c].notNull)
                    cols << c;
        }
        if (cols.size() == keyCount && keyCount > 0) {
            t.key = cols;
            t.keyIndex = r.value(row, 2);
        }
    }
}

Relation Catalogue::resolve(const QString &command)
{
    // A name that exists as written wins over reading dots as schema separators.
    std::optional<Relation> rel;
    if (!command.startsWith(u'['))
        rel = lookup(std::nullopt, command);
    QStringList parts; // the name as the dataset holds it, without brackets
    if (!rel) {
        if (!parseTableCommand(command, parts))
            db::fail(QStringLiteral("The table command '%1' is not the name of a table or query").arg(command));
        rel = lookup(parts.size() == 2 ? Param(parts[0].toUtf8()) : std::nullopt, parts.back());
    }
    if (!rel)
        db::fail(QStringLiteral("The database has no table or query named '%1'").arg(parts.join(u'.')));
    return *rel;
}

QString catalogueToken(const QByteArray &oid, const QByteArray &keyIndex)
{
    // Oids are the server's own numbers, written again as digits here.
    // A changed column's row gets a newer transaction number and a dropped
    // one goes, so their count and sum say any change of the columns; the
    // key's index is its own row, gone when the index goes. Both are looked
    // up by the catalogue's unique indexes, a few hundredths of a
    // millisecond on the first read.
    const QString o = QString::number(oid.toULongLong()) + QStringLiteral("::pg_catalog.oid");
    const QString k = QString::number(keyIndex.toULongLong()) + QStringLiteral("::pg_catalog.oid");
    return QStringLiteral("((SELECT pg_catalog.count(*)::pg_catalog.text || ':' || "
                          "pg_catalog.sum(a.xmin::pg_catalog.text::pg_catalog.int8)::pg_catalog.text "
                          "FROM pg_catalog.pg_attribute a WHERE a.attrelid = %1) || ':' || "
                          "COALESCE((SELECT i.xmin::pg_catalog.text FROM pg_catalog.pg_index i "
                          "WHERE i.indexrelid = %2), '-'))")
        .arg(o, k);
}

namespace {

QByteArray columnsPart(const QByteArray &token)
{
    return token.left(token.lastIndexOf(':'));
}

} // namespace

std::shared_ptr<TableFacts> Catalogue::load(const QString &command)
{
    auto t = std::make_shared<TableFacts>();
    t->rel = resolve(command);
    t->target = c_->quoteIdent(t->rel.schema) + u'.' + c_->quoteIdent(t->rel.name);
    // The columns' versions before the facts and after them: a change while
    // they are read leaves no token, and the facts are never held.
    QByteArray before;
    if (t->rel.kind == 'r')
        before = c_->exec((QStringLiteral("SELECT ") + catalogueToken(t->rel.oid, {})).toUtf8()).value(0, 0);
    switch (t->rel.kind) {
    case 'r': case 'p':
        t->columns = columnFacts(t->rel.oid);
        readIndexes(*t);
        break;
    case 'f': // read in its own order: nothing identifies a row
        t->columns = columnFacts(t->rel.oid);
        break;
    default:
        break;
    }
    if (t->rel.kind == 'r' && !t->key.isEmpty()) {
        const QByteArray after =
            c_->exec((QStringLiteral("SELECT ") + catalogueToken(t->rel.oid, t->keyIndex)).toUtf8()).value(0, 0);
        if (columnsPart(after) == columnsPart(before) && !after.endsWith(":-"))
            t->token = after;
    }
    return t;
}

std::shared_ptr<TableFacts> Catalogue::kept(const QString &command)
{
    // Connecting again may have met a database changed meanwhile.
    if (generation_ != c_->generation()) {
        tables_.clear();
        generation_ = c_->generation();
        return nullptr;
    }
    return tables_.value(command);
}

void Catalogue::keep(const QString &command, std::shared_ptr<TableFacts> facts)
{
    if (generation_ != c_->generation()) {
        tables_.clear();
        generation_ = c_->generation();
    }
    tables_.insert(command, std::move(facts));
}

void Catalogue::forget(const QString &command)
{
    tables_.remove(command);
}

} // namespace db::postgresql
