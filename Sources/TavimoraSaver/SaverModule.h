#pragma once

// The plain entry points the host looks up in the module with dlsym. The host checks the interface
// version before it calls anything else, so a module built for another host is refused, not run.
class QScreen;
class QWindow;

namespace tavimora::SaverModule {
inline constexpr int interfaceVersion = 1;
inline constexpr const char* versionSymbol = "tavimora_saver_interface_version";
inline constexpr const char* makeViewSymbol = "tavimora_saver_make_view";
inline constexpr const char* startSymbol = "tavimora_saver_start";
inline constexpr const char* tearDownSymbol = "tavimora_saver_tear_down";
// Looked up but not required: a module without it ends as before.
inline constexpr const char* endSymbol = "tavimora_saver_end";

using VersionFunction = int (*)();
// A view of `width` x `height` points for `screen`; the host owns the returned window.
using MakeViewFunction = QWindow* (*)(QScreen* screen, int width, int height, bool preview);
using StartFunction = void (*)(QWindow* view);
// `reason` is UTF-8.
using TearDownFunction = void (*)(QWindow* view, const char* reason);
// At the host's end, once its views are gone and before Qt is torn down: stops the module's reads and
// waits up to `waitMs` for their threads. 1 when none runs any more; 0 when one still does, and the host
// must then end without running its exit handlers, which would tear Qt down under it.
using EndFunction = int (*)(int waitMs);
}
