// At 144 dots per inch everything grows by half, but the about window's
// icon is drawn at its own 32 × 32 pixels from the top-left corner of its
// place, not stretched. The resolution is chosen when the application
// starts, so the window is looked at in a child process started at 144 dpi.
#include <QLabel>

#include "app/appfixture.h"
#include "desktop/desktop.h"
#include "shell/Unit3.h"
#include "shell/catalogue.h"

namespace {

// The screen's own pixels of a root-window rectangle.
QImage rootPixels(const QRect &r)
{
    xcb_connection_t *c = desk::connection();
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, desk::root(), int16_t(r.x()), int16_t(r.y()),
                         uint16_t(r.width()), uint16_t(r.height()), ~0u),
        nullptr);
    QImage out;
    if (reply && reply->depth == 24)
        out = QImage(xcb_get_image_data(reply), r.width(), r.height(), QImage::Format_RGB32).copy();
    std::free(reply);
    return out;
}

// The box of pixels that differ from the colour at the box's far corner.
QRect inkBox(const QImage &img)
{
    const QRgb background = img.pixel(img.width() - 1, img.height() - 1);
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

class TestHighDpi : public QObject {
    Q_OBJECT
private slots:
    void iconAtItsOwnSize();
    void lookHere();
};

void TestHighDpi::iconAtItsOwnSize()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("144")); // as Xft.dpi: 144 would
    env.insert(QStringLiteral("AVTOREESTR_DPI_CHILD"), QStringLiteral("1"));
    const desk::ChildRun child = desk::runInChild(QStringLiteral("lookHere"), env);
    QVERIFY(child.started);
    QVERIFY2(child.passed, "the child at 144 dpi failed (its report is above)");
}

void TestHighDpi::lookHere()
{
    if (qEnvironmentVariableIsEmpty("AVTOREESTR_DPI_CHILD"))
        QSKIP("runs in the child process of iconAtItsOwnSize");
    AppFixture app;
    desk::Watchdog watchdog(15000);
    const qreal ratio = Form3->devicePixelRatioF();
    QCOMPARE(ratio, 1.5);
    Form3->Show();
    QVERIFY(desk::waitFramed(Form3));
    Form3->repaint();

    // The icon's place grows with everything else.
    const QRect client = desk::clientOnScreen(desk::windowOf(Form3));
    const QPoint at = Form3->Image1->mapTo(Form3, QPoint(0, 0));
    const QRect place(client.topLeft() + at * ratio, Form3->Image1->size() * ratio);
    QCOMPARE(place.size(), QSize(48, 48));
    const QImage shown = rootPixels(place);
    QVERIFY(!shown.isNull());

    // In it, the 32 × 32 image itself, pixel for pixel where it is opaque,
    // from the top-left corner.
    const QImage own = shell::applicationIcon().pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(
        QImage::Format_ARGB32);
    QCOMPARE(own.size(), QSize(32, 32));
    const QRect ink = inkBox(shown);
    QVERIFY2(QRect(0, 0, 32, 32).contains(ink),
             qPrintable(QStringLiteral("the icon covers %1x%2 pixels").arg(ink.width()).arg(ink.height())));
    QRect ownInk;
    int compared = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (qAlpha(own.pixel(x, y)) == 255) {
                ownInk |= QRect(x, y, 1, 1);
                QCOMPARE(QColor(shown.pixel(x, y)).name(), QColor(own.pixel(x, y)).name());
                ++compared;
            }
    QVERIFY(compared > 400);
    QVERIFY(ink.contains(ownInk));
    QVERIFY(!watchdog.fired());
}

AV_APP_TEST_MAIN(TestHighDpi)
#include "test_highdpi.moc"
