#pragma once
// Start-up of the desktop program: the application object's title and icon,
// and the fourteen windows made in their fixed order.
class QIcon;

namespace shell {

QIcon applicationIcon();
// Sets the title and icon.
void initialise();
// Creates Form1 to Form14; false (after the last-resort report) on a failure.
bool createWindows();

} // namespace shell
