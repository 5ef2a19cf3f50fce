#include "libraryguard.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/db/jet/jetmessages.h"
#include "platform/rtl/exceptions.h"

namespace db::jet {

namespace {

LibraryGuard::Frame *active = nullptr;
FILE *capture = nullptr;
FILE *realStdout = nullptr, *realStderr = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous[NSIG];

ssize_t captureWrite(void *, const char *buf, size_t size)
{
    if (active) {
        const int room = int(sizeof active->said) - 1 - active->saidLength;
        const int n = int(qMin<size_t>(size, size_t(qMax(room, 0))));
        std::memcpy(active->said + active->saidLength, buf, size_t(n));
        active->saidLength = active->saidLength + n;
        // The first word is enough: what follows it is built on a damaged page.
        siglongjmp(active->env, 1);
    }
    return ssize_t(size);
}

void onFatalSignal(int sig)
{
    if (active) {
        active->signal = sig;
        siglongjmp(active->env, 2);
    }
    // Not ours: whoever handled it before, or the default.
    sigaction(sig, &previous[sig], nullptr);
    raise(sig);
}

void installOnce()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // A fault from a runaway recursion needs a stack of its own to be caught.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        static char altStack[64 * 1024];
        stack_t ss{};
        ss.ss_sp = altStack;
        ss.ss_size = sizeof altStack;
        sigaltstack(&ss, nullptr);
    }
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    // Not blocked while handled: the jump out leaves the mask as it was.
    sa.sa_flags = SA_NODEFER | SA_ONSTACK;
    for (int sig : kFatalSignals)
        sigaction(sig, &sa, &previous[sig]);
}

FILE *captureFile()
{
    if (!capture) {
        cookie_io_functions_t io{};
        io.write = captureWrite;
        capture = fopencookie(nullptr, "w", io);
        if (capture)
            setvbuf(capture, nullptr, _IONBF, 0);
    }
    return capture;
}

const char *faultName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "a memory fault";
    case SIGBUS: return "a bus error";
    case SIGFPE: return "an arithmetic fault";
    case SIGILL: return "an illegal instruction";
    case SIGABRT: return "it aborted";
    }
    return "a fault";
}

} // namespace

LibraryGuard::LibraryGuard(QString file) : file_(std::move(file))
{
    installOnce();
}

LibraryGuard::~LibraryGuard() = default;

void LibraryGuard::enter(Frame *frame)
{
    if (broken_)
        throw rtl::EDatabaseError(messages::earlierFault(file_));
    frame->outer = active;
    if (!active) {
        realStdout = stdout;
        realStderr = stderr;
        if (FILE *c = captureFile()) {
            std::fflush(stdout);
            std::fflush(stderr);
            stdout = c;
            stderr = c;
        }
    }
    active = frame;
}

void LibraryGuard::leave(Frame *frame)
{
    active = frame->outer;
    if (!active) {
        stdout = realStdout;
        stderr = realStderr;
    }
}

void LibraryGuard::fail(Frame *frame, const char *doing)
{
    leave(frame);
    broken_ = true;
    // The capture may have been left in the middle of a write: start a new one.
    if (frame->saidLength > 0)
        capture = nullptr;
    const QString what = QString::fromUtf8(doing);
    if (frame->signal)
        throw rtl::EDatabaseError(messages::libraryFault(file_, what, faultName(frame->signal)));
    const QString said = QString::fromUtf8(frame->said, frame->saidLength).simplified();
    throw rtl::EDatabaseError(messages::libraryComplained(file_, what, said));
}

} // namespace db::jet
