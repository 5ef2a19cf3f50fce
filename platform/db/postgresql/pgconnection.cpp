#include "pgconnection.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QVarLengthArray>

#include "platform/db/postgresql/pgprovider.h"
#include "platform/db/provider/failure.h"
#include "platform/db/provider/passwords.h"
#include "platform/rtl/exceptions.h"

namespace db::postgresql {

namespace {

[[noreturn]] void failWith(const QString &text)
{
    db::fail(text);
}

[[noreturn]] void passwordRefused(const QString &origin)
{
    failWith(QStringLiteral("%1 carries a password, and a password never goes into the data-link file. Remove it, "
                        "and put the password into the PostgreSQL password file (~/.pgpass, or the file "
                        "PGPASSFILE names), or name a service of the service file (~/.pg_service.conf) as "
                        "Data Source=service=<name>")
             .arg(origin.isEmpty() ? QStringLiteral("The data link") : origin));
}

// Notices (for example "table does not exist, skipping") are no one's
// business here: the program keeps no log.
void dropNotice(void *, const char *) {}

QString connectFailure(PGconn *conn)
{
    QString text = QStringLiteral("Cannot connect to the database server: %1").arg(oneLine(PQerrorMessage(conn)));
    if (PQconnectionNeedsPassword(conn))
        text += QStringLiteral("; the server asks for a password: put it into the PostgreSQL password file "
                               "(~/.pgpass, or the file PGPASSFILE names), never into the data-link file");
    else if (PQconnectionUsedPassword(conn))
        text += QStringLiteral("; the password came from the PostgreSQL password file (~/.pgpass, or the file "
                               "PGPASSFILE names) or from PGPASSWORD");
    return text;
}

} // namespace

QString oneLine(const char *libpqMessage)
{
    static const QRegularExpression severity(QStringLiteral("\\b(?:FATAL|ERROR|PANIC):\\s+"));
    QString out;
    for (const QString &line : QString::fromUtf8(libpqMessage).split(u'\n')) {
        QString s = line.trimmed();
        s.replace(severity, QString());
        if (s.isEmpty())
            continue;
        // libpq wraps a sentence over lines; a capital letter starts a new one.
        if (!out.isEmpty())
            out += s.front().isUpper() && !out.back().isPunct() ? QStringLiteral("; ") : QStringLiteral(" ");
        out += s;
    }
    return out;
}

namespace {

// libpq's own test for a dbname to be read as a connection string or URI.
bool isConnectionString(const QString &s)
{
    return s.startsWith(QLatin1String("postgresql://")) || s.startsWith(QLatin1String("postgres://")) || s.contains(u'=');
}

void collectPasswords(const QString &conninfo, QStringList &out, int depth)
{
    out << writtenPasswords(conninfo);
    char *err = nullptr;
    PQconninfoOption *opts = PQconninfoParse(conninfo.toUtf8().constData(), &err);
    PQfreemem(err);
    if (!opts)
        return;
    for (PQconninfoOption *o = opts; o->keyword; ++o) {
        if (!o->val || !*o->val)
            continue;
        const QString value = QString::fromUtf8(o->val);
        if (qstrcmp(o->keyword, "password") == 0 || qstrcmp(o->keyword, "sslpassword") == 0)
            out << value;
        else if (qstrcmp(o->keyword, "dbname") == 0 && depth < 8 && isConnectionString(value))
            collectPasswords(value, out, depth + 1);
    }
    PQconninfoFree(opts);
}

} // namespace

QStringList passwordsIn(const QString &conninfo)
{
    QStringList out;
    collectPasswords(conninfo, out, 0);
    out.removeAll(QString());
    out.removeDuplicates();
    return out;
}

void refusePasswords(const ConnectionProperties &props, const QString &origin)
{
    if (!passwordProperty(props).isEmpty())
        passwordRefused(origin);
}

void refusePasswords(const QString &conninfo, const QString &origin)
{
    // Decided before libpq's parse is shown, since its message may quote
    // the fragment that holds the password.
    if (!passwordsIn(conninfo).isEmpty())
        passwordRefused(origin);
    char *err = nullptr;
    PQconninfoOption *opts = PQconninfoParse(conninfo.toUtf8().constData(), &err);
    if (!opts) {
        const QString why = err ? oneLine(err) : QStringLiteral("out of memory");
        PQfreemem(err);
        failWith(QStringLiteral("%1 has a Data Source that is not a PostgreSQL connection string: %2")
                 .arg(origin.isEmpty() ? QStringLiteral("The data link") : origin, maskPasswords(why)));
    }
    PQconninfoFree(opts);
}

namespace {
// Waits between attempts while the server stays away: the first at once,
// unless the last trouble was recent, then doubling up to the last.
constexpr int kFirstWaitMs = 1000, kLastWaitMs = 30000;
constexpr qint64 kTroubleForgottenMs = 60000;
} // namespace

// A connection made again from the event loop while the session follows
// other desks: libpq's reset steps, each when the socket is ready for it.
// An idle desk has nothing else to wait for; a step of the desk's own
// takes over with the synchronous reset.
struct Connection::Rejoin {
    QTimer next;     // the next attempt
    QTimer deadline; // libpq keeps no connect timeout for these steps
    std::unique_ptr<QSocketNotifier> socket;
    int waitMs = 0;
    QElapsedTimer trouble; // since the last failed attempt or the last connection made again
    bool due = false;      // an attempt is waited for or under way
};

Connection::Connection(const QString &conninfo, const ConnectOptions &options)
    : options_(options)
{
    refusePasswords(conninfo, options.origin);
    const QByteArray info = conninfo.toUtf8();
    const QByteArray timeout = QByteArray::number(qMax(0, options.connectionTimeoutSeconds));
    // Ours first, so that the connection string can still say otherwise;
    // the encoding last, because every text we send and read is UTF-8.
    const char *keys[] = {"connect_timeout", "fallback_application_name", "dbname", "client_encoding", nullptr};
    const char *values[] = {timeout.constData(), "avtoreestr", info.constData(), "UTF8", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_)
        failWith(QStringLiteral("Cannot connect to the database server: out of memory"));
    if (PQstatus(conn_) != CONNECTION_OK) {
        const QString text = maskPasswords(connectFailure(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        failWith(text);
    }
    PQsetNoticeProcessor(conn_, dropNotice, nullptr);
    describe_ = maskPasswords(QStringLiteral("database '%1' on %2, port %3, user '%4'")
                                  .arg(QString::fromUtf8(PQdb(conn_)), QString::fromUtf8(PQhost(conn_)),
                                       QString::fromUtf8(PQport(conn_)), QString::fromUtf8(PQuser(conn_))));
    try {
        if (PQserverVersion(conn_) < 120000)
            failWith(QStringLiteral("The %1 runs PostgreSQL %2; this program needs version 12 or later")
                     .arg(describe_, QString::fromUtf8(PQparameterStatus(conn_, "server_version"))));
        applySettings();
        settled_ = true;
    } catch (...) {
        PQfinish(conn_);
        conn_ = nullptr;
        throw;
    }
}

Connection::~Connection()
{
    rejoin_.reset(); // its notifier before the socket closes
    PQfinish(conn_);
}

static bool succeeded(PGresult *r)
{
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
}

void Connection::applySettings()
{
    // A lock wait ends a little before the whole command would, so that its
    // failure says what kept it.
    const qint64 command = qint64(qMax(0, options_.commandTimeoutSeconds)) * 1000;
    const qint64 lock = command > 0 ? command - qMin<qint64>(500, command / 10) : 0;
    PGresult *answer = run(nullptr, QByteArrayLiteral(
                        "SELECT pg_catalog.set_config('statement_timeout', $1, false),"
                        " pg_catalog.set_config('lock_timeout', $2, false),"
                        " pg_catalog.set_config('DateStyle', 'ISO, YMD', false),"
                        " pg_catalog.set_config('IntervalStyle', 'postgres', false),"
                        " pg_catalog.set_config('extra_float_digits', '1', false),"
                        " pg_catalog.set_config('lc_monetary', 'C', false),"
                        " CASE WHEN $3 THEN pg_catalog.set_config('default_transaction_read_only', 'on', false)"
                        " ELSE pg_catalog.current_setting('default_transaction_read_only') END,"
                        " pg_catalog.pg_is_in_recovery()"),
                    {QByteArray::number(command), QByteArray::number(lock),
                     QByteArray(options_.readOnly ? "true" : "false")},
                    {});
    // Never retried, and never through exec: it is part of connecting.
    if (!succeeded(answer))
        fail(answer, Purpose::Script);
    const Result r(answer);
    readOnly_ = qstrcmp(r.value(0, 6), "on") == 0 || qstrcmp(r.value(0, 7), "t") == 0;
}

void Connection::ensureConnected()
{
    if (connected())
        return;
    if (inTransaction_)
        failWith(QStringLiteral("The connection to the database server was lost in the middle of a transaction; "
                                "the server has undone all of it"));
    stopRejoin(); // the reset takes over its half-made connection
    settled_ = false;
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) {
        const QString text =
            QStringLiteral("The connection to the database server was lost and cannot be made again now: %1")
                .arg(maskPasswords(oneLine(PQerrorMessage(conn_))));
        rejoinLater();
        failWith(text);
    }
    connectedAgain();
}

void Connection::connectedAgain()
{
    ++generation_; // prepared statements died with the old connection
    applySettings();
    settled_ = true;
    if (rejoin_) { // back: the next loss starts afresh, though not at once
        rejoin_->waitMs = 0;
        rejoin_->trouble.start();
    }
    if (listening_) {
        // The new server process knows nothing of the old one's LISTEN, and
        // whatever was told while none listened is gone.
        PQclear(PQexec(conn_, (QByteArrayLiteral("LISTEN ") + kChangeChannel).constData()));
        notices_.append(QByteArray());
        if (wake_)
            wake_();
    }
}

void Connection::rejoinLater()
{
    if (!listening_ || inTransaction_ || (rejoin_ && rejoin_->due))
        return;
    if (!rejoin_) {
        rejoin_ = std::make_unique<Rejoin>();
        rejoin_->next.setSingleShot(true);
        rejoin_->deadline.setSingleShot(true);
        QObject::connect(&rejoin_->next, &QTimer::timeout, &rejoin_->next, [this] { rejoinStep(true); });
        QObject::connect(&rejoin_->deadline, &QTimer::timeout, &rejoin_->deadline, [this] { rejoinFailed(); });
    }
    Rejoin &r = *rejoin_;
    r.due = true;
    // A connection that keeps dropping is not made again at once each time.
    const bool recent = r.trouble.isValid() && !r.trouble.hasExpired(kTroubleForgottenMs);
    r.waitMs = recent ? qMax(r.waitMs, kFirstWaitMs) : 0;
    r.next.start(r.waitMs);
    if (wake_)
        wake_(); // the socket the watch has is gone
}

void Connection::stopRejoin()
{
    if (!rejoin_)
        return;
    rejoin_->socket.reset();
    rejoin_->next.stop();
    rejoin_->deadline.stop();
    rejoin_->due = false;
}

void Connection::rejoinStep(bool start)
{
    Rejoin &r = *rejoin_;
    PostgresPollingStatusType step;
    if (start) {
        if (connected()) { // made again by a step of the desk's own meanwhile
            r.due = false;
            return;
        }
        r.socket.reset(); // before the reset closes its socket
        settled_ = false;
        step = PQresetStart(conn_) ? PGRES_POLLING_WRITING : PGRES_POLLING_FAILED;
        const int timeout = options_.connectionTimeoutSeconds;
        r.deadline.start(timeout > 0 ? qMax(2, timeout) * 1000 : 60000);
    } else {
        step = PQresetPoll(conn_);
    }
    if (step == PGRES_POLLING_FAILED) {
        rejoinFailed();
        return;
    }
    if (step == PGRES_POLLING_OK) {
        r.socket.reset();
        r.deadline.stop();
        try {
            connectedAgain();
        } catch (const rtl::Exception &) {
            // Lost again, or the settings refused: tried again later, and a
            // step of the desk's own says why.
            rejoinFailed();
            return;
        }
        r.due = false;
        return;
    }
    const qintptr fd = PQsocket(conn_);
    const QSocketNotifier::Type type = step == PGRES_POLLING_READING ? QSocketNotifier::Read : QSocketNotifier::Write;
    if (r.socket && r.socket->socket() == fd && r.socket->type() == type)
        return;
    r.socket = std::make_unique<QSocketNotifier>(fd, type);
    QObject::connect(r.socket.get(), &QSocketNotifier::activated, r.socket.get(), [this] { rejoinStep(false); });
}

void Connection::rejoinFailed()
{
    Rejoin &r = *rejoin_;
    r.socket.reset();
    r.deadline.stop();
    r.trouble.start();
    r.waitMs = qBound(kFirstWaitMs, r.waitMs * 2, kLastWaitMs);
    r.next.start(r.waitMs);
}

void Connection::listen(bool on)
{
    if (on == listening_)
        return;
    listening_ = on;
    if (!on) {
        notices_.clear();
        stopRejoin();
    }
    if (!connected()) {
        // Nothing to tell a lost connection: the one made again LISTENs as asked.
        if (on)
            rejoinLater();
        return;
    }
    try {
        exec((on ? QByteArrayLiteral("LISTEN ") : QByteArrayLiteral("UNLISTEN ")) + kChangeChannel, {}, {},
             Purpose::Script);
    } catch (...) {
        if (connected()) // refused rather than lost
            listening_ = !on;
        throw;
    }
}

// Notices of this connection's own commits are left out: it knows them.
void Connection::keepNotices()
{
    const int self = PQbackendPID(conn_);
    bool kept = false;
    while (PGnotify *n = PQnotifies(conn_)) {
        if (listening_ && n->be_pid != self) {
            notices_.append(QByteArray(n->extra));
            kept = true;
        }
        PQfreemem(n);
    }
    if (kept && wake_)
        wake_();
}

bool Connection::readNotices()
{
    // Never on a connection half made again.
    if (!connected() || !PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK) {
        rejoinLater();
        return false;
    }
    const auto wake = std::exchange(wake_, nullptr); // the caller is reading them now
    keepNotices();
    wake_ = wake;
    return true;
}

QVector<QByteArray> Connection::takeNotices()
{
    return std::exchange(notices_, {});
}

bool Connection::lost(PGresult *r) const
{
    return !r || PQstatus(conn_) != CONNECTION_OK;
}

PGresult *Connection::run(Statement *st, const QByteArray &sql, const Params &params, const QVector<Oid> &types)
{
    QVarLengthArray<const char *, 16> values;
    for (const Param &p : params)
        values.append(p ? p->constData() : nullptr);
    const Oid *typeArray = types.size() == params.size() ? types.constData() : nullptr;
    if (!st)
        return PQexecParams(conn_, sql.constData(), int(params.size()), typeArray, values.constData(), nullptr,
                            nullptr, 0);
    if (st->generation != generation_) {
        const QByteArray name = "av" + QByteArray::number(++nextName_);
        PGresult *prep = PQprepare(conn_, name.constData(), st->sql.constData(), int(st->types.size()),
                                   st->types.constData());
        if (!prep || PQresultStatus(prep) != PGRES_COMMAND_OK)
            return prep;
        PQclear(prep);
        st->name = name;
        st->generation = generation_;
    }
    return PQexecPrepared(conn_, st->name.constData(), int(params.size()), values.constData(), nullptr, nullptr, 0);
}

Result Connection::exec(const QByteArray &sql, const Params &params, const QVector<Oid> &types, Purpose purpose)
{
    return exec(nullptr, sql, params, types, purpose);
}

Result Connection::exec(Statement &st, const Params &params, Purpose purpose)
{
    return exec(&st, st.sql, params, st.types, purpose);
}

Result Connection::exec(Statement *st, const QByteArray &sql, const Params &params, const QVector<Oid> &types,
                        Purpose purpose)
{
    ensureConnected();
    PGresult *r = run(st, sql, params, types);
    if (!succeeded(r) && lost(r) && purpose == Purpose::Read) {
        PQclear(r);
        ensureConnected();
        r = run(st, sql, params, types);
    }
    if (listening_)
        keepNotices(); // read with the statement's answer; the socket will not show them
    if (succeeded(r))
        return Result(r);
    fail(r, purpose);
}

void Connection::execScript(const QByteArray &script)
{
    ensureConnected();
    PGresult *r = PQexec(conn_, script.constData());
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK || s == PGRES_EMPTY_QUERY) {
        PQclear(r);
        if (PQtransactionStatus(conn_) == PQTRANS_INTRANS) // the script left a transaction open
            PQclear(PQexec(conn_, "ROLLBACK"));
        return;
    }
    if (!lost(r) && PQtransactionStatus(conn_) != PQTRANS_IDLE)
        PQclear(PQexec(conn_, "ROLLBACK"));
    fail(r, Purpose::Script);
}

void Connection::execInTransaction(const QByteArray &script)
{
    ensureConnected();
    PGresult *r = PQexec(conn_, script.constData());
    const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK || st == PGRES_EMPTY_QUERY) {
        PQclear(r);
        return;
    }
    fail(r, Purpose::Script);
}

void Connection::release(QVector<Statement *> statements)
{
    if (PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_IDLE)
        return;
    QByteArray sql;
    for (Statement *st : statements)
        if (st->generation == generation_) {
            sql += "DEALLOCATE " + quoteIdent(QString::fromLatin1(st->name)).toUtf8() + ';';
            st->generation = -1;
        }
    if (!sql.isEmpty())
        PQclear(PQexec(conn_, sql.constData()));
}

QString Connection::quoteIdent(const QString &name) const
{
    const QByteArray u = name.toUtf8();
    if (char *q = PQescapeIdentifier(conn_, u.constData(), size_t(u.size()))) {
        const QString s = QString::fromUtf8(q);
        PQfreemem(q);
        return s;
    }
    QString s = name;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

void Connection::fail(PGresult *r, Purpose purpose)
{
    if (lost(r)) {
        const QString why = maskPasswords(oneLine(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_)));
        PQclear(r);
        rejoinLater(); // an idle desk following others is back once the server is
        if (purpose == Purpose::Write)
            failWith(QStringLiteral("The connection to the database server was lost (%1); whether the "
                                                "change reached the database is not known: open the table again "
                                                "to see").arg(why));
        failWith(QStringLiteral("The connection to the database server was lost (%1); the next step "
                                            "connects again").arg(why));
    }
    const QByteArray state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    QString primary = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY));
    if (primary.isEmpty())
        primary = oneLine(PQresultErrorMessage(r));
    primary = maskPasswords(primary);
    PQclear(r);
    QString text = primary;
    if (state == "55P03")
        text = QStringLiteral("The table or row is locked by another user and stayed locked for the whole wait; "
                              "nothing was changed, try again");
    else if (state == "57014")
        text = QStringLiteral("The database server stopped the command (%1; the command timeout is %2 seconds); "
                              "nothing was changed").arg(primary).arg(options_.commandTimeoutSeconds);
    else if (state == "40001" || state == "40P01")
        text = primary + QStringLiteral("; nothing was changed, try again");
    else if (state == "25006")
        text = QStringLiteral("The %1 is open for reading only").arg(describe_);
    failWith(text);
}

} // namespace db::postgresql
