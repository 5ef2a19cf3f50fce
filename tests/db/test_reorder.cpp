// Choosing an order or a filter again on one connection, on both engines:
// a table whose columns another program changed meanwhile opens as it is
// now, never with the columns it had, and a dataset opened before refuses
// the new order rather than show the new columns under its old fields; the table's own order by its key
// column gives the same rows and row as any other order would; and two
// datasets on one connection sorted alike read apart without mixing rows.
#include "engines.h"
#include "platform/db/dataset/adoconnection.h"
#include "platform/db/dataset/adotable.h"
#include "platform/rtl/exceptions.h"

namespace {

const char *const kRows = R"sql(
INSERT INTO "ремонты" VALUES (1, 52, 'Шаровая опора');
INSERT INTO "ремонты" VALUES (2, 17, 'Стартер');
INSERT INTO "ремонты" VALUES (3, 52, 'Генератор');
INSERT INTO "ремонты" VALUES (4, NULL, 'Амортизатор');
INSERT INTO "ремонты" VALUES (5, 17, 'Ёлочка');
)sql";

enum Col { N = 0, Car = 1, Part = 2 };

QStringList names(const db::ProviderCursor &c)
{
    QStringList out;
    for (const db::ColumnInfo &ci : c.columns())
        out << ci.name;
    return out;
}

// The rows in the cursor's order, each as its values joined by "|".
QStringList rowsOf(db::ProviderCursor &c)
{
    QStringList out;
    for (const db::Row &r : c.fetch(std::nullopt, std::nullopt, false, 100)) {
        QStringList values;
        for (int col = 0; col < c.columns().size(); ++col)
            values << c.value(r, col).toString();
        out << values.join(u'|');
    }
    return out;
}

} // namespace

class TestReorder : public QObject {
    Q_OBJECT
    std::unique_ptr<EngineFixture> fx;
    std::unique_ptr<NamedDataset> ds;

    static QList<int> shown(db::TADOTable &t) { return shownIds(t); }
    static int at(db::TADOTable &t) { return int(t.field(N)->value().toLongLong()); }
    std::unique_ptr<db::ProviderCursor> open(const db::RowOrder &order)
    {
        return ds->conn.session()->openOrdered(db::TADOTable::bracketed(QStringLiteral("ремонты")), order);
    }

private slots:
    void initTestCase_data() { addEngineRows(); }

    void init()
    {
        QFETCH_GLOBAL(QString, engine);
        ds.reset();
        fx.reset();
        REQUIRE_ENGINE(engineNamed(engine));
        fx = std::make_unique<EngineFixture>(engineNamed(engine));
        fx->sql(fx->either(QStringLiteral("CREATE TABLE \"ремонты\" (\"N\" INTEGER PRIMARY KEY, \"машина\" INTEGER, "
                                          "\"деталь\" VARCHAR(40));"),
                           QStringLiteral("CREATE TABLE \"ремонты\" (\"N\" integer PRIMARY KEY, \"машина\" integer, "
                                          "\"деталь\" varchar(40));"))
                + QString::fromUtf8(kRows));
        fx->writeStandardDataLink();
        ds = std::make_unique<NamedDataset>();
        ds->open(QStringLiteral("ремонты"));
    }
    void cleanup()
    {
        ds.reset();
        fx.reset();
    }

    // Another program changes the table between two opens of this
    // connection: the second open reads the columns as they are now.
    void columnsChangedMeanwhile_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("rows"); // sorted by «машина», NULL first
        QTest::newRow("a column added")
            << QStringLiteral("ALTER TABLE \"ремонты\" ADD COLUMN \"цена\" INTEGER")
            << QStringList{QStringLiteral("N"), QStringLiteral("машина"), QStringLiteral("деталь"),
                           QStringLiteral("цена")}
            << QStringList{QStringLiteral("4||Амортизатор|"), QStringLiteral("2|17|Стартер|"),
                           QStringLiteral("5|17|Ёлочка|"), QStringLiteral("1|52|Шаровая опора|"),
                           QStringLiteral("3|52|Генератор|")};
        QTest::newRow("a column renamed")
            << QStringLiteral("ALTER TABLE \"ремонты\" RENAME COLUMN \"деталь\" TO \"узел\"")
            << QStringList{QStringLiteral("N"), QStringLiteral("машина"), QStringLiteral("узел")}
            << QStringList{QStringLiteral("4||Амортизатор"), QStringLiteral("2|17|Стартер"),
                           QStringLiteral("5|17|Ёлочка"), QStringLiteral("1|52|Шаровая опора"),
                           QStringLiteral("3|52|Генератор")};
        QTest::newRow("made again, other columns")
            << QStringLiteral("DROP TABLE \"ремонты\"; CREATE TABLE \"ремонты\" (\"N\" INTEGER PRIMARY KEY, "
                              "\"машина\" INTEGER, \"отметка\" VARCHAR(10)); "
                              "INSERT INTO \"ремонты\" VALUES (9, 3, 'новая')")
            << QStringList{QStringLiteral("N"), QStringLiteral("машина"), QStringLiteral("отметка")}
            << QStringList{QStringLiteral("9|3|новая")};
    }
    void columnsChangedMeanwhile()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, rows);
        db::RowOrder byCar;
        byCar.column = Car;
        {
            auto before = open(byCar); // the connection has seen the table as it was
            QCOMPARE(names(*before).size(), 3);
            db::RowOrder filtered = byCar;
            filtered.filters.append({Car, true, 52});
            QCOMPARE(open(filtered)->fetch(std::nullopt, std::nullopt, false, 10).size(), 2);
        }
        fx->sql(change);
        auto after = open(byCar);
        QCOMPARE(names(*after), columns);
        QCOMPARE(rowsOf(*after), rows);
        // The dataset opened before says its columns changed rather than
        // showing the new ones under the old fields, and keeps its rows.
        ds->table.first();
        const QString before = ds->text(Part);
        QVERIFY_THROWS_EXCEPTION(rtl::Exception, ds->table.setOrder(Car, false));
        QCOMPARE(ds->text(Part), before);
        QVERIFY(ds->table.rowOrder().isNone());
    }

    // A table opened inside a change that is then taken back, changed
    // afterwards by another program to the same schema version: the next
    // open reads it as it is.
    void changeTakenBack()
    {
        db::RowOrder byCar;
        byCar.column = Car;
        {
            auto tx = ds->conn.session()->beginTransaction();
            tx->executeScript(QStringLiteral("ALTER TABLE \"ремонты\" ADD COLUMN \"лишняя\" INTEGER"));
            QCOMPARE(names(*open(byCar)).size(), 4);
        } // rolled back
        fx->sql(QStringLiteral("ALTER TABLE \"ремонты\" ADD COLUMN \"цена\" INTEGER"));
        QCOMPARE(names(*open(byCar)),
                 (QStringList{QStringLiteral("N"), QStringLiteral("машина"), QStringLiteral("деталь"),
                              QStringLiteral("цена")}));
    }

    // Sorting by the key column ascending is the table's own order: the
    // same rows, from the first, and the order is what the dataset reports;
    // the other orders and clearing go on from there as usual.
    void keyOrder()
    {
        db::TADOTable &t = ds->table;
        t.moveBy(2);
        QCOMPARE(at(t), 3);
        t.setOrder(N, false);
        QCOMPARE(at(t), 1);
        QVERIFY(t.bof());
        QCOMPARE(t.rowOrder().column, int(N));
        QVERIFY(!t.rowOrder().descending);
        QCOMPARE(shown(t), (QList<int>{1, 2, 3, 4, 5}));
        t.last();
        QCOMPARE(at(t), 5);
        t.setOrder(N, true);
        QCOMPARE(shown(t), (QList<int>{5, 4, 3, 2, 1}));
        t.setOrder(N, false);
        QCOMPARE(shown(t), (QList<int>{1, 2, 3, 4, 5}));
        t.first();
        t.moveBy(3);
        t.clearOrderAndFilters(); // keeps the row
        QCOMPARE(at(t), 4);
        QVERIFY(t.rowOrder().isNone());
        // A filter on top of the key order narrows it as on any other.
        t.setOrder(N, false);
        t.addFilter({Car, true, 17});
        QCOMPARE(shown(t), (QList<int>{2, 5}));
        t.setOrder(N, false);
        QCOMPARE(shown(t), (QList<int>{2, 5}));
        QCOMPARE(t.rowOrder().filters.size(), 1);
        // An edit, and a new row, under the key order.
        t.clearOrderAndFilters();
        t.setOrder(N, false);
        t.first();
        t.edit();
        t.field(Part)->setAsString(QStringLiteral("Шаровая опора левая"));
        t.post();
        QCOMPARE(fx->scalar(QStringLiteral("SELECT \"деталь\" FROM \"ремонты\" WHERE \"N\" = 1")),
                 QStringLiteral("Шаровая опора левая"));
        QCOMPARE(shown(t), (QList<int>{1, 2, 3, 4, 5}));
        // A row added in the middle stays where it was put until an order
        // puts it in its place, the key's own order too.
        t.clearOrderAndFilters();
        t.first();
        t.next();
        t.insert();
        if (fx->engine == Engine::PostgreSQL)
            t.field(N)->setAsString(QStringLiteral("6"));
        t.field(Part)->setAsString(QStringLiteral("Радиатор"));
        t.post();
        QCOMPARE(shown(t), (QList<int>{1, 6, 2, 3, 4, 5}));
        t.setOrder(N, false);
        QCOMPARE(shown(t), (QList<int>{1, 2, 3, 4, 5, 6}));
    }

    // Two datasets of one connection, sorted alike, read a few rows at a
    // time in turn: each gives its own walk whole and in order.
    void twoDatasetsSortedAlike()
    {
        db::TADOTable other;
        other.setConnection(&ds->conn);
        other.setTableName(QStringLiteral("ремонты"));
        other.open();
        db::TADOTable &t = ds->table;
        t.setFetchSize(1);
        other.setFetchSize(2);
        t.setOrder(Part, false);
        other.setOrder(Part, false);
        other.addFilter({Car, false, 52});
        QList<int> a, b;
        for (t.first(), other.first(); !t.eof() || !other.eof();) {
            if (!t.eof()) {
                a << at(t);
                t.next();
            }
            if (!other.eof()) {
                b << int(other.field(N)->value().toLongLong());
                other.next();
            }
        }
        QCOMPARE(a, (QList<int>{4, 3, 5, 2, 1}));
        QCOMPARE(b, (QList<int>{4, 5, 2})); // NULL kept: «differs» is not SQL's <>
    }
};

QTEST_GUILESS_MAIN(TestReorder)
#include "test_reorder.moc"
