// The desktop program. It takes no arguments.
#include <cstdio>
#include <cstdlib>

#include "platform/ui/application.h"
#include "shell/catalogue.h"

namespace {

// Without a display Qt would abort; say why instead.
bool displayAvailable()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    // A platform named explicitly wins: QT_QPA_PLATFORM=offscreen starts with no display at all.
    if (platform && *platform)
        return true;
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as missing.
    return (x && *x) || (wayland && *wayland);
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede the TApplication below, whose construction is where Qt would abort.
    if (!displayAvailable()) {
        std::fputs("avtoreestr: no display to show its windows on (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                   "Start it from a desktop session, or over ssh -X.\n",
                   stderr);
        // Differs from the 1 returned when the windows cannot be made.
        return 2;
    }
    ui::TApplication app(argc, argv);
    shell::loadQtTranslations();
    shell::initialise();
    if (!shell::createWindows())
        return 1;
    return app.run();
}
