#pragma once
// One taskbar entry for the whole application: the main form's.
class QWidget;

namespace ui {

// Asks the window system to leave this window off the taskbar. Call it
// while the window is not yet mapped (from its show event); a no-op where
// the window system has no such notion.
void keepOffTaskbar(QWidget *window);

} // namespace ui
