#pragma once
// The same tests on both engines: a real SQLite file in a temporary folder,
// or a fresh schema on the PostgreSQL server that AVTOREESTR_PG_CONNINFO
// names (scripts/test starts a throwaway one). Without that variable the
// PostgreSQL cases skip; a server that is named but cannot be reached fails.
#include <QRandomGenerator>
#include "tests/db/libpq.h"
#include <memory>

#include "fixture.h"

enum class Engine { SQLite, PostgreSQL };

namespace pgtest {

inline QString serverConninfo() { return qEnvironmentVariable("AVTOREESTR_PG_CONNINFO"); }

inline QString quoteValue(const QString &v)
{
    QString s = v;
    s.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + s + u'\'';
}

// The connection string `base` in key='value' form, with settings added
// (an "options" value is added to, not replaced).
inline QString conninfoWith(const QString &base, const QList<QPair<QString, QString>> &extra)
{
    char *err = nullptr;
    PQconninfoOption *opts = pq::lib().PQconninfoParse(base.toUtf8().constData(), &err);
    pq::lib().PQfreemem(err);
    QMap<QString, QString> kv;
    if (opts) {
        for (PQconninfoOption *o = opts; o->keyword; ++o)
            if (o->val && *o->val)
                kv.insert(QString::fromUtf8(o->keyword), QString::fromUtf8(o->val));
        pq::lib().PQconninfoFree(opts);
    }
    for (const auto &[k, v] : extra)
        kv[k] = k == QLatin1String("options") && kv.contains(k) ? kv[k] + u' ' + v : v;
    QStringList parts;
    for (auto it = kv.cbegin(); it != kv.cend(); ++it)
        parts << it.key() + u'=' + quoteValue(it.value());
    return parts.join(u' ');
}

// A plain libpq connection, as another program would hold one.
struct Conn {
    PGconn *c = nullptr;
    explicit Conn(const QString &conninfo)
    {
        c = pq::lib().PQconnectdb(conninfo.toUtf8().constData());
        pq::lib().PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
    }
    ~Conn() { pq::lib().PQfinish(c); }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
    bool ok() const { return pq::lib().PQstatus(c) == CONNECTION_OK; }
    QString error() const { return QString::fromUtf8(pq::lib().PQerrorMessage(c)).trimmed(); }
    // Empty on success, else the server's message.
    QString exec(const QString &sql) const
    {
        PGresult *r = pq::lib().PQexec(c, sql.toUtf8().constData());
        const ExecStatusType s = pq::lib().PQresultStatus(r);
        const QString msg = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY
            ? QString()
            : QString::fromUtf8(pq::lib().PQresultErrorMessage(r)).trimmed();
        pq::lib().PQclear(r);
        return msg;
    }
    // The first value of a query's result; `params` are bound as $1, $2...
    QString scalar(const QString &query, const QStringList &params = {}) const
    {
        QVector<QByteArray> values;
        QVector<const char *> ptrs;
        for (const QString &p : params)
            values << p.toUtf8();
        for (const QByteArray &v : values)
            ptrs << v.constData();
        PGresult *r = pq::lib().PQexecParams(c, query.toUtf8().constData(), int(ptrs.size()), nullptr, ptrs.constData(),
                                   nullptr, nullptr, 0);
        QString out;
        if (pq::lib().PQresultStatus(r) == PGRES_TUPLES_OK && pq::lib().PQntuples(r) > 0)
            out = QString::fromUtf8(pq::lib().PQgetvalue(r, 0, 0));
        else
            out = QStringLiteral("<error: %1>").arg(QString::fromUtf8(pq::lib().PQresultErrorMessage(r)).trimmed());
        pq::lib().PQclear(r);
        return out;
    }
};

// Why PostgreSQL cases cannot run here (empty when they can); `fatal` when
// a server is named but does not answer.
inline QString unavailable(bool &fatal)
{
    static const std::pair<QString, bool> status = [] {
        const QString ci = serverConninfo();
        if (ci.isEmpty())
            return std::make_pair(QStringLiteral("no PostgreSQL server for tests: set AVTOREESTR_PG_CONNINFO "
                                                 "(scripts/test starts a throwaway server and sets it)"),
                                  false);
        Conn probe(ci);
        if (!probe.ok())
            return std::make_pair(QStringLiteral("the PostgreSQL server named by AVTOREESTR_PG_CONNINFO does "
                                                 "not answer: %1").arg(probe.error()),
                                  true);
        return std::make_pair(QString(), false);
    }();
    fatal = status.second;
    return status.first;
}

} // namespace pgtest

// In init() or a test: skips the PostgreSQL case when no server is named.
#define REQUIRE_ENGINE(engine)                                                     \
    do {                                                                           \
        if ((engine) == Engine::PostgreSQL) {                                      \
            bool fatal_ = false;                                                   \
            const QString why_ = pgtest::unavailable(fatal_);                      \
            if (fatal_)                                                            \
                QFAIL(qPrintable(why_));                                           \
            if (!why_.isEmpty())                                                   \
                QSKIP(qPrintable(why_));                                           \
        }                                                                          \
    } while (false)

inline Engine engineNamed(const QString &name)
{
    return name == QLatin1String("postgresql") ? Engine::PostgreSQL : Engine::SQLite;
}

// Global data for a test object that runs every case on both engines.
inline void addEngineRows()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

struct EngineFixture : DbFixture {
    Engine engine;
    QString schema;   // PostgreSQL: this fixture's own schema
    QString conninfo; // PostgreSQL: reaches that schema (and only it)
    std::unique_ptr<pgtest::Conn> admin;

    explicit EngineFixture(Engine e) : engine(e)
    {
        if (engine != Engine::PostgreSQL)
            return;
        static int counter = 0;
        schema = QStringLiteral("t%1_%2_%3").arg(QCoreApplication::applicationPid()).arg(++counter)
                     .arg(QRandomGenerator::global()->bounded(1000000));
        conninfo = pgtest::conninfoWith(pgtest::serverConninfo(),
                                        {{QStringLiteral("options"), QStringLiteral("-csearch_path=") + schema},
                                         {QStringLiteral("application_name"), schema}});
        admin = std::make_unique<pgtest::Conn>(pgtest::conninfoWith(
            pgtest::serverConninfo(), {{QStringLiteral("application_name"), schema + QStringLiteral("_admin")}}));
        const QString q = quoted(schema);
        const QString err = admin->exec(QStringLiteral("CREATE SCHEMA %1; SET search_path = %1").arg(q));
        if (!err.isEmpty())
            qWarning("cannot make the test schema: %s", qPrintable(err));
    }
    ~EngineFixture()
    {
        if (admin && admin->ok())
            admin->exec(QStringLiteral("SET lock_timeout = '10s'; DROP SCHEMA %1 CASCADE").arg(quoted(schema)));
    }

    static QString quoted(const QString &ident)
    {
        QString s = ident;
        return u'"' + s.replace(u'"', QStringLiteral("\"\"")) + u'"';
    }

    QString providerName() const { return engine == Engine::SQLite ? QStringLiteral("SQLite") : QStringLiteral("PostgreSQL"); }
    QString dataSource() const { return engine == Engine::SQLite ? dbPath : conninfo; }
    // The name of the schema the tables are in, as a table command gives it.
    QString schemaName() const { return engine == Engine::SQLite ? QStringLiteral("main") : schema; }
    template <class T> const T &either(const T &sqlite, const T &postgres) const
    {
        return engine == Engine::SQLite ? sqlite : postgres;
    }
    QString connectionString(const QString &extra = QString()) const
    {
        return QStringLiteral("Provider=%1;Data Source=%2%3").arg(providerName(), dataSource(), extra);
    }

    // Runs SQL straight on the database, as another program would.
    void sql(const QString &text) const
    {
        if (engine == Engine::SQLite) {
            DbFixture::sql(text);
            return;
        }
        const QString err = admin->exec(text);
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }
    QString scalar(const QString &query) const
    {
        return engine == Engine::SQLite ? DbFixture::scalar(query) : admin->scalar(query);
    }

    // Rows `from` to `to` of a table of ("N", "x"), each with the text M<N>;
    // on PostgreSQL the table's counter, where it has one, moves past them.
    void fillNumbered(int from, int to, const QString &table = QStringLiteral("машины")) const
    {
        if (from > to)
            return;
        sql(either(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i+1 FROM n WHERE i<%2) "
                                  "INSERT INTO %3 SELECT i, 'M' || i FROM n"),
                   QStringLiteral("INSERT INTO %3 SELECT i, 'M' || i FROM generate_series(%1, %2) i; "
                                  "SELECT setval(pg_get_serial_sequence('%3', 'N'), %2)"))
                .arg(from)
                .arg(to)
                .arg(quoted(table)));
    }

    void writeStandardDataLink(const QString &extra = QString()) const
    {
        writeDataLink(("[oledb]\n; Everything after this line is an OLE DB initstring\n" + connectionString(extra)
                       + "\n").toUtf8());
    }

    // Another program takes the write lock of `table` and keeps it while
    // the returned handle lives; reading stays possible.
    std::shared_ptr<void> holdWriteLock(const QString &table) const
    {
        if (engine == Engine::SQLite) {
            sqlite3 *other = nullptr;
            sqlite3_open(dbPath.toUtf8().constData(), &other);
            if (sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
                qWarning("cannot take the write lock");
            return std::shared_ptr<void>(other, [](void *p) {
                sqlite3_exec(static_cast<sqlite3 *>(p), "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close(static_cast<sqlite3 *>(p));
            });
        }
        auto *other = new pgtest::Conn(conninfo);
        const QString err = other->exec(QStringLiteral("BEGIN; LOCK TABLE %1 IN EXCLUSIVE MODE").arg(quoted(table)));
        if (!err.isEmpty())
            qWarning("cannot take the write lock: %s", qPrintable(err));
        return std::shared_ptr<void>(other, [](void *p) { delete static_cast<pgtest::Conn *>(p); });
    }

    // Ends every server connection made through this fixture's data link,
    // as a server restart or a network fault would.
    int dropConnections() const
    {
        if (engine != Engine::PostgreSQL)
            return 0;
        const int n = admin->scalar(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                                   "WHERE application_name = $1"), {schema}).toInt();
        // Until they are gone, a query might still reach one of them.
        for (int i = 0; i < 500; ++i) {
            if (admin->scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1"),
                              {schema}) == QLatin1String("0"))
                break;
            QTest::qSleep(10);
        }
        return n;
    }
};
