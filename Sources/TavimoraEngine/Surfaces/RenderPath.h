#pragma once

#include "Rendering/RenderPathChoice.h"

#include <functional>
#include <optional>

namespace tavimora::RenderPath {

// Picks the scene graph before the first window: the software one when OpenGL here is a CPU rasteriser
// (or QT_QUICK_BACKEND says "software"), else Qt Quick's default RHI path, untouched. Call it once, before
// the application object; later calls answer the first choice. Its logLine() is for the start-up log.
// On the software path it also keeps the GL driver out of the process (QT_XCB_GL_INTEGRATION=none unless
// set): nothing there draws with OpenGL, and the web engine then composes in software.
RenderPathChoice choose();
// Starts reading the renderer ahead of choose(), so the launch's other work runs meanwhile: taken from the
// memo in the cache folder when the last read was on the same graphics stack, else read in a child started
// now. Without it choose() reads in a child and waits.
void startReading();
// After the first picture: keeps a renderer read at this launch in the memo, or reads it again in a child
// (off this thread) when the launch took it from the memo, keeps what changed, and tells `note` (on the
// application's thread) when the next start will draw on the other scene graph.
void confirm(std::function<void(const QString&)> note);
// The choice made by choose(); without one, what Qt Quick will do on its own (QT_QUICK_BACKEND only).
RenderPathChoice current();
bool isSoftware();
// The OpenGL renderer string of the default X display's GLX, read through a throwaway context in a child
// process (the driver stays out of this one); none without a display or GLX, or when the child does not
// answer within 5 s.
std::optional<QString> openGLRenderer();

}
