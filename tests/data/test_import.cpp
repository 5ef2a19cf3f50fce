// The ten tables brought in from a table source, on both engines: the demo
// database as a source, with rows changed to hold what an enterprise's old
// file may hold (Cyrillic texts, the edge dates, references to missing
// rows, texts too long, empty values a column needs, numbers out of range,
// rows the database's own rules refuse). Every row is either written as it
// was or refused with its key and reason; nothing else is lost; a failure
// or Ctrl+C half-way leaves nothing; the counters go on after the keys.
#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "data/enterprise.h"
#include "data/importer.h"
#include "data/schemaversion.h"
#include "db/engines.h"
#include "sqlitesource.h"

namespace {

// Runs SQL on a SQLite file, failing the test on an error.
void sqliteExec(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    QVERIFY(sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK);
    char *err = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err);
    const QString msg = err ? QString::fromUtf8(err) : QString();
    sqlite3_free(err);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(msg + u'\n' + sql));
}

QString quoted(QString name) { return u'"' + name.replace(u'"', QStringLiteral("\"\"")) + u'"'; }

// The rows of a SQLite table (rowid order), every value as text or "<null>".
QVector<QStringList> sqliteRows(const QString &path, const QString &table, const QString &order = QStringLiteral("rowid"))
{
    QVector<QStringList> out;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(quoted(table), order).toUtf8().constData(),
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            row << (sqlite3_column_type(st, c) == SQLITE_NULL
                        ? QStringLiteral("<null>")
                        : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c))));
        out << row;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The demo database as an old enterprise file would hold it: the ten
// tables with their columns in order, plain types and no rules of their
// own, the rows in the demo's order; then `changes` on it.
QString makeSource(const QString &folder, const QString &changes)
{
    const QString demo = folder + QStringLiteral("/demo.db");
    if (!QFileInfo::exists(demo))
        data::createSqliteDatabase(demo, true);
    static int made = 0;
    const QString source = folder + QStringLiteral("/source-%1.db").arg(++made);
    QString sql = QStringLiteral("ATTACH '%1' AS demo;\n").arg(demo);
    for (const data::TableContract &t : data::tables()) {
        QStringList cols;
        sqlite3 *db = nullptr;
        sqlite3_open(demo.toUtf8().constData(), &db);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, type FROM pragma_table_info(?1)", -1, &st, nullptr);
        const QByteArray n = t.name.toUtf8();
        sqlite3_bind_text(st, 1, n.constData(), int(n.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            QString type = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
            if (type == QLatin1String("DATE"))
                type = QStringLiteral("DATETIME");
            cols << quoted(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)))) + u' ' + type;
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        sql += QStringLiteral("CREATE TABLE %1 (%2);\nINSERT INTO %1 SELECT * FROM demo.%1 ORDER BY rowid;\n")
                   .arg(quoted(t.name), cols.join(QStringLiteral(", ")));
    }
    sql += QStringLiteral("DETACH demo;\n");
    sqliteExec(source, sql + changes);
    return source;
}

// What the changed rows are, and what becomes of each.
const char *kChanges = R"SQL(
-- Cyrillic texts, one with a character outside the 16-bit range: 60 characters, 61 UTF-16 units.
UPDATE "водители" SET "ФИО водителя" = 'Ёлкин-Щукин Эдуард Ъ. (ёжик)' WHERE "N водителя" = 1;
UPDATE "водители" SET "ФИО водителя" = substr('ЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯЯ', 1, 59) || '😀'
 WHERE "N водителя" = 2;
-- Too long: 61 characters where 60 fit.
UPDATE "водители" SET "ФИО водителя" = substr('ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ', 1, 61)
 WHERE "N водителя" = 38;
-- A number used twice.
INSERT INTO "водители" VALUES (5, 'Двойников Пётр');
-- Edge dates.
UPDATE "ремонты" SET "Дата ремонта" = '0100-01-01' WHERE "N ремонта" = 1;
UPDATE "ремонты" SET "Дата ремонта" = '9999-12-31' WHERE "N ремонта" = 2;
UPDATE "грузовой транспорт" SET "Дата поступления" = '1899-12-30', "Дата списания" = '1900-03-01' WHERE "N машины" = 1;
-- (Vehicles 5 and 6 have no repairs, driver 38 drives none: no refusal spreads from these.)
-- A date with a time of day, where dates only go.
UPDATE "грузовой транспорт" SET "Дата списания" = '2020-05-01 10:30:00' WHERE "N машины" = 5;
-- A rule of the database: mileage is not negative.
UPDATE "грузовой транспорт" SET "Пробег, км" = -5 WHERE "N машины" = 6;
-- References to missing rows, and a row that refers to a refused one.
INSERT INTO "мастера" VALUES (11, 'Висяков Олег', 99);
INSERT INTO "бригады" VALUES (21, 'Новая', 'Петров', 11);
-- Prices kept as Currency in the old file: whole amounts go into the whole-number column, others do not.
CREATE TABLE "ремонты2" ("N ремонта" INTEGER, "N машины" INTEGER, "N бригады" INTEGER, "N сооружения" INTEGER,
    "Отремонтированная деталь" VARCHAR(80), "Дата ремонта" DATETIME, "Цена ремонта, руб." CURRENCY);
INSERT INTO "ремонты2" SELECT * FROM "ремонты" ORDER BY rowid;
DROP TABLE "ремонты";
ALTER TABLE "ремонты2" RENAME TO "ремонты";
UPDATE "ремонты" SET "Цена ремонта, руб." = '1500.0000' WHERE "N ремонта" = 7;
UPDATE "ремонты" SET "Цена ремонта, руб." = '99.5000' WHERE "N ремонта" = 6;
-- An empty value where the database needs one; a number out of range; a date that cannot be read.
UPDATE "ремонты" SET "Отремонтированная деталь" = NULL WHERE "N ремонта" = 3;
UPDATE "ремонты" SET "Цена ремонта, руб." = 3000000000 WHERE "N ремонта" = 4;
UPDATE "ремонты" SET "Дата ремонта" = '31.02.2020' WHERE "N ремонта" = 5;
-- A passenger vehicle with a freight vehicle's number, in the middle of its table: the database refuses it.
UPDATE "пассажирский транспорт" SET rowid = -rowid;
UPDATE "пассажирский транспорт" SET rowid = -rowid * 10;
INSERT INTO "пассажирский транспорт" (rowid, "N машины", "Марка машины", "N водителя", "N маршрута",
    "Число пассажиров", "Пробег, км", "Государственный номер", "Заводской номер")
    VALUES (55, 1, 'ЛиАЗ-5256', 1, 7, 40, 1000, 'Х999ХХ99', 777);
-- A second such refusal in the same table, fifteen rows on: the rows between stay written.
INSERT INTO "пассажирский транспорт" (rowid, "N машины", "Марка машины", "N водителя", "N маршрута",
    "Число пассажиров", "Пробег, км", "Государственный номер", "Заводской номер")
    VALUES (205, 2, 'ЛиАЗ-5256', 1, 7, 40, 1000, 'Х998ХХ99', 778);
-- A column the table does not have.
ALTER TABLE "категории персонала" ADD COLUMN "Примечание" TEXT;
UPDATE "категории персонала" SET "Примечание" = 'лишнее' WHERE "N категории" = 1;
-- Besides the ten: a table and a stored query.
CREATE TABLE "Журнал" (n INTEGER, t TEXT);
INSERT INTO "Журнал" VALUES (1, 'запись');
CREATE VIEW "Отчёт" AS SELECT * FROM "водители";
)SQL";

struct Expected {
    QString table;
    QString key;
    QString reason; // a part of it
};

// The refusals kChanges makes.
QVector<Expected> expectedRefusals()
{
    return {
        {QStringLiteral("водители"), QStringLiteral("38"), QStringLiteral("column 1 (ФИО водителя) holds a text of 61 characters, and the column holds at most 60")},
        {QStringLiteral("водители"), QStringLiteral("5"), QStringLiteral("column 0 (N водителя) holds 5, the number of an earlier row")},
        {QStringLiteral("мастера"), QStringLiteral("11"), QStringLiteral("column 2 (N начальника) refers to 99, which is not a row of \"начальники участков\"")},
        {QStringLiteral("бригады"), QStringLiteral("21"), QStringLiteral("column 3 (N мастера) refers to 11, which is not a row of \"мастера\" (that row was refused)")},
        {QStringLiteral("грузовой транспорт"), QStringLiteral("5"), QStringLiteral("column 5 (Дата списания) holds 2020-05-01 10:30:00, a date with a time of day")},
        {QStringLiteral("грузовой транспорт"), QStringLiteral("6"), QStringLiteral("the database refused it: ")},
        {QStringLiteral("пассажирский транспорт"), QStringLiteral("1"), QStringLiteral("the database refused it: ")},
        {QStringLiteral("пассажирский транспорт"), QStringLiteral("2"), QStringLiteral("the database refused it: ")},
        {QStringLiteral("ремонты"), QStringLiteral("3"), QStringLiteral("column 4 (Отремонтированная деталь) is empty, and the column needs a value")},
        {QStringLiteral("ремонты"), QStringLiteral("4"), QStringLiteral("column 6 (Цена ремонта, руб.) holds 3000000000, outside the column's range -2147483648 to 2147483647")},
        {QStringLiteral("ремонты"), QStringLiteral("5"), QStringLiteral("column 5 (Дата ремонта) cannot be read: \"31.02.2020\" is not a date")},
        {QStringLiteral("ремонты"), QStringLiteral("6"), QStringLiteral("column 6 (Цена ремонта, руб.) holds 99.5000, which is not a whole number")},
    };
}

// A handler of the test's own, to see that an import gives Ctrl+C back.
volatile sig_atomic_t caught = 0;
void catchIt(int sig) { caught = sig; }

// A value as text for comparing a source row with a written one.
QString asText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QStringLiteral("<null>");
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(Qt::ISODate);
    return v.toString();
}

} // namespace

class TestImport : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<EngineFixture> fx;

    Engine engine() const
    {
        QFETCH_GLOBAL(QString, engine);
        return engineNamed(engine);
    }

    data::ImportTarget target() const
    {
        data::ImportTarget t;
        if (fx->engine == Engine::PostgreSQL)
            t.conninfo = fx->conninfo;
        else
            t.sqlitePath = fx->dbPath;
        return t;
    }

    std::unique_ptr<db::ProviderSession> connect() const
    {
        return db::findProvider(fx->providerName())
            ->connect(db::ConnectionProperties{{QStringLiteral("DATA SOURCE"), fx->dataSource()}}, db::ConnectOptions{});
    }

    // Every row of a table of the result, by key, through the provider.
    QHash<QString, QStringList> written(const QString &table) const
    {
        auto session = connect();
        auto cursor = session->openTable(table);
        QHash<QString, QStringList> out;
        for (const db::Row &r : cursor->fetch(std::nullopt, std::nullopt, false, 1000000)) {
            QStringList row;
            for (int c = 0; c < cursor->columns().size(); ++c)
                row << asText(cursor->value(r, c));
            out.insert(row.front(), row);
        }
        return out;
    }

    // Nothing of an import is left: no file, nothing being built, no table.
    void nothingLeft() const
    {
        if (fx->engine == Engine::SQLite) {
            QVERIFY(!QFileInfo::exists(fx->dbPath));
            QCOMPARE(QDir(fx->dir.path()).entryList(QStringList{QStringLiteral("*.db*")}, QDir::Files | QDir::Hidden),
                     QStringList());
        } else {
            QCOMPARE(fx->admin->scalar(QStringLiteral("SELECT count(*) FROM pg_class WHERE relnamespace = $1::regnamespace"),
                                       {fx->schema}),
                     QStringLiteral("0"));
        }
    }

private slots:
    void initTestCase_data() { addEngineRows(); }
    void init()
    {
        REQUIRE_ENGINE(engine());
        fx = std::make_unique<EngineFixture>(engine());
    }
    void cleanup() { fx.reset(); }

    void everyRowIsWrittenOrRefusedWithItsReason()
    {
        const QString source = makeSource(dir.path(), QString::fromUtf8(kChanges));
        SqliteSource src(source);
        const data::ImportReport report = data::importEnterprise(src, target());

        // Every refusal expected, and no other.
        QStringList got, wanted;
        for (const data::TableImport &t : report.tables)
            for (const data::RefusedRow &r : t.refused)
                got << QStringLiteral("%1 key %2: %3").arg(t.table, r.key, r.reason);
        for (const Expected &e : expectedRefusals()) {
            bool found = false;
            for (const data::TableImport &t : report.tables)
                for (const data::RefusedRow &r : t.refused)
                    found = found || (t.table == e.table && r.key == e.key && r.reason.contains(e.reason));
            QVERIFY2(found, qPrintable(QStringLiteral("%1 key %2 should be refused: %3\ngot:\n%4")
                                           .arg(e.table, e.key, e.reason, got.join(u'\n'))));
        }
        QCOMPARE(got.size(), expectedRefusals().size());
        // The database's own refusals carry its reason: the rule, or the shared vehicle numbers.
        for (const data::TableImport &t : report.tables)
            for (const data::RefusedRow &r : t.refused)
                if (r.reason.startsWith(QStringLiteral("the database refused it: ")))
                    QVERIFY2(r.reason.size() > 30, qPrintable(r.reason));

        // Every other row is there, value for value, keys kept; the refused ones are not.
        for (const data::TableImport &t : report.tables) {
            const QVector<QStringList> rows = sqliteRows(source, t.table);
            QCOMPARE(t.read, qint64(rows.size()));
            QCOMPARE(t.written, t.read - t.refused.size());
            QSet<QString> refusedKeys;
            for (const data::RefusedRow &r : t.refused)
                refusedKeys.insert(r.key);
            const QHash<QString, QStringList> now = written(t.table);
            QCOMPARE(qint64(now.size()), t.written);
            for (const QStringList &row : rows) {
                if (refusedKeys.contains(row.front()))
                    continue;
                const QStringList ours = now.value(row.front());
                // Columns the table has (the source's extra column is left out).
                QCOMPARE(ours, row.mid(0, ours.size()));
            }
            // The duplicate's first row stays.
            if (t.table == QStringLiteral("водители"))
                QVERIFY(now.contains(QStringLiteral("5")));
        }
        const QHash<QString, QStringList> drivers = written(QStringLiteral("водители"));
        QCOMPARE(drivers.value(QStringLiteral("1")).value(1), QStringLiteral("Ёлкин-Щукин Эдуард Ъ. (ёжик)"));
        QCOMPARE(drivers.value(QStringLiteral("2")).value(1).size(), 61); // 60 characters, one of two UTF-16 units
        const QHash<QString, QStringList> repairs = written(QStringLiteral("ремонты"));
        QCOMPARE(repairs.value(QStringLiteral("1")).value(5), QStringLiteral("0100-01-01"));
        QCOMPARE(repairs.value(QStringLiteral("2")).value(5), QStringLiteral("9999-12-31"));
        QCOMPARE(repairs.value(QStringLiteral("7")).value(6), QStringLiteral("1500"));
        QCOMPARE(written(QStringLiteral("грузовой транспорт")).value(QStringLiteral("1")).value(4),
                 QStringLiteral("1899-12-30"));

        // What was not imported is named; the note of the extra column too.
        QVERIFY(report.notImported.contains(QStringLiteral("table \"Журнал\"")));
        QVERIFY(report.notImported.contains(QStringLiteral("stored query \"Отчёт\"")));
        bool noted = false;
        for (const data::TableImport &t : report.tables)
            for (const QString &n : t.notes)
                noted = noted || (t.table == QStringLiteral("категории персонала") && n.contains(QStringLiteral("Примечание")));
        QVERIFY(noted);

        // The contract check ran on the result and found nothing.
        QVERIFY(report.checked);
        QCOMPARE(report.checkShortfalls, QStringList());
        // It records the schema version it was made with, as init does.
        QCOMPARE(fx->scalar(fx->engine == Engine::SQLite ? QStringLiteral("PRAGMA user_version")
                                                         : QStringLiteral("SELECT version FROM avtoreestr_schema")),
                 QString::number(data::schemaVersion()));
    }

    // A row added later gets the number after the highest imported one; the
    // two vehicle tables share theirs.
    void countersGoOnAfterTheKeys()
    {
        const QString source = makeSource(dir.path(), QStringLiteral(
            "UPDATE \"водители\" SET \"N водителя\" = 500 WHERE \"N водителя\" = 40;"
            "UPDATE \"пассажирский транспорт\" SET \"N машины\" = 900 WHERE \"N машины\" = 40;"));
        SqliteSource src(source);
        const data::ImportReport report = data::importEnterprise(src, target());
        QCOMPARE(report.refusedRows(), 0);
        auto session = connect();
        auto added = [&](const QString &table, const QVector<std::pair<int, QVariant>> &values) {
            auto cursor = session->openTable(table);
            db::WrittenValues v(cursor->columns().size());
            for (const auto &[c, x] : values)
                v[c] = x;
            return cursor->value(cursor->insert(v), 0).toLongLong();
        };
        QCOMPARE(added(QStringLiteral("водители"), {{1, QStringLiteral("Новенький")}}), 501);
        QCOMPARE(added(QStringLiteral("грузовой транспорт"),
                       {{1, QStringLiteral("КамАЗ")}, {6, QStringLiteral("А001АА01")}}), 901);
        const QHash<QString, QStringList> repairs = written(QStringLiteral("ремонты"));
        qint64 highest = 0;
        for (const QString &k : repairs.keys())
            highest = qMax(highest, k.toLongLong());
        QCOMPARE(added(QStringLiteral("ремонты"), {{1, qint64(1)}, {4, QStringLiteral("Фара")}, {5, QDate(2024, 1, 2)}}),
                 highest + 1);
    }

    // Every reference of the schema is checked before the database sees the
    // row, so the reason names the column and the missing row.
    void everyReferenceIsChecked_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        const QString probe = dir.filePath(QStringLiteral("references.db"));
        if (!QFileInfo::exists(probe))
            data::createSqliteDatabase(probe, false);
        sqlite3 *db = nullptr;
        sqlite3_open(probe.toUtf8().constData(), &db);
        for (const data::TableContract &t : data::tables()) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "SELECT \"from\" FROM pragma_foreign_key_list(?1)", -1, &st, nullptr);
            const QByteArray n = t.name.toUtf8();
            sqlite3_bind_text(st, 1, n.constData(), int(n.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW) {
                const QString col = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
                QTest::newRow(qPrintable(t.name + u'.' + col)) << t.name << col;
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        // Kept by triggers, not a foreign key: a repair's vehicle is in either vehicle table.
        QTest::newRow("ремонты.N машины") << QStringLiteral("ремонты") << QStringLiteral("N машины");
    }
    void everyReferenceIsChecked()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        const QString source = makeSource(dir.path(), QStringLiteral("UPDATE %1 SET %2 = 999999 WHERE rowid = 1;")
                                                          .arg(quoted(table), quoted(column)));
        SqliteSource src(source);
        const data::ImportReport report = data::importEnterprise(src, target());
        QStringList reasons;
        for (const data::TableImport &t : report.tables)
            for (const data::RefusedRow &r : t.refused)
                reasons << t.table + QStringLiteral(": ") + r.reason;
        QVERIFY2(!reasons.isEmpty(), qPrintable(table + u'.' + column));
        QVERIFY2(reasons.front().startsWith(table + QStringLiteral(": column "))
                     && reasons.front().contains(QStringLiteral("(%1) refers to 999999, which is not a row of").arg(column)),
                 qPrintable(reasons.join(u'\n')));
    }

    // A dry run reads and checks it all, reports the same, and keeps nothing.
    void dryRunKeepsNothing()
    {
        const QString source = makeSource(dir.path(), QString::fromUtf8(kChanges));
        SqliteSource src(source);
        data::ImportOptions dry;
        dry.dryRun = true;
        const data::ImportReport report = data::importEnterprise(src, target(), dry);
        QVERIFY(report.dryRun);
        QCOMPARE(report.refusedRows(), qint64(expectedRefusals().size()));
        qint64 written = 0;
        for (const data::TableImport &t : report.tables)
            written += t.written;
        QVERIFY(written > 200);
        nothingLeft();
    }

    // Every table as it is: a decimal the new file would keep with fewer
    // digits (SQLite keeps a double) is refused, not rounded unseen.
    void copyKeepsDecimalsExactlyOrRefuses()
    {
        if (fx->engine != Engine::SQLite)
            QSKIP("every table goes into a SQLite file");
        const QString source = dir.filePath(QStringLiteral("money.db"));
        sqliteExec(source, QStringLiteral(
            "CREATE TABLE \"Касса\" (n INTEGER, \"Сумма\" CURRENCY);"
            "INSERT INTO \"Касса\" VALUES (1, 12.75), (2, CAST('922337203685477.5807' AS BLOB)), (3, -0.0001);"));
        SqliteSource src(source);
        const data::ImportReport r = data::copyTables(src, fx->dbPath);
        QCOMPARE(r.tables.size(), 1);
        QCOMPARE(r.tables[0].written, 2);
        QCOMPARE(r.tables[0].refused.size(), 1);
        QCOMPARE(r.tables[0].refused[0].sourceRow, 2);
        QVERIFY2(r.tables[0].refused[0].reason.contains(
                     QStringLiteral("column 1 (Сумма) holds 922337203685477.5807, and the database keeps it as")),
                 qPrintable(r.tables[0].refused[0].reason));
        QCOMPARE(sqliteRows(fx->dbPath, QStringLiteral("Касса")),
                 (QVector<QStringList>{{QStringLiteral("1"), QStringLiteral("12.75")},
                                       {QStringLiteral("3"), QStringLiteral("-0.0001")}}));
    }

    // The folders made for the file go with it.
    void aFailureLeavesNoFolderItMade()
    {
        if (fx->engine != Engine::SQLite)
            QSKIP("a server has no folders");
        const QString source = makeSource(dir.path(), QString());
        SqliteSource src(source);
        data::ImportTarget t;
        t.sqlitePath = fx->dir.filePath(QStringLiteral("new/deeper/enterprise.db"));
        data::ImportOptions options;
        options.progress = [](const QString &, qint64, qint64) { throw rtl::EDatabaseError(QStringLiteral("stop")); };
        QVERIFY_THROWS_EXCEPTION(rtl::EDatabaseError, data::importEnterprise(src, t, options));
        QVERIFY(!QFileInfo::exists(fx->dir.filePath(QStringLiteral("new"))));
        // Made for a file that is kept, they stay.
        const data::ImportReport kept = data::importEnterprise(src, t);
        QVERIFY(kept.checked);
        QVERIFY(QFileInfo::exists(t.sqlitePath));
    }

    // A failure half-way, or Ctrl+C, leaves nothing behind.
    void halfWayLeavesNothing_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("a failure") << false;
        QTest::newRow("Ctrl+C") << true;
    }
    void halfWayLeavesNothing()
    {
        QFETCH(bool, interrupt);
        const QString source = makeSource(dir.path(), QString());
        SqliteSource src(source);
        struct sigaction before {};
        sigaction(SIGINT, nullptr, &before);
        data::ImportOptions options;
        qint64 rows = 0, afterwards = 0;
        bool fired = false, nameTakenEarly = false;
        options.progress = [&](const QString &table, qint64 done, qint64 total) {
            ++rows;
            afterwards += fired ? 1 : 0;
            // The file takes its name only when it is complete.
            nameTakenEarly = nameTakenEarly || (fx->engine == Engine::SQLite && QFileInfo::exists(fx->dbPath));
            if (table == QStringLiteral("обслуживающий персонал") && done == total / 2) {
                fired = true;
                if (interrupt)
                    raise(SIGINT);
                else
                    throw rtl::EDatabaseError(QStringLiteral("the source went away"));
            }
        };
        QString thrown, kind;
        try {
            data::importEnterprise(src, target(), options);
        } catch (const rtl::Exception &e) {
            thrown = e.message();
            kind = QString::fromLatin1(e.className());
        }
        QCOMPARE(kind, interrupt ? QStringLiteral("EAbort") : QStringLiteral("EDatabaseError"));
        QVERIFY2(thrown.contains(interrupt ? QStringLiteral("interrupted (Ctrl+C)") : QStringLiteral("went away")),
                 qPrintable(thrown));
        QVERIFY(rows > 60);
        QCOMPARE(afterwards, 0); // Ctrl+C stops at the next row
        QVERIFY(!nameTakenEarly);
        nothingLeft();
        // Ctrl+C is the program's again.
        struct sigaction after {};
        sigaction(SIGINT, nullptr, &after);
        QVERIFY(after.sa_handler == before.sa_handler);
    }

    // Whatever way an import ends, Ctrl+C and a termination request go to
    // the handler the program had before: the import's own is gone.
    void theProgramsSignalHandlersComeBack_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("written") << QStringLiteral("written");
        QTest::newRow("a failure") << QStringLiteral("failure");
        QTest::newRow("Ctrl+C") << QStringLiteral("interrupt");
        QTest::newRow("every table as it is") << QStringLiteral("copy");
    }
    void theProgramsSignalHandlersComeBack()
    {
        QFETCH(QString, ending);
        if (ending == QLatin1String("copy") && fx->engine != Engine::SQLite)
            QSKIP("every table goes into a SQLite file");
        const QString source = makeSource(dir.path(), QString());
        SqliteSource src(source);
        caught = 0;
        struct sigaction mine {}, oldInt {}, oldTerm {};
        mine.sa_handler = catchIt;
        sigemptyset(&mine.sa_mask);
        sigaction(SIGINT, &mine, &oldInt);
        sigaction(SIGTERM, &mine, &oldTerm);
        data::ImportOptions options;
        options.progress = [&](const QString &table, qint64 done, qint64) {
            if (table == QStringLiteral("бригады") && done == 3) {
                if (ending == QLatin1String("failure"))
                    throw rtl::EDatabaseError(QStringLiteral("the source went away"));
                if (ending == QLatin1String("interrupt"))
                    raise(SIGINT);
            }
        };
        QString kind;
        try {
            if (ending == QLatin1String("copy"))
                data::copyTables(src, fx->dbPath, options);
            else
                data::importEnterprise(src, target(), options);
        } catch (const rtl::Exception &e) {
            kind = QString::fromLatin1(e.className());
        }
        QCOMPARE(kind, ending == QLatin1String("failure") ? QStringLiteral("EDatabaseError")
                       : ending == QLatin1String("interrupt") ? QStringLiteral("EAbort") : QString());
        QCOMPARE(int(caught), 0); // the import's Ctrl+C was its own
        for (int sig : {SIGINT, SIGTERM}) {
            caught = 0;
            raise(sig);
            QCOMPARE(int(caught), sig);
        }
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
    }

    // The server drops the connection half-way: the import fails saying so,
    // and the server has undone it all; nothing goes on outside the transaction.
    void aLostConnectionLeavesNothing()
    {
        if (fx->engine != Engine::PostgreSQL)
            QSKIP("a file has no connection to lose");
        const QString source = makeSource(dir.path(), QString());
        SqliteSource src(source);
        data::ImportOptions options;
        options.progress = [&](const QString &table, qint64 done, qint64 total) {
            if (table == QStringLiteral("бригады") && done == total / 2)
                QVERIFY(fx->dropConnections() > 0);
        };
        QString thrown;
        try {
            data::importEnterprise(src, target(), options);
        } catch (const rtl::Exception &e) {
            thrown = e.message();
        }
        QVERIFY2(thrown.contains(QStringLiteral("connection to the database server was lost")), qPrintable(thrown));
        nothingLeft();
    }

    // A second Ctrl+C does not wait for the next row: the process ends at
    // once, and the file being built goes with it.
    void secondCtrlCEndsAtOnceLeavingNothing()
    {
        if (fx->engine != Engine::SQLite)
            QSKIP("a server undoes the transaction of a connection that ends");
        const QString source = makeSource(dir.path(), QString());
        const pid_t child = fork();
        if (child == 0) {
            SqliteSource src(source);
            data::ImportOptions options;
            qint64 rows = 0;
            options.progress = [&](const QString &, qint64, qint64) {
                if (++rows == 30) {
                    raise(SIGINT);
                    raise(SIGINT);
                }
            };
            try {
                data::importEnterprise(src, target(), options);
            } catch (...) {
            }
            _exit(0); // not reached when the second Ctrl+C works
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 128 + SIGINT);
        nothingLeft();
    }

    // The destination is never an existing database.
    void anExistingDatabaseIsRefused()
    {
        const QString source = makeSource(dir.path(), QString());
        SqliteSource src(source);
        QByteArray before;
        if (fx->engine == Engine::SQLite) {
            QFile f(fx->dbPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("someone's database");
            f.close();
            before = "someone's database";
        } else {
            fx->sql(QStringLiteral("CREATE TABLE \"водители\" (n integer); INSERT INTO \"водители\" VALUES (42)"));
        }
        QString thrown;
        try {
            data::importEnterprise(src, target());
        } catch (const rtl::Exception &e) {
            thrown = e.message();
        }
        QVERIFY2(thrown.contains(QStringLiteral("already")) && thrown.contains(QStringLiteral("nothing was changed")),
                 qPrintable(thrown));
        if (fx->engine == Engine::SQLite) {
            QFile f(fx->dbPath);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        } else {
            QCOMPARE(fx->scalar(QStringLiteral("SELECT count(*) FROM pg_class WHERE relnamespace = '%1'::regnamespace")
                                    .arg(fx->schema)),
                     QStringLiteral("1"));
            QCOMPARE(fx->scalar(QStringLiteral("SELECT n FROM \"водители\"")), QStringLiteral("42"));
        }
    }

    // A write-ahead log left at the destination by a database that is gone
    // would be read into the new file: refused before anything is done.
    void anOrphanLogAtTheDestinationIsRefused()
    {
        if (fx->engine != Engine::SQLite)
            QSKIP("a server keeps no files beside the database");
        const QString source = makeSource(dir.path(), QString());
        SqliteSource src(source);
        {
            QFile f(fx->dbPath + QStringLiteral("-wal"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old frames");
        }
        QString thrown;
        try {
            data::importEnterprise(src, target());
        } catch (const rtl::Exception &e) {
            thrown = e.message();
        }
        QVERIFY2(thrown.contains(QStringLiteral("-wal lies where the new database would go")), qPrintable(thrown));
        QVERIFY(!QFileInfo::exists(fx->dbPath));
        QFile f(fx->dbPath + QStringLiteral("-wal"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("old frames"));
    }

    // A source without some of the ten: those stay empty, and rows that
    // would refer to them are refused.
    void aMissingTableStaysEmpty()
    {
        const QString source = makeSource(dir.path(), QStringLiteral("DROP TABLE \"объекты гаражного хозяйства\";"));
        SqliteSource src(source);
        const data::ImportReport report = data::importEnterprise(src, target());
        for (const data::TableImport &t : report.tables) {
            if (t.table == QStringLiteral("объекты гаражного хозяйства")) {
                QVERIFY(t.sourceName.isEmpty());
                QCOMPARE(t.read, 0);
                QVERIFY(t.notes.join(u' ').contains(QStringLiteral("no table of this name")));
            }
            if (t.table == QStringLiteral("ремонты")) {
                // Every repair in the demo names its facility.
                QCOMPARE(t.written, 0);
                QVERIFY(!t.refused.isEmpty());
                QVERIFY(t.refused.front().reason.contains(QStringLiteral("not a row of \"объекты гаражного хозяйства\"")));
            }
        }
        QCOMPARE(written(QStringLiteral("ремонты")).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestImport)
#include "test_import.moc"
