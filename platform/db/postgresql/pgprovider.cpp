#include "pgprovider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

#include "platform/db/postgresql/pgconnection.h"
#include "platform/db/postgresql/pgcursors.h"
#include "platform/db/provider/failure.h"
#include "platform/rtl/exceptions.h"

namespace db::postgresql {

namespace {

[[noreturn]] void failWith(const QString &text)
{
    db::fail(text);
}

struct Relation {
    QByteArray oid;
    char kind = 0;
    QString schema, name;
    bool writable = false;
    double estimatedRows = 0;
};

class Session : public ProviderSession {
public:
    explicit Session(std::unique_ptr<Connection> c) : c_(std::move(c)) {}
    std::unique_ptr<ProviderCursor> openTable(const QString &command) override
    {
        return openOrdered(command, RowOrder{});
    }
    std::unique_ptr<ProviderCursor> openOrdered(const QString &command, const RowOrder &order) override;
    bool readOnly() const override { return c_->readOnly(); }
    void executeScript(const QString &script) override { c_->execScript(script.toUtf8()); }
    QStringList tableNames(bool views) override;
    QVariant scalar(const QString &query) override;
    QString describe() const override { return c_->describe(); }
    std::unique_ptr<ProviderTransaction> beginTransaction() override;
    ChangeSignal followChanges(bool on) override
    {
        c_->listen(on);
        return changeSignal();
    }
    ChangeSignal changeSignal() const override
    {
        if (!c_->listening() || PQstatus(c_->raw()) != CONNECTION_OK)
            return {};
        return {PQsocket(c_->raw()), 0};
    }
    QVector<TableChange> takeChanges() override;
    void setChangeWake(std::function<void()> wake) override { c_->setNoticeWake(std::move(wake)); }

private:
    std::optional<Relation> lookup(const Param &schema, const QString &name);
    QVector<ColumnFacts> columnFacts(const QByteArray &oid);
    QVector<int> keyColumns(const QByteArray &oid, const QVector<ColumnFacts> &facts);
    std::unique_ptr<Connection> c_;
};

// A trigger's notice: ["table", "I" | "U" | "D", key]. An empty one, or
// one that is not of this form, says that anything may have changed.
QVector<TableChange> Session::takeChanges()
{
    c_->readNotices();
    QVector<TableChange> out;
    for (const QByteArray &payload : c_->takeNotices()) {
        TableChange ch;
        const QJsonArray a = QJsonDocument::fromJson(payload).array();
        if (a.size() == 3 && a[0].isString()) {
            ch.table = a[0].toString();
            const QString op = a[1].toString();
            ch.kind = op == u'I' ? TableChange::Kind::Inserted
                : op == u'U'     ? TableChange::Kind::Updated
                : op == u'D'     ? TableChange::Kind::Deleted
                                 : TableChange::Kind::Any;
            const double k = a[2].toDouble(std::nan(""));
            if (a[2].isDouble() && k == std::trunc(k) && std::abs(k) < 9.0e15)
                ch.key = RowKey(qint64(k));
            else if (a[2].isString())
                ch.key = RowKey(a[2].toString().toUtf8());
        }
        out.append(ch);
    }
    return out;
}

// Names are matched as written first (by the catalogue's index), then with
// ASCII letters in any case, as on SQLite; a name without a schema is
// looked for along the search path.
std::optional<Relation> Session::lookup(const Param &schema, const QString &name)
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

QVector<ColumnFacts> Session::columnFacts(const QByteArray &oid)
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
// columns; empty when the table has neither.
QVector<int> Session::keyColumns(const QByteArray &oid, const QVector<ColumnFacts> &facts)
{
    const Result r = c_->exec(QByteArrayLiteral(
                                  "SELECT i.indkey::pg_catalog.text, i.indnkeyatts"
                                  "  FROM pg_catalog.pg_index i"
                                  " WHERE i.indrelid = $1 AND i.indisunique AND i.indimmediate AND i.indisvalid"
                                  "   AND i.indpred IS NULL AND i.indexprs IS NULL"
                                  " ORDER BY i.indisprimary DESC, i.indnkeyatts, i.indexrelid"),
                              {oid});
    for (int row = 0; row < r.rows(); ++row) {
        const QList<QByteArray> numbers = QByteArray(r.value(row, 0)).split(' ');
        const int keyCount = QByteArray(r.value(row, 1)).toInt();
        QVector<int> cols;
        for (int k = 0; k < keyCount && k < numbers.size(); ++k) {
            const int attnum = numbers[k].toInt();
            for (int c = 0; c < facts.size(); ++c)
                if (facts[c].number == attnum && facts[c].notNull)
                    cols << c;
        }
        if (cols.size() == keyCount && keyCount > 0)
            return cols;
    }
    return {};
}

std::unique_ptr<ProviderCursor> Session::openOrdered(const QString &command, const RowOrder &order)
{
    // A name that exists as written wins over reading dots as schema separators.
    std::optional<Relation> rel;
    if (!command.startsWith(u'['))
        rel = lookup(std::nullopt, command);
    QStringList parts; // the name as the dataset holds it, without brackets
    if (!rel) {
        if (!parseTableCommand(command, parts))
            failWith(QStringLiteral("The table command '%1' is not the name of a table or query").arg(command));
        rel = lookup(parts.size() == 2 ? Param(parts[0].toUtf8()) : std::nullopt, parts.back());
    }
    if (!rel)
        failWith(QStringLiteral("The database has no table or query named '%1'").arg(parts.join(u'.')));
    const QString target = c_->quoteIdent(rel->schema) + u'.' + c_->quoteIdent(rel->name);
    switch (rel->kind) {
    case 'v': case 'm':
        return std::make_unique<ViewCursor>(c_.get(), target, true, QVector<ColumnFacts>{}, order);
    case 'r': case 'p': case 'f': {
        const QVector<ColumnFacts> facts = columnFacts(rel->oid);
        const QVector<int> key = rel->kind == 'f' ? QVector<int>{} : keyColumns(rel->oid, facts);
        if (key.isEmpty()) // nothing identifies a row: read it in its own order, change nothing
            return std::make_unique<ViewCursor>(c_.get(), target, false, facts, order);
        auto cursor = std::make_unique<TableCursor>(c_.get(), target, facts, key, rel->writable,
                                                    rel->estimatedRows, order);
        cursor->setTableName(rel->name);
        return cursor;
    }
    default:
        return nullptr; // an index, a sequence, a type: it has no rows to give
    }
}

QVariant Session::scalar(const QString &query)
{
    const Result r = c_->exec(query.toUtf8(), {}, {}, Purpose::Script);
    if (r.rows() == 0 || r.columns() == 0 || r.isNull(0, 0))
        return {};
    const Oid type = PQftype(r.get(), 0);
    if (type == kInt8Oid || type == kInt4Oid || type == kInt2Oid)
        return QVariant(r.text(0, 0).toLongLong());
    return r.text(0, 0);
}

QStringList Session::tableNames(bool views)
{
    const Result r = c_->exec(
        views ? QByteArrayLiteral("SELECT c.relname::pg_catalog.text FROM pg_catalog.pg_class c"
                                  " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                                  " WHERE n.nspname::pg_catalog.text = ANY (pg_catalog.current_schemas(false)::pg_catalog.text[])"
                                  "   AND c.relkind IN ('v', 'm') ORDER BY c.relname::pg_catalog.text COLLATE \"C\"")
              : QByteArrayLiteral("SELECT c.relname::pg_catalog.text FROM pg_catalog.pg_class c"
                                  " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                                  " WHERE n.nspname::pg_catalog.text = ANY (pg_catalog.current_schemas(false)::pg_catalog.text[])"
                                  "   AND c.relkind IN ('r', 'p', 'f') ORDER BY c.relname::pg_catalog.text COLLATE \"C\""));
    QStringList out;
    for (int i = 0; i < r.rows(); ++i)
        out << r.text(i, 0);
    return out;
}

// BEGIN ... COMMIT on the session's connection; a mark is a savepoint,
// which also takes back the failure of a statement the server refused.
class Transaction : public ProviderTransaction {
public:
    explicit Transaction(Connection *c) : c_(c)
    {
        if (c_->inTransaction())
            failWith(QStringLiteral("The %1 already has a transaction open").arg(c_->describe()));
        c_->exec(QByteArrayLiteral("BEGIN"), {}, {}, Purpose::Script);
        c_->setInTransaction(true);
    }
    ~Transaction() override
    {
        if (!c_->inTransaction())
            return;
        c_->setInTransaction(false);
        if (PQstatus(c_->raw()) == CONNECTION_OK && PQtransactionStatus(c_->raw()) != PQTRANS_IDLE)
            PQclear(PQexec(c_->raw(), "ROLLBACK"));
    }
    void mark() override
    {
        if (marked_)
            c_->exec(QByteArrayLiteral("RELEASE SAVEPOINT av_mark"), {}, {}, Purpose::Script);
        c_->exec(QByteArrayLiteral("SAVEPOINT av_mark"), {}, {}, Purpose::Script);
        marked_ = true;
    }
    void undoToMark() override
    {
        if (marked_)
            c_->exec(QByteArrayLiteral("ROLLBACK TO SAVEPOINT av_mark"), {}, {}, Purpose::Script);
    }
    void executeScript(const QString &script) override { c_->execInTransaction(script.toUtf8()); }
    void commit() override
    {
        // A COMMIT after a refused statement ends in a rollback without an error.
        if (PQtransactionStatus(c_->raw()) != PQTRANS_INTRANS)
            failWith(QStringLiteral("The %1 refused a statement of the transaction; nothing of it was kept")
                         .arg(c_->describe()));
        const Result r = c_->exec(QByteArrayLiteral("COMMIT"), {}, {}, Purpose::Write);
        c_->setInTransaction(false);
        if (qstrcmp(PQcmdStatus(r.get()), "COMMIT") != 0)
            failWith(QStringLiteral("The %1 did not keep the transaction; nothing of it was kept").arg(c_->describe()));
    }

private:
    Connection *c_;
    bool marked_ = false;
};

std::unique_ptr<ProviderTransaction> Session::beginTransaction()
{
    if (c_->readOnly())
        failWith(QStringLiteral("The %1 is open for reading only").arg(c_->describe()));
    return std::make_unique<Transaction>(c_.get());
}

std::unique_ptr<Connection> open(const ConnectionProperties &props, const ConnectOptions &options)
{
    const QString origin = options.origin.isEmpty() ? QStringLiteral("The data link") : options.origin;
    refusePasswords(props, origin);
    const QString source = props.value(QStringLiteral("DATA SOURCE")).trimmed();
    if (source.isEmpty())
        failWith(QStringLiteral("%1 names no database; add Data Source=<PostgreSQL connection string>, for "
                                "example Data Source=service=avtoreestr or Data Source=host=db.local dbname=avto")
                     .arg(origin));
    ConnectOptions o = options;
    o.origin = origin;
    return std::make_unique<Connection>(source, o);
}

} // namespace

std::unique_ptr<ProviderSession> PostgresProvider::connect(const ConnectionProperties &props,
                                                           const ConnectOptions &options)
{
    return std::make_unique<Session>(open(props, options));
}

std::unique_ptr<ProviderSession> PostgresProvider::create(const ConnectionProperties &props,
                                                          const ConnectOptions &options)
{
    ConnectOptions o = options;
    o.readOnly = false;
    auto c = open(props, o);
    if (c->readOnly())
        failWith(QStringLiteral("The %1 accepts no changes (a standby server, or read-only for this user)")
                     .arg(c->describe()));
    return std::make_unique<Session>(std::move(c));
}

QStringList PostgresProvider::secretsIn(const QString &dataSource) const
{
    return passwordsIn(dataSource);
}

} // namespace db::postgresql
