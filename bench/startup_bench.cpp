// Start-up report: from process start to the first full paint of the main
// window on the X server, for the desktop program and, in the same run, for
// a bare Qt window of the same size and for that window with the main
// window's menu bar; with each one's CPU time and peak memory.
//   startup_bench [runs] [program] [bare-window-program]
// Needs an X server without a compositor (xvfb-run -a build/bench/startup_bench).
// A paint is seen as the X server sees it, through the DAMAGE extension, so
// the programs run unchanged. Always exits 0 once the figures are printed:
// it reports, it does not judge.
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
    double ms = 0;      // spawn to the paint that completes the window
    double cpuMs = 0;   // user and system time until it was ended
    long peakKb = 0;    // VmHWM at that moment
    int width = 0, height = 0;
};

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
    std::exit(2);
}

long peakKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

class Watcher {
public:
    Watcher()
    {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_))
            die("no X server (run it under xvfb-run -a)");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c_, &xcb_damage_id);
        if (!ext || !ext->present)
            die("the X server has no DAMAGE extension");
        damageEvent_ = ext->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~Watcher() { xcb_disconnect(c_); }

    // Runs `argv`, waits for its first mapped top-level window to be wholly
    // painted, notes the time and peak memory, and ends it.
    Sample run(const std::vector<std::string> &args)
    {
        drain();
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const Clock::time_point start = Clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            die("cannot start " + args[0]);

        xcb_window_t mapped = 0;
        std::vector<char> covered;
        long coveredCount = 0;
        Sample s;
        const Clock::time_point deadline = start + std::chrono::seconds(20);
        while (true) {
            xcb_generic_event_t *e = waitEvent(deadline);
            if (!e) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                die(args[0] + " showed no painted window within 20 seconds");
            }
            const uint8_t type = e->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                auto *ev = reinterpret_cast<xcb_create_notify_event_t *>(e);
                // Input-only windows refuse a damage object; that error is ignored.
                xcb_damage_create(c_, xcb_generate_id(c_), ev->window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
                xcb_flush(c_);
            } else if (type == XCB_MAP_NOTIFY && !mapped) {
                auto *ev = reinterpret_cast<xcb_map_notify_event_t *>(e);
                if (!ev->override_redirect) {
                    mapped = ev->window;
                    xcb_get_geometry_reply_t *g =
                        xcb_get_geometry_reply(c_, xcb_get_geometry(c_, mapped), nullptr);
                    if (g) {
                        s.width = g->width;
                        s.height = g->height;
                        free(g);
                    }
                    covered.assign(size_t(s.width) * size_t(s.height), 0);
                }
            } else if (type == damageEvent_ && mapped) {
                auto *ev = reinterpret_cast<xcb_damage_notify_event_t *>(e);
                if (ev->drawable == mapped) {
                    const int x0 = std::max(0, int(ev->area.x)), y0 = std::max(0, int(ev->area.y));
                    const int x1 = std::min(s.width, ev->area.x + ev->area.width);
                    const int y1 = std::min(s.height, ev->area.y + ev->area.height);
                    for (int y = y0; y < y1; ++y)
                        for (int x = x0; x < x1; ++x) {
                            char &cell = covered[size_t(y) * size_t(s.width) + size_t(x)];
                            coveredCount += !cell;
                            cell = 1;
                        }
                    if (coveredCount == long(covered.size())) {
                        s.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                        s.peakKb = peakKb(pid);
                        free(e);
                        break;
                    }
                }
            }
            free(e);
        }
        kill(pid, SIGKILL);
        rusage usage{};
        wait4(pid, nullptr, 0, &usage);
        s.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
            + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
        return s;
    }

private:
    xcb_generic_event_t *waitEvent(Clock::time_point deadline)
    {
        while (true) {
            if (xcb_generic_event_t *e = xcb_poll_for_event(c_))
                return e;
            if (xcb_connection_has_error(c_))
                die("the X connection broke");
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return nullptr;
            pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
            poll(&p, 1, int(left.count()));
        }
    }
    void drain()
    {
        sync();
        while (xcb_generic_event_t *e = xcb_poll_for_event(c_))
            free(e);
    }
    void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t *c_ = nullptr;
    xcb_window_t root_ = 0;
    uint8_t damageEvent_ = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series {
    std::vector<double> ms, cpuMs, peakMb;
    void add(const Sample &s)
    {
        ms.push_back(s.ms);
        cpuMs.push_back(s.cpuMs);
        peakMb.push_back(double(s.peakKb) / 1024.0);
    }
};

void report(const char *name, const Series &s)
{
    std::printf("  %-28s %8.1f %8.1f %8.1f %8.1f %10.1f\n", name, median(s.ms),
                *std::min_element(s.ms.begin(), s.ms.end()), *std::max_element(s.ms.begin(), s.ms.end()),
                median(s.cpuMs), median(s.peakMb));
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string program = argc > 2 ? argv[2] : AV_STARTUP_PROGRAM;
    const std::string bare = argc > 3 ? argv[3] : AV_STARTUP_BARE;
    if (!std::getenv("DISPLAY"))
        die("DISPLAY is not set (run it under xvfb-run -a)");

    // Both on the X server, with the user's folders out of the way.
    char dir[] = "/tmp/avtoreestr-startup.XXXXXX";
    if (!mkdtemp(dir))
        die("cannot make a temporary folder");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_CONFIG_HOME", dir, 1);
    setenv("XDG_DATA_HOME", dir, 1);
    setenv("XDG_RUNTIME_DIR", dir, 1);
    unsetenv("SESSION_MANAGER");

    Watcher watcher;
    // One of each first, so that both start from a warm file cache.
    const Sample first = watcher.run({program});
    const std::string size = std::to_string(first.width) + "x" + std::to_string(first.height);
    watcher.run({bare, size});
    watcher.run({bare, size, "menu"});

    Series app, window, menu;
    for (int i = 0; i < runs; ++i) { // interleaved, so that drift hits all alike
        app.add(watcher.run({program}));
        window.add(watcher.run({bare, size}));
        menu.add(watcher.run({bare, size, "menu"}));
    }
    rmdir(dir);

    std::printf("Start-up to the first full paint, %d runs each, window %s\n", runs, size.c_str());
    std::printf("  %-28s %8s %8s %8s %8s %10s\n", "", "median", "min", "max", "CPU", "peak MB");
    std::printf("  %-28s %8s %8s %8s %8s %10s\n", "", "ms", "ms", "ms", "ms", "");
    report("avtoreestr", app);
    report("bare Qt window, same size", window);
    report("  the same with a menu bar", menu);
    std::printf("  %-28s %8.1f %8s %8s %8.1f %10.1f\n", "avtoreestr - bare window", median(app.ms) - median(window.ms),
                "", "", median(app.cpuMs) - median(window.cpuMs), median(app.peakMb) - median(window.peakMb));
    return 0;
}
