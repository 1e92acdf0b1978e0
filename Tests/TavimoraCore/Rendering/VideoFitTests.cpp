/*
 * Works out which part of a video frame is shown and where it lands on a surface. The source part
 * is expressed in fractions of the whole frame, the destination in surface pixels. A crop is first
 * sanitised, then fitted as if it were the whole content, and the result is mapped back into the
 * frame. The tests follow that path: mode names, crop parsing and sanitising, placement without a
 * crop, then placement with one.
 */
#include "Rendering/VideoFit.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <cmath>
#include <limits>

using namespace tavimora;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Failures are reported at these shared lines, so the text passed in is what identifies the table
// row.
void expectRect(const FitRect& actual, const FitRect& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
    EXPECT_NEAR(actual.width, expected.width, 1e-9) << what;
    EXPECT_NEAR(actual.height, expected.height, 1e-9) << what;
}

}

TEST(FitMode, ParsesOnlyTheFourLowerCaseTexts)
{
    // Each mode must survive a trip through text and through JSON, and the list order is fixed as
    // well. Reading is exact: no trimming, no change of letter case and no other spelling.
    QStringList names;
    for (FitMode mode : allFitModes()) {
        names << toString(mode);
        EXPECT_EQ(fitModeFromString(toString(mode)), mode);
        EXPECT_EQ(fitModeFromJson(toJson(mode)), mode);
    }
    EXPECT_EQ(names, (QStringList{"fill", "fit", "stretch", "center"}));
    for (const char* text : {"Fill", " fill", "fill ", "", "centre", "FIT"})
        EXPECT_EQ(fitModeFromString(QString::fromLatin1(text)), std::nullopt) << text;
    EXPECT_EQ(fitModeFromJson(QJsonValue(1)), std::nullopt);
}

TEST(CropRect, JsonNeedsAllFourNumbersAndKeepsThemUnclamped)
{
    const auto read = [](const char* json) {
        return CropRect::fromJson(QJsonDocument::fromJson(json).object());
    };
    // Reading leaves out-of-range numbers alone, so a negative x and a width of 2 come back
    // unchanged and limiting them is left to sanitised().
    EXPECT_EQ(read(R"({"x":-0.5,"y":0.25,"width":2,"height":0.5})"), (CropRect{-0.5, 0.25, 2, 0.5}));
    // A field that is absent, text or null refuses the whole crop instead of counting as zero.
    EXPECT_EQ(read(R"({"x":0,"y":0,"width":1})"), std::nullopt);
    EXPECT_EQ(read(R"({"x":0,"y":0,"width":1,"height":"1"})"), std::nullopt);
    EXPECT_EQ(read(R"({"x":0,"y":0,"width":1,"height":null})"), std::nullopt);
    EXPECT_EQ(CropRect::fromJson(QJsonValue(1.0)), std::nullopt);

    const CropRect crop{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(CropRect::fromJson(crop.toJson()), crop);
}

TEST(CropRect, SanitisingKeepsTheCropInsideTheFrame)
{
    struct Case
    {
        const char* name;
        CropRect in;
        CropRect out;
    };
    // Each axis is treated by itself. An origin that is not finite becomes 0, and a size that is
    // not finite or is too small becomes 1. Sizes are capped at 1, and the origin is then moved so
    // that origin plus size stays within 1: 0.8 with width 0.5 becomes 0.5. A side widened to 1
    // therefore ends up with origin 0.
    const Case cases[] = {
        {"already inside", {0.1, 0.2, 0.5, 0.5}, {0.1, 0.2, 0.5, 0.5}},
        {"not finite origin", {kNaN, -kInf, 0.5, 0.5}, {0, 0, 0.5, 0.5}},
        {"not finite size", {0, 0, kNaN, kInf}, {0, 0, 1, 1}},
        {"too thin widens", {0.3, 0.3, 0.005, 0.5}, {0, 0.3, 1, 0.5}},
        {"zero height widens", {0.2, 0.6, 0.5, 0}, {0.2, 0, 0.5, 1}},
        {"shifted back inside", {0.8, 0.9, 0.5, 0.3}, {0.5, 0.7, 0.5, 0.3}},
        {"negative origin", {-0.2, -3, 0.5, 0.5}, {0, 0, 0.5, 0.5}},
        {"oversized", {0.5, 0.5, 4, 2}, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const CropRect s = c.in.sanitised();
        expectRect({s.x, s.y, s.width, s.height}, {c.out.x, c.out.y, c.out.width, c.out.height}, c.name);
    }
}

TEST(CropRect, WholeFrameToleratesTinyMargins)
{
    // A left margin of 0.00005 still counts as the whole frame, 0.0002 does not.
    EXPECT_TRUE((CropRect{0.00005, 0, 0.99995, 1}).isWholeFrame());
    EXPECT_TRUE(CropRect::wholeFrame().isWholeFrame());
    EXPECT_FALSE((CropRect{0.0002, 0, 0.9998, 1}).isWholeFrame());
    EXPECT_FALSE((CropRect{0, 0, 1, 0.999}).isWholeFrame());
    EXPECT_DOUBLE_EQ((CropRect{0.25, 0.5, 0.5, 0.25}).right(), 0.75);
    EXPECT_DOUBLE_EQ((CropRect{0.25, 0.5, 0.5, 0.25}).bottom(), 0.75);
}

TEST(VideoFit, PlacementsWithoutCrop)
{
    struct Case
    {
        const char* name;
        // Content width and height come first, then surface width and height, in the order compute
        // takes them.
        qint64 vw, vh, sw, sh;
        FitMode fit;
        FitRect source;
        FitRect destination;
        bool distorts;
    };
    // Fill uses the larger scale: 1600 / 1080 shows 1728 of 1920 columns, which is 0.9 with 0.05
    // cut on each side. Fit rounds the size but truncates the offset: 4x1 on 10x10 gives a height
    // of 2.5, rounded to 3, and the leftover 7 is halved to 3. Center keeps the pixel size and
    // handles each axis separately, so 100x100 on 261x51 is offset by 80 across and cropped to
    // 0.51 down.
    const Case cases[] = {
        {"fill cuts the sides",
         1920,
         1080,
         2560,
         1600,
         FitMode::fill,
         {0.05, 0, 0.9, 1},
         {0, 0, 2560, 1600},
         false},
        {"fill cuts top and bottom",
         1000,
         1000,
         2000,
         1000,
         FitMode::fill,
         {0, 0.25, 1, 0.5},
         {0, 0, 2000, 1000},
         false},
        {"fill with equal aspects",
         1280,
         720,
         1920,
         1080,
         FitMode::fill,
         FitRect::unit(),
         {0, 0, 1920, 1080},
         false},
        {"fit adds bars", 1920, 1080, 2560, 1600, FitMode::fit, FitRect::unit(), {0, 80, 2560, 1440}, false},
        {"fit truncates an odd leftover",
         100,
         100,
         261,
         100,
         FitMode::fit,
         FitRect::unit(),
         {80, 0, 100, 100},
         false},
        {"fit rounds halves away from zero",
         4,
         1,
         10,
         10,
         FitMode::fit,
         FitRect::unit(),
         {0, 3, 10, 3},
         false},
        {"stretch", 1920, 1080, 2560, 1600, FitMode::stretch, FitRect::unit(), {0, 0, 2560, 1600}, true},
        {"center smaller content",
         1920,
         1080,
         2560,
         1600,
         FitMode::center,
         FitRect::unit(),
         {320, 260, 1920, 1080},
         false},
        {"center larger content",
         3840,
         2160,
         2560,
         1600,
         FitMode::center,
         {(1 - 2560.0 / 3840) / 2, (1 - 1600.0 / 2160) / 2, 2560.0 / 3840, 1600.0 / 2160},
         {0, 0, 2560, 1600},
         false},
        {"center odd leftover",
         100,
         100,
         261,
         51,
         FitMode::center,
         {0, 0.245, 1, 0.51},
         {80, 0, 100, 51},
         false},
    };
    for (const Case& c : cases) {
        const VideoPlacement p = VideoFit::compute(c.vw, c.vh, c.sw, c.sh, c.fit);
        expectRect(p.sourceCrop, c.source, c.name);
        expectRect(p.destination, c.destination, c.name);
        EXPECT_EQ(p.distorts, c.distorts) << c.name;
        EXPECT_EQ(VideoFit::compute(c.vw, c.vh, c.sw, c.sh, c.fit, std::nullopt), p) << c.name;
    }
}

TEST(VideoFit, UnknownSizesShowTheWholeFrameOnTheWholeSurfaceInEveryMode)
{
    // Each row spoils one of the four numbers with a zero or a negative. The surface size is
    // passed on as given, even -5, and stretch does not report distortion because no scale is
    // known.
    const qint64 sizes[][4] = {
        {0, 1080, 1920, 1080}, {1920, 0, 1920, 1080}, {1920, 1080, 0, 1080}, {1920, 1080, 1920, -5}};
    for (FitMode mode : allFitModes()) {
        for (const auto& s : sizes) {
            const VideoPlacement p = VideoFit::compute(s[0], s[1], s[2], s[3], mode);
            EXPECT_EQ(p.sourceCrop, FitRect::unit());
            EXPECT_EQ(p.destination, (FitRect{0, 0, double(s[2]), double(s[3])}));
            EXPECT_FALSE(p.distorts) << toString(mode).toStdString();
        }
    }
}

TEST(VideoFit, CropIsFittedThenMappedBackIntoTheWholeFrame)
{
    // The left half of a 16:9 frame is 8:9; filling a 16:9 screen keeps its middle half vertically.
    VideoPlacement p = VideoFit::compute(1920, 1080, 1920, 1080, FitMode::fill, CropRect{0.25, 0, 0.5, 1});
    // Fitting yields {0, 0.25, 1, 0.5} inside the crop. Scaled by the crop's size and moved by its
    // origin, x becomes 0.25 and the width 0.5.
    expectRect(p.sourceCrop, {0.25, 0.25, 0.5, 0.5}, "fill crop");
    expectRect(p.destination, {0, 0, 1920, 1080}, "fill crop");

    // Fit places the cropped part by its own pixel size: 960x1080 on 1920x1080.
    p = VideoFit::compute(1920, 1080, 1920, 1080, FitMode::fit, CropRect{0.5, 0, 0.5, 1});
    expectRect(p.sourceCrop, {0.5, 0, 0.5, 1}, "fit crop");
    // The leftover width is 1920 - 960 = 960, half of it on each side.
    expectRect(p.destination, {480, 0, 960, 1080}, "fit crop");

    // Stretch shows exactly the sanitised crop over the whole surface.
    p = VideoFit::compute(1920, 1080, 800, 600, FitMode::stretch, CropRect{0.8, 0.1, 0.5, 0.2});
    // The crop reaches past the right edge, 0.8 + 0.5, so x is moved to 0.5 before it is used.
    expectRect(p.sourceCrop, {0.5, 0.1, 0.5, 0.2}, "stretch crop");
    expectRect(p.destination, {0, 0, 800, 600}, "stretch crop");
    EXPECT_TRUE(p.distorts);
}

TEST(VideoFit, CropEdgeCases)
{
    // A crop that counts as the whole frame is no crop at all.
    EXPECT_EQ(VideoFit::compute(1920, 1080, 2560, 1600, FitMode::fill, CropRect{0.00005, 0, 0.99995, 1}),
              VideoFit::compute(1920, 1080, 2560, 1600, FitMode::fill));
    // An unknown content size with a real crop places the cropped part as one pixel each way.
    const VideoPlacement p = VideoFit::compute(0, 0, 100, 50, FitMode::fill, CropRect{0, 0, 0.5, 0.5});
    // A square part on a 2:1 surface keeps its middle half vertically. Within a crop 0.5 high that
    // is an offset of 0.25 * 0.5 = 0.125 and a height of 0.25.
    expectRect(p.sourceCrop, {0, 0.125, 0.5, 0.25}, "zero content");
    expectRect(p.destination, {0, 0, 100, 50}, "zero content");
    // A crop that is not finite sanitises to the whole frame.
    EXPECT_EQ(VideoFit::compute(1920, 1080, 2560, 1600, FitMode::fit, CropRect{kNaN, kNaN, kNaN, kNaN}),
              VideoFit::compute(1920, 1080, 2560, 1600, FitMode::fit));
}
