// The about window: its texts, fonts and places, the Cancel button and its
// keys, showing again, and scrolling when it is made small.
#include <QAccessible>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "appfixture.h"
#include "shell/Unit1.h"
#include "shell/Unit3.h"

namespace {

// The labels test does not expect this exact colour on screen: it takes only the hue and the
// lightness from here and wants the label slightly darker.
const QColor kTeal(0x00, 0x80, 0x80);

// Waits until the window is active as well as visible, because the tests after it send keys to the
// focus widget or read fitted sizes. A failed check here leaves only this helper: the test is
// marked as failed, but its caller runs on.
void showActive()
{
    Form3->Show();
    QVERIFY(QTest::qWaitForWindowActive(Form3));
}

// Gives null when the central widget is not a scroll area. The scroll area is the moving frame
// around Form3->clientArea, which holds the labels, the image and the button.
QScrollArea *scroller()
{
    return qobject_cast<QScrollArea *>(Form3->centralWidget());
}

// The client area as the user sets it by dragging the frame.
void resizeClient(QSize size)
{
    // resize() sets the size without the window frame. The events must be handled before the
    // caller reads anything, since the scroll bars appear or vanish only when the resize has been
    // delivered.
    Form3->resize(size);
    QApplication::processEvents();
}

// Bounding box of the pixels for which `match` holds, within `area`.
template <class F>
QRect inkBox(const QImage &img, QRect area, F match)
{
    // The box starts null, and uniting a null rectangle with a pixel gives just that pixel.
    // Matches at (5,4) and (9,7) therefore give a box 5 wide and 4 high, and no match at all
    // leaves it empty, which callers test with isEmpty().
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(img.pixelColor(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// Each test builds its own AppFixture, so it starts with a fresh database and freshly made
// windows, and the fixture destroys the windows when the test returns. The global Form pointers
// are used only while that fixture lives. A slot ending in _data supplies the rows for the slot of
// the same name.
class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void frame();
    void labels_data();
    void labels();
    void labelsFittedAtFirstShowing();
    void imageAndButton();
    void glyphAndCaptionCentred();
    void keys_data();
    void keys();
    void mouseAndCloseBoxHide();
    void showAgainKeepsPlaceAndSize();
    void scrollBarsBelowTheExtent_data();
    void scrollBarsBelowTheExtent();
};

// Checks the window before and after its first showing. The caption, flags and hidden state are
// read while it is still hidden, as the fixture leaves it; the outer size and the focus need it on
// screen.
void TestAbout::frame()
{
    AppFixture app;
    QCOMPARE(Form3->caption(), QStringLiteral("about author..."));
    QVERIFY(Form3->sizeable());
    QVERIFY(Form3->centred());
    const Qt::WindowFlags flags = Form3->windowFlags();
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!Form3->menuWidget());
    QVERIFY(!Form3->isVisible());
    showActive();
    QCOMPARE(Form3->frameGeometry().size(), QSize(300, 200));
    // Equal cache keys mean that both icons share the same data, which is stricter than looking
    // alike.
    QCOMPARE(Form3->windowIcon().cacheKey(), ui::Application->icon().cacheKey());
    // The button must hold the focus from the start, because the keys test relies on it to receive
    // Enter and Space.
    QCOMPARE(QApplication::focusWidget(), Form3->BitBtn1);
}

void TestAbout::labels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPoint>("at");        // x -1: right after `follows`
    QTest::addColumn<QString>("follows");  // the value a closing bracket stands after
    QTest::addColumn<int>("gap");
    QTest::addColumn<bool>("script");      // the teal script font, else fixed pitch
    // A closing bracket has no fixed x, as the value before it is as wide as the installed script
    // font makes it. Its row names that value and a gap instead, and the -1 is never compared. The
    // y is fixed for each label.
    const QList<std::tuple<const char *, const char *, QPoint, const char *, int, bool>> rows = {
        {"Label1", "[This program created by", {32, 32}, "", 0, false},
        {"Label2", "Verbolt", {208, 28}, "", 0, true},
        {"Label3", "]", {-1, 32}, "Label2", 4, false},
        {"Label4", "[mail to:", {32, 64}, "", 0, false},
        {"Label5", "verbolt@example.org", {101, 60}, "", 0, true},
        {"Label6", "]", {-1, 64}, "Label5", 2, false},
        {"Label7", "[ICQ:", {32, 96}, "", 0, false},
        {"Label8", "+7 000 000-00-00", {72, 92}, "", 0, true},
        {"Label9", "]", {-1, 95}, "Label8", 5, false},
    };
    // The texts are converted to QString here because a value must have exactly the type its
    // column was declared with.
    for (const auto &[name, text, at, follows, gap, script] : rows)
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(text) << at
                            << QString::fromLatin1(follows) << gap << script;
}

void TestAbout::labels()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QPoint, at);
    QFETCH(QString, follows);
    QFETCH(int, gap);
    QFETCH(bool, script);
    AppFixture app;
    showActive(); // as the user sees them
    auto *label = Form3->findChild<QLabel *>(name);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->y(), at.y());
    if (follows.isEmpty()) {
        QCOMPARE(label->x(), at.x());
    } else {
        const QLabel *value = Form3->findChild<QLabel *>(follows);
        // With the layout's own width for Label2 this gives 208 + 36 + 4 = 248 for Label3, its
        // designed place. A wider font moves the bracket to the right by the same amount.
        QCOMPARE(label->x(), value->x() + value->width() + gap);
    }
    // One line, as wide and high as its text.
    QCOMPARE(label->size(), label->sizeHint());
    // The size hint alone could agree with a label that cuts its text, so the width is also
    // measured against the text itself.
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
    QVERIFY(label->autoFillBackground());

    const QFont f = label->font();
    // Sizes are in pixels, so the expected numbers do not change with the screen's resolution.
    QCOMPARE(f.pixelSize(), script ? 19 : 12);
    QVERIFY(!f.bold());
    // QFontInfo reports the font really found, not the one asked for, so an unsuitable substitute
    // fails here. Either family of the pair will do, and a longer name that begins with one of
    // them passes too. Inside the lambda below, f is a family name and hides the QFont.
    const QString family = QFontInfo(f).family();
    const QStringList families = script ? QStringList{"Monotype Corsiva", "Z003"}
                                        : QStringList{"Courier New", "Liberation Mono"};
    QVERIFY2(std::any_of(families.begin(), families.end(), [&](const QString &f) { return family.startsWith(f); }),
             qPrintable(family));
    const QColor colour = label->palette().color(QPalette::WindowText);
    if (script) {
        // Teal, made just dark enough to read on the style's light face
        // (Fusion's #efefef leaves #008080 at 4.2:1); the desktop tests
        // read the contrast on screen under several styles.
        QCOMPARE(colour.hue(), kTeal.hue());
        QCOMPARE(colour.red(), 0);
        // The lightness of kTeal is (0 + 128) / 2 = 64, so values from 53 to 63 pass: darker than
        // teal, but only by a little.
        QVERIFY2(colour.lightness() < kTeal.lightness() && colour.lightness() > kTeal.lightness() - 12,
                 qPrintable(colour.name()));
    } else {
        QCOMPARE(colour, Form3->palette().color(QPalette::WindowText));
    }
    // The label fills its own background, so that fill must match the window or a visible patch
    // would surround the text.
    QCOMPARE(label->palette().color(QPalette::Window), Form3->palette().color(QPalette::Window));
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(label);
    QCOMPARE(a->text(QAccessible::Name), text);
}

// Start-up makes the window hidden and measures none of its texts: the
// labels keep the layout's places and sizes until the first showing fits
// them, and later showings leave everything where that one put it.
void TestAbout::labelsFittedAtFirstShowing()
{
    AppFixture app;
    const QList<std::pair<QLabel *, QRect>> laidOut = {
        {Form3->Label1, {32, 32, 168, 15}}, {Form3->Label2, {208, 28, 36, 22}}, {Form3->Label3, {248, 32, 7, 15}},
        {Form3->Label5, {101, 60, 106, 22}}, {Form3->Label9, {159, 95, 7, 15}},
    };
    for (const auto &[label, rect] : laidOut)
        QCOMPARE(label->geometry(), rect);
    // Nor does showing the main window, which owns it.
    Form1->Show();
    // Being exposed is enough here, since no key is sent to the main window.
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    for (const auto &[label, rect] : laidOut)
        QCOMPARE(label->geometry(), rect);

    showActive();
    const QList<QLabel *> labels = {Form3->Label1, Form3->Label2, Form3->Label3, Form3->Label4, Form3->Label5,
                                    Form3->Label6, Form3->Label7, Form3->Label8, Form3->Label9};
    // Remembers where the first showing put each label, to compare after the window was hidden and
    // shown again.
    QMap<QLabel *, QRect> fitted;
    for (QLabel *label : labels) {
        QCOMPARE(label->size(), label->sizeHint());
        fitted[label] = label->geometry();
    }
    QCOMPARE(Form3->Label3->x(), Form3->Label2->x() + Form3->Label2->width() + 4);
    QCOMPARE(Form3->Image1->geometry(), QRect(216, 88, 32, 32));
    QCOMPARE(Form3->BitBtn1->geometry(), QRect(32, 128, 75, 25));
    // The client area is sized from the fitted labels, so it has to stay the same as well when the
    // window is shown a second time.
    const QSize extent = Form3->clientArea->size();

    // Calls the button's handler directly; it hides the window and leaves it alive, so the same
    // labels can be measured again.
    Form3->BitBtn1Click();
    QVERIFY(!Form3->isVisible());
    showActive();
    for (QLabel *label : labels)
        QCOMPARE(label->geometry(), fitted.value(label));
    QCOMPARE(Form3->clientArea->size(), extent);
}

// The form stays hidden throughout. The focus loop at the end therefore asks isVisibleTo(Form3),
// which tells whether a widget would show together with the form; isVisible() would be false for
// all of them and the loop would check nothing.
void TestAbout::imageAndButton()
{
    AppFixture app;
    QCOMPARE(Form3->Image1->geometry(), QRect(216, 88, 32, 32));
    QVERIFY(!Form3->Image1->hasScaledContents());
    const QPixmap shown = Form3->Image1->pixmap();
    QCOMPARE(shown.size(), QSize(32, 32));
    // Both pictures are brought to one pixel format first, because images in different formats
    // compare as unequal even when they look the same.
    QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32),
             ui::Application->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32));
    QVERIFY(!QAccessible::queryAccessibleInterface(Form3->Image1)->text(QAccessible::Name).isEmpty());

    QPushButton *b = Form3->BitBtn1;
    QCOMPARE(b->geometry(), QRect(32, 128, 75, 25));
    QCOMPARE(b->text(), QStringLiteral("OK"));
    QCOMPARE(b->accessibleName(), QStringLiteral("OK"));
    // This value ends up as the form's modal result when the button is pressed, which the keys
    // test reads.
    QCOMPARE(b->property("ModalResult").toInt(), int(ui::mrCancel));
    QVERIFY(!b->isDefault());
    QCOMPARE(b->iconSize(), QSize(18, 18));
    const QImage normal = b->icon().pixmap(18, 18, QIcon::Normal).toImage();
    const QImage greyed = b->icon().pixmap(18, 18, QIcon::Disabled).toImage();
    QCOMPARE(normal.size(), QSize(18, 18));
    QVERIFY(normal != greyed);
    QCOMPARE(normal.pixelColor(0, 0).alpha(), 0); // transparent around the cross
    // Pixel (9,9) lies in the middle of the 18-pixel glyph, where the two strokes of the cross
    // meet. The wide limits accept different shades of red.
    const QColor centre = normal.pixelColor(9, 9);
    QVERIFY(centre.red() > 150 && centre.green() < 80 && centre.blue() < 80);
    const QColor greyCentre = greyed.pixelColor(9, 9);
    // A grey pixel has equal red and blue, so this shows that the disabled glyph has lost its
    // colour.
    QCOMPARE(greyCentre.red(), greyCentre.blue());

    // The button is the only control that takes the focus.
    for (QWidget *w : Form3->findChildren<QWidget *>())
        if (w != b && w->isVisibleTo(Form3))
            QVERIFY2(w->focusPolicy() == Qt::NoFocus || w->isWindow(), qPrintable(w->objectName()));
}

// Measures the button from its painted pixels: the red cross gives the glyph's place, the dark
// pixels to the right of it give the caption, and the two outer margins must then be nearly equal.
void TestAbout::glyphAndCaptionCentred()
{
    AppFixture app;
    showActive();
    const QImage img = Form3->BitBtn1->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Leaves out three pixels along each edge, so that a dark frame line is not taken for part of
    // the caption. A button of 75 by 25 leaves 69 by 19 pixels to search.
    const QRect inner = img.rect().adjusted(3, 3, -3, -3);
    const QRect cross = inkBox(img, inner, [](QColor c) { return c.red() > 140 && c.green() < 90 && c.blue() < 90; });
    QVERIFY(!cross.isEmpty());
    // The cross fills columns 3 to 14 of its 18-pixel glyph.
    const int glyphLeft = cross.left() - 3;
    // The search starts right after the glyph and ends at the inner right edge. With glyphLeft 10
    // and inner.right() 71 it starts at 28 and is 71 - 10 - 17 = 44 wide, so its last column is
    // 71.
    const QRect text = inkBox(img, QRect(glyphLeft + 18, inner.top(), inner.right() - glyphLeft - 17, inner.height()),
                              [](QColor c) { return c.red() < 110 && c.green() < 110 && c.blue() < 110; });
    QVERIFY(!text.isEmpty());
    const int gap = text.left() - (glyphLeft + 18);
    QVERIFY2(gap >= 4 && gap <= 5, qPrintable(QString::number(gap))); // 4, plus the "O"'s side bearing
    const int leftMargin = glyphLeft;
    // Counts the free columns after the text: in a button 75 wide, text ending in column 64 leaves
    // 75 - 1 - 64 = 10. On the left glyphLeft is already such a count, so the two can be compared.
    const int rightMargin = img.width() - 1 - text.right();
    QVERIFY2(qAbs(leftMargin - rightMargin) <= 3, qPrintable(QStringLiteral("%1 %2").arg(leftMargin).arg(rightMargin)));
    QVERIFY(qAbs(cross.center().y() - img.height() / 2) <= 1);
}

void TestAbout::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("closes");
    // Only a bare Escape closes the window; with Ctrl, Shift or Alt it must stay open. Enter and
    // Space work through the focused button, which is not a default button.
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(Qt::NoModifier) << true;
    QTest::newRow("Ctrl+Escape") << int(Qt::Key_Escape) << int(Qt::ControlModifier) << false;
    QTest::newRow("Shift+Escape") << int(Qt::Key_Escape) << int(Qt::ShiftModifier) << false;
    QTest::newRow("Alt+Escape") << int(Qt::Key_Escape) << int(Qt::AltModifier) << false;
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << true;
    QTest::newRow("a letter") << int(Qt::Key_O) << int(Qt::NoModifier) << false;
}

// The main window is shown too, so the test can tell hiding the about window from ending the
// program.
void TestAbout::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, closes);
    AppFixture app;
    Form1->Show();
    showActive();
    QWidget *focused = QApplication::focusWidget();
    QCOMPARE(focused, Form3->BitBtn1);
    QTest::keyClick(focused, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(Form3->isVisible(), !closes);
    // The window is not shown modally here, yet a closing key still leaves the button's result in
    // it, and an ignored key leaves none.
    QCOMPARE(Form3->modalResult(), closes ? int(ui::mrCancel) : int(ui::mrNone));
    QVERIFY(!ui::Application->terminated());
    QVERIFY(Form1->isVisible());
}

void TestAbout::mouseAndCloseBoxHide()
{
    AppFixture app;
    Form1->Show();
    showActive();
    QTest::mouseClick(Form3->BitBtn1, Qt::LeftButton);
    QVERIFY(!Form3->isVisible());
    showActive();
    Form3->close(); // the close box and Alt+F4
    QVERIFY(!Form3->isVisible());
    QVERIFY(!ui::Application->terminated());
    QVERIFY(Form1->isVisible());
    // All fourteen forms are still registered, so closing hid the window and did not destroy it.
    QCOMPARE(ui::Application->forms().size(), 14);
}

void TestAbout::showAgainKeepsPlaceAndSize()
{
    AppFixture app;
    // The virtual geometry spans all the screens together, so the expected centre is that of the
    // whole desktop.
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    showActive();
    QCOMPARE(Form3->pos(), ui::TForm::centredPosition(desktop, Form3->frameGeometry().size()));
    // Both place and size are changed from their first values; otherwise a window that was simply
    // centred again would pass.
    Form3->move(Form3->pos() + QPoint(-40, 25));
    resizeClient(QSize(420, 260));
    const QRect placed = Form3->geometry();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!Form3->isVisible());
    // Reopens the window through the main window's menu action, the way a user does, and not
    // through Show().
    Form1->aboutauthor1->trigger();
    QVERIFY(Form3->isVisible());
    QCOMPARE(Form3->geometry(), placed);
    Form1->aboutauthor1->trigger(); // already visible: nothing moves
    QCOMPARE(Form3->geometry(), placed);
}

void TestAbout::scrollBarsBelowTheExtent_data()
{
    QTest::addColumn<QSize>("delta"); // client size minus the controls' extent
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<bool>("vertical");
    // The spare 40 pixels in the next two rows leave room for the bar that appears along the other
    // edge. Without them that bar would cover part of the controls and bring up the second bar as
    // well.
    QTest::newRow("exactly the extent") << QSize(0, 0) << false << false;
    QTest::newRow("one pixel narrower") << QSize(-1, 40) << true << false;
    QTest::newRow("one pixel lower") << QSize(40, -1) << false << true;
    QTest::newRow("smaller both ways") << QSize(-60, -60) << true << true;
    QTest::newRow("much larger") << QSize(500, 400) << false << false;
}

void TestAbout::scrollBarsBelowTheExtent()
{
    QFETCH(QSize, delta);
    QFETCH(bool, horizontal);
    QFETCH(bool, vertical);
    AppFixture app;
    showActive();
    // The extent: right and bottom edges of the controls; with these fonts
    // the bracket after the nickname stands furthest right, the button lowest.
    QRect extent;
    // Only direct children count, as their geometry is in the coordinates of the client area.
    for (QWidget *w : Form3->clientArea->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        extent |= w->geometry();
    // The button starts at 128 and is 25 high, which gives 153. The 1 is added because bottom() is
    // the last row inside the rectangle.
    QCOMPARE(extent.bottom() + 1, 153);
    QCOMPARE(extent.right(), qMax(Form3->Label3->geometry().right(), Form3->Label6->geometry().right()));
    // 255 is where Label3 ends in the layout, 248 + 7. The script font may push it further right.
    QVERIFY(extent.right() + 1 >= 255);
    const QSize full(extent.right() + 1, extent.bottom() + 1);
    QCOMPARE(Form3->clientArea->size(), full);

    QMap<QString, QRect> placed;
    for (QWidget *w : Form3->clientArea->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        placed[w->objectName()] = w->geometry();
    resizeClient(full + delta);
    QCOMPARE(Form3->size(), full + delta);
    QCOMPARE(scroller()->horizontalScrollBar()->isVisible(), horizontal);
    QCOMPARE(scroller()->verticalScrollBar()->isVisible(), vertical);
    // The controls never move or grow; a larger window only adds background.
    QCOMPARE(Form3->clientArea->pos(), QPoint(0, 0));
    QCOMPARE(Form3->clientArea->size(), full);
    for (QWidget *w : Form3->clientArea->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        QCOMPARE(w->geometry(), placed.value(w->objectName()));
    if (horizontal) {
        // Scrolling shows the cut-off part and moves the controls together.
        QScrollBar *bar = scroller()->horizontalScrollBar();
        // The bar's range is the part that does not fit. It is taken from the viewport and not
        // from the window, because a vertical bar can take some of the width.
        QCOMPARE(bar->maximum(), full.width() - scroller()->viewport()->width());
        bar->setValue(bar->maximum());
        // Scrolling fully to the right moves the client area left by the hidden width, so its x
        // becomes negative.
        QCOMPARE(Form3->clientArea->x(), -bar->maximum());
    }
}

// The macro creates the application object before the test object, since widgets need it. The moc
// output is included after the class because a class with Q_OBJECT in a .cpp file has no header
// for it.
AV_APP_TEST_MAIN(TestAbout)
#include "test_about.moc"
