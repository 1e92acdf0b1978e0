#pragma once

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// Small pieces every reader of the X server shares: the application's own connection, replies freed as
// xcb asks, and the X screen behind a root window.
namespace tavimora::Xcb {

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Takes ownership of a reply xcb allocated; a null one stays null.
template <class T> Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

// Qt's connection to the X server; none on another platform or before the application exists.
inline xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// An atom the server already knows; none for one no client has named (so no property holds it).
inline xcb_atom_t existingAtom(xcb_connection_t* c, const QByteArray& name)
{
    auto r = reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The X screen whose root window is `root`; none when the display has no such screen.
inline const xcb_screen_t* screenWithRoot(xcb_connection_t* c, xcb_window_t root)
{
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        if (it.data->root == root)
            return it.data;
    return nullptr;
}

}
