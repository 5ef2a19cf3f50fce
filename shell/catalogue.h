#pragma once
// Start-up of the desktop program: the application object's title and icon,
// and the fourteen windows made in their fixed order.
class QIcon;

namespace shell {

QIcon applicationIcon();
// Qt's own texts (its file and print dialogs, its standard buttons) in the
// user's language, where Qt has them; the program's own texts are fixed.
// Call before any window is made.
void loadQtTranslations();
// Sets the title and icon.
void initialise();
// Creates Form1 to Form14; false (after the last-resort report) on a failure.
bool createWindows();

} // namespace shell
