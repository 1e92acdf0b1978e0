/*
 * Reads and writes the screen saver's settings as JSON, leniently: only a value that is not an
 * object is refused, while unusable members fall back to defaults.
 */
#include "Screensaver/ScreensaverSettings.h"

#include "Support/Json.h"

namespace tavimora {

std::optional<ScreensaverSettings> ScreensaverSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    ScreensaverSettings s;
    // An empty id is treated as no id, so `itemId` never holds an empty text after reading.
    if (const auto id = Json::readText(object, QStringLiteral("itemId")); id && !id->isEmpty())
        s.itemId = *id;
    s.playSound = Json::readBool(object, QStringLiteral("playSound")).value_or(false);
    return s;
}

QJsonObject ScreensaverSettings::toJson() const
{
    QJsonObject o;
    if (itemId)
        o.insert(QStringLiteral("itemId"), *itemId);
    o.insert(QStringLiteral("playSound"), playSound);
    return o;
}

}
