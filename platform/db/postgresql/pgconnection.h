#pragma once
// One libpq connection: opening it from a data link, the session settings
// the provider relies on, running statements with bound parameters, turning
// the server's refusals into our failure texts, and connecting again after
// the connection was lost.
#include <QByteArray>
#include <QString>
#include <QVector>
#include <libpq-fe.h>
#include <functional>
#include <memory>
#include <optional>

#include "platform/db/provider/provider.h"

namespace db::postgresql {

// A bound parameter in text form; empty optional for a null.
using Param = std::optional<QByteArray>;
using Params = QVector<Param>;

constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;

class Result {
public:
    explicit Result(PGresult *r = nullptr) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(Result &&o) noexcept : r_(o.r_) { o.r_ = nullptr; }
    Result &operator=(Result &&o) noexcept
    {
        std::swap(r_, o.r_);
        return *this;
    }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;

    PGresult *get() const { return r_; }
    int rows() const { return PQntuples(r_); }
    int columns() const { return PQnfields(r_); }
    bool isNull(int row, int col) const { return PQgetisnull(r_, row, col); }
    const char *value(int row, int col) const { return PQgetvalue(r_, row, col); }
    int length(int row, int col) const { return PQgetlength(r_, row, col); }
    QString text(int row, int col) const { return QString::fromUtf8(value(row, col), length(row, col)); }
    // Rows an INSERT, UPDATE or DELETE touched.
    int affected() const { return QByteArray(PQcmdTuples(r_)).toInt(); }

private:
    PGresult *r_;
};

// What a statement does, for the wording of a failure.
enum class Purpose { Read, Write, Script };

// A statement prepared on first use, and again after a reconnect.
struct Statement {
    QByteArray sql;
    QVector<Oid> types; // one per parameter; 0 lets the server infer it
    QByteArray name;
    int generation = -1;
};

class Connection {
public:
    // Refuses a connection string that carries a password; throws
    // rtl::EOleException when the server cannot be reached or refuses.
    Connection(const QString &conninfo, const ConnectOptions &options);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs one statement. A read that finds the connection lost connects
    // again and runs once more; a write never runs twice.
    Result exec(const QByteArray &sql, const Params &params = {}, const QVector<Oid> &types = {},
                Purpose purpose = Purpose::Read);
    Result exec(Statement &st, const Params &params, Purpose purpose = Purpose::Read);
    // Several statements in one text, run as the simple protocol runs them.
    void execScript(const QByteArray &script);
    // Drops prepared statements that are no longer needed; never fails.
    void release(QVector<Statement *> statements);
    // The failure of a result received without exec (sent ahead with
    // libpq's own calls), worded as exec words it; takes the result.
    [[noreturn]] void failed(PGresult *r, Purpose purpose) { fail(r, purpose); }

    QString quoteIdent(const QString &name) const;
    bool readOnly() const { return readOnly_; }
    const ConnectOptions &options() const { return options_; }
    // Host, port, database and user: never a password.
    QString describe() const { return describe_; }
    int generation() const { return generation_; }
    PGconn *raw() const { return conn_; }
    // Connected, with the session settings in force: not while a connection
    // is being made again in the background.
    bool connected() const { return settled_ && PQstatus(conn_) == CONNECTION_OK; }

    // Connects again when the connection was lost; throws when it cannot.
    // Inside a transaction it never does: the server has undone the work.
    // A connection being made again in the background is given up for it.
    void ensureConnected();

    // Notices of other connections' commits on kChangeChannel: LISTENs
    // while on, again after connecting again. Each payload is kept as the
    // server sent it; connecting again adds an empty one (anything may have
    // changed meanwhile). While on, a connection found lost is made again
    // in the background, from the event loop, trying less often while the
    // server stays away.
    void listen(bool on);
    bool listening() const { return listening_; }
    // Reads what has arrived without waiting; false when the connection is lost.
    bool readNotices();
    QVector<QByteArray> takeNotices();
    // Hears of notices read in the course of a statement, and of a new socket.
    void setNoticeWake(std::function<void()> wake) { wake_ = std::move(wake); }

    // Set while a transaction of the session is open (ProviderTransaction).
    void setInTransaction(bool on) { inTransaction_ = on; }
    bool inTransaction() const { return inTransaction_; }
    // Runs a script inside the open transaction, leaving it open; a failure
    // leaves the transaction for its owner to roll back.
    void execInTransaction(const QByteArray &script);

private:
    void applySettings();
    Result exec(Statement *st, const QByteArray &sql, const Params &params, const QVector<Oid> &types,
                Purpose purpose);
    PGresult *run(Statement *st, const QByteArray &sql, const Params &params, const QVector<Oid> &types);
    [[noreturn]] void fail(PGresult *r, Purpose purpose);
    bool lost(PGresult *r) const;

    void connectedAgain();
    struct Rejoin;
    void rejoinLater();
    void stopRejoin();
    void rejoinStep(bool start);
    void rejoinFailed();

    PGconn *conn_ = nullptr;
    bool settled_ = false; // the session settings are in force on this connection
    std::unique_ptr<Rejoin> rejoin_;
    ConnectOptions options_;
    bool readOnly_ = false;
    QString describe_;
    int generation_ = 0;
    int nextName_ = 0;
    void keepNotices();

    bool inTransaction_ = false;
    bool listening_ = false;
    QVector<QByteArray> notices_;
    std::function<void()> wake_;
};

// The channel the tables' triggers tell of each changed row on.
inline constexpr char kChangeChannel[] = "avtoreestr_rows";

// Refuses a data link or libpq connection string that carries a password
// (anything passwordsIn finds), before anything else is parsed or shown.
// Throws rtl::EOleException.
void refusePasswords(const ConnectionProperties &props, const QString &origin);
void refusePasswords(const QString &conninfo, const QString &origin);

// Every text that libpq would take as a password in a connection string or
// URI, as written and as decoded: password and sslpassword values, a URI's
// user:password, the same inside a dbname that is itself a connection
// string or URI; and whatever is written like a password setting though
// libpq cannot parse it (a percent-encoded key, the typo password:x).
QStringList passwordsIn(const QString &conninfo);

// libpq's multi-line message as one line, with the severity words gone.
QString oneLine(const char *libpqMessage);

} // namespace db::postgresql
