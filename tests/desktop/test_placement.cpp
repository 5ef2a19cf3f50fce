// Where the windows land under a window manager, frame included: centred
// windows by the centring formula, the entry dialogs at their fixed places,
// the about window at its outer size, the boxes in the middle of the
// screen; and which windows can be maximised.
#include <QMessageBox>
#include <QScreen>

#include "app/appfixture.h"
#include "app/modal.h"
#include "desktop/desktop.h"
#include "platform/ui/msgbox.h"
#include "reports/Unit4.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "tables/Unit2.h"

namespace {

QRect desktopArea()
{
    // The virtual geometry spans all screens of the desktop and, unlike availableGeometry(), does
    // not leave out space reserved by panels.
    return QGuiApplication::primaryScreen()->virtualGeometry();
}

QString rect(const QRect &r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The screen's pixels per layout pixel: 1 at 96 dpi, 1.5 at 144.
qreal ratio()
{
    return qApp->devicePixelRatio();
}

// The screen's pixels the X server shows for a size or place in layout
// pixels. Where a layout pixel is not a whole number of the screen's, a
// position or size may land one pixel either way.
QPoint onScreen(const QPoint &p)
{
    return QPoint(qRound(p.x() * ratio()), qRound(p.y() * ratio()));
}
QSize onScreen(const QSize &s)
{
    return QSize(qRound(s.width() * ratio()), qRound(s.height() * ratio()));
}
int slack()
{
    return ratio() == 1.0 ? 0 : 1;
}
bool near(const QPoint &a, const QPoint &b)
{
    return qAbs(a.x() - b.x()) <= slack() && qAbs(a.y() - b.y()) <= slack();
}
bool near(const QSize &a, const QSize &b)
{
    return near(QPoint(a.width(), a.height()), QPoint(b.width(), b.height()));
}

// The whole desktop in the screen's pixels, as the X server has it (the
// test session has one screen and no panels, so it is the work area too).
QRect desktopOnScreen()
{
    return desk::clientOnScreen(desk::root());
}

#define VERIFY_NEAR(actual, expected)                                                                     \
    QVERIFY2(near((actual), (expected)),                                                                  \
             qPrintable(QStringLiteral(#actual " is %1, expected %2 (at %3 dpi)")                         \
                            .arg(show(actual), show(expected)).arg(qRound(96 * ratio()))))

QString show(const QPoint &p)
{
    return QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
}
QString show(const QSize &s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}
QString show(const QRect &r)
{
    return rect(r);
}

} // namespace

class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void atHighDpi_data();
    void atHighDpi();
    void centredWithTheirFrames_data();
    void centredWithTheirFrames();
    void dialogsAtTheirPlaces_data();
    void dialogsAtTheirPlaces();
    void boxesInTheMiddle_data();
    void boxesInTheMiddle();
    void whichWindowsMaximise_data();
    void whichWindowsMaximise();
};

void TestPlacement::atHighDpi_data()
{
    QTest::addColumn<QString>("function");
    for (const char *f : {"centredWithTheirFrames", "dialogsAtTheirPlaces", "boxesInTheMiddle"})
        QTest::newRow(f) << QString::fromLatin1(f);
}

// The frame the window manager reports is in the screen's pixels; at 144
// dpi the windows still land where the layouts, grown by half, put them.
// The resolution is fixed when the application starts: a child at 144 dpi.
void TestPlacement::atHighDpi()
{
    QFETCH(QString, function);
    if (ratio() != 1.0)
        QSKIP("the child itself");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("144"));
    const desk::ChildRun child = desk::runInChild(function, env);
    QVERIFY(child.started);
    QVERIFY2(child.passed, "the child at 144 dpi failed (its report is above)");
}

void TestPlacement::centredWithTheirFrames_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QSize>("outer"); // given for the sizeable window only
    QTest::newRow("Form1") << 1 << QSize();
    QTest::newRow("Form2") << 2 << QSize();
    QTest::newRow("Form3") << 3 << QSize(300, 200);
    QTest::newRow("Form4") << 4 << QSize();
}

void TestPlacement::centredWithTheirFrames()
{
    QFETCH(int, number);
    QFETCH(QSize, outer);
    AppFixture app;
    desk::Watchdog watchdog;
    ui::TForm *form = ui::Application->forms().at(number - 1);
    form->Show();
    QVERIFY(desk::waitFramed(form));
    const QRect frame = desk::frameOnScreen(form);
    if (outer.isValid())
        VERIFY_NEAR(frame.size(), onScreen(outer));
    else
        VERIFY_NEAR(desk::clientOnScreen(desk::windowOf(form)).size(),
                    onScreen(QSize(form->clientSize().width(), form->height())));
    VERIFY_NEAR(frame.topLeft(), ui::TForm::centredPosition(desktopOnScreen(), frame.size()));
    // Qt's own idea of the window agrees with the X server's (Qt rounds
    // each side of the frame to layout pixels by itself).
    const QRect qt = form->frameGeometry();
    const QRect qtOnScreen(onScreen(qt.topLeft()), onScreen(qt.size()));
    QVERIFY2(qAbs(qtOnScreen.left() - frame.left()) <= 2 * slack() && qAbs(qtOnScreen.top() - frame.top()) <= 2 * slack()
                 && qAbs(qtOnScreen.width() - frame.width()) <= 2 * slack()
                 && qAbs(qtOnScreen.height() - frame.height()) <= 2 * slack(),
             qPrintable(show(qtOnScreen) + QStringLiteral(" for Qt, ") + show(frame) + QStringLiteral(" on screen")));
}

void TestPlacement::dialogsAtTheirPlaces_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QPoint>("at");
    // These are screen coordinates of the frame's corner, not of the client area inside it.
    const QList<std::pair<int, QPoint>> rows = {
        {5, {423, 315}}, {6, {350, 294}}, {7, {299, 228}}, {8, {316, 198}}, {9, {282, 171}},
        {10, {282, 171}}, {11, {282, 171}}, {12, {282, 217}}, {13, {282, 171}}, {14, {282, 171}},
    };
    for (const auto &[n, at] : rows)
        QTest::addRow("Form%d", n) << n << at;
}

void TestPlacement::dialogsAtTheirPlaces()
{
    QFETCH(int, number);
    QFETCH(QPoint, at);
    AppFixture app;
    desk::Watchdog watchdog;
    ui::TForm *form = ui::Application->forms().at(number - 1);
    QRect frame;
    const QString problem = modal::run(form, [form] { form->ShowModal(); }, [&] {
        if (desk::waitFramed(form))
            frame = desk::frameOnScreen(form);
    });
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(frame.isValid(), "the dialog was never framed");
    VERIFY_NEAR(frame.topLeft(), onScreen(at));
    VERIFY_NEAR(desk::clientOnScreen(desk::windowOf(form)).size(), onScreen(form->size()));
}

void TestPlacement::boxesInTheMiddle_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::newRow("error box") << "error" << "The database has no table or query named 'Запрос5'.";
    // Wrapped only as the box is shown, which makes it wider and higher.
    QTest::newRow("error box with a long text")
        << "error"
        << "ADOTable1: the database server refused the row: duplicate key value violates unique constraint "
           "\"водители_pkey\"; the key (\"N водителя\")=(17) already exists in the table of drivers, "
           "so the row stays pending until it is changed or cancelled.";
    QTest::newRow("confirmation") << "confirm" << "";
}

void TestPlacement::boxesInTheMiddle()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    AppFixture app;
    desk::Watchdog watchdog;
    Form1->Show();
    QVERIFY(desk::activate(Form1));
    QRect frame;
    QWidget *seen = nullptr;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!b || seen)
            return;
        seen = b;
        if (desk::waitFramed(b))
            frame = desk::frameOnScreen(b);
        b->done(QMessageBox::Cancel);
    });
    poll.start(10);
    if (box == QLatin1String("error"))
        ui::showErrorBox(text);
    else
        ui::confirmDelete();
    poll.stop();
    QVERIFY(seen);
    QVERIFY2(frame.isValid(), "the box was never framed");
    QCOMPARE(Form1->screen()->availableGeometry(), Form1->screen()->geometry());
    const QRect area = desktopOnScreen();
    const QPoint centre = area.topLeft()
                        + QPoint((area.width() - frame.width()) / 2, (area.height() - frame.height()) / 2);
    QVERIFY2((frame.topLeft() - centre).manhattanLength() <= 1 + 2 * slack(),
             qPrintable(rect(frame) + QStringLiteral(" is not in the middle of ") + rect(area)));
}

void TestPlacement::whichWindowsMaximise_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("maximises");
    for (int n = 1; n <= 14; ++n)
        QTest::addRow("Form%d", n) << n << (n == 3 || n >= 5);
}

// Windows 5 to 14 have a single border and a maximise button: the user
// cannot drag their border, but maximising fills the screen. Windows 1, 2
// and 4 cannot be maximised at all; window 3 is sizeable.
void TestPlacement::whichWindowsMaximise()
{
    QFETCH(int, number);
    QFETCH(bool, maximises);
    AppFixture app;
    desk::Watchdog watchdog(10000);
    ui::TForm *form = ui::Application->forms().at(number - 1);
    form->Show();
    QVERIFY(desk::waitFramed(form));
    QVERIFY(desk::activate(form));
    const xcb_window_t w = desk::windowOf(form);
    const QVector<quint32> actions = desk::property32(w, "_NET_WM_ALLOWED_ACTIONS");
    // The comparison works both ways: a window that should maximise must list the action exactly
    // once, and for the others it must not count as one.
    QCOMPARE(desk::countOf(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ") == 1, maximises);
    QCOMPARE(desk::countOf(actions, "_NET_WM_ACTION_MAXIMIZE_VERT") == 1, maximises);
    // Kept to prove at the end that leaving the maximised state restores both the frame and the
    // client area.
    const QRect before = desk::frameOnScreen(form);
    const QSize client = desk::clientOnScreen(w).size();

    // What the window manager lets the user's drag on the border do: a
    // fixed window's size is its minimum and its maximum; a maximisable one
    // grows only in steps no screen is big enough for.
    const QVector<quint32> hints = desk::property32(w, "WM_NORMAL_HINTS");
    // The property is an array of 32-bit words: flags first, minimum size at 5 and 6, maximum at 7
    // and 8, resize steps at 9 and 10, base size at 15 and 16. The length is checked first because
    // the indexes below reach 16.
    QCOMPARE(hints.size(), 18);
    const quint32 flags = hints[0];
    const QSize min{int(hints[5]), int(hints[6])}, max{int(hints[7]), int(hints[8])};
    const QSize step{int(hints[9]), int(hints[10])}, base{int(hints[15]), int(hints[16])};
    // Bits of the flags word that say which of the fields are in force; a field whose bit is clear
    // must not be relied on. Minimum and maximum together make 16 + 32 = 48.
    constexpr quint32 minSize = 16, maxSize = 32, resizeSteps = 64, baseSize = 256;
    if (number == 3) {
        QVERIFY(!(flags & maxSize));
    } else if (!maximises) {
        QVERIFY((flags & minSize) && (flags & maxSize));
        QCOMPARE(min, client);
        QCOMPARE(max, client);
    } else {
        // Allowed sizes are the base plus whole steps. With a base of 400 and a step of 2000, the
        // next width would be 2400, so on a desktop 1024 wide a drag cannot get past the client
        // size.
        QVERIFY((flags & resizeSteps) && (flags & baseSize));
        QCOMPARE(base, client);
        QVERIFY2(step.width() > desktopArea().width() && step.height() > desktopArea().height(),
                 qPrintable(QStringLiteral("steps of %1x%2").arg(step.width()).arg(step.height())));
    }
    if (!maximises)
        return;
    const quint32 add = 1, remove = 0;
    const quint32 horz = desk::atom("_NET_WM_STATE_MAXIMIZED_HORZ"), vert = desk::atom("_NET_WM_STATE_MAXIMIZED_VERT");
    // One request names both directions, so the window is maximised in width and height together.
    desk::askWindowManager(w, "_NET_WM_STATE", add, horz, vert);
    // The window manager answers in its own time, so the frame is polled. Qt's window state is
    // polled separately, as it changes only once Qt has handled the news from the server.
    QTRY_COMPARE_WITH_TIMEOUT(desk::frameOnScreen(form), desktopArea(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(form->windowState() & Qt::WindowMaximized, 5000);
    desk::askWindowManager(w, "_NET_WM_STATE", remove, horz, vert);
    QTRY_COMPARE_WITH_TIMEOUT(desk::frameOnScreen(form), before, 5000);
    QCOMPARE(desk::clientOnScreen(w).size(), client);
}

AV_APP_TEST_MAIN(TestPlacement)
#include "test_placement.moc"
