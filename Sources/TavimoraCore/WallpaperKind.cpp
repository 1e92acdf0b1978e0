/*
 * Maps each wallpaper kind to its stored text and back. Reading searches the list of all kinds for
 * the one whose toString matches, so the texts are written down in one place and the JSON
 * functions reuse them.
 */
#include "WallpaperKind.h"

namespace tavimora {

QList<WallpaperKind> allWallpaperKinds()
{
    // A new kind must be added here as well as in toString, or its stored text will not be read
    // back.
    return {WallpaperKind::none, WallpaperKind::solid, WallpaperKind::image, WallpaperKind::video,
            WallpaperKind::web};
}

QString toString(WallpaperKind kind)
{
    switch (kind) {
    case WallpaperKind::none:
        return QStringLiteral("none");
    case WallpaperKind::solid:
        return QStringLiteral("solid");
    case WallpaperKind::image:
        return QStringLiteral("image");
    case WallpaperKind::video:
        return QStringLiteral("video");
    case WallpaperKind::web:
        return QStringLiteral("web");
    }
    // Reached only by a value outside the enumerators.
    return QStringLiteral("none");
}

std::optional<WallpaperKind> wallpaperKindFromString(const QString& text)
{
    for (WallpaperKind kind : allWallpaperKinds()) {
        if (toString(kind) == text)
            return kind;
    }
    return std::nullopt;
}

QJsonValue toJson(WallpaperKind kind)
{
    return toString(kind);
}

std::optional<WallpaperKind> wallpaperKindFromJson(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return wallpaperKindFromString(value.toString());
}

}
