#pragma once

#include "Playback/AccessibilitySettings.h"

#include <QString>

#include <optional>

// Whether a remembered wallpaper that is known to flash may be shown again at start-up.
namespace tavimora::RestoreDecision {

// The library's own verdict wins; without one, what was remembered about the wallpaper decides.
bool shouldRestore(std::optional<bool> itemKnownToFlash, bool remembered,
                   const AccessibilitySettings& accessibility);

// The refusal, in one line.
QString explain(const QString& title, qint64 peak, bool inLibrary);

}
