#pragma once

namespace tavimora::SheetFocus {

// Sheets and dialogs hold the keyboard. A modal dialog shown over one of the application's windows (a
// sheet, a message box, a file panel) is raised above its window and activated as it shows, and again
// whenever the window it blocks becomes active while it is open: a window manager that focuses the window
// mapped last, or a click on the blocked window, would otherwise leave the keys with a window that cannot
// take them. Installed once for the application; later calls do nothing.
void install();

}
