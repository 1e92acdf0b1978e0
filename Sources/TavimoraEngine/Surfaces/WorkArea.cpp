/*
 * Asks the X server, over Qt's own connection, where windows may stand and where they are.
 * readDesk() collects one monitor's rectangle, the published work areas and the dock struts into a
 * Desk, and WorkAreaRules::workArea() reduces that to one pixel rectangle; inPixels() returns it
 * as it is, of() converts it to Qt's points. holding() and pointerHeld() put their own questions.
 * No answer is kept between calls, so each call waits for the server again and sees its present
 * state.
 */
#include "Surfaces/WorkArea.h"

#include "Desktop/WorkAreaRules.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/XcbSupport.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QList>
#include <QScreen>
#include <QSet>
#include <QWindow>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace tavimora::WorkArea {

namespace {

using Xcb::connection;
using Xcb::existingAtom;
using Xcb::reply;

// A 32-bit CARDINAL or WINDOW list property, up to `longs` values.
QList<quint32> values(xcb_connection_t* c, xcb_get_property_cookie_t cookie)
{
    // A property the window does not have comes back with format 0, so the format test turns it
    // into an empty list, as it does a failed request.
    auto r = reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!r || r->format != 32)
        return {};
    const auto* v = static_cast<const quint32*>(xcb_get_property_value(r.get()));
    // The length is in bytes: a four-value strut reports 16 and gives a count of 4.
    const int count = xcb_get_property_value_length(r.get()) / 4;
    return QList<quint32>(v, v + count);
}

// Only sends the request; the wait is in values(). `longs` counts 32-bit units, not bytes.
xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                              quint32 longs)
{
    return xcb_get_property(c, 0, window, property, type, 0, longs);
}

QList<QRect> rectangles(const QList<quint32>& v)
{
    // Four values make x, y, width and height. An incomplete group at the end is dropped: nine
    // values give two rectangles, since at i = 8 the test 11 < 9 fails.
    QList<QRect> list;
    for (qsizetype i = 0; i + 3 < v.size(); i += 4)
        list.append(QRect(int(v[i]), int(v[i + 1]), int(v[i + 2]), int(v[i + 3])));
    return list;
}

// What the X server says about the monitor's X screen: the docks that stand on it and the desktop's areas.
std::optional<WorkAreaRules::Desk> readDesk(const QScreen* screen)
{
    xcb_connection_t* c = connection();
    if (!c || !screen)
        return std::nullopt;
    const DisplayInfo info = DisplayInfo::read(screen);
    // One connection can serve several X screens, so the monitor's own root decides which one is
    // read; the default screen could be the wrong one.
    const xcb_screen_t* x = info.root ? Xcb::screenWithRoot(c, info.root) : nullptr;
    if (!x || info.pixelSize.isEmpty())
        return std::nullopt;
    WorkAreaRules::Desk desk;
    desk.screen = QSize(x->width_in_pixels, x->height_in_pixels);
    desk.monitor = QRect(info.pixelPosition, info.pixelSize);
    const xcb_window_t root = x->root;

    const xcb_atom_t clientList = existingAtom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t partial = existingAtom(c, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t strut = existingAtom(c, "_NET_WM_STRUT");
    const xcb_atom_t currentDesktop = existingAtom(c, "_NET_CURRENT_DESKTOP");
    const xcb_atom_t workArea = existingAtom(c, "_NET_WORKAREA");

    // Desktop 0 is assumed where the property is missing or empty, so the lookups below still have
    // an index.
    quint32 current = 0;
    if (currentDesktop != XCB_ATOM_NONE)
        if (const QList<quint32> v = values(c, ask(c, root, currentDesktop, XCB_ATOM_CARDINAL, 1));
            !v.isEmpty())
            current = v.first();
    if (workArea != XCB_ATOM_NONE) {
        // _NET_WORKAREA lists four values for each desktop, and the offset counts 32-bit units:
        // desktop 2 starts at 8 and reads values 8 to 11.
        const QList<QRect> areas =
            rectangles(values(c, xcb_get_property(c, 0, root, workArea, XCB_ATOM_CARDINAL, current * 4, 4)));
        if (!areas.isEmpty())
            desk.netWorkArea = areas.first();
    }
    if (const xcb_atom_t gtk = existingAtom(c, "_GTK_WORKAREAS_D" + QByteArray::number(current));
        gtk != XCB_ATOM_NONE)
        desk.gtkAreas = rectangles(values(c, ask(c, root, gtk, XCB_ATOM_CARDINAL, 4 * 64)));
    // With neither atom known to the server no window can carry a strut, so the walk over the
    // windows is skipped and the areas alone make the answer.
    if (partial == XCB_ATOM_NONE && strut == XCB_ATOM_NONE)
        return desk;

    // The docks: the windows the window manager manages, and the root's own children where it manages
    // none (or a panel stands unmanaged); only those shown on this desktop reserve anything.
    QList<xcb_window_t> windows;
    // A managed window can also be a direct child of the root; without this set its strut would be
    // asked for and added twice.
    QSet<xcb_window_t> seen;
    if (clientList != XCB_ATOM_NONE)
        for (quint32 w : values(c, ask(c, root, clientList, XCB_ATOM_WINDOW, 1u << 16)))
            if (!seen.contains(w)) {
                seen.insert(w);
                windows.append(w);
            }
    if (auto tree = reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr))) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
            if (!seen.contains(children[i])) {
                seen.insert(children[i]);
                windows.append(children[i]);
            }
    }
    // Every question first, then the answers: one wait for them all.
    struct Asked
    {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t partial;
        xcb_get_property_cookie_t strut;
    };
    QList<Asked> asked;
    asked.reserve(windows.size());
    for (xcb_window_t w : windows) {
        // A cookie left at zero belongs to no request; it is never read, because the loop below
        // repeats the same atom tests.
        Asked a{};
        a.attributes = xcb_get_window_attributes(c, w);
        if (partial != XCB_ATOM_NONE)
            a.partial = ask(c, w, partial, XCB_ATOM_CARDINAL, 12);
        if (strut != XCB_ATOM_NONE)
            a.strut = ask(c, w, strut, XCB_ATOM_CARDINAL, 4);
        asked.append(a);
    }
    for (const Asked& a : asked) {
        // All the replies are taken before any window is skipped, so none stays queued on the
        // connection. A window destroyed since it was listed gives a null reply and is passed
        // over.
        auto attributes = reply(xcb_get_window_attributes_reply(c, a.attributes, nullptr));
        const QList<quint32> partialValues =
            partial != XCB_ATOM_NONE ? values(c, a.partial) : QList<quint32>();
        const QList<quint32> strutValues = strut != XCB_ATOM_NONE ? values(c, a.strut) : QList<quint32>();
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        // The partial form where a dock gives it, as the window manager reads it.
        const QList<quint32>& chosen = partialValues.size() == 12 ? partialValues : strutValues;
        if (const auto s = WorkAreaRules::Strut::fromValues(chosen, desk.screen))
            desk.struts.append(*s);
    }
    return desk;
}

}

QRect inPixels(const QScreen* screen)
{
    const std::optional<WorkAreaRules::Desk> desk = readDesk(screen);
    return desk ? WorkAreaRules::workArea(*desk) : QRect();
}

QScreen* holding(const QWindow* window)
{
    if (!window)
        return nullptr;
    QScreen* own = window->screen();
    xcb_connection_t* c = connection();
    if (!c || !window->handle() || !own)
        return own;
    // winId() is asked for only after the handle() test above, as it would otherwise create the
    // native window.
    const auto id = xcb_window_t(window->winId());
    auto geometry = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!geometry)
        return own;
    // The position in `geometry` is relative to the parent window, which may be a window manager's
    // frame, so the window's own corner is translated to root coordinates instead.
    auto corner = reply(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr));
    if (!corner)
        return own;
    // The client area first. The extents that enlarge it come as left, right, top, bottom while
    // QMargins takes left, top, right, bottom, hence the order 0, 2, 1, 3.
    QRect frame(corner->dst_x, corner->dst_y, geometry->width, geometry->height);
    // The window manager's frame around it, where it tells it.
    if (const xcb_atom_t extents = existingAtom(c, "_NET_FRAME_EXTENTS"); extents != XCB_ATOM_NONE)
        if (const QList<quint32> v = values(c, ask(c, id, extents, XCB_ATOM_CARDINAL, 4)); v.size() == 4)
            frame = frame.marginsAdded(QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3])));
    QList<QScreen*> screens;
    QList<QRect> monitors;
    // Monitors under another root are left out, as their pixel coordinates do not compare with the
    // frame's. Both lists grow together, so an index into one fits the other.
    for (QScreen* screen : own->virtualSiblings()) {
        const DisplayInfo info = DisplayInfo::read(screen);
        if (info.root != geometry->root || info.pixelSize.isEmpty())
            continue;
        screens.append(screen);
        monitors.append(QRect(info.pixelPosition, info.pixelSize));
    }
    const int at = WorkAreaRules::holding(frame, monitors);
    return at >= 0 ? screens[at] : own;
}

bool pointerHeld()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    // The button mask describes the pointer itself, so the first screen's root will do even when
    // the pointer is on another X screen.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto r = reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
    constexpr quint16 kButtons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 |
                                 XCB_KEY_BUT_MASK_BUTTON_3 | XCB_KEY_BUT_MASK_BUTTON_4 |
                                 XCB_KEY_BUT_MASK_BUTTON_5;
    return r && (r->mask & kButtons) != 0;
}

QRect of(const QScreen* screen)
{
    if (!screen)
        return {};
    const std::optional<WorkAreaRules::Desk> desk = readDesk(screen);
    // An empty geometry takes the fallback too, which keeps the divisions below from dividing by
    // zero.
    const QRect geometry = screen->geometry();
    if (!desk || geometry.isEmpty())
        return screen->availableGeometry();
    const QRect pixels = WorkAreaRules::workArea(*desk);
    // Qt keeps a monitor's corner in pixels and scales its size: a pixel p of the monitor is the point
    // corner + (p - the monitor's corner) / factor. The area is taken in whole points within its pixels.
    const double across = double(desk->monitor.width()) / geometry.width();
    const double down = double(desk->monitor.height()) / geometry.height();
    // Absorbs floating-point error: an edge computed as 30.0000000001 would otherwise round up to
    // 31 and lose a point.
    constexpr double kSlack = 1e-6;
    // Left and top round up, right and bottom round down, so the area never reaches into a dock.
    // At a factor of 1.5 a 40-pixel top panel ends at 26.67 points, and the area starts at 27.
    const auto inward = [](double points) { return int(std::ceil(points - kSlack)); };
    const auto outward = [](double points) { return int(std::floor(points + kSlack)); };
    const int left = geometry.left() + inward((pixels.left() - desk->monitor.left()) / across);
    const int top = geometry.top() + inward((pixels.top() - desk->monitor.top()) / down);
    // QRect::right() is the last pixel inside, so 1 is added to get the edge and taken off again
    // below: at factor 2, pixel 3839 gives edge 1920 and last point 1919.
    const int right = geometry.left() + outward((pixels.right() + 1 - desk->monitor.left()) / across);
    const int bottom = geometry.top() + outward((pixels.bottom() + 1 - desk->monitor.top()) / down);
    const QRect area = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & geometry;
    // Reservations that leave nothing over give the whole monitor, so a caller does not get an
    // empty rectangle for it.
    return area.isEmpty() ? geometry : area;
}

}
