#include "Desk.h"

#include "TestSupport.h"

#include <QGuiApplication>
#include <QProcessEnvironment>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tavimora::test {

namespace {

bool managerRunning(const QString& display)
{
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    xprop.setProcessEnvironment(env);
    xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    return xprop.waitForFinished(5000) && xprop.readAllStandardOutput().contains("window id");
}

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
    m_openbox.terminate();
    if (!m_openbox.waitForFinished(5000))
        m_openbox.kill();
    m_openbox.waitForFinished(5000);
}

bool Desk::setDpi(int dpi)
{
    m_resources.start("xrdb", {"-merge"});
    m_resources.write(QStringLiteral("Xft.dpi: %1\n").arg(dpi).toLatin1());
    m_resources.closeWriteChannel();
    return m_resources.waitForFinished(10000) && m_resources.exitCode() == 0;
}

DockPanel::DockPanel(int height)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    m_c = x11 ? x11->connection() : nullptr;
    if (!m_c)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
    m_window = xcb_generate_id(m_c);
    const quint32 grey = 0x404040;
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, screen->height_in_pixels - height,
                      screen->width_in_pixels, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, &grey);
    const xcb_atom_t dock = atom(m_c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom(m_c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &dock);
    const quint32 right = screen->width_in_pixels - 1;
    const quint32 partial[12] = {0, 0, 0, quint32(height), 0, 0, 0, 0, 0, 0, 0, right};
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom(m_c, "_NET_WM_STRUT_PARTIAL"),
                        XCB_ATOM_CARDINAL, 32, 12, partial);
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom(m_c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL,
                        32, 4, partial);
    // Placed where it asks to be (WM_NORMAL_HINTS: user position and size, then x, y, width, height).
    const quint32 hints[18] = {1 | 2 | 4 | 8, 0, quint32(screen->height_in_pixels - height),
                               screen->width_in_pixels, quint32(height)};
    xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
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

}
