// Every text is readable on screen whatever the style: with the default
// style, a dark one and the two high-contrast ones, each text's colour
// against its background, read from the pixels the X server shows, is at
// least 4.5:1, and the windows' face is the style's own.
//
// A style is chosen when the application starts, so each style runs in a
// child process of this test, started with QT_STYLE_OVERRIDE set.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>

#include <cmath>

#include "app/appfixture.h"
#include "app/modal.h"
#include "desktop/desktop.h"
#include "reports/Unit4.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"
#include "tables/Unit2.h"
#include "tables/addbrigads.h"

namespace {

// WCAG 2 relative luminance and contrast ratio.
double luminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The pixels of a part of a widget as the X server shows them, once the
// window has been painted and its pixels sent (the read comes after them
// on the same connection).
QImage onScreen(QWidget *w, const QRect &part)
{
    w->window()->repaint();
    const QPoint at = w->mapTo(w->window(), part.topLeft());
    return w->screen()->grabWindow(w->window()->winId(), at.x(), at.y(), part.width(), part.height()).toImage();
}

struct Reading {
    QRgb text = 0, background = 0;
    double ratio = 0;
};

// The background is the commonest colour; the text is the pixel that
// stands out from it most (a glyph's core, not its smoothed edge).
Reading read(const QImage &img)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++counts[img.pixel(x, y) | 0xff000000];
    Reading r;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            r.background = it.key();
        }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (const double c = contrast(it.key(), r.background); c > r.ratio) {
            r.ratio = c;
            r.text = it.key();
        }
    return r;
}

class Survey {
public:
    void text(const QString &what, QWidget *w, QRect part = QRect())
    {
        if (part.isNull())
            part = w->rect();
        const Reading r = read(onScreen(w, part));
        const QString line = QStringLiteral("%1: %2:1 (%3 on %4)")
                                 .arg(what)
                                 .arg(r.ratio, 0, 'f', 2)
                                 .arg(QColor(r.text).name(), QColor(r.background).name());
        qInfo("%s", qPrintable(line));
        if (r.ratio < 4.5)
            failures << line;
        ++seen;
    }
    QStringList failures;
    int seen = 0;
};

void menuBar(Survey &s, QMenuBar *bar, const QString &where)
{
    for (QAction *a : bar->actions())
        s.text(where + QStringLiteral(" menu \"") + a->text() + u'"', bar, bar->actionGeometry(a));
}

} // namespace

class TestColours : public QObject {
    Q_OBJECT
private slots:
    void readableUnderEveryStyle_data();
    void readableUnderEveryStyle();
    void measureInThisProcess();
};

void TestColours::readableUnderEveryStyle_data()
{
    QTest::addColumn<QString>("style");
    QTest::newRow("default style") << QString();
    QTest::newRow("dark style") << QStringLiteral("Adwaita-Dark");
    QTest::newRow("high contrast") << QStringLiteral("HighContrast");
    QTest::newRow("high contrast, inverse") << QStringLiteral("HighContrastInverse");
}

void TestColours::readableUnderEveryStyle()
{
    QFETCH(QString, style);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AVTOREESTR_CONTRAST_CHILD"), QStringLiteral("1"));
    if (style.isEmpty())
        env.remove(QStringLiteral("QT_STYLE_OVERRIDE"));
    else
        env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), style);
    const desk::ChildRun child = desk::runInChild(QStringLiteral("measureInThisProcess"), env);
    QVERIFY(child.started);
    QVERIFY2(child.ended, "the child process hung");
    QVERIFY2(child.passed, "the child process found unreadable texts (its report is above)");
}

void TestColours::measureInThisProcess()
{
    if (qEnvironmentVariableIsEmpty("AVTOREESTR_CONTRAST_CHILD"))
        QSKIP("runs in the child processes of readableUnderEveryStyle");
    const QString style = qEnvironmentVariable("QT_STYLE_OVERRIDE");
    if (!style.isEmpty())
        QCOMPARE(QApplication::style()->name().toLower(), style.toLower());
    AppFixture app;
    QVERIFY(app.created);
    desk::Watchdog watchdog(20000);
    Survey s;

    // The face of every window is the style's window colour.
    const QColor face = QApplication::style()->standardPalette().color(QPalette::Window);
    Form1->Show();
    QVERIFY(desk::activate(Form1));
    const QImage client = onScreen(Form1->centralWidget(), Form1->centralWidget()->rect());
    const QColor shown = client.pixel(client.width() / 2, client.height() / 2);
    if (shown != face)
        s.failures << QStringLiteral("Form1's face is %1, not the style's %2").arg(shown.name(), face.name());
    menuBar(s, Form1->MainMenu1, QStringLiteral("Form1"));

    // The tables window with a table open: menu, titles, cells, the
    // current cell, the navigator's glyphs and "+".
    Form1->N1->trigger();
    Form2->findChild<QAction *>(QStringLiteral("N11"))->trigger();
    QVERIFY(desk::activate(Form2));
    Form2->DBGrid1->setFocus();
    Form2->DBGrid1->setSelectedIndex(1);
    menuBar(s, Form2->MainMenu1, QStringLiteral("Form2"));
    ui::TDBGrid *grid = Form2->DBGrid1;
    for (int c = 0; c < grid->columnCount() && grid->titleRect(c).right() < grid->viewport()->width(); ++c) {
        s.text(QStringLiteral("Form2 column title \"%1\"").arg(grid->columnTitle(c)), grid->viewport(),
               grid->titleRect(c));
        s.text(QStringLiteral("Form2 cell (%1, 1)").arg(c), grid->viewport(), grid->cellRect(c, 1));
    }
    s.text(QStringLiteral("Form2 current cell"), grid->viewport(), grid->cellRect(1, grid->currentRow()));
    for (auto b : {ui::TDBNavigator::nbNext, ui::TDBNavigator::nbLast, ui::TDBNavigator::nbRefresh})
        s.text(QStringLiteral("Form2 navigator button %1").arg(int(b)), Form2->DBNavigator1->button(b));
    s.text(QStringLiteral("Form2 \"+\""), Form2->Button1);

    // Its drop-down menu.
    QMenu *menu = Form2->findChild<QMenu *>(QStringLiteral("N1"));
    menu->popup(Form2->mapToGlobal(QPoint(0, 0)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    for (QAction *a : menu->actions())
        if (a->isVisible() && a != menu->activeAction())
            s.text(QStringLiteral("Form2 menu item \"%1\"").arg(a->text()), menu, menu->actionGeometry(a));
    menu->hide();

    // The about window: the bracketed lines, the teal values, the button.
    Form1->aboutauthor1->trigger();
    QVERIFY(desk::activate(Form3));
    for (QLabel *l : {Form3->Label1, Form3->Label2, Form3->Label3, Form3->Label4, Form3->Label5, Form3->Label6,
                      Form3->Label7, Form3->Label8, Form3->Label9})
        s.text(QStringLiteral("Form3 %1 \"%2\"").arg(l->objectName(), l->text()), l);
    s.text(QStringLiteral("Form3 button caption"), Form3->BitBtn1,
           Form3->BitBtn1->rect().adjusted(Form3->BitBtn1->width() / 2, 4, -4, -4));

    // The reports window with a report open.
    Form1->N2->trigger();
    Form4->findChild<QAction *>(QStringLiteral("N16"))->trigger();
    QVERIFY(desk::activate(Form4));
    menuBar(s, Form4->MainMenu1, QStringLiteral("Form4"));
    s.text(QStringLiteral("Form4 column title"), Form4->DBGrid1->viewport(), Form4->DBGrid1->titleRect(1));
    s.text(QStringLiteral("Form4 navigator button"), Form4->DBNavigator1->button(ui::TDBNavigator::nbLast));

    // An entry dialog with a typed text, and the error box its add shows.
    Form2->findChild<QAction *>(QStringLiteral("N2"))->trigger();
    QVERIFY(desk::activate(Form2));
    bool inDialog = false, boxSeen = false;
    QTimer::singleShot(0, Form5, [&] {
        inDialog = desk::waitActive(Form5);
        Form5->Edit1->setText(QStringLiteral("Бригада"));
        for (QLabel *l : Form5->findChildren<QLabel *>())
            s.text(QStringLiteral("Form5 %1").arg(l->objectName()), l);
        s.text(QStringLiteral("Form5 typed text"), Form5->Edit1);
        s.text(QStringLiteral("Form5 \"add\""), Form5->Button1);
        QTimer::singleShot(0, Form5, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box && desk::waitActive(box)) {
                boxSeen = true;
                s.text(QStringLiteral("error box text"), box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")));
                for (QAbstractButton *b : box->buttons())
                    s.text(QStringLiteral("error box button"), b);
            }
            modal::closeAll();
        });
        QTest::mouseClick(Form5->Button1, Qt::LeftButton); // the third box is empty
        Form5->Close();
    });
    Form2->Button1->click();
    QVERIFY(inDialog);
    QVERIFY(boxSeen);

    QVERIFY(!watchdog.fired());
    QVERIFY(s.seen > 40);
    QVERIFY2(s.failures.isEmpty(), qPrintable(QStringLiteral("unreadable:\n") + s.failures.join(u'\n')));
}

AV_APP_TEST_MAIN(TestColours)
#include "test_colours.moc"
