/*
 * Checks the description of what a wallpaper surface shows, and how it is made from a library item
 * or from a plain file. The source key names only what has to be loaded: kind, path, trim for a
 * video and network access for a page. Fit, crop, mirroring and transition stay out of it, so two
 * contents can be unequal and still share a key. The crop is chosen per screen, with the general
 * one as fallback.
 */
#include "Library/LibraryItem.h"
#include "WallpaperContent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavimora;

namespace {

// Leaves the other fields at their defaults, so the comparisons below differ only in what a test
// sets.
WallpaperContent video(double start, double end)
{
    WallpaperContent c;
    c.kind = WallpaperKind::video;
    c.path = "/v/clip.mp4";
    c.trimStart = start;
    c.trimEnd = end;
    return c;
}

}

TEST(WallpaperContent, SourceKeyNamesWhatIsShown)
{
    const double inf = std::numeric_limits<double>::infinity();
    // An end of infinity means the clip plays to its end, and the key writes it as inf.
    EXPECT_EQ(video(0, inf).sourceKey(), "video|/v/clip.mp4|0.0|inf");
    EXPECT_EQ(video(2.5, 10).sourceKey(), "video|/v/clip.mp4|2.5|10.0");
    EXPECT_EQ(video(0.1, 1e20).sourceKey(), "video|/v/clip.mp4|0.1|1e+20");

    WallpaperContent web;
    web.kind = WallpaperKind::web;
    web.path = "/w/page";
    // Network access is part of a page's key, so allowing it counts as a different source.
    EXPECT_EQ(web.sourceKey(), "web|/w/page|false");
    web.allowNetwork = true;
    EXPECT_EQ(web.sourceKey(), "web|/w/page|true");

    WallpaperContent image;
    image.kind = WallpaperKind::image;
    image.path = "/i/a.png";
    EXPECT_EQ(image.sourceKey(), "image|/i/a.png");
    // Kinds without settings of their own share the short form of kind and path.
    image.kind = WallpaperKind::none;
    EXPECT_EQ(image.sourceKey(), "none|/i/a.png");

    // What only changes how the source is shown keeps the key but not equality.
    WallpaperContent other = video(0, inf);
    other.transitionID = "wipeLeft";
    other.fit = FitMode::center;
    other.mirrorHorizontal = true;
    other.crop = CropRect{0.1, 0.1, 0.5, 0.5};
    EXPECT_NE(other, video(0, inf));
    EXPECT_EQ(other.sourceKey(), video(0, inf).sourceKey());
    EXPECT_TRUE(other.isMirrored());
    EXPECT_EQ(video(2, inf).trim(), (TrimRange{2, inf}));
}

TEST(WallpaperContent, NumbersInKeys)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Whole numbers keep a ".0", and others use the fewest digits that read back as the same
    // double. Negative zero keeps its sign, so 0.0 and -0.0 give different keys although they
    // compare equal.
    const Case cases[] = {{0, "0.0"},
                          {-0.0, "-0.0"},
                          {1, "1.0"},
                          {0.30000000000000004, "0.30000000000000004"},
                          {123456.75, "123456.75"},
                          {1e-5, "1e-05"},
                          {-std::numeric_limits<double>::infinity(), "-inf"}};
    for (const Case& c : cases)
        EXPECT_EQ(sourceKeyNumber(c.value), c.text) << c.text;
}

TEST(WallpaperContent, CropForTakesTheScreensOwnCropFirst)
{
    WallpaperContent c;
    const CropRect general{0, 0, 0.5, 0.5};
    const CropRect own{0.5, 0.5, 0.5, 0.5};
    // The key holds the screen's name and its size, so the same screen turned on its side,
    // 1080x1920, is looked up as another one.
    c.cropByMonitor.insert("A|1920x1080", own);
    EXPECT_EQ(c.cropFor("A|1920x1080"), own);
    // A crop set for one screen is not lent to another; without a general crop the answer is
    // empty.
    EXPECT_FALSE(c.cropFor("A|1080x1920"));
    c.crop = general;
    EXPECT_EQ(c.cropFor("A|1920x1080"), own);
    EXPECT_EQ(c.cropFor("A|1080x1920"), general);
    EXPECT_EQ(c.cropFor(""), general);
}

TEST(WallpaperContent, FromALibraryItem)
{
    LibraryItem item("id1", WallpaperKind::video, "items/id1/clip.mp4", "Clip", "abc");
    // The path comes from the caller, who has already resolved the item's relative one against the
    // library folder.
    const WallpaperContent plain = WallpaperContent::from(item, "/lib/items/id1/clip.mp4");
    EXPECT_EQ(plain.path, "/lib/items/id1/clip.mp4");
    EXPECT_EQ(plain.trimStart, 0);
    // An item without an end plays to infinity and not to 0, which would be an empty range.
    EXPECT_TRUE(std::isinf(plain.trimEnd));
    EXPECT_TRUE(plain.sourceKey().endsWith("|0.0|inf"));
    EXPECT_EQ(plain.itemID, "id1");
    EXPECT_FALSE(plain.transitionID);

    item.fit = FitMode::stretch;
    item.crop = CropRect{0.1, 0.2, 2, 3}; // copied as it is, never clamped
    item.cropByMonitor.insert("A|1x1", CropRect{0, 0, 1, 1});
    item.trimStart = 2.5;
    item.trimEnd = 10;
    item.mirrorHorizontal = true;
    item.allowNetwork = true;
    item.transitionID = "wipeLeft";
    // Every edit carries over; the path is again the one passed in.
    const WallpaperContent edited = WallpaperContent::from(item, "/p");
    EXPECT_EQ(edited.fit, FitMode::stretch);
    EXPECT_EQ(edited.crop, item.crop);
    EXPECT_EQ(edited.cropByMonitor, item.cropByMonitor);
    EXPECT_EQ(edited.trim(), (TrimRange{2.5, 10}));
    EXPECT_TRUE(edited.mirrorHorizontal);
    EXPECT_TRUE(edited.allowNetwork);
    EXPECT_EQ(edited.transitionID, "wipeLeft");
}

TEST(WallpaperContent, FromAPlainFile)
{
    // The ending of the name decides the kind, in capitals too, and the file need not exist.
    const WallpaperContent clip = WallpaperContent::file("/nowhere/Clip.MP4", FitMode::fit);
    EXPECT_EQ(clip.kind, WallpaperKind::video);
    EXPECT_EQ(clip.fit, FitMode::fit);
    EXPECT_EQ(clip.trim(), TrimRange::whole());
    EXPECT_FALSE(clip.crop || clip.itemID || clip.transitionID || clip.isMirrored() || clip.allowNetwork);
    EXPECT_TRUE(clip.cropByMonitor.isEmpty());
    // An unknown ending gives the kind none, not an error.
    EXPECT_EQ(WallpaperContent::file("/nowhere/notes.txt", FitMode::fill).kind, WallpaperKind::none);
}
