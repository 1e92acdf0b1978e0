/*
 * Reads, writes, limits and compares the accessibility section of the settings. Reading begins
 * with the member defaults and replaces a field only when its key yields a usable value, so one
 * bad entry does not cost the rest. Ranges are not checked while reading: the caller runs
 * sanitised() on the result, and does so before toJson() as well.
 */
#include "Playback/AccessibilitySettings.h"

#include "Support/Json.h"

#include <QJsonArray>

#include <cmath>

namespace tavimora {

namespace {

// Leaves `field` as it was when the value gives no action, so the default already in it survives.
void readAction(const QJsonObject& object, const QString& key, PauseAction& field)
{
    if (const Result<PauseAction> action = readPauseAction(object.value(key)))
        field = *action;
}

// All or nothing: a single element that is not a string rejects the list, so ["a", 1] gives none.
// An empty array is a valid, empty list.
std::optional<QList<QString>> readTextList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QString> out;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        out.append(element.toString());
    }
    return out;
}

}

QList<QString> AccessibilitySettings::defaultScreenShareApps()
{
    return {
        QStringLiteral("us.zoom.xos"),         QStringLiteral("com.microsoft.teams2"),
        QStringLiteral("com.microsoft.teams"), QStringLiteral("com.cisco.webexmeetingsapp"),
        QStringLiteral("Cisco-Systems.Spark"), QStringLiteral("com.tinyspeck.slackmacgap"),
        QStringLiteral("com.skype.skype"),
    };
}

// NaN fails both comparisons and so counts as no change, which agrees with the neutral values that
// sanitised() puts in its place.
bool AccessibilitySettings::altersAppearance() const
{
    return dim > 0 || saturation < 1;
}

// Works on a copy. An onFlashing of keepRunning passes through, since that is how the warn-only
// choice is stored.
AccessibilitySettings AccessibilitySettings::sanitised() const
{
    AccessibilitySettings out = *this;
    // Tested first because NaN fails every comparison and would slip through the range checks
    // below. An infinite scale also becomes 1.0; 0.05 becomes 0.1 and 3 becomes 1.0.
    if (!std::isfinite(out.motionScale))
        out.motionScale = 1.0;
    else if (out.motionScale <= 0.1)
        out.motionScale = 0.1;
    else if (out.motionScale > 1.0)
        out.motionScale = 1.0;

    // An infinite dim goes to 0, not to the 0.9 cap: an unusable number must not darken the
    // picture.
    if (!std::isfinite(out.dim) || out.dim <= 0)
        out.dim = 0;
    else if (out.dim > 0.9)
        out.dim = 0.9;

    if (!std::isfinite(out.saturation))
        out.saturation = 1.0;
    else if (out.saturation <= 0)
        out.saturation = 0;
    else if (out.saturation > 1.0)
        out.saturation = 1.0;

    // Muting does nothing against flashing light: the least that helps is a pause.
    if (out.onFlashing == PauseAction::mute)
        out.onFlashing = PauseAction::pause;
    return out;
}

std::optional<AccessibilitySettings> AccessibilitySettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    AccessibilitySettings s;
    readAction(o, QStringLiteral("onReducedMotion"), s.onReducedMotion);
    readAction(o, QStringLiteral("onScreenShare"), s.onScreenShare);
    // A list that reads well replaces the default applications instead of adding to them, so an
    // empty array leaves none.
    if (const auto apps = readTextList(o.value(QStringLiteral("screenShareApps"))))
        s.screenShareApps = *apps;
    readAction(o, QStringLiteral("onFlashing"), s.onFlashing);
    if (const auto guard = Json::readBool(o, QStringLiteral("flashGuard")))
        s.flashGuard = *guard;
    if (const auto skip = Json::readBool(o, QStringLiteral("skipFlashingWallpaper")))
        s.skipFlashingWallpaper = *skip;
    if (const auto scale = Json::readDouble(o, QStringLiteral("motionScale")))
        s.motionScale = *scale;
    if (const auto dim = Json::readDouble(o, QStringLiteral("dim")))
        s.dim = *dim;
    if (const auto saturation = Json::readDouble(o, QStringLiteral("saturation")))
        s.saturation = *saturation;
    return s;
}

QJsonObject AccessibilitySettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("onReducedMotion"), settingsName(onReducedMotion));
    o.insert(QStringLiteral("onScreenShare"), settingsName(onScreenShare));
    o.insert(QStringLiteral("screenShareApps"), QJsonArray::fromStringList(screenShareApps));
    o.insert(QStringLiteral("onFlashing"), settingsName(onFlashing));
    o.insert(QStringLiteral("flashGuard"), flashGuard);
    o.insert(QStringLiteral("skipFlashingWallpaper"), skipFlashingWallpaper);
    o.insert(QStringLiteral("motionScale"), motionScale);
    o.insert(QStringLiteral("dim"), dim);
    o.insert(QStringLiteral("saturation"), saturation);
    return o;
}

bool AccessibilitySettings::operator==(const AccessibilitySettings& other) const
{
    // The numbers compare exactly, and a NaN would make settings differ even from themselves, so
    // compare sanitised values.
    if (onReducedMotion != other.onReducedMotion || onScreenShare != other.onScreenShare ||
        onFlashing != other.onFlashing || flashGuard != other.flashGuard ||
        skipFlashingWallpaper != other.skipFlashingWallpaper || motionScale != other.motionScale ||
        dim != other.dim || saturation != other.saturation)
        return false;
    // Equal sizes are what allow the loop below to index both lists with the same i.
    if (screenShareApps.size() != other.screenShareApps.size())
        return false;
    for (qsizetype i = 0; i < screenShareApps.size(); ++i)
        if (screenShareApps.at(i).toLower() != other.screenShareApps.at(i).toLower())
            return false;
    return true;
}

}
