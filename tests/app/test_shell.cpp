// Start-up, the window catalogue, the main window and the form rules.
#include <QMenuBar>

#include "appfixture.h"
#include "modal.h"
#include "platform/rtl/formatsettings.h"
#include "reports/Unit4.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "tables/Unit2.h"
#include "tables/addbrigads.h"
#include "tables/addremonts.h"

// Checks the application shell: which windows exist after start-up, where and how large they
// appear, and how showing, closing and minimising them affect one another. Nearly every test
// builds an AppFixture, which creates the forms hidden, and then drives them through the Form
// globals or the application's list of forms. Form1 is the main window, and its menu commands show
// the existing instances of the others. The font and locale tests change settings of the whole
// process, so they put the old values back at their end.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    void catalogueInCreationOrder();
    void mainMenuIsThreeDirectCommands();
    void menuShowsTheSameInstance();
    void centredPosition_data();
    void centredPosition();
    void centredOnlyAtFirstShowing();
    void fixedPlacementAndClientSizes_data();
    void fixedPlacementAndClientSizes();
    void closeHidesSecondaryAndEndsOnMain();
    void showModalEndsWithCancelOnClose();
    void windowsShareTheApplicationIcon();
    void minimisingTheMainWindowHidesAll();
    void scaledWhenTheFontIsNotThirteenPixelsHigh();
    void localeChangeReloadsFormatSettings();
};

void TestShell::catalogueInCreationOrder()
{
    AppFixture app;
    QVERIFY(app.created);
    const auto &forms = ui::Application->forms();
    QCOMPARE(forms.size(), 14);
    const QStringList captions = {"Главная", "Таблицы...", "about author...", "Запросы..."};
    // The list is zero-based and the names start at one: index 0 is Form1 of class TForm1, index
    // 13 is Form14. Creating the forms in another order would break both this and the lookups by
    // number elsewhere in the class.
    for (int i = 0; i < 14; ++i) {
        QCOMPARE(forms[i]->objectName(), QStringLiteral("Form%1").arg(i + 1));
        QCOMPARE(QString::fromLatin1(forms[i]->metaObject()->className()), QStringLiteral("TForm%1").arg(i + 1));
        QCOMPARE(forms[i]->caption(), i < 4 ? captions[i] : QStringLiteral("Добавить..."));
        QVERIFY2(!forms[i]->isVisible(), "windows are built hidden");
    }
    QCOMPARE(ui::Application->mainForm(), Form1);
    // The casts bring both sides to the base type, since QCOMPARE needs operands of matching type.
    QCOMPARE(static_cast<ui::TForm *>(Form2), forms[1]);
    QCOMPARE(static_cast<ui::TForm *>(Form14), forms[13]);
    QCOMPARE(ui::Application->title(), QStringLiteral("Avtoreestr"));
    // Nothing is opened while the windows are made.
    QVERIFY(!Form2->ADOConnection1->connected());
    QVERIFY(!Form2->ADOTable1->active());
}

void TestShell::mainMenuIsThreeDirectCommands()
{
    AppFixture app;
    const QList<QAction *> items = Form1->MainMenu1->actions();
    QCOMPARE(items.size(), 3);
    const QStringList names = {"N1", "N2", "aboutauthor1"};
    const QStringList texts = {"Открыть таблицу", "Открыть запрос", "О авторе..."};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(items[i]->objectName(), names[i]);
        QCOMPARE(items[i]->text(), texts[i]);
        QVERIFY(!items[i]->menu());
        QVERIFY(items[i]->shortcut().isEmpty());
    }
    QCOMPARE(Form1->clientSize(), QSize(375, 65));
}

void TestShell::menuShowsTheSameInstance()
{
    AppFixture app;
    Form1->Show();
    Form1->N1->trigger();
    QVERIFY(Form2->isVisible());
    // The move marks the instance. Finding Form2 at (40, 30) after it was closed and shown again
    // proves that the menu neither built a new window nor centred the old one again.
    Form2->move(40, 30);
    Form2->Close();
    QVERIFY(!Form2->isVisible());
    QVERIFY(Form1->isVisible());
    Form1->N1->trigger();
    Form1->N1->trigger(); // already visible: only brought to the front
    QVERIFY(Form2->isVisible());
    QCOMPARE(Form2->pos(), QPoint(40, 30));
    Form1->N2->trigger();
    Form1->aboutauthor1->trigger();
    QVERIFY(Form4->isVisible());
    QVERIFY(Form3->isVisible());
    QCOMPARE(ui::Application->forms().size(), 14);
}

void TestShell::centredPosition_data()
{
    QTest::addColumn<QRect>("desktop");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("expected");
    // Each coordinate is half the difference between desktop and window, with the fraction
    // dropped: (1280 - 375) / 2 = 452.5 gives 452, and (800 - 84) / 2 = 358. A negative difference
    // gives 0, so the top left corner of an oversized window stays on the screen.
    QTest::newRow("fits") << QRect(0, 0, 1280, 800) << QSize(375, 84) << QPoint(452, 358);
    QTest::newRow("odd difference truncates") << QRect(0, 0, 1025, 769) << QSize(300, 200) << QPoint(362, 284);
    QTest::newRow("too wide and too high") << QRect(0, 0, 640, 480) << QSize(800, 590) << QPoint(0, 0);
    QTest::newRow("too high only") << QRect(0, 0, 1024, 480) << QSize(800, 590) << QPoint(112, 0);
    QTest::newRow("virtual desktop of two monitors") << QRect(0, 0, 2560, 1024) << QSize(800, 590) << QPoint(880, 217);
}

void TestShell::centredPosition()
{
    QFETCH(QRect, desktop);
    QFETCH(QSize, outer);
    QFETCH(QPoint, expected);
    QCOMPARE(ui::TForm::centredPosition(desktop, outer), expected);
}

void TestShell::centredOnlyAtFirstShowing()
{
    AppFixture app;
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    Form3->Show();
    const QPoint first = Form3->pos();
    // The position is worked out from the outer size, frame included, and from the virtual desktop
    // that spans all monitors.
    QCOMPARE(first, ui::TForm::centredPosition(desktop, Form3->frameGeometry().size()));
    Form3->move(first + QPoint(25, 17));
    Form3->Close();
    Form3->Show();
    QCOMPARE(Form3->pos(), first + QPoint(25, 17));
}

void TestShell::fixedPlacementAndClientSizes_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("at");
    // Form number, client size and position. The pair {-1, -1} marks a form with no fixed
    // position; its placement is not checked here.
    const QList<std::tuple<int, QSize, QPoint>> rows = {
        {2, {792, 542}, {-1, -1}},  {4, {792, 542}, {-1, -1}},  {5, {387, 150}, {423, 315}},
        {6, {387, 78}, {350, 294}}, {7, {387, 234}, {299, 228}}, {8, {387, 49}, {316, 198}},
        {9, {387, 83}, {282, 171}}, {10, {387, 55}, {282, 171}}, {11, {387, 108}, {282, 171}},
        {12, {387, 57}, {282, 217}}, {13, {387, 247}, {282, 171}}, {14, {387, 200}, {282, 171}},
    };
    for (const auto &[n, client, at] : rows)
        QTest::addRow("Form%d", n) << n << client << at;
}

void TestShell::fixedPlacementAndClientSizes()
{
    QFETCH(int, number);
    QFETCH(QSize, client);
    QFETCH(QPoint, at);
    AppFixture app;
    ui::TForm *form = ui::Application->forms().at(number - 1);
    QCOMPARE(form->clientSize(), client);
    QVERIFY(!form->sizeable());
    if (at.x() >= 0) {
        // The position must already be right before the first showing, and showing the form must
        // not centre it.
        QCOMPARE(form->pos(), at);
        form->Show();
        QCOMPARE(form->pos(), at);
        form->Hide();
    }
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    // Forms 2 and 4 lack the maximise button, while those from 5 on keep it although their size is
    // fixed.
    QCOMPARE(bool(flags & Qt::WindowMaximizeButtonHint), number >= 5);
}

void TestShell::closeHidesSecondaryAndEndsOnMain()
{
    AppFixture app;
    Form1->Show();
    Form2->Show();
    Form3->Show();
    // This is Qt's close(), the route the window system's close box takes, not the form's own
    // Close().
    Form2->close(); // the close box
    QVERIFY(!Form2->isVisible());
    QVERIFY(!ui::Application->terminated());
    QVERIFY(Form1->isVisible());
    Form1->close();
    QVERIFY(ui::Application->terminated());
}

void TestShell::showModalEndsWithCancelOnClose()
{
    AppFixture app;
    // -1 stands for "ShowModal never returned", so it cannot be mistaken for a real result.
    int result = -1;
    bool modalInside = false;
    // ShowModal() blocks until the form is closed, so the second function looks at the form and
    // closes it while the first is still waiting. The state is stored and checked later because a
    // QVERIFY inside the lambda would return only from the lambda.
    const QString problem = modal::run(Form5, [&] { result = Form5->ShowModal(); }, [&] {
        modalInside = Form5->isVisible() && Form5->showingModal();
        Form5->close();
    });
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(modalInside);
    QCOMPARE(result, int(ui::mrCancel));
    QVERIFY(!Form5->isVisible());
    QVERIFY(!Form5->showingModal());
}

void TestShell::windowsShareTheApplicationIcon()
{
    AppFixture app;
    const QIcon icon = ui::Application->icon();
    QCOMPARE(icon.availableSizes().size(), 4);
    // Copies of a QIcon share one cache key, so equal keys mean that the windows use the
    // application's icon itself and not a similar one.
    for (ui::TForm *f : ui::Application->forms())
        QCOMPARE(f->windowIcon().cacheKey(), icon.cacheKey());
}

void TestShell::minimisingTheMainWindowHidesAll()
{
    AppFixture app;
    Form1->Show();
    Form2->Show();
    Form3->Show();
    // Hiding the others has to remember which were visible: Form2 and Form3 come back on
    // restoring, while Form4, never shown, must stay hidden.
    Form1->setWindowState(Qt::WindowMinimized);
    QVERIFY(!Form2->isVisible());
    QVERIFY(!Form3->isVisible());
    QVERIFY(!Form4->isVisible());
    Form1->setWindowState(Qt::WindowNoState);
    QVERIFY(Form2->isVisible());
    QVERIFY(Form3->isVisible());
    QVERIFY2(!Form4->isVisible(), "a window hidden before stays hidden");
    // Minimising a secondary window affects only that window; its menu
    // command brings it back.
    Form2->setWindowState(Qt::WindowMinimized);
    QVERIFY(Form3->isVisible());
    QVERIFY(Form1->isVisible());
    Form1->N1->trigger();
    QVERIFY(!(Form2->windowState() & Qt::WindowMinimized));
}

void TestShell::scaledWhenTheFontIsNotThirteenPixelsHigh()
{
    const QFont normal = QApplication::font();
    QCOMPARE(ui::TForm::measuredTextHeight(normal), 13);
    QFont big = normal;
    big.setPixelSize(22);
    QApplication::setFont(big);
    // 13 is the text height the layouts are drawn for; writing it as 13.0 keeps the fraction of
    // the ratio. With a height of 26, f would be 2 and Button1 would lie at (704, 850) with size
    // 176 by 50.
    const double f = ui::TForm::measuredTextHeight(big) / 13.0;
    QVERIFY(f > 1.5);
    {
        // The large font is set before the fixture, since the forms take their scale as they are
        // built. The inner block destroys them before the normal font is restored.
        AppFixture app;
        auto r = [f](int v) { return int(std::lround(v * f)); };
        QCOMPARE(Form2->clientSize(), QSize(r(792), r(542)));
        QCOMPARE(Form2->Button1->geometry(), QRect(r(352), r(425), r(88), r(25)));
        QCOMPARE(Form5->pos(), QPoint(r(423), r(315)));
        QCOMPARE(Form5->clientSize(), QSize(r(387), r(150)));
    }
    QApplication::setFont(normal);
}

void TestShell::localeChangeReloadsFormatSettings()
{
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", "ru_RU.UTF-8");
    QEvent change(QEvent::LocaleChange);
    // sendEvent delivers at once, so the new settings can be read on the next line and the same
    // event object can be sent again.
    QCoreApplication::sendEvent(ui::Application, &change);
    QCOMPARE(rtl::formatSettings().dateSeparator, QChar(u'.'));
    QCOMPARE(rtl::formatSettings().shortDateFormat.left(2), QStringLiteral("dd"));
    // A second locale with another separator shows that each event rereads the environment, and
    // that the first result was not simply the value from start-up.
    qputenv("LC_ALL", "en_US.UTF-8");
    QCoreApplication::sendEvent(ui::Application, &change);
    QCOMPARE(rtl::formatSettings().dateSeparator, QChar(u'/'));
    qputenv("LC_ALL", saved);
    // Restoring the variable alone would leave the US formats loaded, so one more event is sent to
    // reload them.
    QCoreApplication::sendEvent(ui::Application, &change);
}

AV_APP_TEST_MAIN(TestShell)
#include "test_shell.moc"
