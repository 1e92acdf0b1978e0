/*
 * Takes a snapshot of the windows on each X screen by sending requests in batches and collecting
 * the replies afterwards, so the wait does not grow with the number of windows. The first batch
 * asks each root for its check window, client list and active window; the second confirms the
 * check window; the third asks for the details of each listed window. Only then are replies turned
 * into snapshots and one foreground window picked. The cookies kept between the passes tie each
 * reply to its request, and the atoms are shared by later calls on the same connection.
 */
#include "System/WindowSampler.h"

#include "Surfaces/XcbSupport.h"

#include <QHash>
#include <QMutex>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tavimora::WindowSampler {

namespace {

struct Atoms
{
    xcb_atom_t clientList, wmCheck, active, state, maxVert, maxHorz, fullscreen, hidden, below, extents, pid,
        type, opacity, gtkAppId, kdeDesktopFile, utf8;
    QList<xcb_atom_t> shellTypes;
};

// The order here must match the pointer list in atomsOf(), which hands out the interned atoms by
// position. A name added here needs its field at the same place there, or the later fields receive
// the wrong atoms.
const char* const kNames[] = {"_NET_CLIENT_LIST_STACKING",
                              "_NET_SUPPORTING_WM_CHECK",
                              "_NET_ACTIVE_WINDOW",
                              "_NET_WM_STATE",
                              "_NET_WM_STATE_MAXIMIZED_VERT",
                              "_NET_WM_STATE_MAXIMIZED_HORZ",
                              "_NET_WM_STATE_FULLSCREEN",
                              "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_STATE_BELOW",
                              "_NET_FRAME_EXTENTS",
                              "_NET_WM_PID",
                              "_NET_WM_WINDOW_TYPE",
                              "_NET_WM_WINDOW_OPACITY",
                              "_GTK_APPLICATION_ID",
                              "_KDE_NET_WM_DESKTOP_FILE",
                              "UTF8_STRING"};
// Windows of the desktop shell rather than of an application: they never cover the wallpaper.
const char* const kShellTypes[] = {
    "_NET_WM_WINDOW_TYPE_DESKTOP",    "_NET_WM_WINDOW_TYPE_DOCK",    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",       "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND"};

// Atoms live as long as the server, so each connection interns them once.
const Atoms& atomsOf(xcb_connection_t* c)
{
    // The cache is shared by all callers and keyed by the connection pointer; the lock covers both
    // the lookup and the filling.
    static QMutex mutex;
    static QHash<xcb_connection_t*, Atoms> known;
    QMutexLocker lock(&mutex);
    auto it = known.find(c);
    if (it != known.end())
        return *it;
    // All requests go out before the first reply is awaited, so interning costs about one round
    // trip rather than one for each name.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const char* name : kNames)
        cookies.push_back(xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name));
    for (const char* name : kShellTypes)
        cookies.push_back(xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name));
    std::vector<xcb_atom_t> atoms;
    for (auto cookie : cookies) {
        auto r = Xcb::reply(xcb_intern_atom_reply(c, cookie, nullptr));
        // A failed reply still adds an entry, because skipping it would shift each later atom onto
        // the wrong field.
        atoms.push_back(r ? r->atom : xcb_atom_t(XCB_ATOM_NONE));
    }
    Atoms a;
    xcb_atom_t* fields[] = {&a.clientList, &a.wmCheck,  &a.active,         &a.state,   &a.maxVert, &a.maxHorz,
                            &a.fullscreen, &a.hidden,   &a.below,          &a.extents, &a.pid,     &a.type,
                            &a.opacity,    &a.gtkAppId, &a.kdeDesktopFile, &a.utf8};
    size_t i = 0;
    for (xcb_atom_t* field : fields)
        *field = atoms[i++];
    // What remains after the named fields are the shell types, since their requests were sent
    // last.
    for (; i < atoms.size(); ++i)
        a.shellTypes.append(atoms[i]);
    return *known.insert(c, a);
}

// The length is counted in 32-bit units, not bytes: 64 units allow 256 bytes of text. The 0 after
// the connection leaves the property in place on the server.
xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                              uint32_t length)
{
    return xcb_get_property(c, 0, window, property, type, 0, length);
}

// The 32-bit items of a property reply; empty when it is absent or of another format.
QList<uint32_t> items(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    auto r = Xcb::reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!r || r->format != 32)
        return {};
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // The reply gives its length in bytes, so a frame extents value of 16 bytes yields 4 items.
    const int count = xcb_get_property_value_length(r.get()) / 4;
    return QList<uint32_t>(data, data + count);
}

// Text of an 8-bit property, cut at the first NUL so that a terminator or a second string does not
// end up in the result. An absent property gives an empty string.
QString text(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    auto r = Xcb::reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!r || r->format != 8)
        return {};
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r.get())),
                             xcb_get_property_value_length(r.get()))
        .section(QChar(0), 0, 0);
}

// The requests in flight for one window. Each cookie is redeemed once, in the last pass of
// sample().
struct Pending
{
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t state, extents, pid, type, opacity, gtkAppId, kdeDesktopFile;
};

// What is known of one screen while the passes run. checkOfCheck is only a real request when the
// root named a check window, so it must not be redeemed otherwise.
struct Root
{
    xcb_window_t root;
    xcb_get_property_cookie_t check, clients, active;
    xcb_get_property_cookie_t checkOfCheck;
    QList<uint32_t> stack;
    xcb_window_t activeWindow = XCB_WINDOW_NONE;
    bool managed = false;
    std::vector<Pending> pending;
};

}

QList<ScreenWindows> sample(xcb_connection_t* c, qint64 ownPid, bool withDesktopIds)
{
    QList<ScreenWindows> result;
    if (!c || xcb_connection_has_error(c))
        return result;
    const Atoms& a = atomsOf(c);

    std::vector<Root> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
        const xcb_window_t root = it.data->root;
        roots.push_back({root,
                         ask(c, root, a.wmCheck, XCB_ATOM_WINDOW, 1),
                         ask(c, root, a.clientList, XCB_ATOM_WINDOW, 65536),
                         ask(c, root, a.active, XCB_ATOM_WINDOW, 1),
                         {},
                         {},
                         XCB_WINDOW_NONE,
                         false,
                         {}});
    }
    // A window manager is alive when its check window names itself (a dead one leaves the root's
    // properties behind).
    QList<uint32_t> checks;
    // value(0) turns an absent property into 0, which stands for no window here. The new requests
    // of this loop are collected in the next one.
    for (Root& r : roots) {
        const QList<uint32_t> check = items(c, r.check);
        checks.append(check.value(0));
        r.stack = items(c, r.clients);
        r.activeWindow = items(c, r.active).value(0);
        if (checks.last() != 0)
            r.checkOfCheck = ask(c, checks.last(), a.wmCheck, XCB_ATOM_WINDOW, 1);
    }
    for (size_t i = 0; i < roots.size(); ++i) {
        Root& r = roots[i];
        // The zero test comes first and short-circuits, so a checkOfCheck that was never sent is
        // not waited for. An unmanaged screen gets no pending windows but still appears in the
        // result.
        r.managed = checks[qsizetype(i)] != 0 && items(c, r.checkOfCheck).value(0) == checks[qsizetype(i)];
        if (!r.managed)
            continue;
        // The stacking list runs bottom to top; the snapshot runs front to back.
        for (auto w = r.stack.crbegin(); w != r.stack.crend(); ++w) {
            const xcb_window_t window = *w;
            Pending p{window,
                      xcb_get_window_attributes(c, window),
                      xcb_get_geometry(c, window),
                      xcb_translate_coordinates(c, window, r.root, 0, 0),
                      ask(c, window, a.state, XCB_ATOM_ATOM, 32),
                      ask(c, window, a.extents, XCB_ATOM_CARDINAL, 4),
                      ask(c, window, a.pid, XCB_ATOM_CARDINAL, 1),
                      ask(c, window, a.type, XCB_ATOM_ATOM, 16),
                      ask(c, window, a.opacity, XCB_ATOM_CARDINAL, 1),
                      {},
                      {}};
            // Without this flag the two cookies stay empty, and the collecting pass tests the same
            // flag before it reads them.
            if (withDesktopIds) {
                p.gtkAppId = ask(c, window, a.gtkAppId, a.utf8, 64);
                p.kdeDesktopFile = ask(c, window, a.kdeDesktopFile, a.utf8, 64);
            }
            r.pending.push_back(p);
        }
    }

    bool foregroundFound = false;
    for (Root& r : roots) {
        ScreenWindows screen;
        screen.root = r.root;
        screen.managed = r.managed;
        qint64 activePid = -1;
        for (const Pending& p : r.pending) {
            // Each reply is collected before the window can be skipped below; leaving early would
            // strand the remaining replies in the connection's queue.
            auto attributes = Xcb::reply(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
            auto geometry = Xcb::reply(xcb_get_geometry_reply(c, p.geometry, nullptr));
            auto origin = Xcb::reply(xcb_translate_coordinates_reply(c, p.origin, nullptr));
            const QList<uint32_t> state = items(c, p.state);
            const QList<uint32_t> extents = items(c, p.extents);
            const QList<uint32_t> pid = items(c, p.pid);
            const QList<uint32_t> type = items(c, p.type);
            const QList<uint32_t> opacity = items(c, p.opacity);
            QString desktopId;
            if (withDesktopIds) {
                desktopId = text(c, p.gtkAppId);
                const QString kde = text(c, p.kdeDesktopFile);
                // The GTK id wins when a window names both.
                if (desktopId.isEmpty())
                    desktopId = kde;
            }
            // A window destroyed since the list was read fails these requests and is left out.
            // Missing properties alone do not drop it.
            if (!attributes || !geometry || !origin)
                continue;

            SampledWindow sampled;
            sampled.pid = pid.value(0);
            sampled.desktopId = desktopId;
            WindowSnapshot& w = sampled.snapshot;
            w.id = p.window;
            // The translated origin lies inside the X border, so the border is subtracted to reach
            // the outer edge. Frame extents come as left, right, top, bottom. With an origin of
            // 105, no border, a width of 800 and side extents of 5 and 5, left is 100 and right is
            // 910.
            const qint64 border = geometry->border_width;
            const qint64 x = qint64(origin->dst_x) - border;
            const qint64 y = qint64(origin->dst_y) - border;
            const bool framed = extents.size() == 4;
            w.left = x - (framed ? extents[0] : 0);
            w.top = y - (framed ? extents[2] : 0);
            w.right = x + geometry->width + 2 * border + (framed ? extents[1] : 0);
            w.bottom = y + geometry->height + 2 * border + (framed ? extents[3] : 0);
            const bool maximized = state.contains(a.maxVert) && state.contains(a.maxHorz);
            // Both directions are needed to count as maximized, and a fullscreen window does not
            // count even when it still carries the maximized states.
            w.isMaximized = maximized && !state.contains(a.fullscreen);
            w.isShell = state.contains(a.below) || std::any_of(type.begin(), type.end(), [&](uint32_t t) {
                            return a.shellTypes.contains(t);
                        });
            // A window without a process id reads as 0 and is not taken for ours.
            w.isOurs = sampled.pid != 0 && sampled.pid == ownPid;
            w.isVisible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            w.isMinimized = state.contains(a.hidden);
            w.isCloaked = false;
            // An absent opacity property means fully opaque. Otherwise the window counts when its
            // value is under 5% of the 32-bit maximum, that is 214748364 or less.
            w.isClickThrough = !opacity.isEmpty() && double(opacity[0]) < 0.05 * double(0xffffffffu);
            if (p.window == r.activeWindow)
                activePid = sampled.pid;
            screen.windows.append(sampled);
        }

        // The foreground window: the frontmost shown application window of the active window's
        // process (or the active window itself when it names no process), never one of ours.
        if (!foregroundFound && r.activeWindow != XCB_WINDOW_NONE && activePid != ownPid) {
            // The list runs front to back, so the first match is the frontmost. If process 900
            // owns the active window and another shown window above it, the upper one is marked.
            for (SampledWindow& sampled : screen.windows) {
                WindowSnapshot& w = sampled.snapshot;
                if (w.isShell || w.isOurs || !w.isVisible || w.isMinimized)
                    continue;
                const bool ofFront =
                    activePid > 0 ? sampled.pid == activePid : w.id == qint64(r.activeWindow);
                if (ofFront) {
                    w.isForeground = true;
                    foregroundFound = true;
                    break;
                }
            }
        }
        result.append(screen);
    }
    return result;
}

}
