#pragma once
// What our windows ask of the window manager before they are mapped: the
// frame it will put around them, and one taskbar entry for the application.
// Each is a no-op where the window system has no such notion.
#include <QMargins>

class QWidget;

namespace ui {

// The frame (left, top, right, bottom) the window manager will put around
// `window` once it is mapped, asked for before it is; null when there is
// no window manager or it does not say.
QMargins frameBeforeMap(QWidget *window);

// Keeps a secondary window off the taskbar. Call it while the window is not
// mapped (from its show event).
void keepOffTaskbar(QWidget *window);

} // namespace ui
