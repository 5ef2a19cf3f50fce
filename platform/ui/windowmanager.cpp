#include "windowmanager.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>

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
    xcb_client_message_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = internAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&e));
    xcb_flush(c);
    // The manager answers by setting the property, usually within a
    // millisecond; Qt reads the events of this connection on a thread of
    // its own, so the answer is polled for, and not waited for past a
    // manager that has stopped answering.
    QElapsedTimer clock;
    clock.start();
    do {
        if (const std::optional<QMargins> m = frameExtents(c, w, extents))
            return *m;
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

} // namespace ui
