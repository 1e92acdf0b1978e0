#pragma once

#include "Playback/PauseAction.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// The "accessibility" section of the settings document: how the wallpaper yields to reduced motion,
// meeting applications and flashing content, and the appearance settings that apply all the time.
struct AccessibilitySettings
{
    PauseAction onReducedMotion = PauseAction::pause;
    PauseAction onScreenShare = PauseAction::pause;
    QList<QString> screenShareApps = defaultScreenShareApps();
    PauseAction onFlashing = PauseAction::pause;
    bool flashGuard = true;
    bool skipFlashingWallpaper = false;
    double motionScale = 1.0;
    double dim = 0.0;
    double saturation = 1.0;

    // The meeting and screen-sharing applications recognised out of the box, in their stored order.
    static QList<QString> defaultScreenShareApps();

    // Dim or saturation changes the picture.
    bool altersAppearance() const;

    // Motion scale 0.1 to 1.0, dim 0 to 0.9, saturation 0 to 1, all finite; flashing is never only muted.
    AccessibilitySettings sanitised() const;

    // Field by field from the defaults; only a value that is not an object fails. Values are kept as
    // read; sanitise afterwards.
    static std::optional<AccessibilitySettings> fromJson(const QJsonValue& value);
    // All nine keys. Callers sanitise first: non-finite numbers cannot be written as JSON.
    QJsonObject toJson() const;

    // The application lists compare without regard to letter case but in order.
    bool operator==(const AccessibilitySettings& other) const;
};

}
