#pragma once

#include "Playback/WindowSnapshot.h"

#include <QList>
#include <QString>

struct xcb_connection_t;

namespace tavimora {

// One top-level window of an X screen, as the window manager lists it.
struct SampledWindow
{
    WindowSnapshot snapshot;
    // The window's _NET_WM_PID; 0 when it does not say.
    qint64 pid = 0;
    // The desktop-entry id that GTK and KDE windows name; read only when asked for.
    QString desktopId;
};

// The windows of one X screen, front to back, in the screen's own coordinates (pixels).
struct ScreenWindows
{
    quint32 root = 0;
    // A live EWMH window manager looks after the screen; without one nothing is listed.
    bool managed = false;
    QList<SampledWindow> windows;
};

// Reads the window manager's client list of every X screen over xcb, in one round trip per step.
namespace WindowSampler {

// Every X screen of the connection, in the server's order. At most one window over all screens is the
// foreground window. Windows that vanish while being read are left out.
QList<ScreenWindows> sample(xcb_connection_t* connection, qint64 ownPid, bool withDesktopIds);

}

}
