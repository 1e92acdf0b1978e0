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

using VersionFunction = int (*)();
// A view of `width` x `height` points for `screen`; the host owns the returned window.
using MakeViewFunction = QWindow* (*)(QScreen* screen, int width, int height, bool preview);
using StartFunction = void (*)(QWindow* view);
// `reason` is UTF-8.
using TearDownFunction = void (*)(QWindow* view, const char* reason);
}
