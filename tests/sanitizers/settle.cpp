// Linked into every test program of the checked build.
//
// Qt lets a finished QThread go without joining it: Qt Test's watchdog (and
// the X connection's reader in desktop tests) may still be tearing down its
// thread data when the program ends. The leak check at exit then reports
// that data as lost, or its tracer trips over the dying thread, now and
// then. Before the check runs, wait a little for those threads to be gone.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool qtThreadLeft()
{
    static const char *const names[] = {"QtTest Watchdog", "QXcbEventQueue"};
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool left = false;
    while (dirent *e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        char path[300], name[32] = {};
        std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        if (FILE *f = std::fopen(path, "r")) {
            if (std::fgets(name, sizeof name, f))
                name[std::strcspn(name, "\n")] = '\0';
            std::fclose(f);
        }
        for (const char *n : names)
            left = left || std::strcmp(name, n) == 0;
    }
    closedir(tasks);
    return left;
}

// Constructed after the sanitizers' start-up, so destroyed before their
// check at exit.
struct SettleAtExit {
    ~SettleAtExit()
    {
        for (int i = 0; i < 200 && qtThreadLeft(); ++i)
            usleep(10000);
    }
} settleAtExit;

} // namespace
