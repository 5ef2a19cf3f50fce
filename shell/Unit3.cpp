#include "Unit3.h"

#include <QPainter>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyleOptionButton>

#include "platform/ui/guard.h"
#include "shell/catalogue.h"

TForm3 *Form3 = nullptr;

// Resources of a static library are registered by hand, outside any namespace.
static void initGlyphResources()
{
    Q_INIT_RESOURCE(glyphs);
}

namespace {

// A bitmap button's face: glyph and caption centred as one block with four
// pixels between them (the stock push button leaves only two).
class BitBtnStyle : public QProxyStyle {
public:
    static constexpr int kSpacing = 4;

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (element != CE_PushButtonLabel || !button || button->icon.isNull() || button->text.isEmpty()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const QIcon::Mode mode = button->state & State_Enabled ? QIcon::Normal : QIcon::Disabled;
        const QPixmap glyph = button->icon.pixmap(button->iconSize, painter->device()->devicePixelRatio(), mode);
        const QSize glyphSize = glyph.deviceIndependentSize().toSize();
        const int textWidth = button->fontMetrics.horizontalAdvance(button->text);
        const QRect face = button->rect;
        const int left = face.x() + (face.width() - glyphSize.width() - kSpacing - textWidth) / 2;
        painter->drawPixmap(left, face.y() + (face.height() - glyphSize.height()) / 2, glyph);
        QStyleOptionButton caption(*button);
        caption.icon = QIcon();
        caption.rect = QRect(left + glyphSize.width() + kSpacing, face.y(), textWidth, face.height());
        QProxyStyle::drawControl(element, &caption, painter, widget);
    }
};

} // namespace

TForm3::TForm3(QWidget *parent) : ui::TForm(parent)
{
    initGlyphResources();
    setupUi(this);
    // The icon's own 32 × 32 image, pixel for pixel at any resolution: the
    // place grows with the window, the picture is not stretched.
    QPixmap icon = shell::applicationIcon().pixmap(QSize(32, 32), 1.0);
    icon.setDevicePixelRatio(Image1->devicePixelRatioF());
    Image1->setPixmap(icon);
    // The window owns the button's style, so it outlives the button.
    auto *face = new BitBtnStyle;
    face->setParent(this);
    BitBtn1->setStyle(face);

    // The texts are English and sit in a scrolled area, where a screen
    // reader does not look for a window's labels: the window says them.
    setAccessibleDescription(QStringLiteral("Об авторе. Программу создал %1. Почта: %2. ICQ: %3.")
                                 .arg(Label2->text(), Label5->text(), Label8->text()));
    BitBtn1->setAccessibleDescription(QStringLiteral("Закрыть окно"));

    ui::onClick(BitBtn1, this, &TForm3::BitBtn1Click);
    // A Cancel button: Escape alone clicks it while it can take the focus.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, BitBtn1, [this] {
        if (BitBtn1->isVisible() && BitBtn1->isEnabled())
            BitBtn1->click();
    });
    loaded();
}

// The labels' texts are measured for a window about to be seen, never at
// start-up, which makes this one hidden; the show event comes before the
// window reaches the screen. Fitting again changes nothing.
void TForm3::showEvent(QShowEvent *event)
{
    fitLabels();
    ui::TForm::showEvent(event);
}

// Labels size themselves to their texts once their fonts are set; each
// closing bracket keeps its distance from the end of the value before it,
// and the scrolled area is just the extent of the controls.
void TForm3::fitLabels()
{
    const std::pair<QLabel *, QLabel *> bracketed[] = {{Label2, Label3}, {Label5, Label6}, {Label8, Label9}};
    int gaps[3];
    for (int i = 0; i < 3; ++i)
        gaps[i] = bracketed[i].second->x() - (bracketed[i].first->x() + bracketed[i].first->width());
    for (QLabel *label : {Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8, Label9})
        label->adjustSize();
    for (int i = 0; i < 3; ++i) {
        auto [value, bracket] = bracketed[i];
        bracket->move(value->x() + value->width() + gaps[i], bracket->y());
    }
    const QRect extent = clientArea->childrenRect();
    clientArea->setFixedSize(extent.x() + extent.width(), extent.y() + extent.height());
}

void TForm3::BitBtn1Click()
{
    Close();
}
