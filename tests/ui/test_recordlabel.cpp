// «Запись 5 из 41» beside a grid, and the length of the grid's table as a
// screen reader reads it: the rows are counted once the first screen is
// painted, never before; the place follows every move and stays right after
// Refresh from the middle and after Last; the label's name is its text.
#include <QAccessible>
#include <QAccessibleTableInterface>

#include "ui/gridfixture.h"

#include "platform/ui/recordlabel.h"

namespace {

constexpr int kRows = 3000;

const char *const kSchema = R"(
CREATE TABLE "ремонты" ("N" INTEGER PRIMARY KEY, "машина" INTEGER);
WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 3000)
INSERT INTO "ремонты" SELECT n, n % 7 FROM s;
CREATE VIEW "вид" AS SELECT "N", "машина" FROM "ремонты";
CREATE TABLE "пусто" ("N" INTEGER PRIMARY KEY, "машина" INTEGER);
)";

int tableRows(ui::TDBGrid *grid)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(grid);
    QAccessibleTableInterface *t = a ? a->tableInterface() : nullptr;
    return t ? t->rowCount() : -1;
}

} // namespace

class TestRecordLabel : public QObject {
    Q_OBJECT
    std::unique_ptr<DbFixture> fx;

    struct Window : DataWindow {
        ui::TRecordLabel *label = new ui::TRecordLabel;
        Window()
        {
            window.layout()->addWidget(label);
            label->setDataSource(&source);
            ds.table.setFetchSize(20);
        }
        QString said() const
        {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(label);
            const QString name = a ? a->text(QAccessible::Name) : QStringLiteral("<no interface>");
            return name == label->text() ? name : QStringLiteral("name %1, text %2").arg(name, label->text());
        }
    };

private slots:
    void init() { fx = databaseWith(kSchema); }
    void cleanup() { fx.reset(); }

    // Counted after the first screen, in a table and in a streamed view;
    // every move is followed.
    void countedOnceTheScreenIsPainted_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("table") << QStringLiteral("ремонты");
        QTest::newRow("view") << QStringLiteral("вид");
    }
    void countedOnceTheScreenIsPainted()
    {
        QFETCH(QString, name);
        Window w;
        QCOMPARE(w.said(), QString());
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.ds.open(name);
        // Not yet painted: nothing is counted before the first screen shows.
        QCOMPARE(w.ds.table.recordCount(), std::nullopt);
        QCOMPARE(w.said(), QStringLiteral("Запись 1"));
        QTRY_COMPARE_WITH_TIMEOUT(w.said(), QStringLiteral("Запись 1 из 3000"), 3000);
        QCOMPARE(tableRows(w.grid), kRows);
        w.grid->setFocus();
        press(Qt::Key_Down);
        QCOMPARE(w.said(), QStringLiteral("Запись 2 из 3000"));
        press(Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(w.said(), QStringLiteral("Запись 3000 из 3000"));
        QCOMPARE(tableRows(w.grid), kRows);
        w.ds.table.close();
        QCOMPARE(w.said(), QString());
    }

    // Refresh from the middle reads from the current row on: the place and
    // the count are asked again, and the table is as long as ever.
    void refreshInTheMiddle()
    {
        Window w;
        QVERIFY(w.open(QStringLiteral("ремонты")));
        QTRY_COMPARE_WITH_TIMEOUT(w.said(), QStringLiteral("Запись 1 из 3000"), 3000);
        w.ds.table.moveBy(40);
        w.ds.table.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(w.said(), QStringLiteral("Запись 41 из 3000"), 3000);
        QCOMPARE(tableRows(w.grid), kRows);
        QCOMPARE(w.grid->cellText(0, w.grid->currentRow()), QStringLiteral("41"));
        // This window's own rows count at once.
        press(Qt::Key_Insert);
        QCOMPARE(w.said(), QStringLiteral("Запись 41 из 3001"));
        press(Qt::Key_Escape);
        QCOMPARE(w.said(), QStringLiteral("Запись 41 из 3000"));
    }

    void anEmptyTable()
    {
        Window w;
        QVERIFY(w.open(QStringLiteral("пусто")));
        QCOMPARE(w.said(), QStringLiteral("Записей нет"));
    }
};

QTEST_MAIN(TestRecordLabel)
#include "test_recordlabel.moc"
