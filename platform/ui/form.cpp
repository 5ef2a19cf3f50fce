#include "form.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <cmath>

#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/contrast.h"
#include "platform/ui/windowmanager.h"

namespace ui {

namespace {

constexpr int kDesignTextHeight = 13;
constexpr char kDesignedText[] = "DesignedTextColour";

// Frames the window manager drew, for one that cannot tell a frame before
// it draws it.
QMargins lastFrameMargins;

// A resize step too big for any screen: the user cannot resize the window
// by its border, yet the window manager, which offers maximising only for a
// window it may resize, can maximise it (steps do not bind a maximised
// window).
constexpr int kNoResizeStep = 32767; // the most a widget keeps, and X allows

int scaled(int v, double f) { return int(std::lround(v * f)); }

// The menu bars' style: the application's, except that Alt alone goes to
// the menu bar under every style (the menus have no accelerator letters,
// and some styles, Adwaita's among them, leave Alt to the window).
class MenuBarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle *menuBarStyle()
{
    // No base style: it follows the application's style.
    static QPointer<MenuBarStyle> style;
    if (!style)
        style = new MenuBarStyle;
    return style;
}

constexpr char kFocusBeforeBar[] = "FocusBeforeMenuBar";

// F10, as on the common desktops: the menu bar takes the keyboard with its
// first item chosen (a drop-down menu opens, as there), and Escape gives
// the keyboard back to where it was.
void enterMenuBar(QMenuBar *bar)
{
    QAction *first = bar->actions().value(0);
    if (!first)
        return;
    if (bar->activeAction()) {
        bar->setActiveAction(nullptr);
        return;
    }
    if (QWidget *focus = QApplication::focusWidget(); focus && focus != bar)
        bar->setProperty(kFocusBeforeBar, QVariant::fromValue(QPointer<QWidget>(focus)));
    bar->setFocus(Qt::MenuBarFocusReason);
    bar->setActiveAction(first);
}

// Once the menu bar has no item chosen any more, it gives the keyboard back
// to the control that had it, or lets it go (so that Alt, which Qt ignores
// while the bar has the keyboard, reaches it again).
class MenuBarLeaving : public QObject {
public:
    explicit MenuBarLeaving(QMenuBar *bar) : QObject(bar), bar_(bar)
    {
        for (QAction *a : bar->actions())
            if (QMenu *m = a->menu())
                connect(m, &QMenu::aboutToHide, this, [this] { QTimer::singleShot(0, this, [this] { giveBack(); }); });
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
            QTimer::singleShot(0, this, [this] { giveBack(); });
        return false;
    }

private:
    void giveBack()
    {
        if (bar_->activeAction() || !bar_->hasFocus())
            return;
        QPointer<QWidget> before = bar_->property(kFocusBeforeBar).value<QPointer<QWidget>>();
        bar_->setProperty(kFocusBeforeBar, QVariant());
        if (before && before->isVisible() && before->window() == bar_->window())
            before->setFocus(Qt::MenuBarFocusReason);
        else
            bar_->clearFocus();
    }
    QMenuBar *bar_;
};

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

void bringBackModalWindows()
{
    QWidget *front = QApplication::activeModalWidget();
    if (!front)
        return;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isModal() && (w->windowState() & Qt::WindowMinimized))
            askToRestore(w);
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        front->raise();
    // Until the window manager has mapped it again, the request waits.
    if (QWindow *w = front->windowHandle())
        w->requestActivate();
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
    // A secondary window is a dialog to the window manager: window switchers
    // leave out normal windows that skip the taskbar, but not dialogs.
    Qt::WindowFlags flags = (parentWidget() ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint
                          | Qt::WindowTitleHint;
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
    // Alt, and F10 as on the common desktops, go to the menu bar.
    if (auto *bar = qobject_cast<QMenuBar *>(menuWidget())) {
        bar->setStyle(menuBarStyle());
        bar->installEventFilter(new MenuBarLeaving(bar));
        auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
        connect(f10, &QShortcut::activated, bar, [bar] { enterMenuBar(bar); });
    }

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
    placementPending_ = true;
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

void TForm::applySize()
{
    if (sizeable_) {
        if (!designOuter_.isEmpty())
            resize(designOuter_.shrunkBy(frame_));
        return;
    }
    if (designClient_.isEmpty())
        return;
    int menu = 0;
    if (QWidget *bar = menuWidget(); bar && !bar->isHidden())
        menu = bar->hasHeightForWidth() ? bar->heightForWidth(designClient_.width())
                                        : bar->sizeHint().height();
    const QSize size(designClient_.width(), designClient_.height() + menu);
    if (windowFlags() & Qt::WindowMaximizeButtonHint) {
        setMinimumSize(size);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setBaseSize(size);
        setSizeIncrement(kNoResizeStep, kNoResizeStep);
        resize(size);
    } else {
        setFixedSize(size);
    }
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

// At the first showing the window manager is asked for the frame it will
// draw, so the frame lands where the placement rule says and a sizeable
// window has its outer size; the client goes inside that frame, where the
// window manager keeps it.
void TForm::placeAtFirstShowing()
{
    placementPending_ = false;
    winId();
    prepareForMapping();
    frame_ = frameBeforeMap(this);
    if (frame_.isNull() && windowHandle())
        frame_ = windowHandle()->frameMargins(); // a platform that knows it at once
    if (frame_.isNull())
        frame_ = lastFrameMargins;
    if (sizeable_)
        applySize();
    QPoint outerAt = designPos_;
    if (centred_) {
        const QScreen *screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        outerAt = centredPosition(screen->virtualGeometry(), size().grownBy(frame_));
    }
    setGeometry(QRect(outerAt + QPoint(frame_.left(), frame_.top()), size()));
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
        placeAtFirstShowing();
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

// Before the window is mapped, what the window manager reads then.
void TForm::prepareForMapping()
{
    QWindow *window = windowHandle();
    if (!window)
        return;
    // A widget hands its resize steps to its window only while it has one.
    if (!sizeIncrement().isEmpty()) {
        window->setBaseSize(baseSize());
        window->setSizeIncrement(sizeIncrement());
    }
    if (!parentWidget())
        return;
    // Not transient for the main window, which would keep it below this one
    // for good: any of the application's windows may be in front.
    window->setTransientParent(nullptr);
    keepOffTaskbar(this);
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
    if (event->type() != QEvent::WindowStateChange || !Application)
        return;
    const auto *e = static_cast<QWindowStateChangeEvent *>(event);
    if (Application->mainForm() != this) {
        if (showingModal())
            Application->modalWindowStateChanged(this, e->oldState());
        return;
    }
    if (windowState() & Qt::WindowMinimized)
        Application->mainFormMinimized();
    else if (e->oldState() & Qt::WindowMinimized)
        Application->mainFormRestored();
}

void TForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    prepareForMapping();
    if (!frame_.isNull())
        lastFrameMargins = frame_;
    if (!activated_) {
        activated_ = true;
        if (!activeControl_.isEmpty())
            if (QWidget *w = findChild<QWidget *>(activeControl_))
                w->setFocus(Qt::ActiveWindowFocusReason);
    }
}

} // namespace ui
