// Ending the program through the real event loop under a window manager:
// closing "Главная" ends it whatever else is open, whichever way it is closed.
#include "app/appfixture.h"
#include "desktop/desktop.h"
#include "reports/Unit4.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "tables/Unit2.h"

// Each row runs the application's real event loop and judges how it ends. A single-shot timer does
// the work inside that loop: it brings the main window to the front, opens some of the other
// windows and asks for the main one to close. A failure there is kept in problem and leaves the
// loop with code 2, and the test function reports it once run() has returned.
class TestEnding : public QObject {
    Q_OBJECT
private slots:
    void closingTheMainWindowEnds_data();
    void closingTheMainWindowEnds();
};

void TestEnding::closingTheMainWindowEnds_data()
{
    QTest::addColumn<int>("others");
    QTest::addColumn<QString>("how");
    for (const char *how : {"Alt+F4", "window manager"})
        for (int others = 0; others <= 3; ++others)
            QTest::addRow("%s, %d other windows", how, others) << others << QString::fromLatin1(how);
}

void TestEnding::closingTheMainWindowEnds()
{
    QFETCH(int, others);
    QFETCH(QString, how);
    AppFixture app;
    QVERIFY(app.created);
    bool shown = false;
    QString problem;
    // The timer can fire only when run() below starts handling events, so the locals captured by
    // reference are still alive when the lambda uses them.
    QTimer::singleShot(0, Form1, [&] {
        if (!desk::activate(Form1)) {
            problem = QStringLiteral("the main window never became active");
            QCoreApplication::exit(2);
            return;
        }
        // The two arrays run in step: commands[i] opens windows[i], so others = 2 opens Form2 and
        // Form4 and leaves Form3 closed.
        QAction *commands[] = {Form1->N1, Form1->N2, Form1->aboutauthor1};
        ui::TForm *windows[] = {Form2, Form4, Form3};
        for (int i = 0; i < others; ++i) {
            commands[i]->trigger();
            if (!QTest::qWaitForWindowExposed(windows[i], 5000)) {
                problem = windows[i]->objectName() + QStringLiteral(" was not shown");
                QCoreApplication::exit(2);
                return;
            }
        }
        // The key press goes to whichever window is active, so the main window must be in front
        // again after the others opened over it.
        if (!desk::activate(Form1)) {
            problem = QStringLiteral("the main window did not come back to the front");
            QCoreApplication::exit(2);
            return;
        }
        shown = true;
        if (how == QLatin1String("Alt+F4"))
            desk::pressKeys(QStringLiteral("alt+F4"));
        else
            desk::askWindowManager(desk::windowOf(Form1), "_NET_CLOSE_WINDOW", XCB_CURRENT_TIME, 2);
    });
    desk::Watchdog watchdog;
    const int code = ui::Application->run();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Without this flag, a loop that ended with code 0 before the close was even requested would
    // pass.
    QVERIFY(shown);
    QVERIFY2(!watchdog.fired(), "the program went on running after its main window was closed");
    QCOMPARE(code, 0);
    QVERIFY2(ui::Application->forms().isEmpty(), "the windows are destroyed at the end");
}

AV_APP_TEST_MAIN(TestEnding)
#include "test_ending.moc"
