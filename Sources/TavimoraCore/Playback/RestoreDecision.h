#pragma once

#include "Playback/AccessibilitySettings.h"

#include <QString>

#include <optional>

// Whether a remembered wallpaper that is known to flash may be shown again at start-up.
namespace tavimora::RestoreDecision {

// Content counts as flashing when the library knows it flashes or it was remembered flashing; such content
// comes back only when nothing would hold it anyway.
bool shouldRestore(std::optional<bool> itemKnownToFlash, bool remembered,
                   const AccessibilitySettings& accessibility);

// The refusal, in one line.
QString explain(const QString& title, qint64 peak, bool inLibrary);

}
