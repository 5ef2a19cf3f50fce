// The menus have no accelerator letters, so the keyboard reaches the menu
// bars only through Alt or F10: real keys through the X server, under the
// styles a desktop may give the program (Fusion, Adwaita, Adwaita-Dark),
// in each window that has a menu bar, wherever the focus is in it. A style
// is chosen when the application starts: one child process per style.
#include <QMenu>
#include <QMenuBar>
#include <QStyle>

#include "app/appfixture.h"
#include "desktop/desktop.h"
#include "reports/Unit4.h"
#include "shell/Unit1.h"
#include "tables/Unit2.h"

class TestMenuKeys : public QObject {
    Q_OBJECT
private slots:
    void menuBarByKeyboard_data();
    void menuBarByKeyboard();
    void lookHere();
};

void TestMenuKeys::menuBarByKeyboard_data()
{
    QTest::addColumn<QString>("style");
    for (const char *style : {"Fusion", "Adwaita", "Adwaita-Dark"})
        QTest::newRow(style) << QString::fromLatin1(style);
}

void TestMenuKeys::menuBarByKeyboard()
{
    QFETCH(QString, style);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), style);
    env.insert(QStringLiteral("AVTOREESTR_MENU_KEYS_CHILD"), QStringLiteral("1"));
    const desk::ChildRun child = desk::runInChild(QStringLiteral("lookHere"), env);
    QVERIFY(child.started);
    QVERIFY2(child.passed, qPrintable(QStringLiteral("the child under %1 failed (its report is above)").arg(style)));
}

void TestMenuKeys::lookHere()
{
    if (qEnvironmentVariableIsEmpty("AVTOREESTR_MENU_KEYS_CHILD"))
        QSKIP("runs in the child processes of menuBarByKeyboard");
    const QString style = qEnvironmentVariable("QT_STYLE_OVERRIDE");
    QCOMPARE(QApplication::style()->name().toLower(), style.toLower());
    AppFixture app;
    QVERIFY(app.created);
    desk::Watchdog watchdog(20000);
    Form1->Show();
    Form1->N1->trigger();
    Form2->findChild<QAction *>(QStringLiteral("N2"))->trigger(); // the grid has rows and the focus
    Form1->N2->trigger();
    QVERIFY(Form2->ADOTable1->active());
    for (QWidget *w : {static_cast<QWidget *>(Form1), static_cast<QWidget *>(Form2), static_cast<QWidget *>(Form4)})
        QVERIFY(desk::waitFramed(w));
    struct Place {
        ui::TForm *window;
        QWidget *focus; // where the focus is when the key is pressed
    };
    const QList<Place> places{{Form1, nullptr}, {Form2, Form2->DBGrid1}, {Form2, Form2->Button1}, {Form4, nullptr}};
    for (const Place &p : places) {
        for (const QString &key : {QStringLiteral("alt"), QStringLiteral("F10")}) {
            const QString where = QStringLiteral("%1 in %2, focus on %3")
                                      .arg(key, p.window->objectName(),
                                           p.focus ? p.focus->objectName() : QStringLiteral("the window"));
            QVERIFY2(desk::activate(p.window), qPrintable(where + QStringLiteral(": the window never became active")));
            if (p.focus) {
                p.focus->setFocus(Qt::OtherFocusReason);
                QTRY_VERIFY_WITH_TIMEOUT(p.focus->hasFocus(), 3000);
            }
            auto *bar = qobject_cast<QMenuBar *>(p.window->menuWidget());
            QVERIFY(bar);
            QVERIFY(desk::pressKeys(key));
            const QAction *first = bar->actions().value(0);
            QMenu *menu = first->menu();
            // Alt chooses the first item; F10 opens its drop-down menu
            // where it has one, as on the common desktops.
            const bool opens = menu && key == QLatin1String("F10");
            QVERIFY2(QTest::qWaitFor([&] {
                         return bar->activeAction() == first && (opens ? menu->isVisible() : bar->hasFocus());
                     }, 3000),
                     qPrintable(where + QStringLiteral(": the menu bar did not take the keyboard")));
            // The arrows work there: Down opens a drop-down menu, Right
            // moves along the bar; Escape gives the keyboard back.
            if (menu) {
                if (!opens) {
                    QVERIFY(desk::pressKeys(QStringLiteral("Down")));
                    QVERIFY2(QTest::qWaitFor([&] { return menu->isVisible(); }, 3000),
                             qPrintable(where + QStringLiteral(": Down did not open the menu")));
                }
                QVERIFY(desk::pressKeys(QStringLiteral("Down")));
                QVERIFY2(QTest::qWaitFor([&] { return menu->activeAction() != nullptr; }, 3000),
                         qPrintable(where + QStringLiteral(": Down did not move in the menu")));
                QVERIFY(desk::pressKeys(QStringLiteral("Escape")));
                QVERIFY(QTest::qWaitFor([&] { return !menu->isVisible(); }, 3000));
            } else {
                QVERIFY(desk::pressKeys(QStringLiteral("Right")));
                QVERIFY2(QTest::qWaitFor([&] { return bar->activeAction() == bar->actions().value(1); }, 3000),
                         qPrintable(where + QStringLiteral(": Right did not move along the menu bar")));
            }
            if (bar->activeAction())
                QVERIFY(desk::pressKeys(QStringLiteral("Escape")));
            QVERIFY2(QTest::qWaitFor([&] { return !bar->activeAction() && (!p.focus || p.focus->hasFocus()); }, 3000),
                     qPrintable(where + QStringLiteral(": Escape did not leave the menu bar")));
        }
    }
    // And the chosen item works: Alt, Right, Enter in the main window opens the reports window.
    Form4->Close();
    QVERIFY(desk::activate(Form1));
    QVERIFY(desk::xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt"),
                           QStringLiteral("Right"), QStringLiteral("Return")}));
    QVERIFY2(QTest::qWaitFor([] { return Form4->isVisible(); }, 3000), "Alt, Right, Enter did not open the reports window");
    QVERIFY(!watchdog.fired());
}

AV_APP_TEST_MAIN(TestMenuKeys)
#include "test_menu_keys.moc"
