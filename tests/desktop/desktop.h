#pragma once
// Helpers for the tests that run in the real desktop session: what the X
// server and the window manager say about our windows, real keys through
// the X server, and a watchdog so that a hang fails in seconds.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <xcb/xcb.h>

namespace desk {

inline xcb_connection_t *connection()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

inline xcb_window_t root()
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

inline xcb_atom_t atom(const char *name)
{
    xcb_connection_t *c = connection();
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

inline xcb_window_t windowOf(const QWidget *w)
{
    return xcb_window_t(w->winId());
}

// A 32-bit list property of a window (atoms, cardinals, window ids).
inline QVector<quint32> property32(xcb_window_t w, const char *name)
{
    xcb_connection_t *c = connection();
    QVector<quint32> out;
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    if (r && r->format == 32) {
        const auto *v = static_cast<const quint32 *>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
            out << v[i];
    }
    std::free(r);
    return out;
}

inline int countOf(const QVector<quint32> &list, const char *atomName)
{
    return int(list.count(atom(atomName)));
}

// Where the X server has a window's client area, in root coordinates.
inline QRect clientOnScreen(xcb_window_t w)
{
    xcb_connection_t *c = connection();
    QRect out;
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    xcb_translate_coordinates_reply_t *t =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root(), 0, 0), nullptr);
    if (g && t)
        out = QRect(t->dst_x, t->dst_y, g->width, g->height);
    std::free(g);
    std::free(t);
    return out;
}

// The frame the window manager put around a window (left, top, right,
// bottom), or null before it framed it.
inline QMargins frameExtents(xcb_window_t w)
{
    const QVector<quint32> v = property32(w, "_NET_FRAME_EXTENTS");
    return v.size() == 4 ? QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])) : QMargins();
}

// The outer rectangle of a framed window, frame included, as on screen.
inline QRect frameOnScreen(QWidget *w)
{
    return clientOnScreen(windowOf(w)).marginsAdded(frameExtents(windowOf(w)));
}

// Waits until the window manager has framed and placed a shown window.
inline bool waitFramed(QWidget *w, int ms = 5000)
{
    return QTest::qWaitForWindowExposed(w, ms)
        && QTest::qWaitFor([w] { return !frameExtents(windowOf(w)).isNull(); }, ms);
}

// The top-level window that has the X input focus, as the server sees it.
inline xcb_window_t inputFocus()
{
    xcb_connection_t *c = connection();
    xcb_get_input_focus_reply_t *r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t w = r ? r->focus : 0;
    std::free(r);
    return w;
}

inline xcb_window_t activeWindow()
{
    const QVector<quint32> v = property32(root(), "_NET_ACTIVE_WINDOW");
    return v.isEmpty() ? 0 : v.first();
}

// Sends a request to the window manager about one of our windows, as a
// pager or the window's own title-bar buttons would.
inline void askWindowManager(xcb_window_t w, const char *message, quint32 d0 = 0, quint32 d1 = 0, quint32 d2 = 0)
{
    xcb_client_message_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = atom(message);
    e.data.data32[0] = d0;
    e.data.data32[1] = d1;
    e.data.data32[2] = d2;
    e.data.data32[3] = 0;
    xcb_send_event(connection(), 0, root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&e));
    xcb_flush(connection());
}

// Real input through the X server (XTEST), to whatever window has the focus.
inline bool xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

inline bool pressKeys(const QString &keys)
{
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// Waits (processing events) until `w` is the active window both for Qt
// and for the X server's input focus.
inline bool waitActive(QWidget *w, int ms = 5000)
{
    return QTest::qWaitFor(
        [w] { return QApplication::activeWindow() == w && inputFocus() == windowOf(w); }, ms);
}

// Brings a window to the front as the user would, by clicking it or its
// taskbar entry, and waits until it is active.
inline bool activate(QWidget *w, int ms = 5000)
{
    askWindowManager(windowOf(w), "_NET_ACTIVE_WINDOW", 2, XCB_CURRENT_TIME, 0);
    return waitActive(w, ms);
}

// Answers each message box with a real key through the X server once the
// box has the keyboard, and records what it saw; a box that never gets the
// keyboard is noted and answered all the same.
class Boxes : public QObject {
public:
    explicit Boxes(QStringList keys = {QStringLiteral("Return")}) : keys_(std::move(keys))
    {
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }
    QStringList texts;
    QStringList problems;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == last_.data())
            return;
        if (box != waiting_.data()) {
            waiting_ = box;
            ticks_ = 0;
        }
        if (QApplication::activeWindow() != box || inputFocus() != windowOf(box)) {
            if (++ticks_ < 300)
                return;
            problems << QStringLiteral("the box \"%1\" never got the keyboard").arg(box->text());
        }
        last_ = box;
        texts << box->text();
        const QString key = keys_.value(texts.size() - 1, keys_.last());
        const QString text = box->text();
        const QPointer<QMessageBox> shown = box;
        if (!pressKeys(key) || !QTest::qWaitFor([shown] { return !shown || !shown->isVisible(); }, 3000)) {
            problems << QStringLiteral("the box \"%1\" did not close on %2").arg(text, key);
            if (shown)
                shown->done(QMessageBox::Cancel);
        }
    }

    QStringList keys_;
    QTimer timer_;
    QPointer<QMessageBox> last_, waiting_;
    int ticks_ = 0;
};

// How a run of one of this test program's own cases in a child process went.
struct ChildRun {
    bool started = false, ended = false, passed = false;
};

// Runs `testCase` of this test program in a child process with `env`, for
// what an application fixes when it starts (a resolution, a style, the X
// server); killed past its own watchdog. A child that did not pass has its
// report, longer than a test message may be, printed.
inline ChildRun runInChild(const QString &testCase, const QProcessEnvironment &env)
{
    ChildRun r;
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {testCase});
    r.started = child.waitForStarted(5000);
    if (!r.started)
        return r;
    r.ended = child.waitForFinished(40000);
    if (!r.ended)
        child.kill();
    const QByteArray out = child.readAll();
    r.passed = r.ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    if (!r.passed)
        std::fputs(out.constData(), stderr);
    return r;
}

// A hang fails fast: the soft limit exits every event loop and marks the
// test failed; the hard one ends the process if even that does not help.
class Watchdog {
public:
    explicit Watchdog(int softMs = 6000, unsigned hardSeconds = 30)
    {
        std::signal(SIGALRM, [](int) {
            static const char text[] = "FAIL: the watchdog ended a test that hung\n";
            [[maybe_unused]] auto n = ::write(2, text, sizeof text - 1);
            std::_Exit(1);
        });
        ::alarm(hardSeconds);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            fired_ = true;
            // Close every modal window, then leave every loop.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->isModal())
                    w->close();
            QCoreApplication::exit(1);
        });
        timer_.start(softMs);
    }
    ~Watchdog() { ::alarm(0); }
    bool fired() const { return fired_; }

private:
    QTimer timer_;
    bool fired_ = false;
};

} // namespace desk
