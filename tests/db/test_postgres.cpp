// What only the PostgreSQL provider has to get right: data links without
// passwords, the faults of reaching a server, the password and service
// files, a connection lost mid-session, the command timeout, keys other
// than one integer column, tables without a key, rights, server types, and
// names and values that must never become SQL.
#include <QProcessEnvironment>

#include "engines.h"

using db::DataSetState;

namespace {

// Sets an environment variable for one scope.
struct EnvOverride {
    QByteArray name, old;
    bool had;
    EnvOverride(const char *n, const QString &value) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n))
    {
        qputenv(n, value.toUtf8());
    }
    ~EnvOverride()
    {
        if (had)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};

// A login role that must give a password; dropped with everything it was granted.
struct Role {
    const pgtest::Conn *admin;
    QString name;
    Role(const pgtest::Conn *a, const QString &n, const QString &password) : admin(a), name(n)
    {
        const QString create = admin->scalar(
            QStringLiteral("SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', $1::text, $2::text)"), {name, password});
        const QString err = admin->exec(create);
        if (!err.isEmpty())
            qWarning("cannot create the role: %s", qPrintable(err));
    }
    ~Role()
    {
        const QString q = EngineFixture::quoted(name);
        admin->exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(q));
    }
};

// The first line of what libpq itself says when it cannot connect with this
// connection string, or cannot parse it; empty when it can.
QString firstLine(const char *message)
{
    return QString::fromUtf8(message).section(u'\n', 0, 0).trimmed();
}
QString libpqConnectFailure(const QString &conninfo)
{
    const QByteArray c = (conninfo + QStringLiteral(" connect_timeout=2")).toUtf8();
    PGconn *conn = pq::lib().PQconnectdb(c.constData());
    const QString said = pq::lib().PQstatus(conn) == CONNECTION_OK ? QString() : firstLine(pq::lib().PQerrorMessage(conn));
    pq::lib().PQfinish(conn);
    return said;
}
QString libpqParseFailure(const QString &conninfo)
{
    char *err = nullptr;
    PQconninfoOption *opts = pq::lib().PQconninfoParse(conninfo.toUtf8().constData(), &err);
    const QString said = err ? firstLine(err) : QString();
    pq::lib().PQfreemem(err);
    pq::lib().PQconninfoFree(opts);
    return said;
}

} // namespace

class TestPostgres : public QObject {
    Q_OBJECT
    std::unique_ptr<EngineFixture> fx;

    std::pair<QString, QString> openFailure(NamedDataset &ds, const QString &table = QStringLiteral("мастера"))
    {
        return failure([&] { ds.open(table); });
    }

private slots:
    void init()
    {
        fx.reset();
        REQUIRE_ENGINE(Engine::PostgreSQL);
        fx = std::make_unique<EngineFixture>(Engine::PostgreSQL);
        fx->sql(QStringLiteral(
            "CREATE TABLE \"мастера\" (\"N\" serial PRIMARY KEY, \"ФИО\" varchar(20) NOT NULL, \"Стаж\" integer);"
            "INSERT INTO \"мастера\" (\"ФИО\", \"Стаж\") VALUES ('Иванов', 10), ('Петров', 5), ('Сидоров', 7);"));
        fx->writeStandardDataLink();
        rtl::setFormatSettings(russianSettings());
    }
    void cleanupTestCase() { fx.reset(); }

    // A password never reaches the data link: refused before any connection,
    // with a pointer to the password file, and never repeated.
    void passwordsAreRefused_data()
    {
        QTest::addColumn<QString>("link"); // {server}: the test server's connection string
        QTest::newRow("Password key") << "Provider=PostgreSQL;Password=s3cr3t-pw;Data Source={server}";
        QTest::newRow("Pwd key") << "Provider=PostgreSQL;Data Source={server};Pwd=s3cr3t-pw";
        QTest::newRow("User Password key") << "Provider=PostgreSQL;Data Source={server};User Password=s3cr3t-pw";
        QTest::newRow("password= in the string") << "Provider=PostgreSQL;Data Source={server} password=s3cr3t-pw";
        QTest::newRow("quoted, upper case") << "Provider=PostgreSQL;Data Source=\"{server} PASSWORD = 's3cr3t-pw'\"";
        QTest::newRow("sslpassword=") << "Provider=PostgreSQL;Data Source={server} sslpassword=s3cr3t-pw";
        QTest::newRow("URI user:password@") << "Provider=PostgreSQL;Data Source=postgresql://clerk:s3cr3t-pw@/avto";
        QTest::newRow("URI ?password=") << "Provider=PostgreSQL;Data Source=postgresql:///avto?password=s3cr3t-pw";
        QTest::newRow("URI, bad escape") << "Provider=PostgreSQL;Data Source=postgres://u:s3cr3t-pw%zz@h/avto";
        // libpq decodes a URI's keys as it decodes its values.
        QTest::newRow("URI, percent-encoded key") << "Provider=PostgreSQL;Data Source=postgresql:///avto?pass%77ord=s3cr3t-pw";
        QTest::newRow("URI, percent-encoded key, bad escape")
            << "Provider=PostgreSQL;Data Source=postgresql:///avto?pass%77ord=s3cr3t-pw%zz";
        QTest::newRow("URI, percent-encoded upper-case key") << "Provider=PostgreSQL;Data Source=postgresql:///avto?PASS%57ORD=s3cr3t-pw";
        // A dbname that is itself a URI or connection string reaches the
        // server whole, and comes back in its "does not exist".
        QTest::newRow("URI as a quoted dbname") << "Provider=PostgreSQL;Data Source={server} dbname='postgresql://clerk:s3cr3t-pw@/avto'";
        QTest::newRow("string as a quoted dbname") << "Provider=PostgreSQL;Data Source={server} dbname='user=clerk password=s3cr3t-pw'";
        QTest::newRow("URI as a URI's dbname")
            << "Provider=PostgreSQL;Data Source=postgresql:///?dbname=postgresql%3A%2F%2Fclerk%3As3cr3t-pw%40%2Favto";
        QTest::newRow("password: typo") << "Provider=PostgreSQL;Data Source={server} password:s3cr3t-pw";
        QTest::newRow("Password: typo in a URI") << "Provider=PostgreSQL;Data Source=postgresql:///avto?Password:s3cr3t-pw";
    }
    void passwordsAreRefused()
    {
        QFETCH(QString, link);
        link.replace(QStringLiteral("{server}"), fx->conninfo);
        fx->writeDataLink(link.toUtf8());
        NamedDataset ds;
        const auto f = openFailure(ds);
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        QVERIFY2(f.second.contains(QStringLiteral("a password never goes into the data-link file")), qPrintable(f.second));
        QVERIFY2(f.second.contains(QStringLiteral("~/.pgpass")) && f.second.contains(QStringLiteral("service file")),
                 qPrintable(f.second));
        QVERIFY2(!f.second.contains(QStringLiteral("s3cr3t")), qPrintable(f.second));
        QVERIFY(f.second.contains(fx->dataLinkPath())); // which file to fix
        QVERIFY(!ds.conn.connected());
    }

    void connectFaults_data()
    {
        QTest::addColumn<QString>("dataSource"); // {server}: the test server's connection string
        QTest::addColumn<QString>("contains");   // alternatives separated by |
        // {connect} and {parse}: libpq's own first line for this connection
        // string, in the running locale (it translates its messages; the
        // server's come in the server's language).
        QTest::newRow("server down") << "host={down} port=5432 dbname=x"
                                     << "Cannot connect to the database server: {connect}";
        QTest::newRow("missing database") << "{server} dbname=no_such_database_x"
                                          << "database \"no_such_database_x\" does not exist";
        QTest::newRow("unknown user") << "{server} user=no_such_user_x"
                                      << "the server asks for a password|role \"no_such_user_x\" does not exist";
        QTest::newRow("not a connection string") << "{server} bogus_option=1"
                                                 << "is not a PostgreSQL connection string: {parse}";
        QTest::newRow("unterminated quote") << "host='x" << "is not a PostgreSQL connection string";
        QTest::newRow("no data source") << "" << "names no database; add Data Source=<PostgreSQL connection string>";
    }
    void connectFaults()
    {
        QFETCH(QString, dataSource);
        QFETCH(QString, contains);
        dataSource.replace(QStringLiteral("{down}"), fx->dir.filePath(QStringLiteral("nothing-here")));
        dataSource.replace(QStringLiteral("{server}"), fx->conninfo);
        for (const auto &[mark, said] : {std::pair{QStringLiteral("{connect}"), &libpqConnectFailure},
                                         std::pair{QStringLiteral("{parse}"), &libpqParseFailure}}) {
            if (!contains.contains(mark))
                continue;
            const QString words = said(dataSource);
            QVERIFY2(!words.isEmpty(), "libpq itself took this connection string");
            contains.replace(mark, words);
        }
        fx->writeDataLink(("Provider=PostgreSQL;Data Source=" + dataSource).toUtf8());
        NamedDataset ds;
        ds.conn.setConnectionTimeout(2);
        const auto f = openFailure(ds);
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        bool found = false;
        for (const QString &alt : contains.split(u'|'))
            found = found || f.second.contains(alt);
        QVERIFY2(found, qPrintable(f.second));
        QVERIFY2(!f.second.contains(u'\n') && !f.second.contains(QStringLiteral("FATAL")), qPrintable(f.second));
        QVERIFY(!ds.conn.connected());
        QVERIFY(!ds.table.active());
        // Repairing the data link makes the next open work.
        fx->writeStandardDataLink();
        ds.open(QStringLiteral("мастера"));
        QCOMPARE(ds.text(1), QStringLiteral("Иванов"));
    }

    // The password comes from libpq's password file, and a service from the
    // service file; a refused login names the file and never the password.
    void passwordAndServiceFiles()
    {
        const QString user = fx->schema + QStringLiteral("_clerk");
        const Role role(fx->admin.get(), user, QStringLiteral("right-pw-1"));
        const QString q = EngineFixture::quoted(fx->schema);
        fx->sql(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2; GRANT SELECT ON \"мастера\" TO %2")
                    .arg(q, EngineFixture::quoted(user)));
        const QString passfile = fx->dir.filePath(QStringLiteral("pgpass"));
        auto writePassfile = [&](const QString &password) {
            QFile f(passfile);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QStringLiteral("*:*:*:%1:%2\n").arg(user, password).toUtf8());
            f.close();
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        };
        const EnvOverride pgpass("PGPASSFILE", passfile);
        const QString link = pgtest::conninfoWith(fx->conninfo, {{QStringLiteral("user"), user}});
        fx->writeDataLink(("Provider=PostgreSQL;Data Source=" + link).toUtf8());

        writePassfile(QStringLiteral("wrong-pw-2"));
        {
            NamedDataset ds;
            const auto f = openFailure(ds);
            if (f.first.isEmpty())
                QSKIP("this server lets the role in without a password");
            QVERIFY2(f.second.contains(QStringLiteral("password authentication failed")), qPrintable(f.second));
            QVERIFY2(f.second.contains(QStringLiteral("password file")), qPrintable(f.second));
            QVERIFY2(!f.second.contains(QStringLiteral("wrong-pw-2")), qPrintable(f.second));
        }
        writePassfile(QStringLiteral("right-pw-1"));
        {
            NamedDataset ds;
            ds.open(QStringLiteral("мастера"));
            QCOMPARE(ds.text(1), QStringLiteral("Иванов"));
            // SELECT only: the table opens read-only.
            QVERIFY(!ds.table.canModify());
            QCOMPARE(failure([&] { ds.table.append(); }).second,
                     QStringLiteral("ADOTable1: Cannot modify a read-only dataset"));
            QVERIFY(!ds.conn.session()->describe().contains(QStringLiteral("right-pw-1")));
        }
        // A service from the service file, with the password file as before.
        const QString services = fx->dir.filePath(QStringLiteral("pg_service.conf"));
        {
            QFile f(services);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[avtotest]\n");
            char *err = nullptr;
            PQconninfoOption *opts = pq::lib().PQconninfoParse(link.toUtf8().constData(), &err);
            QVERIFY(opts);
            for (PQconninfoOption *o = opts; o->keyword; ++o)
                if (o->val && *o->val)
                    f.write(QByteArray(o->keyword) + '=' + o->val + '\n');
            pq::lib().PQconninfoFree(opts);
        }
        const EnvOverride serviceFile("PGSERVICEFILE", services);
        fx->writeDataLink("Provider=PostgreSQL;Data Source=service=avtotest");
        NamedDataset ds;
        ds.open(QStringLiteral("мастера"));
        QCOMPARE(ds.text(1), QStringLiteral("Иванов"));
        QVERIFY(ds.conn.session()->describe().contains(user));
    }

    // A lost connection is reported as such; the next step connects again,
    // and a read that found it lost simply reads again.
    void lostConnectionIsMadeAgain()
    {
        NamedDataset ds;
        ds.table.setFetchSize(1);
        ds.open(QStringLiteral("мастера"));
        QVERIFY(fx->dropConnections() >= 1);
        ds.table.next(); // reads the next row over a new connection
        QCOMPARE(ds.text(1), QStringLiteral("Петров"));

        ds.table.append();
        ds.table.field(1)->setAsString(QStringLiteral("Новиков"));
        QVERIFY(fx->dropConnections() >= 1);
        const auto f = failure([&] { ds.table.post(); });
        QCOMPARE(f.first, QStringLiteral("EDatabaseError"));
        QVERIFY2(f.second.startsWith(QStringLiteral("The connection to the database server was lost")), qPrintable(f.second));
        QVERIFY2(f.second.contains(QStringLiteral("whether the change reached the database is not known")),
                 qPrintable(f.second));
        QCOMPARE(ds.table.state(), DataSetState::Insert); // the pending row is kept
        QCOMPARE(ds.text(1), QStringLiteral("Новиков"));
        ds.table.post(); // and posted over a new connection
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"мастера\" WHERE \"ФИО\" = 'Новиков'")),
                 QStringLiteral("1"));

        QVERIFY(fx->dropConnections() >= 1);
        ds.open(QStringLiteral("мастера")); // the next open connects again
        ds.table.last();
        QCOMPARE(ds.text(1), QStringLiteral("Новиков"));
    }

    void commandTimeout()
    {
        fx->sql(QStringLiteral("CREATE VIEW \"медленный\" AS SELECT 1 AS x FROM pg_sleep(5)"));
        NamedDataset ds;
        ds.conn.setCommandTimeout(1);
        const auto f = openFailure(ds, QStringLiteral("медленный"));
        QCOMPARE(f.first, QStringLiteral("EOleException"));
        QVERIFY2(f.second.startsWith(QStringLiteral("The database server stopped the command")), qPrintable(f.second));
        QVERIFY2(f.second.contains(QStringLiteral("statement timeout")) && f.second.contains(QStringLiteral("1 seconds")),
                 qPrintable(f.second));
        ds.open(QStringLiteral("мастера")); // the connection is still good
        QCOMPARE(ds.text(1), QStringLiteral("Иванов"));
    }

    // Keys of other kinds are paged in an order the dataset can repeat, and
    // rows are still written one by one with the version check.
    void otherKeys_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("ddl");
        QTest::addColumn<QStringList>("order"); // column 0 values, in the order expected
        // Column 0 of the row a move to the middle of the key range lands
        // on: keys without arithmetic are counted off (the fifth of ten
        // rows); a number key is halved (-5 + 9000000005 / 2 lies just below
        // the last key).
        QTest::addColumn<int>("middle"); // its place in `order`
        const QStringList texts{"A", "B", "a", "b", "Ё", "а", "б", "я", "ё", "😀"}; // code point order
        QTest::newRow("text key") << "коды" << "CREATE TABLE \"коды\" (\"код\" text PRIMARY KEY, \"имя\" varchar(10))"
                                  << texts << 4;
        QTest::newRow("composite key") << "пары"
                                       << "CREATE TABLE \"пары\" (\"a\" int, \"b\" varchar(4), \"имя\" varchar(10), "
                                          "PRIMARY KEY (\"a\", \"b\"))"
                                       << QStringList{"-3", "-3", "1", "1", "1", "2", "2", "10", "10", "10"} << 4;
        QTest::newRow("unique not-null index") << "уникальные"
                                               << "CREATE TABLE \"уникальные\" (\"к\" bigint NOT NULL, \"имя\" varchar(10));"
                                                  "CREATE UNIQUE INDEX ON \"уникальные\" (\"к\")"
                                               << QStringList{"-5", "-1", "0", "2", "3", "7", "11", "100", "1000", "9000000000"}
                                               << 9;
    }
    void otherKeys()
    {
        QFETCH(QString, table);
        QFETCH(QString, ddl);
        QFETCH(QStringList, order);
        QFETCH(int, middle);
        fx->sql(ddl);
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        if (tag == QLatin1String("text key"))
            fx->sql(QStringLiteral("INSERT INTO \"коды\" SELECT k, 'имя ' || k FROM unnest(ARRAY['б','a','Ё','B','😀','ё','я','A','а','b']) k"));
        else if (tag == QLatin1String("composite key"))
            fx->sql(QStringLiteral("INSERT INTO \"пары\" VALUES (10,'b','x'),(1,'Z','x'),(2,'a','x'),(-3,'b','x'),(1,'a','x'),"
                                   "(10,'a','x'),(2,'B','x'),(1,'b','x'),(-3,'a','x'),(10,'c','x')"));
        else
            fx->sql(QStringLiteral("INSERT INTO \"уникальные\" SELECT k, 'x' FROM unnest(ARRAY[3,-1,9000000000,0,11,-5,2,1000,7,100]) k"));
        NamedDataset ds;
        ds.table.setFetchSize(3);
        ds.open(table);
        QVERIFY(ds.table.canModify());
        QStringList fwd, back;
        while (!ds.table.eof()) {
            fwd << ds.text(0);
            ds.table.next();
        }
        QCOMPARE(fwd, order);
        ds.table.last();
        while (true) {
            back.prepend(ds.text(0));
            ds.table.prior();
            if (ds.table.bof())
                break;
        }
        QCOMPARE(back, order);
        ds.table.moveToFraction(0.5);
        QCOMPARE(ds.text(0), order[middle]);
        // From there the walk goes on in order to the end.
        QStringList rest{ds.text(0)};
        for (ds.table.next(); !ds.table.eof(); ds.table.next())
            rest << ds.text(0);
        QCOMPARE(rest, order.mid(middle));

        // Edit, a conflicting edit by someone else, delete.
        NamedDataset other;
        other.open(table);
        ds.table.first();
        ds.table.edit();
        ds.table.findField(QStringLiteral("имя"))->setAsString(QStringLiteral("моё"));
        ds.table.post();
        other.table.edit();
        other.table.findField(QStringLiteral("имя"))->setAsString(QStringLiteral("чужое"));
        QVERIFY(failure([&] { other.table.post(); }).second.startsWith(QStringLiteral("The row was changed by another user")));
        other.table.cancel();
        ds.table.deleteRecord();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)), QStringLiteral("9"));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"%1\" WHERE \"имя\" IN ('моё', 'чужое')").arg(table)),
                 QStringLiteral("0"));
        QCOMPARE(failure([&] { other.table.deleteRecord(); }).second,
                 QStringLiteral("The row was already deleted by another user"));
    }

    void tablesWithoutAKeyAreReadWhole()
    {
        fx->sql(QStringLiteral("CREATE TABLE \"журнал\" (\"когда\" date, \"что\" text);"
                               "INSERT INTO \"журнал\" VALUES ('2024-01-02', 'первое'), (NULL, 'второе'), ('2024-01-01', NULL)"));
        NamedDataset ds;
        ds.open(QStringLiteral("журнал"));
        QVERIFY(!ds.table.canModify());
        QCOMPARE(ds.table.field(0)->dataType(), db::FieldType::Date);
        QCOMPARE(ds.table.field(1)->dataType(), db::FieldType::Memo);
        int rows = 0;
        for (; !ds.table.eof(); ds.table.next())
            ++rows;
        QCOMPARE(rows, 3);
        QCOMPARE(failure([&] { ds.table.edit(); }).second, QStringLiteral("ADOTable1: Cannot modify a read-only dataset"));
    }

    // A unique index over a column that allows NULL does not tell rows
    // apart (any number of rows may hold NULL there), so it is never the
    // row key: such a table is read whole and read-only, or keyed by
    // another index whose columns are all NOT NULL.
    void uniqueIndexesOverNullableColumnsAreNoKeys_data()
    {
        QTest::addColumn<QString>("ddl");
        QTest::addColumn<bool>("updatable");
        QTest::addColumn<QStringList>("names"); // in the order shown
        QTest::newRow("one nullable column") << "CREATE TABLE \"номера\" (\"номер\" integer UNIQUE, \"имя\" varchar(10))"
                                             << false << QStringList{"a", "b", "c", "d"};
        QTest::newRow("one nullable column of two")
            << "CREATE TABLE \"номера\" (\"номер\" integer NOT NULL, \"серия\" integer, \"имя\" varchar(10),"
               " UNIQUE (\"номер\", \"серия\"))"
            << false << QStringList{"a", "b", "c", "d"};
        QTest::newRow("a NOT NULL index besides")
            << "CREATE TABLE \"номера\" (\"номер\" integer UNIQUE, \"имя\" varchar(10) NOT NULL UNIQUE,"
               " \"код\" integer NOT NULL, UNIQUE (\"код\", \"имя\"))"
            << true << QStringList{"a", "b", "c", "d"};
    }
    void uniqueIndexesOverNullableColumnsAreNoKeys()
    {
        QFETCH(QString, ddl);
        QFETCH(bool, updatable);
        QFETCH(QStringList, names);
        fx->sql(ddl);
        const bool withCode = ddl.contains(QStringLiteral("\"код\""));
        const bool withSeries = ddl.contains(QStringLiteral("\"серия\""));
        // Rows in the order they were inserted, which is also name order;
        // two of them hold NULL where the nullable index is.
        fx->sql(withCode ? QStringLiteral("INSERT INTO \"номера\" VALUES (1, 'a', 4), (NULL, 'b', 3), (NULL, 'c', 2), (2, 'd', 1)")
                : withSeries ? QStringLiteral("INSERT INTO \"номера\" VALUES (1, NULL, 'a'), (1, NULL, 'b'), (2, 1, 'c'), (2, NULL, 'd')")
                             : QStringLiteral("INSERT INTO \"номера\" VALUES (1, 'a'), (NULL, 'b'), (NULL, 'c'), (2, 'd')"));
        NamedDataset ds;
        ds.table.setFetchSize(1);
        ds.open(QStringLiteral("номера"));
        QCOMPARE(ds.table.canModify(), updatable);
        db::TField *name = ds.table.findField(QStringLiteral("имя"));
        QStringList seen;
        for (; !ds.table.eof(); ds.table.next())
            seen << name->asString();
        if (!updatable)
            std::sort(seen.begin(), seen.end()); // read whole: the server's order
        QCOMPARE(seen, names);
        if (!updatable) {
            QCOMPARE(failure([&] { ds.table.edit(); }).second, QStringLiteral("ADOTable1: Cannot modify a read-only dataset"));
            return;
        }
        // Keyed by the NOT NULL index: a row with NULL in the other one is
        // changed, and only that row.
        ds.table.first();
        while (name->asString() != QLatin1String("c"))
            ds.table.next();
        ds.table.edit();
        ds.table.findField(QStringLiteral("код"))->setAsInteger(20);
        ds.table.post();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT string_agg(\"имя\" || ':' || \"код\", ',' ORDER BY \"имя\") FROM \"номера\"")),
                 QStringLiteral("a:4,b:3,c:20,d:1"));
        ds.table.deleteRecord();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT string_agg(\"имя\", ',' ORDER BY \"имя\") FROM \"номера\"")),
                 QStringLiteral("a,b,d"));
    }

    // Dates, times and numbers reach the server in its own forms: the first
    // and last four-digit years, a leap day, milliseconds, both ends of the
    // integer range; and each row posted is shown as the server stored it.
    void valuesReachTheServerAsWritten_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("stored");
        QTest::newRow("date, year 1") << QVariant(QDate(1, 1, 1)) << "d" << "0001-01-01";
        QTest::newRow("date, year 9999") << QVariant(QDate(9999, 12, 31)) << "d" << "9999-12-31";
        QTest::newRow("leap day") << QVariant(QDate(2024, 2, 29)) << "d" << "2024-02-29";
        QTest::newRow("date and time, milliseconds")
            << QVariant(QDateTime(QDate(2004, 3, 5), QTime(7, 5, 9, 7), Qt::UTC)) << "ts" << "2004-03-05 07:05:09.007";
        QTest::newRow("date and time, last moment")
            << QVariant(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)) << "ts"
            << "9999-12-31 23:59:59.999";
        QTest::newRow("midnight") << QVariant(QDateTime(QDate(1995, 1, 1), QTime(0, 0), Qt::UTC)) << "ts"
                                  << "1995-01-01 00:00:00";
        QTest::newRow("smallest integer") << QVariant(std::numeric_limits<qint32>::min()) << "i" << "-2147483648";
        QTest::newRow("largest integer") << QVariant(std::numeric_limits<qint32>::max()) << "i" << "2147483647";
        QTest::newRow("zero") << QVariant(0) << "i" << "0";
    }
    void valuesReachTheServerAsWritten()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, column);
        QFETCH(QString, stored);
        fx->sql(QStringLiteral("CREATE TABLE \"значения\" (\"N\" serial PRIMARY KEY, d date, ts timestamp(3), i integer)"));
        NamedDataset ds;
        ds.open(QStringLiteral("значения"));
        ds.table.append();
        db::TField *f = ds.table.findField(column);
        if (value.typeId() == QMetaType::QDate)
            f->setAsDate(value.toDate());
        else if (value.typeId() == QMetaType::QDateTime)
            f->setAsDateTime(value.toDateTime());
        else
            f->setAsInteger(value.toInt());
        ds.table.post();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT %1::text FROM \"значения\"").arg(column)), stored);
        QCOMPARE(f->value(), value);
    }

    // Server types beyond the kind table's: identity, generated, domains,
    // fixed-width text, time zones, and texts for every other type.
    void serverTypes()
    {
        fx->sql(QStringLiteral(
            "CREATE DOMAIN \"номер\" AS varchar(7);"
            "CREATE TABLE \"типы\" (\"id\" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
            " \"код\" \"номер\", \"ch\" char(3), \"tz\" timestamptz, \"u\" uuid, \"j\" jsonb,"
            " \"двойной\" integer GENERATED ALWAYS AS (\"ser\" * 2) STORED, \"ser\" smallserial, \"b\" bytea);"));
        NamedDataset ds;
        ds.open(QStringLiteral("типы"));
        using T = db::FieldType;
        const QVector<std::tuple<QString, T, int, bool>> expected{
            {"id", T::AutoInc, 0, true}, {"код", T::String, 7, false}, {"ch", T::String, 3, false},
            {"tz", T::DateTime, 0, false}, {"u", T::Memo, 0, false}, {"j", T::Memo, 0, false},
            {"двойной", T::Integer, 0, true}, {"ser", T::AutoInc, 0, true}, {"b", T::Memo, 0, false}};
        QCOMPARE(ds.table.fieldCount(), int(expected.size()));
        for (int i = 0; i < expected.size(); ++i) {
            const auto &[name, type, size, ro] = expected[i];
            db::TField *f = ds.table.field(i);
            QCOMPARE(f->fieldName(), name);
            QCOMPARE(int(f->dataType()), int(type));
            QCOMPARE(f->size(), size);
            QCOMPARE(f->readOnly(), ro);
        }
        ds.table.append();
        QCOMPARE(failure([&] { ds.table.field(6)->setAsInteger(1); }).second,
                 QStringLiteral("Field 'двойной' cannot be modified"));
        ds.table.field(1)->setAsString(QStringLiteral("АБВ-12345")); // cut to the domain's size
        ds.table.field(2)->setAsString(QStringLiteral("ab"));
        ds.table.field(3)->setAsString(QStringLiteral("5.3.2004 12:30"));
        ds.table.field(4)->setAsString(QStringLiteral("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"));
        ds.table.field(5)->setAsString(QStringLiteral("{\"к\": [1, 2]}"));
        ds.table.field(8)->setAsString(QStringLiteral("\\x00ff"));
        ds.table.post();
        QCOMPARE(ds.text(0), QStringLiteral("1"));
        QCOMPARE(ds.text(1), QStringLiteral("АБВ-123"));
        QCOMPARE(ds.text(2), QStringLiteral("ab ")); // char(n) pads
        QCOMPARE(ds.text(3), QStringLiteral("05.03.2004 12:30:00"));
        QCOMPARE(ds.text(4), QStringLiteral("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"));
        QCOMPARE(ds.text(5), QStringLiteral("{\"к\": [1, 2]}"));
        QCOMPARE(ds.text(6), QStringLiteral("2"));
        QCOMPARE(ds.text(8), QStringLiteral("\\x00ff"));
        // A server refusal of a value keeps the row pending and names the fault.
        ds.table.edit();
        ds.table.field(4)->setAsString(QStringLiteral("не uuid"));
        const auto f = failure([&] { ds.table.post(); });
        QCOMPARE(f.second, QStringLiteral("invalid input syntax for type uuid: \"не uuid\""));
        QCOMPARE(ds.table.state(), DataSetState::Edit);
        ds.table.cancel();
        // A text the server cannot hold is refused before anything is sent.
        ds.table.edit();
        ds.table.field(5)->setAsString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
        const auto nul = failure([&] { ds.table.post(); });
        QVERIFY2(nul.second.contains(QStringLiteral("NUL character")), qPrintable(nul.second));
        QCOMPARE(ds.table.state(), DataSetState::Edit);
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"j\"::text FROM \"типы\"")), QStringLiteral("{\"к\": [1, 2]}"));
    }

    // Names are quoted and values bound: nothing a user can name or type
    // becomes part of a statement.
    void namesAndValuesNeverBecomeSql()
    {
        const QString table = QStringLiteral("x\"y' OR 1=1 --");
        fx->sql(QStringLiteral("CREATE TABLE %1 (\"N\" serial PRIMARY KEY, \"a\"\"b\" varchar(60), \"c; d\" text)")
                    .arg(EngineFixture::quoted(table)));
        NamedDataset ds;
        ds.open(table);
        QCOMPARE(ds.table.field(1)->fieldName(), QStringLiteral("a\"b"));
        const QString hostile = QStringLiteral("O'Brien'); DROP TABLE \"мастера\"; --");
        ds.table.append();
        ds.table.field(1)->setAsString(hostile);
        ds.table.field(2)->setAsString(QStringLiteral("$1 \\ '' \" ;"));
        ds.table.post();
        ds.table.edit();
        ds.table.field(2)->setAsString(hostile);
        ds.table.post();
        QCOMPARE(ds.text(1), hostile);
        QCOMPARE(ds.text(2), hostile);
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"мастера\"")), QStringLiteral("3"));
        ds.table.deleteRecord();
        QVERIFY(ds.table.isEmpty());
        // A name that only looks like SQL is just a missing name.
        const auto f = openFailure(ds, QStringLiteral("мастера\" OR \"1\"=\"1"));
        QCOMPARE(f.second, QStringLiteral("The database has no table or query named 'мастера\" OR \"1\"=\"1'"));
        QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM \"мастера\"")), QStringLiteral("3"));
    }
};

QTEST_GUILESS_MAIN(TestPostgres)
#include "test_postgres.moc"
