#include "Library/Playable.h"

#include "Library/LibraryRules.h"

namespace tavimora {

const QSet<QString>& playableVideoExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v")};
    return extensions;
}

bool playableHere(const LibraryItem& item)
{
    switch (item.kind) {
    case WallpaperKind::image:
    case WallpaperKind::web:
        return true;
    case WallpaperKind::video:
        return LibraryRules::whatItIs(item.relativePath).playsAsIs;
    case WallpaperKind::none:
    case WallpaperKind::solid:
        return false;
    }
    return false;
}

}
