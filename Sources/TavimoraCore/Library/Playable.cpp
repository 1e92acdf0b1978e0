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
    // The file's kind is what the import rules make of it, as the import and the placement judge it: a
    // row whose kind says otherwise (a video under a picture's name) would be shown as what it is not.
    if (item.kind != WallpaperKind::image && item.kind != WallpaperKind::video &&
        item.kind != WallpaperKind::web)
        return false;
    const LibraryRules::FileVerdict verdict = LibraryRules::whatItIs(item.relativePath);
    return verdict.kind == item.kind && verdict.playsAsIs;
}

}
