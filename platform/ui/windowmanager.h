#pragma once
// What our windows ask of the window manager before they are mapped: the
// frame it will put around them, and one taskbar entry for the application.
// Each is a no-op where the window system has no such notion.
#include <QMargins>
#include <QString>

#include <functional>

class QWidget;

namespace ui {

// The frame (left, top, right, bottom) the window manager will put around
// `window` once it is mapped, asked for before it is; null when there is
// no window manager or it does not say.
QMargins frameBeforeMap(QWidget *window);

// Keeps a secondary window off the taskbar. Call it while the window is not
// mapped (from its show event).
void keepOffTaskbar(QWidget *window);

// The name a taskbar shows for `window`: its icon name (the one taskbars
// built on libwnck and the window manager's lists of minimised windows
// show), in both the old and the EWMH form.
void setTaskbarName(QWidget *window, const QString &name);

// Minimising a shown window and bringing it back, asked of the window
// manager; the window's state follows once the window manager has done it.
// (Setting the state in Qt first would be undone by the window manager's
// reports of the state before.)
void askToMinimise(QWidget *window);
void askToRestore(QWidget *window);

// What the window manager does to our windows that Qt drops while a modal
// window blocks them: giving one the keyboard (a click on it, the window
// switcher, a pager or taskbar activating it, a restore), and asking one to
// close (its close box, the taskbar's close). `activated` is called with a
// blocked window given the keyboard, a moment later, once the window
// manager's other events have arrived; `closeAsked` at once, before Qt
// sees the request, and returns true to take it.
void watchWindowManager(std::function<void(QWidget *)> activated, std::function<bool(QWidget *)> closeAsked);

} // namespace ui
