#include "Pages/Wallpaper/CropGeometry.h"
#include "Pages/Wallpaper/CropTrimRules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavimora::test {

using namespace CropGeometry;

namespace {

void expectCrop(const CropRect& actual, const CropRect& expected, const char* what = "")
{
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
    EXPECT_NEAR(actual.width, expected.width, 1e-9) << what;
    EXPECT_NEAR(actual.height, expected.height, 1e-9) << what;
}

// A 16:9 box 400 points wide, as a 420 x 245 canvas gives it.
const QRectF kBox(10, 10, 400, 225);

}

TEST(CropGeometry, PictureBoxIsCentredAndLimitedByTheTighterSide)
{
    // Wide canvas: the height limits.
    EXPECT_EQ(imageBox(QSizeF(800, 380), QSize(1600, 900)), QRectF(80, 10, 640, 360));
    // Tall canvas: the width limits.
    EXPECT_EQ(imageBox(QSizeF(420, 600), QSize(1600, 900)), QRectF(10, 187.5, 400, 225));
    // No frame yet (or one without height): 16:9.
    EXPECT_EQ(imageBox(QSizeF(420, 600), QSize()), QRectF(10, 187.5, 400, 225));
    EXPECT_EQ(imageBox(QSizeF(420, 600), QSize(100, 0)), QRectF(10, 187.5, 400, 225));
    // A portrait picture.
    EXPECT_EQ(imageBox(QSizeF(800, 420), QSize(900, 1600)), QRectF(287.5, 10, 225, 400));
}

TEST(CropGeometry, MovingStopsFlushAtTheEdgesAndKeepsTheSize)
{
    const CropRect start{0.25, 0.25, 0.5, 0.5};
    expectCrop(moved(start, {40, 45}, kBox), {0.35, 0.45, 0.5, 0.5});
    expectCrop(moved(start, {-1000, 0}, kBox), {0, 0.25, 0.5, 0.5}, "left");
    expectCrop(moved(start, {1000, 1000}, kBox), {0.5, 0.5, 0.5, 0.5}, "bottom right");
    // A box without area ignores the drag.
    expectCrop(moved(start, {40, 40}, QRectF(10, 10, 0, 100)), start, "no box");
}

TEST(CropGeometry, ResizingFromACorner)
{
    const CropRect whole = CropRect::wholeFrame();
    // 10 points up and left on the bottom-right handle of a 400-point box: 0.025 off the width, any shape.
    expectCrop(resized(whole, Corner::bottomRight, {-10, -10}, kBox, std::nullopt),
               {0, 0, 0.975, 1 - 10 / 225.0}, "free");
    expectCrop(resized(whole, Corner::bottomRight, {-10, -10}, kBox, 1.0), {0, 0, 0.975, 0.975}, "ratio 1");

    // Onto the opposite corner: the 0.05 floor, anchored there, with or without a shape.
    expectCrop(resized(whole, Corner::topLeft, {400, 225}, kBox, std::nullopt), {0.95, 0.95, 0.05, 0.05});
    expectCrop(resized(whole, Corner::topLeft, {400, 225}, kBox, 1.0), {0.95, 0.95, 0.05, 0.05});

    // Past the anchor the crop does not flip: it is as wide as the distance, on its own side.
    expectCrop(resized({0.25, 0.25, 0.5, 0.5}, Corner::bottomRight, {-300, 0}, kBox, std::nullopt),
               {0.25, 0.25, 0.25, 0.5}, "no flip");

    // Beyond the picture: held at its edge; with a shape, shrunk until both limits hold.
    expectCrop(resized({0.25, 0.25, 0.5, 0.5}, Corner::topRight, {1000, 0}, kBox, std::nullopt),
               {0.25, 0.25, 0.75, 0.5}, "edge");
    const CropRect shaped = resized({0.25, 0.25, 0.5, 0.5}, Corner::topRight, {1000, -1000}, kBox, 0.5625);
    EXPECT_NEAR(shaped.width / shaped.height, 0.5625, 1e-9);
    EXPECT_LE(shaped.x + shaped.width, 1 + 1e-12);
    EXPECT_GE(shaped.y, -1e-12);
    EXPECT_NEAR(shaped.y + shaped.height, 0.75, 1e-9); // the anchor stays put
}

TEST(CropGeometry, ASquareOnSixteenByNineKeepsItsShapeThroughEveryDrag)
{
    const double r = relativeRatio(1.0, 16.0 / 9.0);
    EXPECT_NEAR(r, 0.5625, 1e-12);
    const QPointF drags[] = {{-50, 10}, {30, 200}, {-390, -220}, {5, 5}, {400, 400}};
    for (Corner corner : allCorners())
        for (QPointF drag : drags) {
            const CropRect c = resized({0.2, 0.2, 0.3, 0.5}, corner, drag, kBox, r);
            EXPECT_NEAR(c.width / c.height, r, 1e-9);
            EXPECT_GE(c.x, -1e-12);
            EXPECT_GE(c.y, -1e-12);
            EXPECT_LE(c.x + c.width, 1 + 1e-12);
            EXPECT_LE(c.y + c.height, 1 + 1e-12);
        }
}

TEST(CropGeometry, FittedTakesTheLargestShapeAroundTheOldCentre)
{
    // "Square" on a 1920 x 1080 picture with the whole frame.
    expectCrop(fitted(relativeRatio(1, frameAspect(QSize(1920, 1080), 0, 0)), CropRect::wholeFrame()),
               {0.21875, 0, 0.5625, 1}, "square");
    expectCrop(fitted(1, CropRect::wholeFrame()), CropRect::wholeFrame(), "square on square");
    expectCrop(fitted(2, {0.8, 0.4, 0.2, 0.2}), {0, 0.25, 1, 0.5}, "shifted inside");
}

// A crop drawn in one shape, given another without being drawn again (its sheet moved to a monitor of
// another shape): the largest of the new shape within it on its centre, never the whole picture.
TEST(CropGeometry, NarrowedKeepsThePlaceAndWhatFitsOfTheDrawnCrop)
{
    const double laptop = relativeRatio(1366.0 / 768, 16.0 / 9);
    const double monitor = relativeRatio(1920.0 / 1080, 16.0 / 9);
    const CropRect sixty{0.1, 0.2, 0.6, 0.6 / laptop};
    const struct
    {
        const char* what;
        double ratio;
        CropRect drawn;
        CropRect expected;
    } cases[] = {
        {"already of that shape", laptop, sixty, sixty},
        {"a laptop's crop on a 1080p monitor",
         monitor,
         sixty,
         {0.4 - 0.3 / laptop, 0.2, 0.6 / laptop, 0.6 / laptop}},
        {"to a narrower shape", 0.5, {0.2, 0.2, 0.6, 0.6}, {0.35, 0.2, 0.3, 0.6}},
        {"to a wider shape", 2, {0.2, 0.2, 0.6, 0.6}, {0.2, 0.35, 0.6, 0.3}},
        {"against the picture's corner", 0.5, {0, 0, 0.6, 0.6}, {0.15, 0, 0.3, 0.6}},
        {"a side grows back to the least", 0.1, {0.5, 0.4, 0.06, 0.06}, {0.505, 0.18, 0.05, 0.5}},
        {"grown back only as far as the picture", 0.02, {0.45, 0.45, 0.1, 0.1}, {0.49, 0, 0.02, 1}},
        {"no area: the largest of the shape", 1, {0.2, 0.2, 0, 0.5}, {0, 0, 1, 1}},
        {"no shape: as drawn", std::nan(""), {0.2, 0.2, 0.6, 0.6}, {0.2, 0.2, 0.6, 0.6}},
    };
    for (const auto& c : cases)
        expectCrop(narrowed(c.ratio, c.drawn), c.expected, c.what);
    // The laptop's wider shape is narrowed on the 1080p monitor about its centre, keeping its height.
    const CropRect there = narrowed(monitor, sixty);
    EXPECT_NEAR(there.width / there.height, monitor, 1e-12);
    EXPECT_NEAR(there.x + there.width / 2, sixty.x + sixty.width / 2, 1e-12);
    EXPECT_DOUBLE_EQ(there.height, sixty.height);
    EXPECT_LT(there.width, sixty.width);
}

TEST(CropGeometry, FrameAspectNeedsBothSides)
{
    EXPECT_DOUBLE_EQ(frameAspect(QSize(1000, 500), 16, 9), 2.0);
    EXPECT_DOUBLE_EQ(frameAspect(QSize(), 4, 3), 4.0 / 3.0);
    // A width of 0 would give a ratio of 0, and through it crops of no height.
    EXPECT_DOUBLE_EQ(frameAspect(QSize(), 0, 1080), 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(frameAspect(QSize(), 1920, 0), 16.0 / 9.0);
    EXPECT_DOUBLE_EQ(frameAspect(QSize(0, 10), 0, 0), 16.0 / 9.0);
}

TEST(CropGeometry, ShapePresets)
{
    const QSizeF screen(1512, 982);
    EXPECT_EQ(label(AspectPreset::screen, screen), "This screen (1512\u00d7982)");
    EXPECT_DOUBLE_EQ(*ratio(AspectPreset::screen, screen), 1512.0 / 982.0);
    EXPECT_EQ(label(AspectPreset::screen, QSizeF(1512.7, 982.9)), "This screen (1512\u00d7982)");
    EXPECT_EQ(label(AspectPreset::screen, QSizeF()), "This screen");
    EXPECT_DOUBLE_EQ(*ratio(AspectPreset::screen, QSizeF()), 16.0 / 9.0);
    EXPECT_FALSE(ratio(AspectPreset::free, screen));
    EXPECT_DOUBLE_EQ(*ratio(AspectPreset::portrait, screen), 0.5625);
    QStringList labels;
    for (AspectPreset preset : allAspectPresets()) {
        labels.append(label(preset, screen));
        EXPECT_EQ(aspectPresetFromString(toString(preset)), preset);
    }
    EXPECT_EQ(labels,
              QStringList({"Any shape", "This screen (1512\u00d7982)", "16:9", "4:3", "Square", "9:16"}));
}

TEST(CropTrimRules, ReleasingASliderKeepsHalfASecondBetweenTheEnds)
{
    using namespace CropTrimRules;
    struct Case
    {
        Trim before;
        bool startRow;
        Trim after;
    };
    const Case cases[] = {
        {{10, 7, 5}, true, {10, 7, 7.5}},    // start dragged past the end
        {{10, 9.8, 5}, true, {10, 9.8, 10}}, // the clip's end is closer
        {{10, 2, 8}, true, {10, 2, 8}},      // already apart
        {{10, 5, 3}, false, {10, 2.5, 3}},   // end dragged before the start
        {{10, 5, 0.2}, false, {10, 0, 0.2}}, // never before 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.startRow ? startReleased(c.before) : endReleased(c.before), c.after);
}

TEST(CropTrimRules, EditedItem)
{
    using namespace CropTrimRules;
    LibraryItem video("v", WallpaperKind::video, "items/v/c.mp4", "Clip", "h");
    video.trimStart = 1;
    video.trimEnd = 4;
    video.cropByMonitor.insert("screen", CropRect{0, 0, 0.5, 0.5});

    // Whole frame within 0.0001 and the whole clip store nothing.
    LibraryItem out = edited(video, {0.00005, 0, 0.99995, 1}, wholeClip({10, 3, 5}));
    EXPECT_FALSE(out.crop);
    EXPECT_FALSE(out.trimStart);
    EXPECT_FALSE(out.trimEnd);
    EXPECT_EQ(out.cropByMonitor, video.cropByMonitor);

    // Any other crop comes back sanitised; a trim comes back as stored.
    out = edited(video, {0.8, 0.1, 0.5, 0.5}, {10, 2, 6});
    ASSERT_TRUE(out.crop);
    EXPECT_DOUBLE_EQ(out.crop->x, 0.5);
    EXPECT_EQ(out.trimStart, 2.0);
    EXPECT_EQ(out.trimEnd, 6.0);

    // A 0.3 s clip: the whole clip is no trim at all.
    out = edited(video, CropRect::wholeFrame(), wholeClip({0.3, 0, 0}));
    EXPECT_FALSE(out.trimStart);
    EXPECT_FALSE(out.trimEnd);

    // While the duration is unknown the stored trim stays.
    out = edited(video, CropRect::wholeFrame(), {0, 0, 0});
    EXPECT_EQ(out.trimStart, 1.0);
    EXPECT_EQ(out.trimEnd, 4.0);

    // A picture keeps its trim fields whatever the editor holds.
    LibraryItem picture("p", WallpaperKind::image, "items/p/a.png", "A", "h");
    out = edited(picture, {0, 0, 0.5, 0.5}, {10, 2, 6});
    EXPECT_FALSE(out.trimStart);
    EXPECT_EQ(out.crop, (CropRect{0, 0, 0.5, 0.5}));
}

TEST(CropTrimRules, LoadedTrimAndTexts)
{
    using namespace CropTrimRules;
    LibraryItem video("v", WallpaperKind::video, "items/v/c.mp4", "Clip", "h");
    EXPECT_EQ(loaded(video, 12), (Trim{12, 0, 12}));
    video.trimStart = 30; // later than the clip: kept until saved
    video.trimEnd = 50;
    EXPECT_EQ(loaded(video, 12), (Trim{12, 30, 12}));
    EXPECT_EQ(loaded(video, std::nan("")), (Trim{0, 30, 0}));

    EXPECT_EQ(loopText(0), "reading the clip…");
    EXPECT_EQ(loopText(65), "of a 1:05.0 clip");
    EXPECT_EQ(showingText(false, {10, 2.5, 8}), "The picture shows 2.5 s, where the loop starts.");
    EXPECT_EQ(showingText(true, {10, 2.5, 8}),
              "The picture shows 8.0 s, the last moment before it loops back.");
}

// The summary is of the crop as the editor and the desktop show it: over the picture flipped as the item
// is flipped, so a crop at the shown picture's left edge reads "from 0% across".
TEST(CropTrimRules, TheCropSummaryIsOfTheFlippedPicture)
{
    struct Case
    {
        CropRect crop;
        bool horizontal;
        bool vertical;
        const char* text;
    };
    const Case cases[] = {
        {{0.1, 0.2, 0.5, 0.75},
         false,
         false,
         "Showing 50% \u00d7 75% of the frame, from 10% across and 20% down."},
        {{0.1, 0.2, 0.5, 0.75},
         true,
         false,
         "Showing 50% \u00d7 75% of the frame, from 40% across and 20% down."},
        {{0.1, 0.2, 0.5, 0.75},
         false,
         true,
         "Showing 50% \u00d7 75% of the frame, from 10% across and 5% down."},
        {{0.1, 0.2, 0.5, 0.75},
         true,
         true,
         "Showing 50% \u00d7 75% of the frame, from 40% across and 5% down."},
        // The frame's right half is the shown picture's left half.
        {{0.5, 0, 0.5, 1}, true, false, "Showing 50% \u00d7 100% of the frame, from 0% across and 0% down."},
        {{0, 0, 1, 1}, true, true, "Showing 100% \u00d7 100% of the frame, from 0% across and 0% down."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CropTrimRules::cropText(c.crop, c.horizontal, c.vertical).toStdString(), c.text)
            << c.crop.x << "," << c.crop.y << " flipped " << c.horizontal << c.vertical;
}
}
