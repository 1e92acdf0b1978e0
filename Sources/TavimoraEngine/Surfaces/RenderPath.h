#pragma once

#include "Rendering/RenderPathChoice.h"

#include <optional>

namespace tavimora::RenderPath {

// Picks the scene graph before the first window: the software one when OpenGL here is a CPU rasteriser
// (or QT_QUICK_BACKEND says "software"), else Qt Quick's default RHI path, untouched. Call it once, before
// the application object; later calls answer the first choice. Its logLine() is for the start-up log.
RenderPathChoice choose();
// The choice made by choose(); without one, what Qt Quick will do on its own (QT_QUICK_BACKEND only).
RenderPathChoice current();
bool isSoftware();
// The OpenGL renderer string of the default X display's GLX, read through a throwaway context; none
// without a display or GLX.
std::optional<QString> openGLRenderer();

}
