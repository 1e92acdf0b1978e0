#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// What a library item, a screen's content or a saver-plan entry is. Stored as its raw text.
enum class WallpaperKind { none, solid, image, video, web };

// The five kinds in declaration order.
QList<WallpaperKind> allWallpaperKinds();

QString toString(WallpaperKind kind);
// Exactly the five raw texts, letter case included; none for anything else.
std::optional<WallpaperKind> wallpaperKindFromString(const QString& text);

// The JSON form is the raw text; reading it strictly fails (none) on any other value.
QJsonValue toJson(WallpaperKind kind);
std::optional<WallpaperKind> wallpaperKindFromJson(const QJsonValue& value);

}
