#include "Surfaces/WallpaperWindow.h"

#include "Surfaces/XcbSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <xcb/xcb.h>

#include <cstring>

namespace tavimora {

namespace {

using Xcb::connection;

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    free(reply);
    return result;
}

}

WallpaperWindow::WallpaperWindow(QScreen* screen)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Qt::Desktop would be the root window itself; the desktop role comes from the EWMH type instead.
    setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint |
             Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    setColor(Qt::black);
    if (screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
}

void WallpaperWindow::show()
{
    if (!handle()) {
        create();
        setDesktopProperties();
    }
    if (screen())
        setGeometry(screen()->geometry());
    QQuickWindow::show();
    // Mapping puts a window on top; without a window manager nothing else would send it down.
    lower();
}

quint32 WallpaperWindow::windowNumber() const
{
    return handle() ? quint32(winId()) : 0;
}

bool WallpaperWindow::windowManagerRunning()
{
    xcb_connection_t* c = connection();
    if (!c)
        return false;
    const xcb_screen_t* first = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!first)
        return false;
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, first->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!reply)
        return false;
    const bool present = xcb_get_property_value_length(reply) >= 4;
    free(reply);
    return present;
}

void WallpaperWindow::exposeEvent(QExposeEvent* event)
{
    QQuickWindow::exposeEvent(event);
    // With a window manager the BELOW state keeps us down; without one, re-lower whenever we are seen.
    if (isExposed() && !windowManagerRunning())
        lower();
}

void WallpaperWindow::setDesktopProperties()
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    const auto window = xcb_window_t(winId());
    // Qt's own type property would leave its override and normal types beside ours: write the list whole.
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t desktop = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, type, XCB_ATOM_ATOM, 32, 1, &desktop);

    const xcb_atom_t states[] = {atom(c, "_NET_WM_STATE_BELOW"), atom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 atom(c, "_NET_WM_STATE_SKIP_PAGER"), atom(c, "_NET_WM_STATE_STICKY")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 4,
                        states);
    // On every desktop, for pagers that read the desktop number rather than the sticky state.
    const quint32 allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32,
                        1, &allDesktops);
    xcb_flush(c);
}

}
