#include "windowmanager.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define AV_HAVE_XCB 1
#endif

namespace ui {

#ifdef AV_HAVE_XCB
namespace {

xcb_connection_t *x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_window_t rootOf(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

QVector<xcb_atom_t> atomList(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property)
{
    QVector<xcb_atom_t> out;
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_ATOM, 0, 4096), nullptr);
    if (r && r->format == 32) {
        const auto *v = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
            out << v[i];
    }
    std::free(r);
    return out;
}

// A request about `w` to the window manager, as ICCCM and EWMH send them.
void askWindowManager(xcb_connection_t *c, xcb_window_t w, const char *message, quint32 d0 = 0)
{
    xcb_client_message_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = internAtom(c, message);
    e.data.data32[0] = d0;
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&e));
    xcb_flush(c);
}

// The running window manager lists this among what it supports.
bool managerSupports(xcb_connection_t *c, const char *name)
{
    const xcb_atom_t a = internAtom(c, name);
    return a != XCB_ATOM_NONE && atomList(c, rootOf(c), internAtom(c, "_NET_SUPPORTED")).contains(a);
}

std::optional<QMargins> frameExtents(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property)
{
    std::optional<QMargins> out;
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 16) {
        const auto *v = static_cast<const quint32 *>(xcb_get_property_value(r));
        out = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])); // left, right, top, bottom
    }
    std::free(r);
    return out;
}

// The frame in the window's own (device-independent) pixels: the window
// manager gives it in the screen's.
QMargins toLogical(const QMargins &m, const QWidget *window)
{
    const qreal ratio = window->devicePixelRatioF();
    if (ratio == 1.0)
        return m;
    // Rounded so that the sums, which size the window, are as near as
    // they can be.
    const auto px = [ratio](int v) { return int(std::lround(v / ratio)); };
    const int left = px(m.left()), top = px(m.top());
    return QMargins(left, top, px(m.left() + m.right()) - left, px(m.top() + m.bottom()) - top);
}

void setText(xcb_connection_t *c, xcb_window_t w, const char *property, xcb_atom_t type, const QByteArray &text)
{
    const xcb_atom_t p = internAtom(c, property);
    if (p != XCB_ATOM_NONE && type != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, p, type, 8, uint32_t(text.size()), text.constData());
}

QWidget *topLevelOf(xcb_window_t w)
{
    for (QWidget *t : QApplication::topLevelWidgets())
        if (t->internalWinId() && xcb_window_t(t->internalWinId()) == w)
            return t;
    return nullptr;
}

constexpr int kSettleMs = 150;

class WindowManagerWatch : public QAbstractNativeEventFilter {
public:
    std::function<void(QWidget *)> activated;
    std::function<bool(QWidget *)> closeAsked;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        switch (event->response_type & 0x7f) {
        case XCB_FOCUS_IN: {
            const auto *e = reinterpret_cast<const xcb_focus_in_event_t *>(event);
            if (e->mode == XCB_NOTIFY_MODE_GRAB || e->mode == XCB_NOTIFY_MODE_UNGRAB
                || e->detail == XCB_NOTIFY_DETAIL_POINTER)
                return false;
            // A window a modal one blocks: Qt would hand the focus on to
            // the modal window at once, and so bring it back the moment the
            // window manager, having just minimised it, gives the focus to
            // the next window. What happened is looked at once the window
            // manager's events have arrived.
            QWidget *modal = QApplication::activeModalWidget();
            QPointer<QWidget> w = topLevelOf(e->event);
            if (!w || !modal || w == modal || !activated)
                return false;
            QTimer::singleShot(kSettleMs, w, [this, w] {
                if (w && activated)
                    activated(w);
            });
            return true;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto *e = reinterpret_cast<const xcb_client_message_event_t *>(event);
            if (e->format != 32 || !closeAsked)
                return false;
            xcb_connection_t *c = x11Connection();
            if (!c)
                return false;
            if (protocols_ == XCB_ATOM_NONE) {
                protocols_ = internAtom(c, "WM_PROTOCOLS");
                deleteWindow_ = internAtom(c, "WM_DELETE_WINDOW");
            }
            if (e->type != protocols_ || e->data.data32[0] != deleteWindow_)
                return false;
            QWidget *w = topLevelOf(e->window);
            return w && closeAsked(w);
        }
        default:
            return false;
        }
    }

private:
    xcb_atom_t protocols_ = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
};

} // namespace
#endif

QMargins frameBeforeMap(QWidget *window)
{
#ifdef AV_HAVE_XCB
    xcb_connection_t *c = x11Connection();
    if (!c || !managerSupports(c, "_NET_REQUEST_FRAME_EXTENTS"))
        return {};
    const auto w = xcb_window_t(window->winId());
    const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS");
    xcb_delete_property(c, w, extents);
    askWindowManager(c, w, "_NET_REQUEST_FRAME_EXTENTS");
    // The manager answers by setting the property, usually within a
    // millisecond; Qt reads the events of this connection on a thread of
    // its own, so the answer is polled for, and not waited for past a
    // manager that has stopped answering.
    QElapsedTimer clock;
    clock.start();
    do {
        if (const std::optional<QMargins> m = frameExtents(c, w, extents))
            return toLogical(*m, window);
        QThread::usleep(500);
    } while (clock.elapsed() < 250);
#else
    Q_UNUSED(window);
#endif
    return {};
}

void keepOffTaskbar(QWidget *window)
{
#ifdef AV_HAVE_XCB
    xcb_connection_t *c = x11Connection();
    if (!c)
        return;
    const auto w = xcb_window_t(window->winId());
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return;
    // On a window that is not mapped the state is a plain property: Qt
    // merges its own states into what it finds there when it maps the
    // window, and only a window manager clears it when the window goes, so
    // without one the mark is added only when it is not there yet.
    QVector<xcb_atom_t> states = atomList(c, w, state);
    if (!states.contains(skip)) {
        states << skip;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                            states.constData());
    }
    xcb_flush(c);
#else
    Q_UNUSED(window);
#endif
}

void setTaskbarName(QWidget *window, const QString &name)
{
    window->setWindowIconText(name);
#ifdef AV_HAVE_XCB
    xcb_connection_t *c = x11Connection();
    if (!c)
        return;
    // Qt sets only the EWMH name; older taskbars read the ICCCM one.
    const auto w = xcb_window_t(window->winId());
    setText(c, w, "_NET_WM_ICON_NAME", internAtom(c, "UTF8_STRING"), name.toUtf8());
    setText(c, w, "WM_ICON_NAME", XCB_ATOM_STRING, name.toLatin1());
    xcb_flush(c);
#else
    Q_UNUSED(name);
#endif
}

void askToMinimise(QWidget *window)
{
#ifdef AV_HAVE_XCB
    if (xcb_connection_t *c = x11Connection(); c && window->isVisible()) {
        askWindowManager(c, xcb_window_t(window->winId()), "WM_CHANGE_STATE", 3); // IconicState
        return;
    }
#endif
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
}

void askToRestore(QWidget *window)
{
#ifdef AV_HAVE_XCB
    if (xcb_connection_t *c = x11Connection(); c && window->isVisible()) {
        // Mapping an iconic window is how ICCCM brings it back.
        xcb_map_window(c, xcb_window_t(window->winId()));
        xcb_flush(c);
        return;
    }
#endif
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

void watchWindowManager(std::function<void(QWidget *)> activated, std::function<bool(QWidget *)> closeAsked)
{
#ifdef AV_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    static WindowManagerWatch *watch = nullptr;
    if (!watch) {
        watch = new WindowManagerWatch;
        qApp->installNativeEventFilter(watch);
    }
    watch->activated = std::move(activated);
    watch->closeAsked = std::move(closeAsked);
#else
    Q_UNUSED(activated);
    Q_UNUSED(closeAsked);
#endif
}

} // namespace ui
