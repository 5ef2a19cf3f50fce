#include "form.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>

#include <cmath>

#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/contrast.h"
#include "platform/ui/taskbar.h"

namespace ui {

namespace {

constexpr int kDesignTextHeight = 13;
constexpr char kDesignedText[] = "DesignedTextColour";

// Frame sizes become known only once a window is on screen; later windows
// are placed with the last ones seen.
QMargins lastFrameMargins;

int scaled(int v, double f) { return int(std::lround(v * f)); }

// Given back the keyboard by the modal window that closed last.
QPointer<QWidget> returnedTo;

QString plainText(QString text)
{
    return text.remove(QLatin1Char('&'));
}

} // namespace

QWidget *windowToReturnTo()
{
    QWidget *active = QApplication::activeWindow();
    if (active && active->isVisible())
        return active;
    return returnedTo && returnedTo->isVisible() ? returnedTo.data() : nullptr;
}

void returnTo(QWidget *window)
{
    returnedTo = window;
    if (!window || !window->isVisible())
        return;
    if (QWindow *w = window->windowHandle())
        w->requestActivate();
    else
        window->activateWindow();
}

TForm::TForm(QWidget *parent) : QMainWindow(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm() = default;

int TForm::measuredTextHeight(const QFont &font)
{
    return QFontMetrics(font).height();
}

void TForm::loaded()
{
    const QString border = property("BorderStyle").toString();
    sizeable_ = border == QLatin1String("bsSizeable");
    const QStringList icons = property("BorderIcons").toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (icons.contains(QLatin1String("biSystemMenu")))
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons.contains(QLatin1String("biMinimize")))
        flags |= Qt::WindowMinimizeButtonHint;
    if (icons.contains(QLatin1String("biMaximize")))
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);

    designClient_ = QSize(property("ClientWidth").toInt(), property("ClientHeight").toInt());
    designOuter_ = QSize(property("Width").toInt(), property("Height").toInt());
    centred_ = property("Position").toString() == QLatin1String("poScreenCenter");
    designPos_ = QPoint(property("Left").toInt(), property("Top").toInt());
    activeControl_ = property("ActiveControl").toString();

    // Screen readers name a button by its caption.
    for (QAbstractButton *b : findChildren<QAbstractButton *>())
        if (b->accessibleName().isEmpty() && !b->text().isEmpty())
            b->setAccessibleName(plainText(b->text()));
    for (QWidget *w : findChildren<QWidget *>())
        if (const int px = w->property("FontPixelSize").toInt(); px > 0) {
            QFont f = w->font();
            f.setPixelSize(px);
            w->setFont(f);
        }
    for (QAction *a : findChildren<QAction *>())
        a->setIconVisibleInMenu(false);

    // A text colour set in the layout (the about window's teal) is kept
    // as designed and shown as near to it as stays readable on the face.
    for (QWidget *w : findChildren<QWidget *>())
        if (w->testAttribute(Qt::WA_SetPalette) && w->palette().isBrushSet(QPalette::Active, QPalette::WindowText))
            w->setProperty(kDesignedText, w->palette().color(QPalette::Active, QPalette::WindowText));
    keepDesignedTextsReadable();

    const int measured = measuredTextHeight(font());
    if (measured != kDesignTextHeight && measured > 0)
        scaleBy(double(measured) / kDesignTextHeight);
    applySize();
    if (!centred_)
        move(designPos_);
    placementPending_ = centred_;
}

void TForm::keepDesignedTextsReadable()
{
    for (QWidget *w : findChildren<QWidget *>()) {
        const QVariant designed = w->property(kDesignedText);
        if (!designed.isValid())
            continue;
        QPalette pal = w->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::WindowText,
                         readableAgainst(designed.value<QColor>(), pal.color(group, QPalette::Window)));
        w->setPalette(pal);
    }
}

void TForm::scaleBy(double f)
{
    if (QWidget *client = centralWidget()) {
        for (QWidget *w : client->findChildren<QWidget *>()) {
            const QWidget *p = w->parentWidget();
            if (w->isWindow() || (p && p->layout()))
                continue;
            const QRect g = w->geometry();
            w->setGeometry(scaled(g.x(), f), scaled(g.y(), f), scaled(g.width(), f), scaled(g.height(), f));
        }
    }
    designClient_ = QSize(scaled(designClient_.width(), f), scaled(designClient_.height(), f));
    designOuter_ = QSize(scaled(designOuter_.width(), f), scaled(designOuter_.height(), f));
    designPos_ = QPoint(scaled(designPos_.x(), f), scaled(designPos_.y(), f));
    applySize();
}

QMargins TForm::frameMarginsGuess() const
{
    if (isVisible() && windowHandle()) {
        const QMargins m = windowHandle()->frameMargins();
        if (!m.isNull())
            return m;
    }
    return lastFrameMargins;
}

void TForm::applySize()
{
    if (sizeable_) {
        const QMargins m = frameMarginsGuess();
        if (!designOuter_.isEmpty())
            resize(designOuter_.width() - m.left() - m.right(), designOuter_.height() - m.top() - m.bottom());
        return;
    }
    if (designClient_.isEmpty())
        return;
    int menu = 0;
    if (QWidget *bar = menuWidget(); bar && !bar->isHidden())
        menu = bar->hasHeightForWidth() ? bar->heightForWidth(designClient_.width())
                                        : bar->sizeHint().height();
    setFixedSize(designClient_.width(), designClient_.height() + menu);
}

QSize TForm::clientSize() const
{
    QSize s = size();
    if (QWidget *bar = menuWidget(); bar && !bar->isHidden())
        s.rheight() -= bar->height() > 0 && isVisible() ? bar->height()
                       : bar->hasHeightForWidth() ? bar->heightForWidth(width())
                                                  : bar->sizeHint().height();
    return s;
}

void TForm::placeCentred()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->virtualGeometry();
    const QMargins m = frameMarginsGuess();
    move(centredPosition(desktop, QSize(width() + m.left() + m.right(), height() + m.top() + m.bottom())));
}

QPoint TForm::centredPosition(const QRect &desktop, const QSize &outer)
{
    // Integer division truncates toward zero.
    const int x = (desktop.width() - outer.width()) / 2;
    const int y = (desktop.height() - outer.height()) / 2;
    return QPoint(desktop.x() + qMax(0, x), desktop.y() + qMax(0, y));
}

void TForm::Show()
{
    if (placementPending_ && !isVisible())
        placeCentred();
    // A minimised secondary window has no taskbar entry to come back from.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        raise();
    activateWindow();
}

void TForm::Close()
{
    if (Application && Application->mainForm() == this)
        Application->terminate();
    else if (modalLoop_)
        setModalResult(mrCancel);
    else
        hide();
}

void TForm::setModalResult(int result)
{
    modalResult_ = result;
    if (modalLoop_ && result != mrNone)
        modalLoop_->exit();
}

int TForm::ShowModal()
{
    if (isVisible())
        throw rtl::Exception(QStringLiteral("Cannot make a visible window modal"));
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    QPointer<QWidget> previous = windowToReturnTo();
    setWindowModality(Qt::ApplicationModal);
    modalResult_ = mrNone;
    QEventLoop loop;
    modalLoop_ = &loop;
    Show();
    while (modalResult_ == mrNone) {
        if (Application && Application->terminated()) {
            modalResult_ = mrCancel;
            break;
        }
        loop.exec();
    }
    modalLoop_ = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    returnTo(previous);
    return modalResult_;
}

void TForm::closeEvent(QCloseEvent *event)
{
    event->ignore();
    Close();
}

void TForm::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        keepDesignedTextsReadable();
    if (event->type() != QEvent::WindowStateChange || !Application || Application->mainForm() != this)
        return;
    const auto *e = static_cast<QWindowStateChangeEvent *>(event);
    if (windowState() & Qt::WindowMinimized)
        Application->mainFormMinimized();
    else if (e->oldState() & Qt::WindowMinimized)
        Application->mainFormRestored();
}

void TForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Sent before the window is mapped: the moment to set its taskbar hint.
    if (Application && Application->mainForm() != this)
        keepOffTaskbar(this);
    if (windowHandle()) {
        const QMargins m = windowHandle()->frameMargins();
        if (!m.isNull())
            lastFrameMargins = m;
    }
    if (placementPending_) {
        placementPending_ = false;
        if (sizeable_)
            applySize();
    }
    if (!activated_) {
        activated_ = true;
        if (!activeControl_.isEmpty())
            if (QWidget *w = findChild<QWidget *>(activeControl_))
                w->setFocus(Qt::ActiveWindowFocusReason);
    }
}

} // namespace ui
