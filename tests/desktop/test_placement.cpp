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

} // namespace

// Every test function builds a fresh application and finds Form n at index n - 1 of
// Application->forms(), so the numbers in the data rows depend on the order of that list.
// Positions and sizes are read from the window system only after waitFramed() succeeds, because
// the frame belongs to the window manager and is not there as soon as a window is shown.
class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void centredWithTheirFrames_data();
    void centredWithTheirFrames();
    void dialogsAtTheirPlaces_data();
    void dialogsAtTheirPlaces();
    void boxesInTheMiddle_data();
    void boxesInTheMiddle();
    void whichWindowsMaximise_data();
    void whichWindowsMaximise();
};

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
    // A default QSize() is -1 by -1 and so not valid, which sends Forms 1, 2 and 4 to the else
    // branch: there the client area on the screen is checked, not the outer size.
    if (outer.isValid())
        QCOMPARE(frame.size(), outer);
    else
        QCOMPARE(desk::clientOnScreen(desk::windowOf(form)).size(),
                 QSize(form->clientSize().width(), form->height()));
    // The formula gets the size with the frame, so the title bar and borders count towards the
    // centring.
    QCOMPARE(frame.topLeft(), ui::TForm::centredPosition(desktopArea(), frame.size()));
    // Qt's own idea of the window agrees with the X server's.
    QCOMPARE(form->frameGeometry(), frame);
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
    // The first lambda shows the dialog modally and the second measures it while it is up. If
    // framing fails, frame stays a null rectangle, which the isValid() check below reports.
    const QString problem = modal::run(form, [form] { form->ShowModal(); }, [&] {
        if (desk::waitFramed(form))
            frame = desk::frameOnScreen(form);
    });
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY2(frame.isValid(), "the dialog was never framed");
    QCOMPARE(frame.topLeft(), at);
    QCOMPARE(desk::clientOnScreen(desk::windowOf(form)).size(), form->size());
}

void TestPlacement::boxesInTheMiddle_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("error box") << "error";
    QTest::newRow("confirmation") << "confirm";
}

void TestPlacement::boxesInTheMiddle()
{
    QFETCH(QString, box);
    AppFixture app;
    desk::Watchdog watchdog;
    Form1->Show();
    QVERIFY(desk::activate(Form1));
    QRect frame;
    QWidget *seen = nullptr;
    QTimer poll;
    // The calls that show a box return only when it is closed, so a timer has to find it, measure
    // it and close it from within the box's own event loop.
    connect(&poll, &QTimer::timeout, [&] {
        auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!b || seen)
            return;
        // Set before the wait: if events are handled while waiting for the frame, the timer can
        // fire again, and the check above then turns that second call away.
        seen = b;
        if (desk::waitFramed(b))
            frame = desk::frameOnScreen(b);
        // Closing the box lets the blocked call below return, whether or not a frame was seen.
        b->done(QMessageBox::Cancel);
    });
    poll.start(10);
    if (box == QLatin1String("error"))
        ui::showErrorBox(QStringLiteral("The database has no table or query named 'Запрос5'."));
    else
        ui::confirmDelete();
    poll.stop();
    QVERIFY(seen);
    QVERIFY2(frame.isValid(), "the box was never framed");
    const QRect area = Form1->screen()->availableGeometry();
    const QPoint centre = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
    // Integer halves cost up to a pixel. For an area 1024 wide starting at 0, center() gives x =
    // 511; a frame 301 wide takes off 150 and lands at 361, where the exact middle is 361.5. The
    // Manhattan length adds both directions, so one pixel is allowed in total, not one each way.
    QVERIFY2((frame.topLeft() - centre).manhattanLength() <= 1,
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
