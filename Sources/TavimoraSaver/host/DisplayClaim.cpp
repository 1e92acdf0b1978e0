/*
 * Uses ownership of an X selection as a lock on the display, held by a tiny input-only window that
 * is never mapped. The window carries the process id, so a host that comes second can name the one
 * holding the display. A nonzero window id is the only sign of holding. The connection is borrowed
 * and must stay open until the claim is released or destroyed.
 */
#include "DisplayClaim.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tavimora {

namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    // The 0 lets the server create a name it does not know yet, so none comes back only when the
    // request fails.
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The process id a window names in _NET_WM_PID; 0 when it names none.
quint32 pidOf(xcb_connection_t* c, xcb_window_t window)
{
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    quint32 pid = 0;
    // One 32-bit unit was asked for, so exactly 4 bytes must be there before they are read; a
    // vanished window gives no reply and leaves 0.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
        pid = *static_cast<const quint32*>(xcb_get_property_value(reply));
    std::free(reply);
    return pid;
}

}

DisplayClaim::~DisplayClaim()
{
    release();
}

QString DisplayClaim::take(xcb_connection_t* c)
{
    if (m_window != 0)
        return {};
    // Off X there is no display to share.
    if (!c || xcb_connection_has_error(c))
        return {};
    const xcb_atom_t selection = intern(c, "_TAVIMORA_SAVER");
    if (selection == XCB_ATOM_NONE)
        return QStringLiteral("the X server named no atom for the saver");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, 0, window, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const quint32 pid = quint32(::getpid());
    // Set before the selection is taken, so whoever finds this window as holder can already read
    // its process.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    // Looked at and taken under a grab of the server: two hosts starting together cannot both find it free.
    xcb_grab_server(c);
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t holder = owner ? owner->owner : xcb_window_t(XCB_NONE);
    std::free(owner);
    if (holder == XCB_NONE)
        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    xcb_ungrab_server(c);
    // While the ungrab sits in the local buffer the server serves no other client, so it is sent
    // at once.
    xcb_flush(c);
    if (holder == XCB_NONE) {
        m_connection = c;
        m_window = window;
        return {};
    }
    xcb_destroy_window(c, window);
    xcb_flush(c);
    // Read after the grab has ended, so the holder may be gone by now; the id is then 0 and the
    // message names no process.
    const quint32 holderPid = pidOf(c, holder);
    return holderPid ? QStringLiteral("the saver of process %1 shows on this display").arg(holderPid)
                     : QStringLiteral("another saver shows on this display");
}

void DisplayClaim::release()
{
    if (m_window == 0)
        return;
    // The selection goes with its window.
    xcb_destroy_window(m_connection, m_window);
    xcb_flush(m_connection);
    // Makes a later release, such as the destructor's, do nothing and lets take() claim again.
    m_window = 0;
    m_connection = nullptr;
}

}
