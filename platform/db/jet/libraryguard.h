#pragma once
// Calls into libmdb, kept from harming the program. The library reports a
// damaged page by printing to stderr (sometimes dumping the page to stdout)
// and then carries on with what it has, so that rows or whole tables go
// missing without a word; on some damage it loops printing, and a fault in
// it would end the program. So, while it runs:
//   - stdout and stderr point at a capture, and its first word ends the call;
//   - a memory or arithmetic fault, or an abort, ends the call;
// and either becomes an rtl::EDatabaseError naming the file and the step.
// The library's state is then unknown: the caller must not use that handle
// again (JetFile marks itself broken).
//
// The calls are left with siglongjmp, which skips no C++ destructor as long
// as the function given to run() holds no object with one: give it a lambda
// that only calls the library and stores plain results.
#include <QString>
#include <csetjmp>

namespace db::jet {

class LibraryGuard {
public:
    explicit LibraryGuard(QString file);
    ~LibraryGuard();
    LibraryGuard(const LibraryGuard &) = delete;
    LibraryGuard &operator=(const LibraryGuard &) = delete;

    // Runs f(); throws rtl::EDatabaseError (saying `doing`, "reading the
    // catalogue") if the library printed anything or faulted.
    template <class F> void run(const char *doing, F &&f)
    {
        Frame frame;
        enter(&frame);
        if (sigsetjmp(frame.env, 0) == 0) {
            f();
            leave(&frame);
        } else {
            fail(&frame, doing);
        }
    }

    // True once a call was cut short; the library's handle is spent.
    bool broken() const { return broken_; }

    // What the library printed, the first of it (for the message).
    struct Frame {
        sigjmp_buf env;
        volatile int signal = 0;
        char said[512] = {};
        volatile int saidLength = 0;
        Frame *outer = nullptr;
    };

private:
    void enter(Frame *frame);
    void leave(Frame *frame);
    [[noreturn]] void fail(Frame *frame, const char *doing);

    QString file_;
    bool broken_ = false;
};

} // namespace db::jet
