/*
 * Gives a test a small desktop: a window manager on its own display, a dock panel that reserves
 * room, and a mouse that drags title bars. Desk and the drag work through child processes, while
 * the panel and the work-area hint use the X connection Qt already holds. The two meet in the
 * window manager, which reads the panel's properties once the panel is mapped and then lists it as
 * a client.
 */
#include "Desk.h"

#include "TestSupport.h"

#include <QGuiApplication>
#include <QList>
#include <QProcessEnvironment>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tavimora::test {

namespace {

// A window manager that follows the EWMH hints names its check window on the root, which xprop
// prints as "window id"; with none running, those words are missing.
bool managerRunning(const QString& display)
{
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    xprop.setProcessEnvironment(env);
    xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    return xprop.waitForFinished(5000) && xprop.readAllStandardOutput().contains("window id");
}

// Creates the atom if the server does not know it yet, and gives XCB_ATOM_NONE when the request
// fails. The reply is malloc'd, hence the free.
xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return found;
}

}

Desk::Desk(const QString& display) : m_display(display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    for (QProcess* process : {&m_openbox, &m_resources})
        process->setProcessEnvironment(env);
    m_openbox.start("openbox", {"--sm-disable"});
    m_running = waitUntil([&] { return managerRunning(display); }, 20000);
}

Desk::~Desk()
{
    // Asks first and kills only after five seconds; the last wait collects a killed process before
    // the QProcess is destroyed.
    m_openbox.terminate();
    if (!m_openbox.waitForFinished(5000))
        m_openbox.kill();
    m_openbox.waitForFinished(5000);
}

bool Desk::setDpi(int dpi)
{
    m_resources.start("xrdb", {"-merge"});
    m_resources.write(QStringLiteral("Xft.dpi: %1\n").arg(dpi).toLatin1());
    // xrdb reads its standard input to the end, so without this it would wait for more until the
    // time below ran out.
    m_resources.closeWriteChannel();
    return m_resources.waitForFinished(10000) && m_resources.exitCode() == 0;
}

DockPanel::DockPanel(int height, const QRect& monitor)
{
    // The connection is Qt's, so it is borrowed and not closed here. On another platform it stays
    // null, the constructor stops, and managed() gives false.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    m_c = x11 ? x11->connection() : nullptr;
    if (!m_c)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    const QRect along =
        monitor.isEmpty() ? QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels) : monitor;
    // QRect's bottom() is the last row inside, hence the 1: on a screen 1080 high, a panel of 40
    // starts at 1079 + 1 - 40 = 1040.
    const QRect place(along.left(), along.bottom() + 1 - height, along.width(), height);
    m_window = xcb_generate_id(m_c);
    const quint32 grey = 0x404040;
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(place.x()),
                      int16_t(place.y()), uint16_t(place.width()), uint16_t(place.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &grey);
    const xcb_atom_t dock = atom(m_c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom(m_c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &dock);
    // Struts are measured from the X screen's edges, whatever monitor the panel stands on.
    const quint32 bottom = quint32(screen->height_in_pixels - place.top());
    // Left, right, top and bottom widths come first, then a start and end for each edge; the last
    // pair is the bottom edge's stretch, with both ends included.
    const quint32 partial[12] = {
        0, 0, 0, bottom, 0, 0, 0, 0, 0, 0, quint32(place.left()), quint32(place.right())};
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom(m_c, "_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, 12, partial);
    // The older form spans the whole edge: only a panel across the whole X screen gives it.
    if (monitor.isEmpty())
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom(m_c, "_NET_WM_STRUT"),
                            XCB_ATOM_CARDINAL, 32, 4, partial);
    // Placed where it asks to be (WM_NORMAL_HINTS: user position and size, then x, y, width, height).
    const quint32 hints[18] = {1 | 2 | 4 | 8, quint32(place.x()), quint32(place.y()), quint32(place.width()),
                               quint32(place.height())};
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    // Mapped only after the properties are set, since the window manager reads them when it takes
    // the window on.
    xcb_map_window(m_c, m_window);
    xcb_flush(m_c);
}

DockPanel::~DockPanel()
{
    if (m_c && m_window) {
        xcb_destroy_window(m_c, m_window);
        xcb_flush(m_c);
    }
}

bool DockPanel::managed() const
{
    if (!m_c || !m_window)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, screen->root, atom(m_c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
        nullptr);
    bool listed = false;
    // A property that is not set comes back with format 0, so a missing client list counts as not
    // managed.
    if (r && r->format == 32) {
        const auto* windows = static_cast<const quint32*>(xcb_get_property_value(r));
        const int count = xcb_get_property_value_length(r) / 4;
        listed = std::find(windows, windows + count, m_window) != windows + count;
    }
    std::free(r);
    return listed;
}

bool workAreaHintAcrossMonitors()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    quint32 desktops = 1;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, atom(c, "_NET_NUMBER_OF_DESKTOPS"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
        desktops = std::max<quint32>(1, *static_cast<const quint32*>(xcb_get_property_value(r)));
    std::free(r);
    // Four numbers for each desktop: two desktops of 1920 by 1080 make a list of eight.
    QList<quint32> areas;
    for (quint32 d = 0; d < desktops; ++d)
        areas << 0 << 0 << screen->width_in_pixels << screen->height_in_pixels;
    const xcb_void_cookie_t set =
        xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, screen->root, atom(c, "_NET_WORKAREA"),
                                    XCB_ATOM_CARDINAL, 32, uint32_t(areas.size()), areas.constData());
    // Waits for the server's answer, so on return the hint is either set or refused.
    xcb_generic_error_t* error = xcb_request_check(c, set);
    const bool done = error == nullptr;
    std::free(error);
    return done;
}

bool dragTitleBar(QPoint from, QPoint to)
{
    QStringList steps{
        "mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.2", "mousedown", "1"};
    for (int step = 1; step <= 8; ++step) {
        // Multiplies before dividing, so the eighth step lands exactly on `to`; a drag of 100
        // pixels to the right passes 13, 25 and 38 on its way.
        const QPoint at = from + (to - from) * step / 8;
        steps << "mousemove" << QString::number(at.x()) << QString::number(at.y()) << "sleep"
              << "0.1";
    }
    steps << "mouseup"
          << "1";
    QProcess run;
    run.start(QStringLiteral("xdotool"), steps);
    return run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

}
