#pragma once
// What the benchmarks on a PostgreSQL server share on the engine's side:
// plain libpq connections, the repairs table generated on the server, and a
// schema of the benchmark's own on the server AVTOREESTR_PG_CONNINFO names
// (scripts/pg-test-server.sh starts a throwaway one).
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bench/datasetbench.h"
#include "tests/db/libpq.h"

namespace bench::pg {

[[noreturn]] inline void die(PGconn *c, const char *what)
{
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, c ? pq::lib().PQerrorMessage(c) : "?");
    std::exit(2);
}

inline PGconn *connectOrDie(const QByteArray &conninfo)
{
    PGconn *c = pq::lib().PQconnectdb(conninfo.constData());
    if (pq::lib().PQstatus(c) != CONNECTION_OK)
        die(c, "connect");
    pq::lib().PQsetNoticeProcessor(c, [](void *, const char *) {}, nullptr);
    return c;
}

inline void execOrDie(PGconn *c, const char *sql)
{
    PGresult *r = pq::lib().PQexec(c, sql);
    const ExecStatusType s = pq::lib().PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s: %s\n%s", program_invocation_short_name, sql, pq::lib().PQresultErrorMessage(r));
        std::exit(2);
    }
    pq::lib().PQclear(r);
}

inline const char *const kInsertSql =
    "INSERT INTO \"ремонты\" (\"N машины\", \"N бригады\", \"N сооружения\", \"Отремонтированная деталь\", "
    "\"Дата ремонта\", \"Цена ремонта\") VALUES ($1, $2, $3, $4, $5, $6)";

// The repairs table with `rows` rows, generated on the server: the same
// values every run.
inline void buildTable(PGconn *c, int rows)
{
    execOrDie(c, "CREATE TABLE \"ремонты\" (\"N ремонта\" serial PRIMARY KEY, \"N машины\" integer NOT NULL, "
                 "\"N бригады\" integer NOT NULL, \"N сооружения\" integer NOT NULL, "
                 "\"Отремонтированная деталь\" varchar(80) NOT NULL, \"Дата ремонта\" date NOT NULL, "
                 "\"Цена ремонта\" integer NOT NULL)");
    QStringList parts;
    for (const char *p : kParts)
        parts << u'"' + QString::fromUtf8(p) + u'"';
    const char *fill =
        "INSERT INTO \"ремонты\" (\"N машины\", \"N бригады\", \"N сооружения\", \"Отремонтированная деталь\", "
        "\"Дата ремонта\", \"Цена ремонта\") "
        "SELECT 1 + (i * 7919) % 5000, 1 + (i * 31) % 40, 1 + (i * 17) % 12, "
        "($2::text[])[1 + (i * 13) % pg_catalog.cardinality($2::text[])], DATE '1995-01-01' + ((i * 37) % (30 * 365))::integer, "
        "10 * (5 + (i * 101) % 19996) FROM generate_series(1, $1) AS i";
    const QByteArray n = QByteArray::number(rows);
    const QByteArray list = (u'{' + parts.join(u',') + u'}').toUtf8();
    const char *values[] = {n.constData(), list.constData()};
    const Oid types[] = {20, 0};
    PGresult *r = pq::lib().PQexecParams(c, fill, 2, types, values, nullptr, nullptr, 0);
    if (pq::lib().PQresultStatus(r) != PGRES_COMMAND_OK)
        die(c, "fill");
    pq::lib().PQclear(r);
    execOrDie(c, "VACUUM (ANALYZE) \"ремонты\"");
}

// Every value of a result touched.
inline qint64 readResult(PGresult *r)
{
    qint64 h = 0;
    const int rows = pq::lib().PQntuples(r), cols = pq::lib().PQnfields(r);
    for (int i = 0; i < rows; ++i)
        for (int c = 0; c < cols; ++c)
            h += pq::lib().PQgetlength(r, i, c) + (pq::lib().PQgetisnull(r, i, c) ? 0 : pq::lib().PQgetvalue(r, i, c)[0]);
    return h;
}

inline QString quoteValue(QString v)
{
    v.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + v + u'\'';
}

// A schema of this run's own on the server, dropped when it goes; the
// connection string (libpq's and ours) puts it first on the search path.
struct Schema {
    QString server, name, conninfo, connectionString;
    explicit Schema(const QString &serverConninfo) : server(serverConninfo)
    {
        name = QStringLiteral("bench_%1").arg(QCoreApplication::applicationPid());
        conninfo = server + QStringLiteral(" options=") + quoteValue(QStringLiteral("-csearch_path=") + name);
        connectionString = QStringLiteral("Provider=PostgreSQL;Data Source=\"%1\"")
                               .arg(QString(conninfo).replace(u'"', QStringLiteral("\"\"")));
        PGconn *admin = connectOrDie(server.toUtf8());
        execOrDie(admin, ("CREATE SCHEMA \"" + name + "\"").toUtf8().constData());
        pq::lib().PQfinish(admin);
    }
    ~Schema()
    {
        PGconn *admin = connectOrDie(server.toUtf8());
        execOrDie(admin, ("DROP SCHEMA \"" + name + "\" CASCADE").toUtf8().constData());
        pq::lib().PQfinish(admin);
    }
    Schema(const Schema &) = delete;
    Schema &operator=(const Schema &) = delete;
};

} // namespace bench::pg
