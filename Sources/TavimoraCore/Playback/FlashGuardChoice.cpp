/*
 * Maps the single flashing choice on the settings page to and from three accessibility fields: the
 * guard, the flashing action and the skip flag. It also supplies the stored names and the
 * sentences shown to the user. readFlashGuardChoice() gives back whatever writeFlashGuardChoice()
 * stored.
 */
#include "Playback/FlashGuardChoice.h"

namespace tavimora {

// flashGuardChoiceFromString() searches this list, so a new choice must be added here to be
// readable.
QList<FlashGuardChoice> allFlashGuardChoices()
{
    return {FlashGuardChoice::off, FlashGuardChoice::warn, FlashGuardChoice::pause, FlashGuardChoice::skip};
}

QString toString(FlashGuardChoice choice)
{
    switch (choice) {
    case FlashGuardChoice::off:
        return QStringLiteral("off");
    case FlashGuardChoice::warn:
        return QStringLiteral("warn");
    case FlashGuardChoice::pause:
        return QStringLiteral("pause");
    case FlashGuardChoice::skip:
        return QStringLiteral("skip");
    }
    // Reached only by a value outside the enumeration, which is named as a pause.
    return QStringLiteral("pause");
}

// Matches exactly, letter case included: "Pause" gives none.
std::optional<FlashGuardChoice> flashGuardChoiceFromString(const QString& text)
{
    for (FlashGuardChoice choice : allFlashGuardChoices())
        if (text == toString(choice))
            return choice;
    return std::nullopt;
}

QString flashGuardQuestion()
{
    return QStringLiteral("When a wallpaper flashes more than three times a second");
}

QString label(FlashGuardChoice choice)
{
    switch (choice) {
    case FlashGuardChoice::off:
        return QStringLiteral("Don't check for flashing");
    case FlashGuardChoice::warn:
        return QStringLiteral("Warn me, keep playing");
    case FlashGuardChoice::pause:
        return QStringLiteral("Pause it and tell me");
    case FlashGuardChoice::skip:
        return QStringLiteral("Skip to the next wallpaper");
    }
    return QString();
}

// `playlistRunning` matters only for skip, whose text without a playlist agrees with the pause
// that FlashResponsePlan::decide() falls back to.
QString note(FlashGuardChoice choice, bool playlistRunning)
{
    switch (choice) {
    case FlashGuardChoice::off:
        return QStringLiteral("Flashing content will play like anything else. Nothing will warn you.");
    case FlashGuardChoice::warn:
        return QStringLiteral("The wallpaper keeps playing; the warning appears above the player.");
    case FlashGuardChoice::pause:
        return QStringLiteral("Playback stops on the last frame and the warning appears above the player.");
    case FlashGuardChoice::skip:
        return playlistRunning
                   ? QStringLiteral("The next wallpaper in the playlist takes over.")
                   : QStringLiteral("No playlist is running, so there is nothing to skip to — it will "
                                    "pause instead and tell you.");
    }
    return QString();
}

QString flashGuardWarning(bool stillPlaying)
{
    if (stillPlaying)
        return QStringLiteral(
            "This wallpaper flashes more than three times a second (WCAG 2.3.1). It is still "
            "playing, because Settings is set to warn only.");
    return QStringLiteral(
        "Playback stopped: this wallpaper flashes more than three times a second (WCAG 2.3.1). "
        "Trim past the flashing part, or play it anyway.");
}

// The order of the tests settles mixed settings: a disabled guard outranks everything, and
// keepRunning outranks the skip flag. Actions other than keepRunning read as pause or skip.
FlashGuardChoice readFlashGuardChoice(const AccessibilitySettings& accessibility)
{
    if (!accessibility.flashGuard)
        return FlashGuardChoice::off;
    if (accessibility.onFlashing == PauseAction::keepRunning)
        return FlashGuardChoice::warn;
    return accessibility.skipFlashingWallpaper ? FlashGuardChoice::skip : FlashGuardChoice::pause;
}

AccessibilitySettings writeFlashGuardChoice(FlashGuardChoice choice,
                                            const AccessibilitySettings& accessibility)
{
    AccessibilitySettings out = accessibility;
    // All three fields are set every time, so nothing of an earlier choice lingers: skip stores
    // pause, true, true and warn stores keepRunning, true, false. Choosing off also resets the
    // action to pause.
    out.onFlashing = choice == FlashGuardChoice::warn ? PauseAction::keepRunning : PauseAction::pause;
    out.flashGuard = choice != FlashGuardChoice::off;
    out.skipFlashingWallpaper = choice == FlashGuardChoice::skip;
    return out;
}

}
