/*
 * Decides from two flash records and the accessibility settings whether a wallpaper comes back,
 * and words the refusal.
 */
#include "Playback/RestoreDecision.h"

namespace tavimora::RestoreDecision {

bool shouldRestore(std::optional<bool> itemKnownToFlash, bool remembered,
                   const AccessibilitySettings& accessibility)
{
    // Either source is enough: an unknown library state counts as not flashing, but even a library
    // answer of false does not cancel a remembered true.
    const bool flashes = itemKnownToFlash.value_or(false) || remembered;
    if (!flashes)
        return true;
    return !accessibility.flashGuard || accessibility.onFlashing == PauseAction::keepRunning;
}

QString explain(const QString& title, qint64 peak, bool inLibrary)
{
    // Only the first half of the advice depends on the library; the settings hint is appended in
    // both cases.
    const QString way =
        inLibrary ? QStringLiteral("Crop or trim past the flashing part, choose 'Check it again' on it, or ")
                  : QStringLiteral("Import it into your library to crop or trim past the flashing part, or ");
    return QString(u"not restoring '" + title + u"': it is known to flash (peaked at " +
                   QString::number(peak) + u"/s). " + way +
                   u"change what happens on flashing in Settings > Accessibility.");
}

}
