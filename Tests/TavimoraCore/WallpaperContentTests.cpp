#include "WallpaperContent.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tavimora;

namespace {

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
    EXPECT_EQ(video(0, inf).sourceKey(), "video|/v/clip.mp4|0.0|inf");
    EXPECT_EQ(video(2.5, 10).sourceKey(), "video|/v/clip.mp4|2.5|10.0");
    EXPECT_EQ(video(0.1, 1e20).sourceKey(), "video|/v/clip.mp4|0.1|1e+20");

    WallpaperContent web;
    web.kind = WallpaperKind::web;
    web.path = "/w/page";
    EXPECT_EQ(web.sourceKey(), "web|/w/page|false");
    web.allowNetwork = true;
    EXPECT_EQ(web.sourceKey(), "web|/w/page|true");

    WallpaperContent image;
    image.kind = WallpaperKind::image;
    image.path = "/i/a.png";
    EXPECT_EQ(image.sourceKey(), "image|/i/a.png");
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
    c.cropByMonitor.insert("A|1920x1080", own);
    EXPECT_EQ(c.cropFor("A|1920x1080"), own);
    EXPECT_FALSE(c.cropFor("A|1080x1920"));
    c.crop = general;
    EXPECT_EQ(c.cropFor("A|1920x1080"), own);
    EXPECT_EQ(c.cropFor("A|1080x1920"), general);
    EXPECT_EQ(c.cropFor(""), general);
}
