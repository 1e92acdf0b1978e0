/*
 * Pins the raw text of the wallpaper kinds, which the text and JSON conversions must write and
 * read back exactly; a changed spelling, a new kind or another order fails the first test.
 */
#include "WallpaperKind.h"

#include <gtest/gtest.h>

#include <QJsonValue>

using namespace tavimora;

TEST(WallpaperKind, RawTextsRoundTripInDeclarationOrder)
{
    const QStringList expected{"none", "solid", "image", "video", "web"};
    QStringList written;
    for (WallpaperKind kind : allWallpaperKinds()) {
        written << toString(kind);
        EXPECT_EQ(wallpaperKindFromString(toString(kind)), kind);
        EXPECT_EQ(wallpaperKindFromJson(toJson(kind)), kind);
    }
    EXPECT_EQ(written, expected);
}

TEST(WallpaperKind, OnlyExactRawTextsAreAccepted)
{
    for (const char* text : {"Video", "video ", " video", "", "VIDEO", "movie"})
        EXPECT_EQ(wallpaperKindFromString(QString::fromLatin1(text)), std::nullopt) << text;
    // A number and a null value are both refused.
    EXPECT_EQ(wallpaperKindFromJson(QJsonValue(3)), std::nullopt);
    EXPECT_EQ(wallpaperKindFromJson(QJsonValue()), std::nullopt);
}
