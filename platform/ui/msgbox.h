#pragma once
// The application's standard message boxes.
#include <QString>

class QWidget;

namespace ui {

// The error box: stop icon, one OK button, titled with the application
// title at the moment it is shown. `message` is shown as given; the caller
// applies the wording rule. `description` is what a screen reader says
// beside it (the message in Russian and where it happened).
void showErrorBox(const QString &message, const QString &description = QString());

// "Delete record?" under "Confirm"; true for OK, false for Cancel, Escape
// or the close box.
bool confirmDelete();

// The last-resort report: "Application Error", error icon, OK.
QString lastResortText(const QString &className, const QString &module, const void *address,
                       const QString &message);
void showLastResort(const QString &text);

} // namespace ui
