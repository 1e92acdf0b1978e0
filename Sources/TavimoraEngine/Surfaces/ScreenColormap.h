#pragma once

#include <QtGlobal>

class QWindow;

namespace tavimora::ScreenColormap {

// Puts every window of this process that is drawn on its X screen's own visual onto that screen's
// default colormap, as each window is made. Qt gives its windows a colormap of their own even on the
// root's visual; xwd (and capture code that reads the screen by visual and colormap as it does) then reads
// those windows through the lowest window with the same colormap, the wallpaper behind everything, and
// the server blanks whatever covers that one: the window comes out black. Call once, after the application
// object; windows made before the call are adjusted then. Does nothing off X11.
void install();

// Adjusts one window now; answers whether its colormap is the screen's default one afterwards (false
// when it has no X window or is drawn on another visual, whose colormap must stay).
bool adopt(QWindow* window);

}
