// Where the keyboard goes under a window manager when a modal window
// closes: back to the window that was active before it, after one box,
// after two boxes in a row and after an entry dialog.
#include <QAbstractButton>

#include "app/appfixture.h"
#include "desktop/desktop.h"
#include "shell/Unit1.h"
#include "tables/Unit2.h"
#include "tables/addbrigads.h"

namespace {

// The tables window in front, with the brigades open; the rows are
// referenced by other tables, so the database refuses to delete them.
bool brigadesInFront()
{
    Form1->Show();
    Form1->N1->trigger();
    Form2->findChild<QAction *>(QStringLiteral("N2"))->trigger();
    return Form2->ADOTable1->active() && desk::activate(Form2);
}

} // namespace

class TestFocus : public QObject {
    Q_OBJECT
private slots:
    void backAfterBoxes_data();
    void backAfterBoxes();
    void backAfterAnEntryDialog();
};

void TestFocus::backAfterBoxes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("texts");
    const QString question = QStringLiteral("Delete record?");
    const QString refusal = QStringLiteral("бригада записана в ремонтах: сначала уберите её из ремонтов.");
    QTest::newRow("one box: the question, kept")
        << "navigator" << QStringList{"Escape"} << QStringList{question};
    QTest::newRow("two boxes: the question, then the refusal")
        << "navigator" << QStringList{"Return"} << QStringList{question, refusal};
    QTest::newRow("two boxes from the grid's Ctrl+Delete")
        << "grid" << QStringList{"Return"} << QStringList{question, refusal};
}

void TestFocus::backAfterBoxes()
{
    QFETCH(QString, how);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, texts);
    AppFixture app;
    desk::Watchdog watchdog;
    QVERIFY(brigadesInFront());
    desk::Boxes boxes(keys);
    if (how == QLatin1String("grid")) {
        Form2->DBGrid1->setFocus();
        QVERIFY(desk::pressKeys(QStringLiteral("ctrl+Delete")));
    } else {
        QAbstractButton *del = Form2->DBNavigator1->button(ui::TDBNavigator::nbDelete);
        QVERIFY(del && del->isEnabled());
        QTest::mouseClick(del, Qt::LeftButton);
    }
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts, texts, 5000);
    QVERIFY2(boxes.problems.isEmpty(), qPrintable(boxes.problems.join(u'\n')));
    QVERIFY2(desk::waitActive(Form2), "the keyboard is not back in the tables window");
    QVERIFY(!watchdog.fired());
    QCOMPARE(Form2->ADOTable1->state(), db::DataSetState::Browse);
}

void TestFocus::backAfterAnEntryDialog()
{
    AppFixture app;
    desk::Watchdog watchdog;
    QVERIFY(brigadesInFront());
    desk::Boxes boxes;
    bool dialogActive = false, backInDialog = false;
    QTimer::singleShot(0, Form5, [&] {
        dialogActive = desk::waitActive(Form5);
        // A failed add: the error box, then the dialog has the keyboard again.
        QTest::mouseClick(Form5->Button1, Qt::LeftButton);
        backInDialog = desk::waitActive(Form5);
        Form5->Close();
    });
    Form2->Button1->click();
    QVERIFY(dialogActive);
    QCOMPARE(boxes.texts, QStringList{"'' is not a valid integer value."});
    QVERIFY2(boxes.problems.isEmpty(), qPrintable(boxes.problems.join(u'\n')));
    QVERIFY2(backInDialog, "the keyboard is not back in the dialog after the box");
    QVERIFY(!Form5->isVisible());
    QVERIFY2(desk::waitActive(Form2), "the keyboard is not back in the tables window after the dialog");
    QVERIFY(!watchdog.fired());
}

AV_APP_TEST_MAIN(TestFocus)
#include "test_focus.moc"
