/*
 * Moves the power rules between JSON and a struct whose member initialisers supply the defaults,
 * and pulls numbers into range as a separate step. Reading overlays the values it can parse on
 * those defaults and leaves numbers unclamped, so a caller runs sanitised() on the result before
 * relying on the ranges or writing it out. Reader and writer share no key table: each spells the
 * same key strings itself.
 */
#include "Playback/PowerSettings.h"

#include "Support/Json.h"

#include <algorithm>
#include <cmath>

namespace tavimora {

namespace {

qint64 clampCap(qint64 cap)
{
    return std::clamp(cap, PowerSettings::minimumFpsCap, PowerSettings::maximumFpsCap);
}

// Assigns only after a successful parse, so the default already in the field survives a value that
// cannot be read.
void readAction(const QJsonObject& object, const QString& key, PauseAction& field)
{
    if (const Result<PauseAction> action = readPauseAction(object.value(key)))
        field = *action;
}

}

PowerSettings PowerSettings::sanitised() const
{
    PowerSettings out = *this;
    // The finite test comes first because NaN compares false with both limits and would pass
    // through unchanged. Infinities also take 0.9 here instead of being cut to a limit; 0.05
    // becomes 0.1 and 1.7 becomes 1.0.
    if (!std::isfinite(out.occludedCoverage))
        out.occludedCoverage = 0.9;
    else if (out.occludedCoverage <= 0.1)
        out.occludedCoverage = 0.1;
    else if (out.occludedCoverage > 1.0)
        out.occludedCoverage = 1.0;
    // Both ends are inclusive: a cap of 0 becomes 1 and 500 becomes 144.
    out.fpsCap = clampCap(out.fpsCap);
    out.fpsCapOnBattery = clampCap(out.fpsCapOnBattery);
    return out;
}

std::optional<PowerSettings> PowerSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    PowerSettings s;
    readAction(o, QStringLiteral("onFullscreen"), s.onFullscreen);
    readAction(o, QStringLiteral("onMaximized"), s.onMaximized);
    readAction(o, QStringLiteral("onFocused"), s.onFocused);
    readAction(o, QStringLiteral("onOccluded"), s.onOccluded);
    if (const auto coverage = Json::readDouble(o, QStringLiteral("occludedCoverage")))
        s.occludedCoverage = *coverage;
    if (const auto perMonitor = Json::readBool(o, QStringLiteral("perMonitor")))
        s.perMonitor = *perMonitor;
    readAction(o, QStringLiteral("onBattery"), s.onBattery);
    readAction(o, QStringLiteral("onPowerSaving"), s.onPowerSaving);
    readAction(o, QStringLiteral("onLocked"), s.onLocked);
    readAction(o, QStringLiteral("onRemoteDesktop"), s.onRemoteDesktop);
    readAction(o, QStringLiteral("onDisplayOff"), s.onDisplayOff);
    if (const auto cap = Json::readWholeInt64(o, QStringLiteral("fpsCap")))
        s.fpsCap = *cap;
    if (const auto cap = Json::readWholeInt64(o, QStringLiteral("fpsCapOnBattery")))
        s.fpsCapOnBattery = *cap;
    // Text that names no known preference is dropped just like a missing key.
    if (const auto text = Json::readText(o, QStringLiteral("gpu")))
        if (const auto gpu = gpuPreferenceFromString(*text))
            s.gpu = *gpu;
    return s;
}

// A key renamed here must be renamed in fromJson too, otherwise the saved value is skipped on
// loading and the default returns.
QJsonObject PowerSettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("onFullscreen"), settingsName(onFullscreen));
    o.insert(QStringLiteral("onMaximized"), settingsName(onMaximized));
    o.insert(QStringLiteral("onFocused"), settingsName(onFocused));
    o.insert(QStringLiteral("onOccluded"), settingsName(onOccluded));
    o.insert(QStringLiteral("occludedCoverage"), occludedCoverage);
    o.insert(QStringLiteral("perMonitor"), perMonitor);
    o.insert(QStringLiteral("onBattery"), settingsName(onBattery));
    o.insert(QStringLiteral("onPowerSaving"), settingsName(onPowerSaving));
    o.insert(QStringLiteral("onLocked"), settingsName(onLocked));
    o.insert(QStringLiteral("onRemoteDesktop"), settingsName(onRemoteDesktop));
    o.insert(QStringLiteral("onDisplayOff"), settingsName(onDisplayOff));
    o.insert(QStringLiteral("fpsCap"), fpsCap);
    o.insert(QStringLiteral("fpsCapOnBattery"), fpsCapOnBattery);
    o.insert(QStringLiteral("gpu"), toString(gpu));
    return o;
}

}
