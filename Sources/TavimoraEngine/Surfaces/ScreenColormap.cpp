/*
 * Moves windows onto their X screen's default colormap, working straight on the X connection
 * beside Qt. An event filter on the application hands each newly made window to the per-window
 * step, and installing it also runs that step over the windows already open. The step reads the
 * window's visual and colormap from the server and changes only a window drawn on the root's
 * visual.
 */
#include "Surfaces/ScreenColormap.h"

#include "Surfaces/XcbSupport.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tavimora::ScreenColormap {

namespace {

using Xcb::connection;

class Adopter : public QObject
{
public:
    using QObject::QObject;

protected:
    // Returning false at the end lets every event travel on to its receiver, adopted window or
    // not.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Sent right after the X window is made and before it is mapped.
        if (event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceCreated) {
            if (auto* window = qobject_cast<QWindow*>(watched))
                adopt(window);
        }
        return false;
    }
};

}

bool adopt(QWindow* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window || !window->handle())
        return false;
    const auto id = xcb_window_t(window->winId());
    // Both requests go out before either reply is awaited, so the two answers cost one round trip
    // to the server.
    const xcb_get_window_attributes_cookie_t attributesCookie = xcb_get_window_attributes(c, id);
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, id);
    const auto attributes = Xcb::reply(xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    const auto geometry = Xcb::reply(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    if (!attributes || !geometry)
        return false;
    const xcb_screen_t* screen = Xcb::screenWithRoot(c, geometry->root);
    // A default colormap belongs to the root's visual; a window on any other (GLX, ARGB) keeps its own.
    if (!screen || attributes->visual != screen->root_visual)
        return false;
    if (attributes->colormap != screen->default_colormap) {
        const uint32_t colormap = screen->default_colormap;
        xcb_change_window_attributes(c, id, XCB_CW_COLORMAP, &colormap);
        xcb_flush(c);
    }
    return true;
}

void install()
{
    // Guards against a second filter; being a QPointer, it clears itself when the application
    // object deletes the adopter.
    static QPointer<Adopter> adopter;
    if (adopter || !qGuiApp || !connection())
        return;
    adopter = new Adopter(qGuiApp);
    qGuiApp->installEventFilter(adopter);
    for (QWindow* window : QGuiApplication::allWindows())
        adopt(window);
}

}
