// avtoreestr-db upgrade on databases made by earlier releases' own SQL, on
// both engines: every row kept byte for byte, every stored query answering
// as on a fresh database with the same rows, and nothing half done.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <unistd.h>

#include "data/backupfixture.h"
#include "data/schemaversion.h"
#include "db/engines.h"

namespace {

// Builds a database from the stored SQL of a chosen schema version, runs the real upgrade command
// on it as a separate process, and compares the result with a database the program makes today.
// The old and the fresh database get the same sample rows, so their digests of rows, their lists
// of schema objects and the answers of their stored queries can be compared as plain text. A test
// makes the databases first, records those texts, runs the tool, and then takes the texts again.
// Most of the work goes through one fixture that hides the difference between SQLite and
// PostgreSQL. Further tests cover dry runs, refusals, a kill in the middle of the work, and a
// server in use.
QString schemasFolder() { return QStringLiteral(AVTOREESTR_SOURCE_DIR "/tests/data/schemas/"); }

QString readFile(const QString &path)
{
    // A missing script ends the whole test program through qFatal, since no test built on an empty
    // script would mean anything.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing %s", qPrintable(path));
    return QString::fromUtf8(f.readAll());
}

// A version's scripts: the newest file of each kind at or below it.
QString oldScript(Engine e, const QString &kind, int version)
{
    // Counts down from the version asked for until a file exists. If version 5 has no file of its
    // own and "schema-4.sql" exists, then 4 is used. Schema and views are looked up separately, so
    // one version may combine files with different numbers.
    const QString dir = schemasFolder() + (e == Engine::SQLite ? QStringLiteral("sqlite/") : QStringLiteral("postgresql/"));
    for (int v = version; v >= 1; --v)
        if (QFileInfo::exists(dir + QStringLiteral("%1-%2.sql").arg(kind).arg(v)))
            return readFile(dir + QStringLiteral("%1-%2.sql").arg(kind).arg(v));
    // qFatal does not return, so no value is needed after it.
    qFatal("no %s script for version %d", qPrintable(kind), version);
}

// Rows enough for the upgrade to take a moment, so that it can be killed
// half-way; dates spread over the years the reports count.
QString moreRepairs(Engine e, int count)
{
    // Both forms yield a column named i, which lets the INSERT below be shared. The SQLite
    // recursion starts at 1 and adds a row while i is below count, so it gives at least one row
    // even for a count of 0; the callers leave this function out unless the count is positive.
    const QString numbers = e == Engine::SQLite
        ? QStringLiteral("(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) SELECT i FROM n)")
              .arg(count)
        : QStringLiteral("generate_series(1, %1) AS g(i)").arg(count);
    // The remainder runs from 0 to 8999, so dates run from 2000-01-01 to 2024-08-21 and then start
    // over: i = 9000 gives 2000-01-01 again.
    const QString date = e == Engine::SQLite ? QStringLiteral("date('2000-01-01', '+' || (i % 9000) || ' days')")
                                             : QStringLiteral("date '2000-01-01' + (i % 9000)");
    // Nothing here is random, so equal counts put equal rows into both databases. Row 150, for
    // example, is 'деталь 150' at a price of 250, and prices stay between 100 and 999. The keys
    // are the smallest ones in the parent tables, so the sample rows have to be in place first; on
    // empty tables min() would give NULL.
    return QStringLiteral(
               "INSERT INTO \"ремонты\" (\"N машины\", \"N бригады\", \"N сооружения\", \"Отремонтированная деталь\","
               " \"Дата ремонта\", \"Цена ремонта, руб.\")"
               " SELECT (SELECT min(\"N машины\") FROM \"грузовой транспорт\"), (SELECT min(\"N бригады\") FROM \"бригады\"),"
               " (SELECT min(\"N сооружения\") FROM \"объекты гаражного хозяйства\"), 'деталь ' || i, %1, 100 + i % 900"
               " FROM %2")
        .arg(date, numbers);
}

// One test's pair of databases, with the means to build, upgrade and describe them on either
// engine. The member order matters: files is constructed before the databases whose paths lie in
// it, and is destroyed after them.
struct Fixture {
    Engine engine;
    BackupFixture files; // temporary XDG folders, and the tool
    EngineFixture old;   // the database made by an earlier release
    EngineFixture fresh; // a fresh init's, with the same rows

    // SQLite needs a file path for each database. For PostgreSQL nothing is set here; the tests
    // use the conninfo and schema that the EngineFixture already holds.
    explicit Fixture(Engine e) : engine(e), old(e), fresh(e)
    {
        if (e == Engine::SQLite) {
            old.dbPath = files.path(QStringLiteral("старая.db"));
            fresh.dbPath = files.path(QStringLiteral("новая.db"));
        }
    }

    // Runs a script whole, as that release's init ran it.
    void run(EngineFixture &db, const QString &script)
    {
        // A failed QVERIFY2 returns from this helper alone: the test is marked as failed, but its
        // next statements still run.
        if (engine == Engine::SQLite) {
            const QString err = sqlitefile::sql(db.dbPath, script);
            QVERIFY2(err.isEmpty(), qPrintable(err));
        } else {
            db.sql(script);
        }
    }

    void makeOld(int version, int extraRepairs = 0)
    {
        // The old scripts are followed by today's sample rows, which is what makes the old and the
        // fresh digests comparable. No version number is added here, and the tests rely on
        // recordedVersion() giving 0 for such a database.
        if (engine == Engine::SQLite) {
            // The journal mode comes first and outside a transaction, because SQLite cannot switch
            // to or from WAL inside one. The sample rows then go in as a single transaction, which
            // spares a commit for each statement.
            run(old, QStringLiteral("PRAGMA journal_mode = WAL;\n") + oldScript(engine, QStringLiteral("schema"), version)
                         + u'\n' + oldScript(engine, QStringLiteral("views"), version)
                         + QStringLiteral("\nBEGIN;\n") + data::sampleScript() + QStringLiteral("\nCOMMIT;\n"));
        } else {
            // PostgreSQL can roll back schema changes too, so the schema, views, rows and counters
            // script all go into one transaction.
            run(old, QStringLiteral("BEGIN;\n") + oldScript(engine, QStringLiteral("schema"), version) + u'\n'
                         + oldScript(engine, QStringLiteral("views"), version) + u'\n' + data::sampleScript() + u'\n'
                         + data::postgresCountersScript() + QStringLiteral("\nCOMMIT;\n"));
        }
        if (extraRepairs > 0)
            addRepairs(old, extraRepairs);
    }
    void makeFresh(int extraRepairs = 0)
    {
        // Uses the program's own creation code, so the comparison follows the current schema
        // without a stored copy of it. When rows are to be compared, extraRepairs must equal the
        // count given to makeOld().
        if (engine == Engine::SQLite)
            data::createSqliteDatabase(fresh.dbPath);
        else
            run(fresh, data::postgresScript(true));
        if (extraRepairs > 0)
            addRepairs(fresh, extraRepairs);
    }
    void addRepairs(EngineFixture &db, int count) { run(db, moreRepairs(engine, count)); }

    QStringList upgradeArgs(const EngineFixture &db) const
    {
        // The server form includes --yes, since without it the command stops and asks for a
        // backup. The test of that stop therefore writes its arguments out by hand.
        return engine == Engine::SQLite
            ? QStringList{QStringLiteral("upgrade"), db.dbPath}
            : QStringList{QStringLiteral("upgrade"), QStringLiteral("--server"), db.conninfo, QStringLiteral("--yes")};
    }
    // Works on the old database; a test that upgrades the fresh one passes upgradeArgs(fresh) to
    // the tool itself.
    ToolRun upgrade(const QStringList &more = {}) const { return files.tool(upgradeArgs(old) + more); }
    ToolRun check(const EngineFixture &db) const
    {
        return files.tool(engine == Engine::SQLite
                              ? QStringList{QStringLiteral("check"), db.dbPath}
                              : QStringList{QStringLiteral("check"), QStringLiteral("--server"), db.conninfo});
    }

    // The first value of a query.
    QString scalar(EngineFixture &db, const QString &query)
    {
        // Just one value comes back, which is why the queries below fold whole tables or
        // catalogues into a single text.
        return engine == Engine::SQLite ? sqlitefile::scalar(db.dbPath, query) : db.admin->scalar(query);
    }

    // Every row of every table, in key order, as one digest: values and
    // their types exactly as stored.
    QString rowsDigest(EngineFixture &db)
    {
        // Builds one text for each table in the contract and hashes them together. The two engines
        // write their texts differently, so digests can be compared within one engine but not
        // between them.
        QStringList parts;
        for (const data::TableContract &t : data::tables()) {
            const QString q = EngineFixture::quoted(t.name);
            // The row count goes in front, and ifnull or coalesce turns the NULL that an aggregate
            // gives over no rows into an empty text, so an empty SQLite table reads "0:". SQLite
            // orders by rowid, PostgreSQL by the text of the whole row, so the physical order of
            // rows on the server does not matter.
            parts << (engine == Engine::SQLite
                          ? scalar(db, QStringLiteral("SELECT count(*) || ':' || ifnull(group_concat(x, char(10)), '') FROM "
                                                      "(SELECT %2 AS x FROM %1 t ORDER BY rowid)")
                                           .arg(q, columnsConcat(db, t.name)))
                          : scalar(db, QStringLiteral("SELECT count(*) || ':' || md5(coalesce(string_agg(t::text, E'\\n' "
                                                      "ORDER BY t::text), '')) FROM %1 t")
                                           .arg(q)));
        }
        // The hash covers everything; the first 200 characters of the plain text follow it so that
        // a failed comparison shows something readable.
        return QString::fromLatin1(QCryptographicHash::hash(parts.join(u'\n').toUtf8(), QCryptographicHash::Sha256).toHex())
            + u' ' + parts.join(u'|').left(200);
    }
    // SQLite: every column of a table, each quoted with its type, as one text.
    QString columnsConcat(EngineFixture &db, const QString &table)
    {
        const QString cols = scalar(db, QStringLiteral("SELECT group_concat('typeof(\"' || name || '\") || quote(\"' || name || '\")', "
                                                       "' || '','' || ') FROM pragma_table_info('%1')").arg(table));
        return cols;
    }

    // What a stored query answers, row by row, in its own order.
    QString answer(EngineFixture &db, const QString &query)
    {
        // No ORDER BY is added, unlike in rowsDigest(): a stored query that returns the right rows
        // in another order has to show up as a difference.
        const QString q = EngineFixture::quoted(query);
        return engine == Engine::SQLite
            ? scalar(db, QStringLiteral("SELECT count(*) || ':' || ifnull(group_concat(x, char(10)), '') FROM "
                                        "(SELECT %2 AS x FROM %1 t)").arg(q, columnsConcat(db, query)))
            : scalar(db, QStringLiteral("SELECT count(*) || ':' || coalesce(string_agg(t::text, E'\\n'), '') FROM %1 t").arg(q));
    }

    // The schema's objects that hold no rows: stored queries, indexes,
    // rules; as the engine keeps them.
    QString objects(EngineFixture &db)
    {
        // The stored SQL text is compared as it is, so even a change of spacing between an
        // upgraded object and a fresh one counts. Indexes that SQLite makes by itself for
        // constraints have no SQL, hence the ifnull.
        if (engine == Engine::SQLite)
            return scalar(db, QStringLiteral("SELECT group_concat(x, char(10)) FROM (SELECT type || ' ' || name || ': ' || "
                                             "ifnull(sql, '') AS x FROM sqlite_schema WHERE type IN ('index', 'trigger', 'view') "
                                             "ORDER BY type, name)"));
        // The two databases live in different schemas, so the schema's name is cut out of index
        // and trigger definitions before they are compared. concat_ws skips a part that is NULL,
        // as when there are no triggers, and tgisinternal leaves out the triggers PostgreSQL makes
        // for foreign keys.
        return scalar(db, QStringLiteral(
                              "SELECT concat_ws(E'\\n',"
                              " (SELECT string_agg(viewname || ': ' || definition, E'\\n' ORDER BY viewname) FROM pg_views"
                              "   WHERE schemaname = current_schema()),"
                              " (SELECT string_agg(replace(indexdef, current_schema() || '.', ''), E'\\n' ORDER BY indexname)"
                              "   FROM pg_indexes WHERE schemaname = current_schema()),"
                              " (SELECT string_agg(tgname || ': ' || replace(pg_get_triggerdef(t.oid), current_schema() || '.', ''),"
                              "   E'\\n' ORDER BY tgname) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid"
                              "   WHERE c.relnamespace = current_schema()::regnamespace AND NOT t.tgisinternal),"
                              " (SELECT string_agg(proname || ': ' || prosrc, E'\\n' ORDER BY proname) FROM pg_proc"
                              "   WHERE pronamespace = current_schema()::regnamespace))"));
    }

    int recordedVersion(EngineFixture &db)
    {
        // user_version is 0 in a SQLite file where it was never set, so 0 stands for "no number
        // recorded" on both engines.
        if (engine == Engine::SQLite)
            return scalar(db, QStringLiteral("PRAGMA user_version")).toInt();
        const QString v = scalar(db, QStringLiteral("SELECT coalesce((SELECT max(version) FROM avtoreestr_schema), 0)"));
        // Without the version table the query fails and the helper's text starts with "<error";
        // that is read as 0. An existing but empty table also gives 0, through the coalesce.
        return v.startsWith(QLatin1String("<error")) ? 0 : v.toInt();
    }

    int recognised(EngineFixture &db)
    {
        // Asks the program's own detection code directly, over a new connection, instead of
        // reading it out of the tool's output. Unlike recordedVersion(), this can place a database
        // that carries no number.
        auto session = db::findProvider(db.providerName())
                           ->connect({{QStringLiteral("DATA SOURCE"), db.dataSource()}}, db::ConnectOptions{});
        return data::databaseVersion(*session, data::dialectOf(db.providerName()));
    }
};

// The schema versions of earlier releases, and the version each is
// recognised as by what it holds (on SQLite, version 5 changed nothing).
struct Earlier {
    int version;
    int sqliteRecognised;
};
const Earlier kEarlier[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 6}};

} // namespace

// The test cases. The global data table supplies the engine name, so QTest repeats each function
// for each engine row, and again for each row of the function's own table. Cases that make sense
// on one engine skip themselves on the other.
class TestUpgrade : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data() { addEngineRows(); }
    void init()
    {
        // Runs before each data row, so the engine is required here once and the tests need not
        // repeat it.
        QFETCH_GLOBAL(QString, engine);
        REQUIRE_ENGINE(engineNamed(engine));
    }

    void theProgramMakesItsOwnVersion()
    {
        QFETCH_GLOBAL(QString, engine);
        Fixture fx(engineNamed(engine));
        fx.makeFresh();
        QCOMPARE(fx.recordedVersion(fx.fresh), data::schemaVersion());
        QCOMPARE(fx.recognised(fx.fresh), data::schemaVersion());
        // With its number lost, it is placed by what it holds, and an
        // upgrade gives it back its number and changes nothing else.
        const QString objects = fx.objects(fx.fresh);
        // Removes the number and nothing else: 0 is SQLite's unset value, and on PostgreSQL the
        // whole version table goes.
        fx.run(fx.fresh, fx.engine == Engine::SQLite ? QStringLiteral("PRAGMA user_version = 0")
                                                     : QStringLiteral("DROP TABLE avtoreestr_schema"));
        const int placed = fx.recognised(fx.fresh);
        // A range, because contents alone may not tell the latest versions apart. The branch below
        // covers both outcomes.
        QVERIFY(placed >= 6 && placed <= data::schemaVersion());
        const ToolRun again = fx.files.tool(fx.upgradeArgs(fx.fresh));
        QVERIFY2(again.status == 0, qPrintable(again.all()));
        if (placed == data::schemaVersion()) // nothing to do, nothing written
            QVERIFY2(again.out.contains(QStringLiteral("already at version")), qPrintable(again.all()));
        else
            QCOMPARE(fx.recordedVersion(fx.fresh), data::schemaVersion());
        QCOMPARE(fx.objects(fx.fresh), objects);
        // If the contents were placed at the current version, the run above wrote nothing and the
        // number is still missing. It is put back here so that the next run meets a properly
        // numbered database.
        fx.run(fx.fresh, data::versionScript(data::dialectOf(fx.fresh.providerName()), data::schemaVersion()));
        // Nothing to do: status 0, and the database untouched.
        const QString before = fx.objects(fx.fresh);
        const ToolRun r = fx.files.tool(fx.upgradeArgs(fx.fresh));
        QVERIFY2(r.status == 0 && r.out.contains(QStringLiteral("already at version %1").arg(data::schemaVersion())),
                 qPrintable(r.all()));
        QCOMPARE(fx.objects(fx.fresh), before);
    }

    // Version 8 (this program's own init, less the tables' notices of
    // changed rows): the notices come with the upgrade, as init makes them.
    void theVersionBeforeGainsTheRowNotices()
    {
        QFETCH_GLOBAL(QString, engine);
        Fixture fx(engineNamed(engine));
        fx.makeFresh();
        const data::Dialect dialect = data::dialectOf(fx.old.providerName());
        // On SQLite the database differs from a fresh one in its number alone. On PostgreSQL the
        // triggers and their function are really taken out.
        if (fx.engine == Engine::SQLite) {
            data::createSqliteDatabase(fx.old.dbPath);
        } else {
            fx.run(fx.old, data::postgresScript(true));
            QString drop;
            for (const data::TableContract &t : data::tables())
                drop += QStringLiteral("DROP TRIGGER %1 ON %2;\n")
                            .arg(EngineFixture::quoted(t.name + QStringLiteral(": строка изменена")),
                                 EngineFixture::quoted(t.name));
            // The function goes last, since PostgreSQL refuses to drop one that triggers still
            // depend on.
            fx.run(fx.old, drop + QStringLiteral("DROP FUNCTION \"строка изменена\"();"));
            // Makes sure the drops had an effect; otherwise the equality checked after the upgrade
            // would prove nothing.
            QVERIFY(fx.objects(fx.old) != fx.objects(fx.fresh));
        }
        fx.run(fx.old, data::versionScript(dialect, 8));
        const ToolRun r = fx.upgrade();
        QVERIFY2(r.status == 0 && r.out.contains(QStringLiteral("now at version %1").arg(data::schemaVersion())),
                 qPrintable(r.all()));
        QCOMPARE(fx.recordedVersion(fx.old), data::schemaVersion());
        QCOMPARE(fx.objects(fx.old), fx.objects(fx.fresh));
        QCOMPARE(fx.rowsDigest(fx.old), fx.rowsDigest(fx.fresh));
    }

    void everyEarlierSchemaUpgrades_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("sqliteRecognised");
        for (const Earlier &e : kEarlier)
            QTest::addRow("version %d", e.version) << e.version << e.sqliteRecognised;
    }
    void everyEarlierSchemaUpgrades()
    {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(int, version);
        QFETCH(int, sqliteRecognised);
        Fixture fx(engineNamed(engine));
        fx.makeOld(version);
        fx.makeFresh();
        // The old scripts leave no number, so the upgrade has to start from what recognised()
        // finds.
        QCOMPARE(fx.recordedVersion(fx.old), 0);
        QCOMPARE(fx.recognised(fx.old), fx.engine == Engine::SQLite ? sqliteRecognised : version);
        // Kept as the reference for three comparisons: with the fresh database, with the backup,
        // and with the upgraded database.
        const QString rows = fx.rowsDigest(fx.old);
        QCOMPARE(rows, fx.rowsDigest(fx.fresh)); // the same rows to begin with

        // check works on it, and names the command that brings it up to date.
        const ToolRun before = fx.check(fx.old);
        QVERIFY2(before.status == 0
                     && before.out.contains(QStringLiteral("NOTE the database has schema version %1, older than this "
                                                           "program's %2: run 'avtoreestr-db upgrade'")
                                                .arg(fx.engine == Engine::SQLite ? sqliteRecognised : version)
                                                .arg(data::schemaVersion())),
                 qPrintable(before.all()));

        const ToolRun r = fx.upgrade();
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        QVERIFY2(r.out.contains(QStringLiteral("now at version %1").arg(data::schemaVersion())), qPrintable(r.all()));
        if (fx.engine == Engine::SQLite) {
            // The backup is named, and is the database as it was.
            const QRegularExpression made(QStringLiteral("Backed up the database first, to (\\S+\\.db)\\."));
            // The full stop that ends the sentence lies outside the capture: from "to /tmp/a.db."
            // the path taken is /tmp/a.db. A path with a space in it would not match.
            const auto m = made.match(r.out);
            QVERIFY2(m.hasMatch(), qPrintable(r.out));
            // Borrows the fixture so that the helpers can read the backup file through dbPath. A
            // recorded version of 0 there shows that the copy was taken before the upgrade set its
            // number.
            EngineFixture copy(Engine::SQLite);
            copy.dbPath = m.captured(1);
            QCOMPARE(fx.rowsDigest(copy), rows);
            QCOMPARE(fx.recordedVersion(copy), 0);
        }

        QCOMPARE(fx.rowsDigest(fx.old), rows);
        QCOMPARE(fx.recordedVersion(fx.old), data::schemaVersion());
        QCOMPARE(fx.objects(fx.old), fx.objects(fx.fresh));
        // Equal definitions are not enough: each stored query is also run on both databases, over
        // the same rows.
        for (const QString &q : data::storedQueries())
            QCOMPARE(fx.answer(fx.old, q), fx.answer(fx.fresh, q));
        const ToolRun check = fx.check(fx.old);
        QVERIFY2(check.status == 0 && !check.out.contains(QStringLiteral("schema version")), qPrintable(check.all()));
        // Run again, it has nothing to do.
        const ToolRun again = fx.upgrade();
        QVERIFY2(again.status == 0 && again.out.contains(QStringLiteral("already at version")), qPrintable(again.all()));
    }

    void aDryRunChangesNothing()
    {
        QFETCH_GLOBAL(QString, engine);
        Fixture fx(engineNamed(engine));
        // Version 1 is the oldest, so the plan has to list each step from 2 up to the current
        // version.
        fx.makeOld(1);
        const QString objects = fx.objects(fx.old);
        QByteArray bytes;
        if (fx.engine == Engine::SQLite) {
            // Folds the log into the main file and empties it, so that the digest below covers all
            // the content. The names of the companion files are part of the comparison, so a file
            // left behind is noticed too.
            sqlitefile::sql(fx.old.dbPath, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            bytes = backuptest::digest(fx.old.dbPath) + backuptest::companions(fx.old.dbPath).join(u',').toUtf8();
        }
        const ToolRun r = fx.upgrade({QStringLiteral("--dry-run")});
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        for (int step = 2; step <= data::schemaVersion(); ++step)
            QVERIFY2(r.out.contains(QStringLiteral("step %1:").arg(step)), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("new indexes: ")) && r.out.contains(QStringLiteral("ремонты машин по ценам")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("Nothing was changed")), qPrintable(r.out));
        QVERIFY2(!r.out.contains(QStringLiteral("Backed up")), qPrintable(r.out));
        QCOMPARE(fx.objects(fx.old), objects);
        QCOMPARE(fx.recordedVersion(fx.old), 0);
        if (fx.engine == Engine::SQLite)
            QCOMPARE(backuptest::digest(fx.old.dbPath) + backuptest::companions(fx.old.dbPath).join(u',').toUtf8(), bytes);
    }

    void aNewerDatabaseIsRefused()
    {
        QFETCH_GLOBAL(QString, engine);
        Fixture fx(engineNamed(engine));
        fx.makeFresh();
        // Three above the current version, so the case stays valid when the schema version grows.
        // The number alone is changed; the objects remain today's.
        const int newer = data::schemaVersion() + 3;
        fx.run(fx.fresh, fx.engine == Engine::SQLite ? QStringLiteral("PRAGMA user_version = %1").arg(newer)
                                                     : QStringLiteral("UPDATE avtoreestr_schema SET version = %1").arg(newer));
        const QString objects = fx.objects(fx.fresh);
        const ToolRun r = fx.files.tool(fx.upgradeArgs(fx.fresh));
        QVERIFY2(r.status == 1 && r.err.contains(QStringLiteral("version %1").arg(newer))
                     && r.err.contains(QStringLiteral("(%1)").arg(data::schemaVersion())),
                 qPrintable(r.all()));
        QCOMPARE(fx.objects(fx.fresh), objects);
        const ToolRun check = fx.check(fx.fresh);
        QVERIFY2(check.status == 1
                     && check.out.contains(QStringLiteral("SHORTFALL the database has schema version %1, newer than "
                                                          "this program knows (%2)")
                                               .arg(newer)
                                               .arg(data::schemaVersion())),
                 qPrintable(check.all()));
    }

    // Killed at any moment, the database holds the old schema or the new
    // one, never a mix, and every row.
    void aKilledUpgradeLeavesOneSchemaOrTheOther_data()
    {
        // "after" is the output to wait for before the kill, and delayMs a further pause once it
        // has appeared. An empty text means no wait at all.
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("delayMs");
        QTest::newRow("as it starts") << QString() << 0;
        QTest::newRow("once the backup is made") << QStringLiteral("Backed up") << 0;
        QTest::newRow("as the steps begin") << QStringLiteral("Applying steps") << 0;
        QTest::newRow("into the steps") << QStringLiteral("Applying steps") << 30;
        QTest::newRow("further into the steps") << QStringLiteral("Applying steps") << 150;
        QTest::newRow("once it says done") << QStringLiteral("now at version") << 0;
    }
    void aKilledUpgradeLeavesOneSchemaOrTheOther()
    {
        QFETCH_GLOBAL(QString, engine);
        QFETCH(QString, after);
        QFETCH(int, delayMs);
        Fixture fx(engineNamed(engine));
        constexpr int kRepairs = 150000;
        fx.makeOld(1, kRepairs);
        fx.makeFresh(kRepairs);
        // The three reference texts are taken before the tool starts, while both databases are
        // known to be whole.
        const QString rows = fx.rowsDigest(fx.old);
        const QString oldObjects = fx.objects(fx.old);
        const QString newObjects = fx.objects(fx.fresh);

        QProcess p;
        // Started through QProcess directly, because the kill needs the process id of a tool that
        // is still running.
        p.start(QStringLiteral(AVTOREESTR_DB_TOOL), fx.upgradeArgs(fx.old));
        QVERIFY(p.waitForStarted(10000));
        QByteArray said;
        QElapsedTimer t;
        t.start();
        if (!after.isEmpty()) {
            // Output is collected in said, as the awaited words may arrive split over two reads.
            // The loop also ends when the tool exits or after 60 seconds, so a text that does not
            // come cannot hang the test.
            while (!said.contains(after.toUtf8()) && p.state() == QProcess::Running && t.elapsed() < 60000) {
                p.waitForReadyRead(100);
                said += p.readAllStandardOutput();
            }
        }
        if (delayMs > 0)
            QTest::qSleep(delayMs);
        // SIGKILL cannot be caught, so the tool gets no chance to roll back or clean up; what is
        // left depends on the database engine alone.
        if (p.state() == QProcess::Running)
            ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(10000);
        said += p.readAllStandardOutput();
        const QByteArray errors = p.readAllStandardError();
        // On a fast machine the tool may finish before the kill, so a normal exit with status 0 is
        // accepted as well.
        QVERIFY2(p.exitStatus() == QProcess::CrashExit || p.exitCode() == 0, (said + errors).constData());

        // Reading the version while that transaction could still commit might see the old number
        // and then the new objects. The test therefore waits until no session carries the
        // application name of this fixture's schema.
        if (fx.engine == Engine::PostgreSQL) {
            // The server learns of the lost client only when it next writes
            // to it; until then the transaction runs on.
            QTRY_VERIFY_WITH_TIMEOUT(fx.old.admin->scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                                         "WHERE application_name = $1"),
                                                          {fx.old.schema})
                                         == QLatin1String("0"),
                                     30000);
        }
        // The number decides which set of objects to expect: 0 requires the old ones and the
        // current version the new ones. Any other number would mean that steps had been committed
        // separately.
        const int version = fx.recordedVersion(fx.old);
        QVERIFY2(version == 0 || version == data::schemaVersion(), qPrintable(QString::number(version)));
        QCOMPARE(fx.objects(fx.old), version == 0 ? oldObjects : newObjects);
        QCOMPARE(fx.rowsDigest(fx.old), rows);
        if (fx.engine == Engine::SQLite)
            QCOMPARE(sqlitefile::scalar(fx.old.dbPath, QStringLiteral("PRAGMA quick_check")), QStringLiteral("ok"));
        // And the next upgrade finishes the work.
        const ToolRun r = fx.upgrade();
        // Must succeed from either state: from the old schema it does all the work, and from the
        // new one it finds nothing to do.
        QVERIFY2(r.status == 0, qPrintable(r.all()));
        QCOMPARE(fx.objects(fx.old), newObjects);
        QCOMPARE(fx.rowsDigest(fx.old), rows);
    }

    // A database file in use, damaged, or that this user may only read is
    // refused before anything changes.
    void aFileIsRefusedBeforeAnythingChanges_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("a desk has it open") << "in use";
        // The second window's connection must not drop the first one's locks.
        QTest::newRow("both windows of a desk have it open") << "in use twice";
        QTest::newRow("it is damaged") << "damaged";
        QTest::newRow("this user may only read it") << "read-only";
    }
    void aFileIsRefusedBeforeAnythingChanges()
    {
        QFETCH_GLOBAL(QString, engine);
        if (engineNamed(engine) != Engine::SQLite)
            QSKIP("a database file's case");
        QFETCH(QString, why);
        Fixture fx(Engine::SQLite);
        fx.makeOld(2);
        // Brings all content into the main file before it is hashed, so that a later folding-in of
        // the log cannot change the digest by itself.
        sqlitefile::sql(fx.old.dbPath, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        QStringList args = fx.upgradeArgs(fx.old);
        QString program = QStringLiteral(AVTOREESTR_DB_TOOL);
        QString expected;
        if (why == QLatin1String("damaged")) {
            backuptest::damageTable(fx.old.dbPath, QStringLiteral("водители"));
            expected = QStringLiteral("is damaged");
        } else if (why == QLatin1String("read-only")) {
            if (::geteuid() != 0)
                QSKIP("needs root, to run the program as another user");
            QProcess chmod;
            // A temporary folder is private to its owner, so the other user must first be let in.
            // The capital X adds the right to enter folders without making plain files executable.
            chmod.start(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), fx.files.dir.path()});
            QVERIFY(chmod.waitForFinished(20000) && chmod.exitCode() == 0);
            // setpriv becomes the program to start, and the tool with its own arguments follows
            // after "--". Extra groups are cleared so that root's cannot grant a right to write.
            args = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                               QStringLiteral("--clear-groups"), QStringLiteral("--"), program}
                + args;
            program = QStringLiteral("setpriv");
            expected = QStringLiteral("may only be read");
        }
        // Read before the desk opens it: POSIX locks belong to the process,
        // and any close of another handle on the file drops the desk's.
        const QByteArray before = backuptest::digest(fx.old.dbPath);
        // The connections are declared before the tables that point at them, so an early return
        // from a failed check destroys the tables first.
        std::vector<std::unique_ptr<db::TADOConnection>> desk;
        std::vector<std::unique_ptr<db::TADOTable>> table;
        // One window for "in use", two for "in use twice", and none for the other cases, which
        // keep the expected text set above.
        for (int w = 0; w < (why == QLatin1String("in use") ? 1 : why == QLatin1String("in use twice") ? 2 : 0); ++w) {
            desk.push_back(std::make_unique<db::TADOConnection>());
            desk.back()->setConnectionString(QStringLiteral("Provider=SQLite;Data Source=") + fx.old.dbPath);
            table.push_back(std::make_unique<db::TADOTable>());
            table.back()->setConnection(desk.back().get());
            table.back()->setTableName(w == 0 ? QStringLiteral("водители") : QStringLiteral("бригады"));
            table.back()->open();
            expected = QStringLiteral("is in use");
        }
        // Nothing new beside it: no backup, no copy. The engine's own -wal
        // and -shm of the file's owner may stay, as a reader's open leaves them.
        auto made = [&] {
            QStringList out = backuptest::entries(fx.files.dir.path());
            out.removeIf([](const QString &n) { return n.endsWith(QLatin1String("-wal")) || n.endsWith(QLatin1String("-shm")); });
            return out;
        };
        // Taken after the desk has opened the file and just before the tool runs, so a difference
        // afterwards comes from the tool.
        const QStringList beside = made();
        QProcess p;
        p.start(program, args);
        QVERIFY(p.waitForFinished(60000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        // Case is ignored because the phrase may stand at the start of a sentence or inside one.
        QVERIFY2(p.exitCode() == 1 && text.contains(expected) && text.contains(QStringLiteral("nothing was changed"),
                                                                              Qt::CaseInsensitive),
                 qPrintable(text));
        QCOMPARE(made(), beside);
        // The tables go before their connections, and both before the digest: once they are closed
        // there are no desk locks left for reading the file to drop.
        table.clear();
        desk.clear();
        QCOMPARE(backuptest::digest(fx.old.dbPath), before);
    }

    // A server's database: the backup is the server's own tool's, so the
    // upgrade goes on only once told that it was made.
    void aServerUpgradeWaitsForItsBackup()
    {
        QFETCH_GLOBAL(QString, engine);
        if (engineNamed(engine) != Engine::PostgreSQL)
            QSKIP("a server's case");
        Fixture fx(Engine::PostgreSQL);
        fx.makeOld(3);
        const QString objects = fx.objects(fx.old);
        // The same arguments as upgradeArgs() gives, but without --yes. The refusal has to mention
        // both pg_dump and the option that confirms the backup.
        const ToolRun r = fx.files.tool({QStringLiteral("upgrade"), QStringLiteral("--server"), fx.old.conninfo});
        QVERIFY2(r.status == 1 && r.out.contains(QStringLiteral("pg_dump")) && r.err.contains(QStringLiteral("--yes")),
                 qPrintable(r.all()));
        QCOMPARE(fx.objects(fx.old), objects);
    }

    // Another desk holding a table keeps the upgrade out; after the wait it
    // is refused, naming how many sessions there are, and nothing changed.
    void aServerInUseIsRefusedAfterTheWait()
    {
        QFETCH_GLOBAL(QString, engine);
        if (engineNamed(engine) != Engine::PostgreSQL)
            QSKIP("a server's case");
        Fixture fx(Engine::PostgreSQL);
        fx.makeOld(4);
        const QString objects = fx.objects(fx.old);
        pgtest::Conn desk(fx.old.conninfo);
        QVERIFY(desk.ok());
        // The open transaction keeps the read lock on the table after the SELECT has ended, until
        // the ROLLBACK below. Even this weak lock conflicts with the exclusive one that most
        // changes to a table need.
        QCOMPARE(desk.exec(QStringLiteral("BEGIN; SELECT count(*) FROM \"водители\"")), QString());
        QElapsedTimer t;
        t.start();
        const ToolRun r = fx.upgrade();
        QVERIFY2(r.status == 1 && r.err.contains(QStringLiteral("other session(s)")) && r.err.contains(QStringLiteral("nothing was changed")),
                 qPrintable(r.all()));
        // Shows that the tool really waited for about half a minute and did not refuse at once;
        // the bound is 29 seconds. This makes the test slow by design.
        QVERIFY2(t.elapsed() >= 29000, qPrintable(QString::number(t.elapsed())));
        desk.exec(QStringLiteral("ROLLBACK"));
        QCOMPARE(fx.objects(fx.old), objects);
        QCOMPARE(fx.recordedVersion(fx.old), 0);
    }
};

QTEST_GUILESS_MAIN(TestUpgrade)
#include "test_upgrade.moc"
