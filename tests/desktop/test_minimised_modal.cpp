// A modal window minimised under a window manager never traps the user:
// it takes the whole application down with it, stays off the taskbar, and
// comes back with the keyboard when the application's taskbar entry or the
// window switcher brings the main window back; closing the main window
// still ends the program. For an entry dialog, the error box and the
// delete confirmation, through the real event loop.
#include "app/appfixture.h"
#include "app/modal.h"
#include "desktop/desktop.h"
#include "platform/ui/msgbox.h"
#include "shell/Unit1.h"
#include "tables/Unit2.h"
#include "tables/addbrigads.h"

namespace {

constexpr quint32 kIconic = 3; // ICCCM's IconicState

QString hexId(QWidget *w)
{
    return QStringLiteral("0x%1").arg(desk::windowOf(w), 0, 16);
}

bool wmctrl(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("wmctrl"), args) == 0;
}

bool minimised(QWidget *w)
{
    return w->windowState() & Qt::WindowMinimized;
}

bool skipsTaskbar(QWidget *w)
{
    return desk::countOf(desk::property32(desk::windowOf(w), "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_TASKBAR") == 1;
}

// No one holds the keyboard (the window switcher lets it go a moment after
// it has given it to the window chosen): a grab of our own succeeds.
bool keyboardFree()
{
    xcb_connection_t *c = desk::connection();
    xcb_grab_keyboard_reply_t *r = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, desk::root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool free = r && r->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(r);
    if (free)
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    xcb_flush(c);
    return free;
}

} // namespace

class TestMinimisedModal : public QObject {
    Q_OBJECT
private slots:
    void backOut_data();
    void backOut();
};

void TestMinimisedModal::backOut_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("minimise"); // which window the user minimises
    QTest::addColumn<QString>("back");     // how they come back
    for (const char *kind : {"entry dialog", "error box", "confirmation"}) {
        for (const char *back : {"taskbar entry", "Alt+Tab", "closing the main window"})
            QTest::addRow("%s minimised, then %s", kind, back)
                << QString::fromLatin1(kind) << QStringLiteral("modal") << QString::fromLatin1(back);
        QTest::addRow("main window minimised over the %s, then restored", kind)
            << QString::fromLatin1(kind) << QStringLiteral("main") << QStringLiteral("taskbar entry");
    }
}

void TestMinimisedModal::backOut()
{
    QFETCH(QString, kind);
    QFETCH(QString, minimise);
    QFETCH(QString, back);
    AppFixture app;
    QVERIFY(app.created);
    QString problem;
    bool modalReturned = false, cameBack = false, ended = false;
    const bool closeMain = back == QLatin1String("closing the main window");
    const auto fail = [&](const QString &what) {
        if (problem.isEmpty())
            problem = what;
    };
    // The steps inside the modal window's own loop.
    const auto inside = [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !desk::waitActive(modal))
            return fail(QStringLiteral("the %1 never got the keyboard").arg(kind));
        if (!skipsTaskbar(modal))
            return fail(QStringLiteral("the %1 has a taskbar entry of its own").arg(kind));
        // Asked once more if nothing happened: under load the window manager
        // may take the request while the window is still being mapped.
        const auto allDown = [&] { return minimised(Form1) && (minimised(modal) || !modal->isVisible()); };
        for (int attempt = 0; attempt < 2 && !allDown(); ++attempt) {
            desk::askWindowManager(
                desk::windowOf(minimise == QLatin1String("main") ? static_cast<QWidget *>(Form1) : modal),
                "WM_CHANGE_STATE", kIconic);
            QTest::qWaitFor(allDown, 3000);
        }
        if (!allDown())
            return fail(QStringLiteral("minimising left the application on the screen"));
        QTest::qWait(200); // the window manager has settled on where the focus goes
        if (modal->isVisible() && !minimised(modal))
            return fail(QStringLiteral("the %1 came back by itself").arg(kind));
        if (closeMain) {
            wmctrl({QStringLiteral("-i"), QStringLiteral("-c"), hexId(Form1)});
            ended = QTest::qWaitFor([] { return ui::Application->terminated(); }, 5000);
            if (!ended)
                fail(QStringLiteral("closing the main window did not end the program"));
            return;
        }
        if (back == QLatin1String("Alt+Tab"))
            desk::xdotool({QStringLiteral("keydown"), QStringLiteral("alt"), QStringLiteral("key"),
                           QStringLiteral("Tab"), QStringLiteral("keyup"), QStringLiteral("alt")});
        else
            wmctrl({QStringLiteral("-i"), QStringLiteral("-a"), hexId(Form1)});
        if (!QTest::qWaitFor([&] { return modal->isVisible() && !minimised(modal) && !minimised(Form1); }, 5000))
            return fail(QStringLiteral("the %1 did not come back").arg(kind));
        if (!desk::waitActive(modal))
            return fail(QStringLiteral("the %1 came back without the keyboard").arg(kind));
        cameBack = true;
        if (!QTest::qWaitFor(keyboardFree, 3000))
            return fail(QStringLiteral("the window switcher kept the keyboard"));
        // It answers real keys: Escape closes a box, Alt+F4 the dialog.
        const QPointer<QWidget> shown = modal;
        // (The dialog's own loop, below this step, hides it once it has ended.)
        const auto closed = [shown] { return !shown || !shown->isVisible() || Form5->modalResult() != ui::mrNone; };
        // Pressed again once if it stayed: a key the server sends while the
        // focus is still moving under load goes to no window at all.
        for (int attempt = 0; attempt < 2 && !closed(); ++attempt) {
            if (attempt > 0 && !desk::waitActive(shown))
                break;
            desk::pressKeys(kind == QLatin1String("entry dialog") ? QStringLiteral("alt+F4") : QStringLiteral("Escape"));
            QTest::qWaitFor(closed, 3000);
        }
        if (!closed())
            fail(QStringLiteral("the %1 did not close on its key").arg(kind));
    };
    QTimer::singleShot(0, Form1, [&] {
        const auto stop = qScopeGuard([&] {
            modal::closeAll();
            Form1->Close();
        });
        Form1->N1->trigger();
        Form2->findChild<QAction *>(QStringLiteral("N2"))->trigger();
        if (!desk::activate(Form2))
            return fail(QStringLiteral("the tables window never became active"));
        QTimer::singleShot(0, Form2, [&] {
            inside();
            if (!problem.isEmpty())
                modal::closeAll();
        });
        if (kind == QLatin1String("entry dialog")) {
            Form2->Button1->click();
        } else if (kind == QLatin1String("error box")) {
            ui::showErrorBox(QStringLiteral("ADOTable1: Cannot perform this operation on a closed dataset."));
        } else {
            ui::confirmDelete();
        }
        modalReturned = true;
    });
    desk::Watchdog watchdog(25000);
    const int code = ui::Application->run();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(!watchdog.fired(), "the test hung");
    QVERIFY(modalReturned);
    QCOMPARE(code, 0);
    if (closeMain)
        QVERIFY(ended);
    else
        QVERIFY(cameBack);
    QVERIFY2(ui::Application->forms().isEmpty(), "the windows are destroyed at the end");
}

AV_APP_TEST_MAIN(TestMinimisedModal)
#include "test_minimised_modal.moc"
