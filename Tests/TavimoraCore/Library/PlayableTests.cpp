/*
 * Checks playableHere against pairs of wallpaper kind and file path, where both have to agree
 * before an item counts as playable. The extension is compared without regard to case, so clip.MOV
 * and loop.GIF pass.
 */
#include "Library/Playable.h"

#include <gtest/gtest.h>

using namespace tavimora;

TEST(PlayableHere, FollowsKindAndThePlayersOwnVideoExtensions)
{
    struct Case
    {
        WallpaperKind kind;
        const char* path;
        bool playable;
    };
    // A dot in a folder name is no extension: "items/a.mp4/clip" does not play, though its path
    // contains ".mp4". A solid wallpaper with an empty path does not play either.
    const Case cases[] = {
        {WallpaperKind::video, "items/a/clip.MOV", true},
        {WallpaperKind::video, "items/a/clip.mp4", true},
        {WallpaperKind::video, "items/a/clip.m4v", true},
        // Repackaged on import, never played as they are.
        {WallpaperKind::video, "items/a/clip.webm", false},
        {WallpaperKind::video, "items/a/clip.mkv", false},
        {WallpaperKind::video, "items/a/clip", false},
        {WallpaperKind::video, "items/a.mp4/clip", false},
        {WallpaperKind::image, "items/a/loop.GIF", true},
        // The file's name must say what the row says: no kind at all, or another kind, does not play.
        {WallpaperKind::image, "items/a/noextension", false},
        {WallpaperKind::video, "items/a/x.png", false},
        {WallpaperKind::image, "items/a/clip.mp4", false},
        {WallpaperKind::web, "items/a/clip.mp4", false},
        {WallpaperKind::web, "items/a/index.html", true},
        {WallpaperKind::none, "items/a/clip.mp4", false},
        {WallpaperKind::solid, "", false},
    };
    for (const Case& c : cases) {
        // The id and title are fixed, so kind and path alone decide the result.
        LibraryItem item(QStringLiteral("0123456789ab"), c.kind, QString::fromLatin1(c.path), QStringLiteral("t"),
                         QString());
        EXPECT_EQ(playableHere(item), c.playable) << toString(c.kind).toStdString() << " " << c.path;
    }
}
