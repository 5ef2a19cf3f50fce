// «Запись 5 из 41» in both data windows: where each window puts it, which
// the windows' fixed layouts leave room for, and what it says as the user
// opens, moves, refreshes and opens again.
#include <QAccessible>
#include <QAccessibleTableInterface>

#include "appfixture.h"
#include "reports/Unit4.h"
#include "tables/Unit2.h"

namespace {

int tableRows(ui::TDBGrid *grid)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(grid);
    return a && a->tableInterface() ? a->tableInterface()->rowCount() : -1;
}

} // namespace

class TestRecordPlace : public QObject {
    Q_OBJECT
private slots:
    // Tables window: in the band left of "+", at its height, nothing below
    // it. Reports window: right of the navigator, the strip below empty.
    void whereTheLabelsStand()
    {
        AppFixture app;
        const QRect plus = Form2->Button1->geometry();
        const QRect l2 = Form2->Label1->geometry();
        QCOMPARE(l2.top(), plus.top());
        QCOMPARE(l2.height(), plus.height());
        QVERIFY(l2.left() >= 0 && l2.right() < plus.left());
        QCOMPARE(Form2->Label1->text(), QString());
        const QRect nav = Form4->DBNavigator1->geometry();
        const QRect l4 = Form4->Label1->geometry();
        QCOMPARE(l4.top(), nav.top());
        QCOMPARE(l4.height(), nav.height());
        QVERIFY(l4.left() > nav.right() && l4.right() < Form4->clientSize().width());
        QCOMPARE(Form4->Label1->text(), QString());
        QVERIFY(Form2->Label1->focusPolicy() == Qt::NoFocus && Form4->Label1->focusPolicy() == Qt::NoFocus);
    }

    // The drivers: 40 rows at opening and after Refresh from row 19; a
    // move is followed; the next open starts on the first row.
    void theDriversCountedThroughRefresh()
    {
        AppFixture app;
        Form2->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        Form2->N3Click();
        QTRY_COMPARE_WITH_TIMEOUT(Form2->Label1->text(), QStringLiteral("Запись 1 из 40"), 3000);
        QCOMPARE(tableRows(Form2->DBGrid1), 40);
        Form2->ADOTable1->moveBy(18);
        QCOMPARE(Form2->Label1->text(), QStringLiteral("Запись 19 из 40"));
        Form2->ADOTable1->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(Form2->Label1->text(), QStringLiteral("Запись 19 из 40"), 3000);
        QCOMPARE(tableRows(Form2->DBGrid1), 40);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(Form2->Label1);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Запись 19 из 40"));
        Form2->N3Click();
        QTRY_COMPARE_WITH_TIMEOUT(Form2->Label1->text(), QStringLiteral("Запись 1 из 40"), 3000);
    }

    void aReport()
    {
        AppFixture app;
        Form4->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form4));
        Form4->N12Click(); // «Данные о ремонтах»
        QTRY_VERIFY_WITH_TIMEOUT(Form4->Label1->text().startsWith(QStringLiteral("Запись 1 из ")), 3000);
        Form4->ADOTable1->last();
        const QString count = Form4->Label1->text().section(u' ', 3);
        QCOMPARE(Form4->Label1->text(), QStringLiteral("Запись %1 из %1").arg(count));
        QCOMPARE(QString::number(tableRows(Form4->DBGrid1)), count);
    }
};

AV_APP_TEST_MAIN(TestRecordPlace)
#include "test_recordplace.moc"
