#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tavimora {

// The settings document's "screensaver" section.
struct ScreensaverSettings
{
    // The library item chosen for the screen saver; none shows what the desktops show.
    std::optional<QString> itemId;
    bool playSound = false;

    // Lenient member by member; only a value that is not an object fails.
    static std::optional<ScreensaverSettings> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const ScreensaverSettings&) const = default;
};

}
