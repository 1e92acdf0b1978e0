#pragma once

namespace tavimora::DialogFit {

// Every dialog the application opens (a message box, a file panel, a question) lies whole within the work
// area of its screen (`WorkArea::of`: the monitor less the desktop's panels on it), no larger than that area
// leaves inside the window manager's frame: as it opens, again once it is framed, and on the screen it is
// moved to. A sheet with a scrolling body fits itself the same way and is left to it. Installed once for the
// application; later calls do nothing.
void install();

}
