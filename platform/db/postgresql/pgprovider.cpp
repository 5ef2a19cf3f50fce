/*
 * Turns a data link into a PostgreSQL session and serves commands through it. The link's
 * properties are checked and become a Connection, which a Session owns along with the catalogue
 * built on it; cursors and transactions only borrow that connection, so the session must outlive
 * them. A table command is resolved to facts about the relation, kept or freshly loaded, and the
 * relation's kind and key pick the cursor. A transaction flags the shared connection from BEGIN
 * until its commit or destruction, and trigger notices arriving on that connection are parsed into
 * table changes.
 */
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


class Session : public ProviderSession {
public:
    explicit Session(std::unique_ptr<Connection> c) : c_(std::move(c)), catalogue_(c_.get()) {}
    // A table opened anew reads the catalogue; sorted or filtered, it goes
    // by what the session knows of it already.
    std::unique_ptr<ProviderCursor> openTable(const QString &command) override
    {
        return open(command, RowOrder{}, true);
    }
    std::unique_ptr<ProviderCursor> openOrdered(const QString &command, const RowOrder &order) override
    {
        return open(command, order, false);
    }
    bool readOnly() const override { return c_->readOnly(); }
    void executeScript(const QString &script) override { c_->execScript(script.toUtf8()); }
    QStringList tableNames(bool views) override;
    QVariant scalar(const QString &query) override;
    QString describe() const override { return c_->describe(); }
    std::unique_ptr<ProviderTransaction> beginTransaction() override;
    ChangeSignal followChanges(bool on) override
    {
        // Listening is switched first, so the signal returned already reflects the new state: an
        // empty one after switching off.
        c_->listen(on);
        return changeSignal();
    }
    ChangeSignal changeSignal() const override
    {
        // None while the connection is lost or being made again: its socket
        // is not to be read until it is back.
        if (!c_->listening() || !c_->connected())
            return {};
        // The socket belongs to libpq and may be another one after a reconnect, so a caller should
        // ask again instead of keeping the number.
        return {PQsocket(c_->raw()), 0};
    }
    QVector<TableChange> takeChanges() override;
    void setChangeWake(std::function<void()> wake) override { c_->setNoticeWake(std::move(wake)); }

private:
    std::unique_ptr<ProviderCursor> open(const QString &command, const RowOrder &order, bool anew);
    // Declared before the catalogue, which is constructed from this pointer and, being destroyed
    // first, does not outlive the connection.
    std::unique_ptr<Connection> c_;
    Catalogue catalogue_;
};

// A trigger's notice: ["table", "I" | "U" | "D", key]. An empty one, or
// one that is not of this form, says that anything may have changed.
QVector<TableChange> Session::takeChanges()
{
    // Notices that have arrived are read in before the collected ones are taken.
    c_->readNotices();
    QVector<TableChange> out;
    for (const QByteArray &payload : c_->takeNotices()) {
        TableChange ch;
        // Text that is not a JSON array gives an empty array here, so the size test fails and a
        // default change is still appended. By contrast, ["cars","U",42] gives table cars,
        // Updated, key 42.
        const QJsonArray a = QJsonDocument::fromJson(payload).array();
        if (a.size() == 3 && a[0].isString()) {
            ch.table = a[0].toString();
            const QString op = a[1].toString();
            ch.kind = op == u'I' ? TableChange::Kind::Inserted
                : op == u'U'     ? TableChange::Kind::Updated
                : op == u'D'     ? TableChange::Kind::Deleted
                                 : TableChange::Kind::Any;
            const double k = a[2].toDouble(std::nan(""));
            // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53, about
            // 9.007e15; the limit stays below that. A key of 1.5 or 1e16 is left unset, since a
            // rounded key could name another row.
            if (a[2].isDouble() && k == std::trunc(k) && std::abs(k) < 9.0e15)
                ch.key = RowKey(qint64(k));
            else if (a[2].isString())
                ch.key = RowKey(a[2].toString().toUtf8());
        }
        out.append(ch);
    }
    return out;
}

std::unique_ptr<ProviderCursor> Session::open(const QString &command, const RowOrder &order, bool anew)
{
    c_->ensureConnected(); // a connection made again forgets what was kept
    if (std::shared_ptr<TableFacts> kept = anew ? nullptr : catalogue_.kept(command)) {
        // The cursor's first read doubles as the test of the kept facts. If they no longer hold,
        // this cursor is dropped at the end of the block and the command starts over from the
        // catalogue.
        auto cursor = std::make_unique<TableCursor>(c_.get(), kept, order);
        if (cursor->held())
            return cursor;
        // Changed by someone since: read from the catalogue again.
        catalogue_.forget(command);
    }
    const std::shared_ptr<TableFacts> t = catalogue_.load(command);
    // The letters are pg_class.relkind: v and m are plain and materialized views, r, p and f are
    // ordinary, partitioned and foreign tables.
    switch (t->rel.kind) {
    case 'v': case 'm':
        return std::make_unique<ViewCursor>(c_.get(), t->target, true, QVector<ColumnFacts>{}, order);
    case 'r': case 'p': case 'f': {
        if (t->key.isEmpty()) // nothing identifies a row: read it in its own order, change nothing
            return std::make_unique<ViewCursor>(c_.get(), t->target, false, t->columns, order);
        auto cursor = std::make_unique<TableCursor>(c_.get(), t, order);
        // A partitioned table's rows name their partitions, not it: the
        // check of what is kept would fail each time.
        if (t->rel.kind == 'r')
            catalogue_.keep(command, t);
        return cursor;
    }
    default:
        return nullptr; // an index, a sequence, a type: it has no rows to give
    }
}

// Gives an invalid QVariant for no rows, no columns or a NULL. Only the three integer types become
// numbers; anything else stays the server's text, so a numeric 12.50 comes back as the string
// "12.50".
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
    // current_schemas(false) leaves out the system schemas that are searched implicitly. COLLATE
    // "C" sorts by bytes, so the order does not depend on the database's locale. A name found in
    // two schemas of the search path is listed twice.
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
        // The flag is set only after BEGIN has gone through; if BEGIN throws, the connection is
        // not left marked as inside a transaction.
        c_->exec(QByteArrayLiteral("BEGIN"), {}, {}, Purpose::Script);
        c_->setInTransaction(true);
    }
    // Rolls back whatever was not committed; after a commit the flag is already clear and nothing
    // happens. ROLLBACK goes straight to libpq and its result is discarded, so a refusal cannot
    // throw out of a destructor. With the connection lost there is nothing to send: the server
    // drops the open transaction itself.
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
        // PostgreSQL keeps an older savepoint when its name is used again, so without the release
        // they would pile up with each mark. After a refused statement the server rejects RELEASE
        // too, so undoToMark() has to come before the next mark.
        if (marked_)
            c_->exec(QByteArrayLiteral("RELEASE SAVEPOINT av_mark"), {}, {}, Purpose::Script);
        c_->exec(QByteArrayLiteral("SAVEPOINT av_mark"), {}, {}, Purpose::Script);
        marked_ = true;
    }
    void undoToMark() override
    {
        // ROLLBACK TO leaves the savepoint in place, so marked_ stays true and the same mark can
        // be returned to again.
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
        // Once COMMIT has been answered the server's transaction is over, whichever way it ended,
        // so the flag is cleared before the outcome is judged. If exec() throws instead, the flag
        // stays set and the destructor cleans up.
        c_->setInTransaction(false);
        // The command tag tells the outcome: it reads ROLLBACK when the server ended a failed
        // transaction without keeping it.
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
    // The options are copied so that later messages carry the default origin when the caller gave
    // none.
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
    // Overrides a read-only request in the options, since this session is meant for writing; a
    // connection that still reports itself read-only is refused below.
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
