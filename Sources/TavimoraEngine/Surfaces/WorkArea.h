#pragma once

#include <QRect>

class QScreen;
class QWindow;

namespace tavimora::WorkArea {

// The one answer to "where may a window stand on this monitor": the monitor less what the desktop's docks
// reserve on it (their _NET_WM_STRUT_PARTIAL, or the older _NET_WM_STRUT), within the desktop's own work area
// for it where it publishes one (_GTK_WORKAREAS_D<n> of the current desktop, one area a monitor) and within
// _NET_WORKAREA where that lies within the monitor (an X screen of one monitor). Qt 6.4 cuts each monitor by
// the one _NET_WORKAREA rectangle of its whole X screen, which on several monitors spans them whole where the
// desktop leaves single monitors' panels to their struts (windows then open under the panels), or cuts every
// monitor by the tallest panel of any; this asks the X server itself. In Qt's coordinates, those of
// `QScreen::geometry`, and within that geometry; Qt's own available area where the X server cannot be asked
// (another platform, a monitor not matched).
QRect of(const QScreen* screen);

// The same in the pixels of the monitor's X screen, from its root window's corner; empty where the X
// server cannot be asked.
QRect inPixels(const QScreen* screen);

// The monitor a window stands on, as the X server places its frame: the one holding the largest part of it
// (`WorkAreaRules::holding`). Qt keeps the last monitor of its list the frame touches where the frame's
// middle lies where no monitor is, so a window dragged low onto a lower monitor beside a taller one stays on
// the taller one for Qt. Qt's own screen where the X server cannot be asked or the window touches no monitor.
QScreen* holding(const QWindow* window);

// Whether a pointer button is held down on the display, as while a person drags a window through the window
// manager: a window moved to another screen takes its work area only once the drag has ended. False where the
// X server cannot be asked.
bool pointerHeld();

}
