#include "application.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QScreen>
#include <QSessionManager>
#include <QStyleFactory>

#include <cmath>
#include <exception>
#include <typeinfo>

#include "platform/db/dataset/busy.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatsettings.h"
#include "platform/rtl/russiantext.h"
#include "platform/ui/contrast.h"
#include "platform/ui/form.h"
#include "platform/ui/guard.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/windowmanager.h"

namespace ui {

TApplication *Application = nullptr;

namespace {

// The window font: MS Sans Serif 8 pt is an 11-pixel font at 96 dpi; where
// it is missing, DejaVu Sans Condensed stands in: at 11 pixels its text is
// 13 pixels high, as the layouts expect, so they need no rescaling, and its
// captions are about as wide as the originals.
QFont windowFont()
{
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans"),
                                QStringLiteral("Liberation Sans")});
    // fontconfig maps Courier New to Liberation Mono by itself, but nothing
    // maps Monotype Corsiva: URW's chancery script is the nearest face.
    QFont::insertSubstitution(QStringLiteral("Monotype Corsiva"), QStringLiteral("Z003"));
    QFont f(QStringLiteral("MS Sans Serif"));
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    f.setPixelSize(int(std::lround(11 * dpi / 96.0)));
    return f;
}

} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    Application = this;
    setQuitOnLastWindowClosed(false);
    setFont(windowFont());
    // The faces and texts are the style's own. Only a selection whose text
    // would be hard to read on it (Fusion's white on mid blue) is darkened
    // or lightened, with room to spare: the small text on it is smoothed,
    // and its smoothed strokes never reach the full text colour.
    QPalette pal = palette();
    bool changed = false;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor fill = pal.color(group, QPalette::Highlight);
        const QColor readable = readableAgainst(fill, pal.color(group, QPalette::HighlightedText), 5.0);
        if (readable != fill) {
            pal.setColor(group, QPalette::Highlight, readable);
            changed = true;
        }
    }
    if (changed)
        setPalette(pal);
    // Work that waits on the database shows the wait cursor (Qt sends it
    // to the window system at once; nothing else is drawn until the work
    // is done).
    db::setBusyHooks({[] { QGuiApplication::setOverrideCursor(Qt::WaitCursor); },
                      [] { QGuiApplication::restoreOverrideCursor(); }});
    // A session that ends ends the application.
    connect(this, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { terminate(); });
    // While a modal window is shown, coming back to any window of ours
    // brings the modal one back, minimised or not; and the main window's
    // close box still ends the application, which Qt would ignore.
    watchWindowManager(
        [this](QWidget *window) {
            QWidget *modal = QApplication::activeModalWidget();
            // Not the window manager's own choice of the next window as the
            // application goes down with a minimised modal window.
            if (!modal || window == modal || !window->isVisible() || minimizing_
                || (mainForm_ && (mainForm_->windowState() & Qt::WindowMinimized)))
                return;
            bringBackModalWindows();
        },
        [this](QWidget *window) {
            if (!mainForm_ || window != mainForm_ || !QApplication::activeModalWidget())
                return false;
            terminate();
            return true;
        });
}

TApplication::~TApplication()
{
    db::setBusyHooks({});
    destroyForms();
    if (Application == this)
        Application = nullptr;
}

void TApplication::setTitle(const QString &title)
{
    title_ = title;
    setApplicationName(title);
    if (mainForm_)
        setTaskbarName(mainForm_, title);
}

void TApplication::setIcon(const QIcon &icon)
{
    icon_ = icon;
    setWindowIcon(icon);
    for (TForm *f : forms_)
        f->setWindowIcon(icon);
}

QWidget *TApplication::parentForNewForm() const
{
    // Secondary forms belong to the main form: one taskbar entry for the
    // whole application, and they follow it when it is minimised.
    return mainForm_;
}

void TApplication::adopt(TForm *form)
{
    if (!icon_.isNull())
        form->setWindowIcon(icon_);
    forms_.append(form);
    if (!mainForm_) {
        mainForm_ = form;
        form->winId(); // the main form gets its native window at once
        // Its taskbar entry names the application, not the window.
        if (!title_.isEmpty())
            setTaskbarName(form, title_);
    }
}

bool TApplication::createForms(const std::function<void()> &create)
{
    try {
        create();
        return true;
    } catch (const rtl::Exception &e) {
        showLastResort(lastResortText(QString::fromLatin1(e.className()), moduleName(), &e, e.message()));
    } catch (const std::exception &e) {
        showLastResort(lastResortText(QString::fromLatin1(typeid(e).name()), moduleName(), &e,
                                      QString::fromLocal8Bit(e.what())));
    } catch (...) {
        showLastResort(lastResortText(QStringLiteral("Exception"), moduleName(), nullptr, QString()));
    }
    destroyForms();
    return false;
}

int TApplication::run()
{
    if (!mainForm_)
        return 0;
    mainForm_->Show();
    if (!terminated_) {
        running_ = true;
        exec();
        running_ = false;
    }
    for (TForm *f : forms_)
        f->hide();
    destroyForms();
    return 0;
}

void TApplication::terminate()
{
    terminated_ = true;
    for (TForm *f : forms_)
        if (f->showingModal())
            f->setModalResult(mrCancel);
    // Not quit(): that first asks every window to close and gives up when
    // one refuses, and a secondary form refuses (it only hides). exit()
    // ends the main loop and every nested one; outside the main loop it
    // would make every later loop return at once.
    if (running_)
        exit(0);
}

void TApplication::destroyForms()
{
    // Reverse creation order; the main form, parent of the rest, goes last.
    while (!forms_.isEmpty()) {
        TForm *f = forms_.takeLast();
        if (f == mainForm_)
            mainForm_ = nullptr;
        delete f;
    }
    // With no forms left the application is back where it started.
    terminated_ = false;
    hiddenByMinimize_.clear();
}

void TApplication::handleException(QObject *sender) noexcept
{
    handleCurrentException(sender);
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleException(receiver);
        return true;
    }
}

bool TApplication::event(QEvent *event)
{
    if (event->type() == QEvent::LocaleChange) {
        rtl::setFormatSettings(rtl::FormatSettings::fromEnvironment());
        for (TForm *f : forms_)
            f->update();
    }
    return QApplication::event(event);
}

void TApplication::mainFormMinimized()
{
    minimizing_ = false;
    hiddenByMinimize_.clear();
    for (TForm *f : forms_)
        if (f != mainForm_ && f->isVisible()) {
            hiddenByMinimize_.append(f);
            f->hide();
        }
    // A message box would end if hidden: it is minimised instead, and
    // comes back with the main form.
    for (QWidget *w : topLevelWidgets())
        if (w->isVisible() && w->isModal() && !qobject_cast<TForm *>(w))
            askToMinimise(w);
}

void TApplication::mainFormRestored()
{
    minimizing_ = false;
    const auto forms = hiddenByMinimize_;
    hiddenByMinimize_.clear();
    // show() leaves a window minimised that was.
    for (const auto &f : forms)
        if (f) {
            if (f->windowState() & Qt::WindowMinimized)
                f->setWindowState(f->windowState() & ~Qt::WindowMinimized);
            f->show();
        }
    bringBackModalWindows();
}

void TApplication::minimize()
{
    if (mainForm_ && !(mainForm_->windowState() & Qt::WindowMinimized)) {
        minimizing_ = true;
        askToMinimise(mainForm_);
    }
}

void TApplication::restore()
{
    if (mainForm_ && (mainForm_->windowState() & Qt::WindowMinimized))
        askToRestore(mainForm_);
}

void TApplication::modalWindowStateChanged(QWidget *window, Qt::WindowStates old)
{
    if (!window->isModal() || window == mainForm_)
        return;
    const bool now = window->windowState() & Qt::WindowMinimized;
    if (now && !(old & Qt::WindowMinimized))
        minimize();
    else if (!now && (old & Qt::WindowMinimized) && window->isVisible()) {
        minimizing_ = false;
        restore();
    }
}

QString moduleName()
{
    const QStringList args = QCoreApplication::arguments();
    return args.isEmpty() ? QString() : QFileInfo(args.first()).fileName();
}

void handleCurrentException(QObject *) noexcept
{
    if (!std::current_exception())
        return;
    try {
        if (QWidget *grabber = QWidget::mouseGrabber())
            grabber->releaseMouse();
        try {
            throw;
        } catch (const rtl::EAbort &) {
            // silent by design
        } catch (const rtl::Exception &e) {
            showErrorBox(rtl::withFullStop(e.message()), rtl::russianDescription(e));
        } catch (const std::exception &e) {
            showLastResort(lastResortText(QString::fromLatin1(typeid(e).name()), moduleName(), &e,
                                          QString::fromLocal8Bit(e.what())));
        } catch (...) {
            showLastResort(lastResortText(QStringLiteral("Exception"), moduleName(), nullptr, QString()));
        }
    } catch (...) {
        // a failure while reporting one must not end the program
    }
}

} // namespace ui
