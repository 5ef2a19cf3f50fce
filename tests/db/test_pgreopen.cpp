// A PostgreSQL session keeps what the catalogue said of a table it opened,
// so that sorting or filtering it again costs only the rows' statement.
// Here another desk changes the table between the open and the sort or
// filter, or the server connection is lost meanwhile: the rows shown are
// those a fresh open shows, or the dataset refuses with a clean error,
// never values under the wrong columns. A dataset read a row at a time
// pages by the key, so a key that is no longer the key would lose rows.
// The mileage has an index, which serves its order as it was opened; the
// tables made anew have none.
#include "engines.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/db/provider/roworder.h"

namespace {

const char *const kTable = R"sql(
CREATE TABLE "машины" ("N" integer PRIMARY KEY, "марка" varchar(20), "пробег" integer NOT NULL);
INSERT INTO "машины" VALUES (1, 'ГАЗ', 300), (2, 'ЗИЛ', 100), (3, 'КамАЗ', 200), (4, 'ГАЗ', 400);
CREATE INDEX "машины по пробегу" ON "машины" ("пробег");
)sql";

// Every row from the first on, each as its fields' texts. The dataset
// keeps its fields' names from its open, so the values are compared.
QList<QStringList> shown(db::TADOTable &t)
{
    QList<QStringList> out;
    for (t.first(); !t.eof(); t.next()) {
        QStringList row;
        for (int c = 0; c < t.fieldCount(); ++c)
            row << t.field(c)->asString();
        out << row;
    }
    return out;
}

// The mileage's place among the dataset's fields.
int mileage(const db::TADOTable &t)
{
    return t.findField(QStringLiteral("пробег"))->index();
}

// What the dataset is asked for: a sort by a column, or a filter on it.
void narrow(db::TADOTable &t, bool filter, int column)
{
    if (filter)
        t.addFilter({column, false, 100});
    else
        t.setOrder(column, true);
}

} // namespace

class TestPgReopen : public QObject {
    Q_OBJECT
    std::unique_ptr<EngineFixture> fx;

    // A fresh connection's open, narrowed the same way: the rows as they are.
    QList<QStringList> fresh(bool filter, int column)
    {
        NamedDataset other;
        other.open(QStringLiteral("машины"));
        narrow(other.table, filter, column);
        return shown(other.table);
    }

private slots:
    void init()
    {
        REQUIRE_ENGINE(Engine::PostgreSQL);
        fx = std::make_unique<EngineFixture>(Engine::PostgreSQL);
        fx->sql(QString::fromUtf8(kTable));
        fx->writeStandardDataLink();
    }
    void cleanup() { fx.reset(); }

    void changedMeanwhile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("lose");     // the server connection is lost first
        QTest::addColumn<bool>("refused");  // the dataset's columns no longer fit
        const struct {
            const char *name;
            const char *sql;
            bool lose, refused;
        } cases[] = {
            {"nothing", "", false, false},
            {"a column added", R"(ALTER TABLE "машины" ADD COLUMN "цвет" text DEFAULT 'синий')", false, true},
            {"a column dropped", R"(ALTER TABLE "машины" DROP COLUMN "марка")", false, true},
            // Same count, other names or places: its fields would show other columns' values.
            {"a column renamed", R"(ALTER TABLE "машины" RENAME COLUMN "марка" TO "модель")", false, true},
            {"a column's type changed", R"(ALTER TABLE "машины" ALTER COLUMN "марка" TYPE varchar(40))", false, false},
            {"recreated, columns swapped",
             R"(DROP TABLE "машины"; CREATE TABLE "машины" ("N" integer PRIMARY KEY, "пробег" integer NOT NULL,
                "марка" varchar(20)); INSERT INTO "машины" VALUES (1, 300, 'ГАЗ'), (2, 100, 'ЗИЛ'), (3, 50, 'УАЗ'))",
             false, true},
            {"recreated, another key",
             R"(DROP TABLE "машины"; CREATE TABLE "машины" ("N" integer NOT NULL, "марка" varchar(20) PRIMARY KEY,
                "пробег" integer NOT NULL);
                INSERT INTO "машины" VALUES (1, 'ГАЗ', 300), (1, 'ЗИЛ', 300), (1, 'УАЗ', 300), (2, 'КамАЗ', 200))",
             false, false},
            {"recreated, the same rows other", R"(DROP TABLE "машины"; CREATE TABLE "машины" ("N" integer PRIMARY KEY,
                "марка" varchar(20), "пробег" integer NOT NULL); INSERT INTO "машины" VALUES (7, 'УАЗ', 700))",
             false, false},
            // No result's shape shows it; the catalogue's rows do.
            {"the mileage may be empty now, and is",
             R"(ALTER TABLE "машины" ALTER COLUMN "пробег" DROP NOT NULL;
                INSERT INTO "машины" VALUES (5, 'УАЗ', NULL), (6, 'ЗИЛ', NULL))",
             false, false},
            // The old key keeps its NOT NULL: only its index says it is no key now.
            {"another key, the old one no longer unique",
             R"(ALTER TABLE "машины" DROP CONSTRAINT "машины_pkey"; ALTER TABLE "машины" ADD PRIMARY KEY ("пробег");
                INSERT INTO "машины" VALUES (1, 'УАЗ', 500), (2, 'УАЗ', 600))",
             false, false},
            {"emptied", R"(DELETE FROM "машины")", false, false},
            {"only a row the filter drops left", R"(DELETE FROM "машины" WHERE "пробег" <> 100)", false, false},
            {"connection lost", "", true, false},
            {"connection lost, a column dropped", R"(ALTER TABLE "машины" DROP COLUMN "марка")", true, true},
            {"connection lost, recreated", R"(DROP TABLE "машины"; CREATE TABLE "машины" ("N" integer NOT NULL,
                "марка" varchar(20) PRIMARY KEY, "пробег" integer NOT NULL);
                INSERT INTO "машины" VALUES (5, 'ГАЗ', 300), (5, 'ЗИЛ', 300), (6, 'КамАЗ', 200))", true, false},
        };
        for (const auto &c : cases) {
            QTest::addRow("%s, sorted", c.name) << QString::fromUtf8(c.sql) << c.lose << c.refused;
            QTest::addRow("%s, filtered", c.name) << QString::fromUtf8(c.sql) << c.lose << c.refused;
        }
    }

    void changedMeanwhile()
    {
        QFETCH(QString, change);
        QFETCH(bool, lose);
        QFETCH(bool, refused);
        const bool filter = QString::fromUtf8(QTest::currentDataTag()).endsWith(QLatin1String("filtered"));
        NamedDataset ds;
        ds.table.setFetchSize(1);
        ds.open(QStringLiteral("машины"));
        const QList<QStringList> before = shown(ds.table);
        QCOMPARE(before.size(), 4);
        if (lose)
            QVERIFY(fx->dropConnections() >= 1);
        if (!change.isEmpty())
            fx->sql(change);
        // By its place: the dataset's fields keep their names from the open.
        int column = mileage(ds.table);
        const auto f = failure([&] { narrow(ds.table, filter, column); });
        if (refused) {
            QVERIFY2(!f.first.isEmpty(), "the dataset took a cursor whose columns are not its own");
            QVERIFY(!f.second.isEmpty());
            QCOMPARE(shown(ds.table), before); // the rows stay as they were
            ds.open(QStringLiteral("машины")); // opened again, it shows the table as it is
            column = mileage(ds.table);
            narrow(ds.table, filter, column);
        } else {
            QVERIFY2(f.first.isEmpty(), qPrintable(f.second));
        }
        QCOMPARE(shown(ds.table), fresh(filter, column));
        // Narrowed again, the rows are the same.
        ds.table.clearOrderAndFilters();
        narrow(ds.table, filter, column);
        QCOMPARE(shown(ds.table), fresh(filter, column));
    }

    // Emptied, then made again with nothing that identifies a row: sorted
    // again, it is read-only, as a fresh open finds it.
    void emptiedAndMadeAgainWithoutAKey()
    {
        NamedDataset ds;
        ds.open(QStringLiteral("машины"));
        ds.table.setOrder(2, false);
        QVERIFY(ds.table.canModify());
        fx->sql(QStringLiteral("DELETE FROM \"машины\""));
        ds.table.setOrder(2, true);
        QVERIFY(ds.table.canModify());
        fx->sql(QStringLiteral("DROP TABLE \"машины\"; CREATE TABLE \"машины\" (\"N\" integer, "
                               "\"марка\" varchar(20), \"пробег\" integer NOT NULL)"));
        ds.table.setOrder(2, false);
        QVERIFY(!ds.table.canModify());
        QVERIFY(shown(ds.table).isEmpty());
    }

    // A partitioned table's rows name their partitions as the table they
    // come from: sorted and filtered again and again, it shows its rows and
    // stays writable; a column added meanwhile is refused until it is
    // opened again.
    void partitioned()
    {
        fx->sql(QStringLiteral(
            "CREATE TABLE \"рейсы\" (\"N\" integer PRIMARY KEY, \"км\" integer NOT NULL) PARTITION BY RANGE (\"N\");"
            "CREATE TABLE \"рейсы 1\" PARTITION OF \"рейсы\" FOR VALUES FROM (0) TO (10);"
            "CREATE TABLE \"рейсы 2\" PARTITION OF \"рейсы\" FOR VALUES FROM (10) TO (20);"
            "INSERT INTO \"рейсы\" VALUES (1, 30), (12, 10), (5, 20), (15, 40)"));
        NamedDataset ds;
        ds.table.setFetchSize(1);
        ds.open(QStringLiteral("рейсы"));
        QVERIFY(ds.table.canModify());
        const QList<QStringList> byRun{{QStringLiteral("15"), QStringLiteral("40")}, {QStringLiteral("1"), QStringLiteral("30")},
                                       {QStringLiteral("5"), QStringLiteral("20")}, {QStringLiteral("12"), QStringLiteral("10")}};
        for (int round = 0; round < 2; ++round) {
            ds.table.setOrder(1, true);
            QCOMPARE(shown(ds.table), byRun);
            ds.table.addFilter({1, false, 20});
            QCOMPARE(shown(ds.table), (QList<QStringList>{byRun[0], byRun[1], byRun[3]}));
            ds.table.clearOrderAndFilters();
        }
        fx->sql(QStringLiteral("ALTER TABLE \"рейсы\" ADD COLUMN \"груз\" text"));
        const auto f = failure([&] { ds.table.setOrder(1, true); });
        QVERIFY2(!f.first.isEmpty(), "the dataset took a cursor whose columns are not its own");
        ds.open(QStringLiteral("рейсы"));
        QCOMPARE(ds.table.fieldCount(), 3);
    }

    // A table that is gone, or renamed, is a clean failure of the sort.
    void goneMeanwhile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("dropped") << QStringLiteral("DROP TABLE \"машины\"");
        QTest::newRow("renamed") << QStringLiteral("ALTER TABLE \"машины\" RENAME TO \"автомобили\"");
    }
    void goneMeanwhile()
    {
        QFETCH(QString, change);
        NamedDataset ds;
        ds.open(QStringLiteral("машины"));
        const QList<QStringList> before = shown(ds.table);
        fx->sql(change);
        for (const bool filter : {false, true}) {
            const auto f = failure([&] { narrow(ds.table, filter, mileage(ds.table)); });
            QCOMPARE(f.first, QStringLiteral("EOleException"));
            QVERIFY2(f.second.contains(QStringLiteral("машины")), qPrintable(f.second));
            QCOMPARE(shown(ds.table), before);
        }
    }
};

QTEST_GUILESS_MAIN(TestPgReopen)
#include "test_pgreopen.moc"
