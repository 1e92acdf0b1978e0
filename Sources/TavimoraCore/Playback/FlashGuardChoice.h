#pragma once

#include "Playback/AccessibilitySettings.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// The four answers the settings page offers to flashing content, laid onto the accessibility rules.
enum class FlashGuardChoice {
    off,
    warn,
    pause,
    skip,
};

QList<FlashGuardChoice> allFlashGuardChoices();
// "off", "warn", "pause", "skip".
QString toString(FlashGuardChoice choice);
std::optional<FlashGuardChoice> flashGuardChoiceFromString(const QString& text);

QString flashGuardQuestion();
QString label(FlashGuardChoice choice);
// The line shown under the choice.
QString note(FlashGuardChoice choice, bool playlistRunning);
QString flashGuardWarning(bool stillPlaying);

FlashGuardChoice readFlashGuardChoice(const AccessibilitySettings& accessibility);
// Changes the flashing action, the guard and the skip flag; copies everything else.
AccessibilitySettings writeFlashGuardChoice(FlashGuardChoice choice,
                                            const AccessibilitySettings& accessibility);

}
