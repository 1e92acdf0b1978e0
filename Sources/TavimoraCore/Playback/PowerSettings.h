#pragma once

#include "Playback/GpuPreference.h"
#include "Playback/PauseAction.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace tavimora {

// The "power" section of the settings document: what the wallpaper does when windows cover a screen or
// when power, lock or display state calls for restraint.
struct PowerSettings
{
    static constexpr qint64 minimumFpsCap = 1;
    static constexpr qint64 maximumFpsCap = 144;

    PauseAction onFullscreen = PauseAction::pause;
    PauseAction onMaximized = PauseAction::keepRunning;
    PauseAction onFocused = PauseAction::keepRunning;
    PauseAction onOccluded = PauseAction::keepRunning;
    double occludedCoverage = 0.9;
    bool perMonitor = true;
    PauseAction onBattery = PauseAction::keepRunning;
    PauseAction onPowerSaving = PauseAction::pause;
    PauseAction onLocked = PauseAction::pause;
    PauseAction onRemoteDesktop = PauseAction::pause;
    PauseAction onDisplayOff = PauseAction::pause;
    qint64 fpsCap = 30;
    qint64 fpsCapOnBattery = 15;
    GpuPreference gpu = GpuPreference::integrated;

    // Coverage finite within 0.1 to 1.0, both caps within 1 to 144.
    PowerSettings sanitised() const;

    // Field by field: a missing, null, mistyped or unknown value keeps that field's default. Only a value
    // that is not an object fails. Values are kept as read; sanitise afterwards.
    static std::optional<PowerSettings> fromJson(const QJsonValue& value);
    // All fourteen keys. Callers sanitise first: a non-finite coverage cannot be written as JSON.
    QJsonObject toJson() const;

    bool operator==(const PowerSettings&) const = default;
};

}
