// One taskbar entry for the application, yet the window switcher (Alt+Tab)
// reaches every window that is shown; and without a window manager the
// taskbar mark is not piled up by repeated showings.
#include "app/appfixture.h"
#include "desktop/desktop.h"
#include "reports/Unit4.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "tables/Unit2.h"

namespace {

ui::TForm *formOf(xcb_window_t w)
{
    for (ui::TForm *f : ui::Application->forms())
        if (f->isVisible() && desk::windowOf(f) == w)
            return f;
    return nullptr;
}

// An 8-bit text property of a window (its parts split at the NULs).
QStringList textProperty(xcb_window_t w, const char *name)
{
    xcb_connection_t *c = desk::connection();
    QStringList out;
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, desk::atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    if (r && r->format == 8) {
        const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        for (const QByteArray &part : bytes.split('\0'))
            if (!part.isEmpty())
                out << QString::fromUtf8(part);
    }
    std::free(r);
    return out;
}

} // namespace

class TestSwitching : public QObject {
    Q_OBJECT
private slots:
    void oneTaskbarEntryAndEveryWindowInTheSwitcher();
    void taskbarEntryNamesTheApplication();
    void markedOnceWithoutAWindowManager();
    void showManyTimesHere();
};

void TestSwitching::oneTaskbarEntryAndEveryWindowInTheSwitcher()
{
    AppFixture app;
    desk::Watchdog watchdog(15000);
    Form1->Show();
    QVERIFY(desk::activate(Form1));
    for (QAction *a : {Form1->N1, Form1->N2, Form1->aboutauthor1})
        a->trigger();
    const QList<ui::TForm *> others{Form2, Form4, Form3};
    for (ui::TForm *f : others)
        QVERIFY(desk::waitFramed(f));
    // Only the main window is on the taskbar.
    QCOMPARE(desk::countOf(desk::property32(desk::windowOf(Form1), "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_TASKBAR"), 0);
    for (ui::TForm *f : others)
        QCOMPARE(desk::countOf(desk::property32(desk::windowOf(f), "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_TASKBAR"), 1);

    // Alt held, Tab pressed k times, from the main window: the switcher
    // goes k windows back in the order they were used.
    QSet<QString> reached;
    for (int k = 1; k <= 3; ++k) {
        QVERIFY(desk::activate(Form1));
        QStringList keys{QStringLiteral("keydown"), QStringLiteral("alt")};
        for (int i = 0; i < k; ++i)
            keys << QStringLiteral("key") << QStringLiteral("Tab");
        keys << QStringLiteral("keyup") << QStringLiteral("alt");
        QVERIFY(desk::xdotool(keys));
        ui::TForm *now = nullptr;
        // What it waited for or not, the check below names where the keyboard went.
        (void)QTest::qWaitFor([&] {
            now = formOf(desk::inputFocus());
            return now && now != Form1 && QApplication::activeWindow() == now;
        }, 3000);
        QVERIFY2(now && now != Form1, qPrintable(QStringLiteral("Alt+Tab ×%1 left the keyboard in %2")
                                                     .arg(k)
                                                     .arg(now ? now->objectName() : QStringLiteral("no window"))));
        reached << now->objectName();
    }
    QCOMPARE(reached, (QSet<QString>{"Form2", "Form3", "Form4"}));
    QVERIFY(!watchdog.fired());
}

// The main window's title stays «Главная»; what taskbars show for it is
// the application's name: the icon name (libwnck's task lists, the window
// manager's list of minimised windows), both forms, and the window class,
// by which grouping taskbars find the desktop entry.
void TestSwitching::taskbarEntryNamesTheApplication()
{
    AppFixture app;
    desk::Watchdog watchdog;
    Form1->Show();
    QVERIFY(desk::waitFramed(Form1));
    const xcb_window_t w = desk::windowOf(Form1);
    QCOMPARE(textProperty(w, "_NET_WM_NAME"), QStringList{"Главная"});
    QCOMPARE(textProperty(w, "_NET_WM_ICON_NAME"), QStringList{"Avtoreestr"});
    QCOMPARE(textProperty(w, "WM_ICON_NAME"), QStringList{"Avtoreestr"});
    QCOMPARE(textProperty(w, "WM_CLASS").value(1), QStringLiteral("Avtoreestr"));
    // Minimised, as a taskbar then shows it.
    desk::askWindowManager(w, "WM_CHANGE_STATE", 3);
    QTRY_VERIFY_WITH_TIMEOUT(Form1->windowState() & Qt::WindowMinimized, 5000);
    QCOMPARE(textProperty(w, "_NET_WM_ICON_NAME"), QStringList{"Avtoreestr"});
    QVERIFY(!watchdog.fired());
}

// Runs a child of this test on an X server of its own that has no window
// manager, which is where nothing clears the mark between showings.
void TestSwitching::markedOnceWithoutAWindowManager()
{
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    QVERIFY2(xvfb.waitForStarted(5000), "Xvfb did not start");
    const auto stop = qScopeGuard([&] {
        xvfb.terminate();
        if (!xvfb.waitForFinished(5000))
            xvfb.kill();
    });
    QVERIFY(QTest::qWaitFor([&] { return xvfb.canReadLine(); }, 10000));
    const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine()).trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("AVTOREESTR_BARE_X_CHILD"), QStringLiteral("1"));
    const desk::ChildRun child = desk::runInChild(QStringLiteral("showManyTimesHere"), env);
    QVERIFY(child.started);
    QVERIFY2(child.passed, "the child on the bare X server failed (its report is above)");
}

void TestSwitching::showManyTimesHere()
{
    if (qEnvironmentVariableIsEmpty("AVTOREESTR_BARE_X_CHILD"))
        QSKIP("runs in the child process of markedOnceWithoutAWindowManager");
    QVERIFY(desk::property32(desk::root(), "_NET_SUPPORTING_WM_CHECK").isEmpty()); // no window manager here
    AppFixture app;
    desk::Watchdog watchdog(15000);
    Form1->Show();
    for (int i = 0; i < 21; ++i) {
        Form2->Show();
        QVERIFY(QTest::qWaitForWindowExposed(Form2, 5000));
        Form2->Close();
        QVERIFY(QTest::qWaitFor([] { return !Form2->isVisible(); }, 5000));
    }
    const QVector<quint32> state = desk::property32(desk::windowOf(Form2), "_NET_WM_STATE");
    QCOMPARE(desk::countOf(state, "_NET_WM_STATE_SKIP_TASKBAR"), 1);
    QVERIFY(!watchdog.fired());
}

AV_APP_TEST_MAIN(TestSwitching)
#include "test_switching.moc"
