// The enterprise database on PostgreSQL is the SQLite one: the same tables
// and queries, columns, kinds and rows; its set-up touches nothing it should
// not; the vehicle rules hold on both engines.
#include <QProcess>
#include <sqlite3.h>

#include "data/enterprise.h"
#include "engines.h"

using db::DataSetState;

namespace {

// Everything a window would see of a table or query: the columns with
// their kinds, and every row as display text.
QStringList everything(const QString &connectionString, const QString &name)
{
    // The dataset gets its connection string explicitly instead of going through a data link, so
    // one test can read the SQLite and the PostgreSQL database side by side.
    NamedDataset ds(connectionString);
    ds.open(name);
    QStringList out;
    QString header;
    for (int c = 0; c < ds.table.fieldCount(); ++c) {
        const db::TField *f = ds.table.field(c);
        // Each column becomes "name [kind size] ", with " ro" inside the brackets when the field
        // is read-only. The kind is printed as its enum number, so a column that maps to different
        // kinds on the two engines shows up as a plain text difference.
        header += QStringLiteral("%1 [%2 %3%4] ").arg(f->fieldName()).arg(int(f->dataType())).arg(f->size())
                      .arg(f->readOnly() ? QStringLiteral(" ro") : QString());
    }
    // These two lines, header and updatable flag, come first whatever the table holds. A result
    // longer than 2 therefore means at least one row was read, which the comparing test relies on.
    out << header << QStringLiteral("updatable %1").arg(ds.table.canModify());
    // Rows are listed in the order the dataset delivers them and are not sorted here. The caller
    // compares by position, so the same rows in another order on one engine count as a difference.
    for (; !ds.table.eof(); ds.table.next()) {
        QStringList row;
        for (int c = 0; c < ds.table.fieldCount(); ++c)
            row << ds.text(c);
        out << row.join(u'|');
    }
    return out;
}

// Runs a statement straight on the database; the engine's message when it
// is refused, else empty.
QString refusal(const EngineFixture &fx, const QString &statement)
{
    // PostgreSQL runs the statement on the fixture's own admin connection, whose exec() hands back
    // the message directly. For SQLite a second connection is opened on the file, past the
    // provider, so the text is what the engine itself says.
    if (fx.engine == Engine::PostgreSQL)
        return fx.admin->exec(statement);
    sqlite3 *db = nullptr;
    sqlite3_open(fx.dbPath.toUtf8().constData(), &db);
    // SQLite's foreign key enforcement is a setting of the connection, not of the file, and is
    // normally off on a new one. Without this line, a statement that breaks a foreign key could go
    // through here.
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    const int rc = sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr);
    // The message has to be copied into a QString before sqlite3_close(), because the text from
    // sqlite3_errmsg() belongs to the connection. On success the null QString is returned, which
    // is how callers see that nothing was refused.
    const QString msg = rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    return msg;
}

} // namespace

// Compares the two engines at three levels: data as the datasets show it, the set-up and check
// functions with their command-line tool, and the rules that refuse a change. Tests that need only
// a server keep their fixture in fx, where relations() can reach it. Tests that run once per
// engine build a local fixture named here, and fx stays empty for them.
class TestEnterpriseEngines : public QObject {
    Q_OBJECT
    std::unique_ptr<EngineFixture> fx;

    QString relations() const
    {
        // pg_class holds views, indexes and sequences as well as tables, so anything of these
        // kinds left behind changes the count. The result stays text, since it is only compared
        // with an earlier call. It reads through fx, which must be set first.
        return fx->admin->scalar(QStringLiteral("SELECT count(*) FROM pg_class WHERE relnamespace = $1::regnamespace"),
                                 {fx->schema});
    }

private slots:
    void init()
    {
        // Runs before each test and each data row, so the previous fixture is gone before a new
        // one is built. The Russian format settings are put back each time because the display
        // texts depend on them.
        fx.reset();
        rtl::setFormatSettings(russianSettings());
    }

    // init() drops only the fixture of the test before it, so the one left by the last test is
    // dropped here.
    void cleanupTestCase() { fx.reset(); }

    void sameTablesQueriesAndRowsOnBothEngines()
    {
        REQUIRE_ENGINE(Engine::PostgreSQL);
        fx = std::make_unique<EngineFixture>(Engine::PostgreSQL);
        // One fixture serves both sides: its dbPath takes the SQLite file and its conninfo names
        // the PostgreSQL database. Both are filled by their own set-up function, so a difference
        // found below comes from the set-ups or the providers.
        data::createSqliteDatabase(fx->dbPath);
        data::createPostgresDatabase(fx->conninfo);
        // Built by hand because the fixture was made for PostgreSQL, and its connectionString() is
        // used for that side.
        const QString onSqlite = QStringLiteral("Provider=SQLite;Data Source=") + fx->dbPath;
        const QString onPostgres = fx->connectionString();
        QStringList names;
        for (const data::TableContract &t : data::tables())
            names << t.name;
        names << data::storedQueries();
        for (const QString &name : names) {
            const QStringList a = everything(onSqlite, name), b = everything(onPostgres, name);
            QVERIFY2(a.size() > 2, qPrintable(name)); // every table and report has rows
            for (int i = 0; i < qMax(a.size(), b.size()); ++i)
                QVERIFY2(a.value(i) == b.value(i), qPrintable(QStringLiteral("%1, line %2:\n  SQLite:     %3\n  PostgreSQL: %4")
                                                                  .arg(name).arg(i).arg(a.value(i), b.value(i))));
        }
        QCOMPARE(data::checkDatabase(onPostgres), QStringList());
    }

    // The set-up refuses a database that has any of our names, and a script
    // that fails half-way leaves nothing behind.
    void setUpTouchesNothingItShouldNot_data()
    {
        QTest::addColumn<QString>("before");
        // The message column holds a fragment of the expected text, not the whole of it, because
        // the test looks for it with contains().
        QTest::addColumn<QString>("message");
        QTest::newRow("one of the tables") << "CREATE TABLE \"водители\" (x int)" << "already has \"водители\"; nothing was changed";
        QTest::newRow("one of the queries") << "CREATE VIEW \"Запрос5\" AS SELECT 1 AS x" << "already has \"Запрос5\"";
        // Four of the names are taken, and the expected text counts "1 more", so the message
        // spells out three names and only counts the rest.
        QTest::newRow("many") << "CREATE TABLE \"водители\" (x int); CREATE TABLE \"мастера\" (x int); "
                                 "CREATE TABLE \"ремонты\" (x int); CREATE TABLE \"бригады\" (x int)"
                              << "and 1 more of the tables and queries; nothing was changed";
        // A function is no table or view, so the search for taken names lets this one pass, and
        // the script stops later, when it defines a function of that name with another return
        // type. What it had created up to then must be gone afterwards.
        QTest::newRow("fails half-way") << "CREATE FUNCTION \"машина ремонта есть\"() RETURNS int LANGUAGE sql AS 'SELECT 1'"
                                        << "cannot change return type of existing function";
    }
    void setUpTouchesNothingItShouldNot()
    {
        REQUIRE_ENGINE(Engine::PostgreSQL);
        fx = std::make_unique<EngineFixture>(Engine::PostgreSQL);
        QFETCH(QString, before);
        QFETCH(QString, message);
        fx->sql(before);
        // Counted after the row's own statements, so the clashing tables or views are part of the
        // baseline and only what the set-up adds would change the number.
        const QString count = relations();
        // If the set-up throws nothing, this stays empty and the contains() check below fails. A
        // set-up that wrongly succeeds is thus caught without a separate check.
        QString got;
        try {
            data::createPostgresDatabase(fx->conninfo);
        } catch (const rtl::Exception &e) {
            got = e.message();
        }
        QVERIFY2(got.contains(message), qPrintable(got));
        QCOMPARE(relations(), count);
        // Functions are not in pg_class, so relations() cannot see them and they are counted
        // apart. The expected count is 1 only for "fails half-way", whose own statement created
        // one function; in the other rows the schema must have none.
        QCOMPARE(fx->admin->scalar(QStringLiteral("SELECT count(*) FROM pg_proc WHERE pronamespace = $1::regnamespace"),
                                   {fx->schema}),
                 QStringLiteral("%1").arg(QTest::currentDataTag() == QByteArray("fails half-way") ? 1 : 0));
    }

    // The tool: init --server writes the data link and check passes on it;
    // a second init, or a password, is refused.
    void toolOnAServer()
    {
        REQUIRE_ENGINE(Engine::PostgreSQL);
        fx = std::make_unique<EngineFixture>(Engine::PostgreSQL);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The tool looks for its configuration under XDG_CONFIG_HOME, so pointing this at the
        // fixture's directory puts the data-link file where fx->dataLinkPath() expects it and
        // leaves the user's own settings alone. Only the child process gets the changed
        // environment.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fx->dir.path());
        // Runs the tool once, waits up to two minutes and returns its exit code. Standard error is
        // merged into standard output, so the checks on the output find a message whichever of the
        // two it was written to.
        auto run = [&](const QStringList &args, QString *output = nullptr) {
            QProcess p;
            p.setProcessEnvironment(env);
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(QStringLiteral(AVTOREESTR_DB_TOOL), args);
            p.waitForFinished(120000);
            if (output)
                *output = QString::fromLocal8Bit(p.readAll());
            return p.exitCode();
        };
        QString out;
        // A password in the connection text must be refused with exit code 1. The output has to
        // point to the password file without repeating the password, and no data link may be
        // written, since that file would otherwise hold the password in plain text.
        QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--server"), fx->conninfo + QStringLiteral(" password=pw-x1")}, &out), 1);
        QVERIFY2(out.contains(QStringLiteral("~/.pgpass")) && !out.contains(QStringLiteral("pw-x1")), qPrintable(out));
        QVERIFY(!QFileInfo::exists(fx->dataLinkPath()));

        QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--server"), fx->conninfo}, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("Wrote the data-link file")), qPrintable(out));
        // The link must hold the connection text exactly as it was given, because the check that
        // follows has nothing else to find the server by.
        QCOMPARE(db::readDataLinkFile(fx->dataLinkPath()).value(QStringLiteral("DATA SOURCE")), fx->conninfo);
        // Run without --server, check depends on the data link init has just written. The run two
        // lines below names the server itself, so both ways of finding the database are covered.
        QCOMPARE(run({QStringLiteral("check")}, &out), 0);
        QVERIFY2(out.contains(QStringLiteral("No shortfall.")), qPrintable(out));
        QCOMPARE(run({QStringLiteral("check"), QStringLiteral("--server"), fx->conninfo}, &out), 0);

        // The same command that returned 0 above now meets its own tables, so it is refused like
        // any database where the names are taken.
        QCOMPARE(run({QStringLiteral("init"), QStringLiteral("--server"), fx->conninfo}, &out), 1);
        QVERIFY2(out.contains(QStringLiteral("nothing was changed")), qPrintable(out));
        // With one view dropped, check must end with exit code 1 and name the query that is
        // missing. It goes last because the database no longer meets the contract after it.
        fx->sql(QStringLiteral("DROP VIEW \"Запрос12\""));
        QCOMPARE(run({QStringLiteral("check")}, &out), 1);
        QVERIFY2(out.contains(QStringLiteral("SHORTFALL Запрос12: cannot be opened")), qPrintable(out));
    }

    // On a server, a desk that may only read, by its data link or by its
    // role's rights, gets notes; the database still meets the contract.
    void checkNotesWhatThisDeskMayNotDo()
    {
        REQUIRE_ENGINE(Engine::PostgreSQL);
        fx = std::make_unique<EngineFixture>(Engine::PostgreSQL);
        data::createPostgresDatabase(fx->conninfo);
        QStringList notes;
        // The returned list holds shortfalls, while notes collects what could not be tried. A link
        // with Mode=Read must give an empty first list and exactly one note, for the connection as
        // a whole rather than one per table.
        QCOMPARE(data::checkDatabase(fx->connectionString(QStringLiteral(";Mode=Read")), nullptr, &notes), QStringList());
        QCOMPARE(notes, QStringList{QStringLiteral("opened for reading only, so adding and changing rows was not tried; "
                                                   "the columns the program writes were checked")});

        // A role granted reading only, with its password in a password file.
        const QString role = fx->schema + QStringLiteral("_reader");
        QVERIFY(fx->admin->exec(fx->admin->scalar(QStringLiteral("SELECT format('CREATE ROLE %I LOGIN PASSWORD %L', $1::text, 'pw-r1')"),
                                                  {role})).isEmpty());
        const QString q = EngineFixture::quoted(role);
        // USAGE lets the role reach the schema and SELECT lets it read; in a GRANT, ALL TABLES
        // takes in views too, so the stored queries can be opened. It covers only what exists at
        // that moment, so it has to come after the set-up.
        fx->sql(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2; GRANT SELECT ON ALL TABLES IN SCHEMA %1 TO %2")
                    .arg(EngineFixture::quoted(fx->schema), q));
        const QString passfile = fx->dir.filePath(QStringLiteral("pgpass"));
        QFile f(passfile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The fields are host, port, database, user and password. The first three are wildcards,
        // so the line fits whatever server the fixture uses and is tied to this role alone.
        f.write(QStringLiteral("*:*:*:%1:pw-r1\n").arg(role).toUtf8());
        f.close();
        // On Unix, libpq ignores a password file that group or others may access, and the login
        // would then fail for lack of a password.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Remembered apart from the value, because an unset variable and an empty one must be put
        // back differently.
        const bool hadPassfile = qEnvironmentVariableIsSet("PGPASSFILE");
        const QByteArray oldPassfile = qgetenv("PGPASSFILE");
        qputenv("PGPASSFILE", passfile.toUtf8());
        notes.clear();
        // The result is only stored here. QCOMPARE leaves the function when it fails, so a check
        // at this point could skip restoring PGPASSFILE and dropping the role.
        const QStringList shortfalls = data::checkDatabase(
            QStringLiteral("Provider=PostgreSQL;Data Source=") + pgtest::conninfoWith(fx->conninfo, {{QStringLiteral("user"), role}}),
            nullptr, &notes);
        if (hadPassfile)
            qputenv("PGPASSFILE", oldPassfile);
        else
            qunsetenv("PGPASSFILE");
        // PostgreSQL refuses to drop a role that still holds privileges, so DROP OWNED takes back
        // the grants first. The role would otherwise outlive the schema, being an object of the
        // whole server.
        fx->admin->exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(q));
        QCOMPARE(shortfalls, QStringList());
        QStringList expected;
        // One note is expected for each table, in the order of data::tables(), and none for the
        // stored queries.
        for (const data::TableContract &t : data::tables())
            expected << t.name + QStringLiteral(": this user may not add or change its rows");
        QCOMPARE(notes, expected);
    }

    // A query that fails only far past its first rows: opening it, as a
    // window does, shows nothing wrong; the check that reads every row names
    // it, and the one that compiles the queries of a file does not run it.
    void aQueryThatFailsFarOnIsNamed_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }
    void aQueryThatFailsFarOnIsNamed()
    {
        QFETCH(QString, engine);
        REQUIRE_ENGINE(engineNamed(engine));
        EngineFixture here(engineNamed(engine));
        const bool pg = here.engine == Engine::PostgreSQL;
        if (pg)
            data::createPostgresDatabase(here.conninfo, false);
        else
            data::createSqliteDatabase(here.dbPath, false);
        // The replacement view has 5000 rows with two columns, i and v. Rows 1 to 3000 convert '1'
        // without trouble; from row 3001 on the value is 'x', which is neither an integer for
        // PostgreSQL nor JSON for SQLite. The error therefore appears only when a reader gets that
        // far.
        here.sql(pg ? QStringLiteral("DROP VIEW \"Запрос14\"; CREATE VIEW \"Запрос14\" AS SELECT i, "
                                     "(CASE WHEN i <= 3000 THEN '1' ELSE 'x' END)::integer AS v FROM generate_series(1, 5000) i")
                    : QStringLiteral("DROP VIEW \"Запрос14\"; CREATE VIEW \"Запрос14\" AS WITH RECURSIVE c(i) AS "
                                     "(SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5000) "
                                     "SELECT i, json(CASE WHEN i <= 3000 THEN '1' ELSE 'x' END) AS v FROM c"));
        const QString cs = here.connectionString();
        // The three query checks run on the same broken view. Opening must find nothing, since row
        // 3001 is not reached; reading to the end must give exactly one shortfall; compiling must
        // again give none.
        QCOMPARE(data::checkDatabase(cs, nullptr, nullptr, data::IntegrityCheck::None, data::QueryCheck::Open), QStringList());
        const QStringList all = data::checkDatabase(cs, nullptr, nullptr, data::IntegrityCheck::None, data::QueryCheck::ReadAll);
        QCOMPARE(all.size(), 1);
        QVERIFY2(all.front().startsWith(QStringLiteral("Запрос14: cannot be read to its end: "))
                     && all.front().contains(pg ? QStringLiteral("invalid input syntax") : QStringLiteral("malformed JSON")),
                 qPrintable(all.front()));
        QStringList report;
        QCOMPARE(data::checkDatabase(cs, &report, nullptr, data::IntegrityCheck::None, data::QueryCheck::Compile), QStringList());
        // Both engines report the 2 columns i and v, but the wording differs: "runs" on PostgreSQL
        // and "compiles" on SQLite.
        QVERIFY2(report.contains(pg ? QStringLiteral("Запрос14: runs, 2 columns") : QStringLiteral("Запрос14: compiles, 2 columns")),
                 qPrintable(report.join(u'\n')));
    }

    // One vehicle numbering over both vehicle tables, and repairs that name
    // a vehicle of either; the rules the SQLite triggers keep, on both.
    void vehicleRules_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }
    void vehicleRules()
    {
        QFETCH(QString, engine);
        REQUIRE_ENGINE(engineNamed(engine));
        EngineFixture here(engineNamed(engine));
        if (here.engine == Engine::SQLite)
            data::createSqliteDatabase(here.dbPath);
        else
            data::createPostgresDatabase(here.conninfo);
        // The datasets below are given no connection string and find the database through this
        // link, so it has to be written before the first open().
        here.writeStandardDataLink();
        const bool pg = here.engine == Engine::PostgreSQL;

        NamedDataset ds;
        ds.open(QStringLiteral("пассажирский транспорт"));
        ds.table.append();
        ds.table.field(1)->setAsString(QStringLiteral("ЛиАЗ-5292"));
        ds.table.field(6)->setAsString(QStringLiteral("К754ТР97")); // a freight vehicle's number
        // failure() gives a pair, the exception's class name and its message. Only the message is
        // compared here; PostgreSQL's carries the offending number, while SQLite's is a fixed
        // text.
        auto f = failure([&] { ds.table.post(); });
        QCOMPARE(f.second, pg ? QStringLiteral("машина с государственным номером К754ТР97 уже есть в грузовом транспорте")
                              : QStringLiteral("машина с таким государственным номером уже есть в грузовом транспорте"));
        // After a refused post the row is still pending in the Insert state, so it is enough to
        // correct the state number and post again, without a new append().
        QCOMPARE(ds.table.state(), DataSetState::Insert);
        ds.table.field(6)->setAsString(QStringLiteral("Х001ХХ77"));
        ds.table.post();
        // After every number either table used; on PostgreSQL the refused row
        // used up a number of the sequence.
        const QString vehicle = pg ? QStringLiteral("57") : QStringLiteral("56");
        // SQLite gives 56. PostgreSQL had already taken 56 from its sequence for the refused row,
        // and a sequence does not go back when an insert fails, so the second attempt gets 57.
        QCOMPARE(ds.text(0), vehicle);

        NamedDataset repairs;
        repairs.open(QStringLiteral("ремонты"));
        repairs.table.append();
        repairs.table.field(1)->setAsInteger(999);
        repairs.table.field(4)->setAsString(QStringLiteral("Фара"));
        repairs.table.field(5)->setAsDate(QDate(2024, 3, 5));
        f = failure([&] { repairs.table.post(); });
        QCOMPARE(f.second, pg ? QStringLiteral("нет машины с номером 999 ни в грузовом, ни в пассажирском транспорте (N машины)")
                              : QStringLiteral("нет машины с таким номером ни в грузовом, ни в пассажирском транспорте (N машины)"));
        // The refused repair is still pending and is pointed at the new vehicle. Its own number
        // shows the same gap: 61 on SQLite, 62 on PostgreSQL, where the first attempt used up 61.
        repairs.table.field(1)->setAsInteger(vehicle.toInt());
        repairs.table.post();
        QCOMPARE(repairs.text(0), pg ? QStringLiteral("62") : QStringLiteral("61"));

        ds.table.last();
        // Makes sure the cursor is on the vehicle added above, the one that now has a repair,
        // before the delete is tried.
        QCOMPARE(ds.text(0), vehicle);
        f = failure([&] { ds.table.deleteRecord(); });
        QCOMPARE(f.second, pg ? QStringLiteral("машину %1 нельзя удалить: о ней есть записи в ремонтах").arg(vehicle)
                              : QStringLiteral("машину нельзя удалить: о ней есть записи в ремонтах"));
        // 26 is the 25 vehicles of the set-up plus the one posted. The refused insert added
        // nothing and the refused delete removed nothing.
        QCOMPARE(here.scalar(QStringLiteral("SELECT count(*) FROM \"пассажирский транспорт\"")), QStringLiteral("26"));
    }

    // Where our schema's own triggers refuse a change, the message says in
    // Russian what is wrong, as the named checks do; and nothing changes.
    void schemaRefusalsSayWhatIsWrong_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("message");
        // Each case has one statement that runs unchanged on both engines, and two messages,
        // because PostgreSQL's names the vehicle and SQLite's does not.
        struct Case {
            const char *tag, *statement, *sqlite, *postgres;
        };
        const Case cases[] = {
            {"repair of no vehicle",
             "INSERT INTO \"ремонты\" (\"N машины\", \"Отремонтированная деталь\", \"Дата ремонта\") VALUES (999, 'Фара', '2024-03-05')",
             "нет машины с таким номером ни в грузовом, ни в пассажирском транспорте (N машины)",
             "нет машины с номером 999 ни в грузовом, ни в пассажирском транспорте (N машины)"},
            {"repair moved to no vehicle", "UPDATE \"ремонты\" SET \"N машины\" = 998 WHERE \"N ремонта\" = 2",
             "нет машины с таким номером ни в грузовом, ни в пассажирском транспорте (N машины)",
             "нет машины с номером 998 ни в грузовом, ни в пассажирском транспорте (N машины)"},
            {"freight vehicle with repairs deleted", "DELETE FROM \"грузовой транспорт\" WHERE \"N машины\" = 1",
             "машину нельзя удалить: о ней есть записи в ремонтах", "машину 1 нельзя удалить: о ней есть записи в ремонтах"},
            {"passenger vehicle with repairs deleted", "DELETE FROM \"пассажирский транспорт\" WHERE \"N машины\" = 52",
             "машину нельзя удалить: о ней есть записи в ремонтах", "машину 52 нельзя удалить: о ней есть записи в ремонтах"},
            {"vehicle with repairs renumbered", "UPDATE \"грузовой транспорт\" SET \"N машины\" = 1000 WHERE \"N машины\" = 1",
             "номер машины нельзя изменить: о ней есть записи в ремонтах",
             "номер машины 1 нельзя изменить: о ней есть записи в ремонтах"},
            {"passenger vehicle renumbered", "UPDATE \"пассажирский транспорт\" SET \"N машины\" = 1000 WHERE \"N машины\" = 52",
             "номер машины нельзя изменить: о ней есть записи в ремонтах",
             "номер машины 52 нельзя изменить: о ней есть записи в ремонтах"},
            {"number of a freight vehicle",
             "INSERT INTO \"пассажирский транспорт\" (\"N машины\", \"Марка машины\", \"Государственный номер\") VALUES (2, 'ЛиАЗ', 'Х001ХХ77')",
             "машина с таким номером уже есть в грузовом транспорте (N машины)",
             "машина с номером 2 уже есть в грузовом транспорте (N машины)"},
            {"number of a passenger vehicle",
             "INSERT INTO \"грузовой транспорт\" (\"N машины\", \"Марка машины\", \"Государственный номер\") VALUES (52, 'ЗИЛ', 'Х001ХХ77')",
             "машина с таким номером уже есть в пассажирском транспорте (N машины)",
             "машина с номером 52 уже есть в пассажирском транспорте (N машины)"},
            {"state number of a freight vehicle",
             "INSERT INTO \"пассажирский транспорт\" (\"Марка машины\", \"Государственный номер\") VALUES ('ЛиАЗ', 'К754ТР97')",
             "машина с таким государственным номером уже есть в грузовом транспорте",
             "машина с государственным номером К754ТР97 уже есть в грузовом транспорте"},
            {"state number of a passenger vehicle",
             "UPDATE \"грузовой транспорт\" SET \"Государственный номер\" = 'НЕ150750' WHERE \"N машины\" = 2",
             "машина с таким государственным номером уже есть в пассажирском транспорте",
             "машина с государственным номером НЕ150750 уже есть в пассажирском транспорте"},
        };
        // Crosses the 10 cases with the 2 engines into 20 rows. The engine goes into the tag, as
        // in "sqlite, repair of no vehicle", which keeps tags unique and lets one engine's row be
        // run alone.
        for (const char *engine : {"sqlite", "postgresql"})
            for (const Case &c : cases)
                QTest::addRow("%s, %s", engine, c.tag)
                    << QString::fromLatin1(engine) << QString::fromUtf8(c.statement)
                    << QString::fromUtf8(qstrcmp(engine, "sqlite") == 0 ? c.sqlite : c.postgres);
    }
    void schemaRefusalsSayWhatIsWrong()
    {
        QFETCH(QString, engine);
        QFETCH(QString, statement);
        QFETCH(QString, message);
        REQUIRE_ENGINE(engineNamed(engine));
        EngineFixture here(engineNamed(engine));
        if (here.engine == Engine::SQLite)
            data::createSqliteDatabase(here.dbPath);
        else
            data::createPostgresDatabase(here.conninfo);
        // Boils the tables down to one line of counts and sums. A vehicle renumbered from 1 to
        // 1000 would raise the freight sum by 999, a repair moved to 998 would change the repairs'
        // sum, and a deleted vehicle would lower its table's sum.
        const QString state = QStringLiteral(
            "SELECT (SELECT count(*) FROM \"ремонты\") || ',' || (SELECT sum(\"N машины\") FROM \"ремонты\")"
            " || ',' || (SELECT sum(\"N машины\") FROM \"грузовой транспорт\")"
            " || ',' || (SELECT sum(\"N машины\") FROM \"пассажирский транспорт\")"
            " || ',' || (SELECT count(DISTINCT \"Государственный номер\") FROM \"грузовой транспорт\")");
        const QString before = here.scalar(state);
        const QString got = refusal(here, statement);
        // On both engines the message must at least contain the expected text. The whole text is
        // compared only for SQLite, so PostgreSQL may put words of its own around it.
        QVERIFY2(got.contains(message), qPrintable(got));
        if (here.engine == Engine::SQLite)
            QCOMPARE(got, message); // the whole message, as the provider shows it
        QCOMPARE(here.scalar(state), before);
    }
};

QTEST_GUILESS_MAIN(TestEnterpriseEngines)
#include "test_enterprise_engines.moc"
