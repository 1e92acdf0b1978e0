/*
 * Checks how a looping wallpaper is timed, installed and shown. Frame delays go through keyTimes
 * into an animation that install stores on a ContentItem under "tavimora.frames", and the tests
 * read back the animation, the frame index or the displayed pixels. The middle tests freeze the
 * item's clock with setSpeed(0) and move it by setTimeOffset, so the chosen frame does not depend
 * on how fast the test runs. The last test plays a GIF in shown windows and then stops the clock.
 */
#include "SurfaceTestSupport.h"
#include "TestSupport.h"

#include "Media/AnimatedWallpaper.h"
#include "Media/ImageWallpaper.h"
#include "Surfaces/ScreenSurface.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <memory>

using namespace tavimora;
using namespace tavimora::surfacetest;

namespace {

// No file behind it: the first frame alone ever shows.
DecodedImage frames(QColor first, const QList<double>& delays)
{
    // The number of delays decides how this picture behaves: one delay installs as a still, three
    // install as a loop with frameCount 3.
    DecodedImage image;
    image.first = QImage(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.first.fill(first);
    image.delays = delays;
    image.width = 8;
    image.height = 8;
    return image;
}

}

TEST(AnimatedWallpaper, KeyTimesStartEachFrameAtItsShareOfTheLoop)
{
    // The delays add up to 0.4, so the frames start at 0, 0.1/0.4 = 0.25 and 0.3/0.4 = 0.75. A
    // closing 1 ends the last frame, which makes one more time than there are frames.
    const QList<double> times = AnimatedWallpaper::keyTimes({0.1, 0.2, 0.1});
    ASSERT_EQ(times.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(times[i], (QList<double>{0, 0.25, 0.75, 1})[i], 1e-12);
    EXPECT_EQ(AnimatedWallpaper::keyTimes({0.5}), (QList<double>{0, 1}));
    // No delays, or delays that add up to zero, leave no loop length to divide by, so the answer
    // is an empty list.
    EXPECT_TRUE(AnimatedWallpaper::keyTimes({}).isEmpty());
    EXPECT_TRUE(AnimatedWallpaper::keyTimes({0, 0}).isEmpty());
}

TEST(AnimatedWallpaper, InstallsOneFrameAnimationAndRemovesIt)
{
    ContentItem item;
    const AnimatedWallpaper still(frames(Qt::red, {0.1}));
    still.install(&item);
    EXPECT_EQ(item.contents().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_TRUE(item.animationKeys().isEmpty());

    const AnimatedWallpaper moving(frames(Qt::red, {0.1, 0.2, 0.1}));
    moving.install(&item);
    // Installing twice must leave one animation under the key, not two running side by side.
    moving.install(&item);
    EXPECT_EQ(item.animationKeys(), QStringList{"tavimora.frames"});
    const auto animation = item.animation("tavimora.frames");
    ASSERT_TRUE(animation);
    EXPECT_NEAR(animation->duration, 0.4, 1e-12);
    EXPECT_EQ(animation->keyTimes, AnimatedWallpaper::keyTimes({0.1, 0.2, 0.1}));
    EXPECT_EQ(animation->frameCount, 3);

    // Removal takes away the animation but leaves the first frame in the contents, so the item
    // still has a picture to show.
    moving.remove(&item);
    EXPECT_TRUE(item.animationKeys().isEmpty());
    EXPECT_EQ(item.contents().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(item.displayedImage().pixelColor(0, 0), QColor(Qt::red));
    // Removing from an item without the animation changes nothing.
    moving.remove(&item);
    EXPECT_EQ(item.contents().pixelColor(0, 0), QColor(Qt::red));
}

TEST(AnimatedWallpaper, HoldsEachFrameForItsDelayOnTheItemClock)
{
    ContentItem item;
    AnimatedWallpaper(frames(Qt::red, {0.2, 0.4})).install(&item);
    // Frozen clock: the frame is chosen by the offset alone.
    item.setSpeed(0);
    // Offsets count from the time the animation began, so that time is read back and added to each
    // case.
    const double begin = item.animation("tavimora.frames")->beginTime;
    struct Case
    {
        double at;
        int frame;
    };
    // Frame 0 holds from 0 to 0.2 and frame 1 from 0.2 to 0.6. 0.61 is 0.01 into the second loop,
    // and 1.5 less two loops is 0.3, so frame 1. The samples near a change keep 0.01 away from it,
    // where rounding could pick either frame.
    for (const Case& c :
         {Case{0.0, 0}, Case{0.19, 0}, Case{0.21, 1}, Case{0.59, 1}, Case{0.61, 0}, Case{1.5, 1}}) {
        item.setTimeOffset(begin + c.at);
        EXPECT_EQ(item.displayedFrameIndex(), c.frame) << c.at;
    }
}

TEST(AnimatedWallpaper, ShowsTheFrameItsClockNamesForwardBackAndRoundTheLoop)
{
    test::TempFolder folder;
    // Red, blue, lime, white, red, blue; 0.1 s each.
    const auto loaded = ImageWallpaper::load(
        folder.write("steps.gif", test::pixelFramesOnCanvas({1, 1}, {0, 1, 2, 3, 0, 1})));
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(loaded));
    ContentItem item;
    AnimatedWallpaper(std::get<DecodedImage>(loaded)).install(&item);
    item.setSpeed(0);
    const double begin = item.animation("tavimora.frames")->beginTime;
    struct Case
    {
        double at;
        int frame;
        QColor colour;
    };
    // On in order, ahead past what is decoded in advance, back, and round into the next loop.
    for (const Case& c : {Case{0.05, 0, Qt::red}, Case{0.15, 1, Qt::blue}, Case{0.45, 4, Qt::red},
                          Case{0.25, 2, Qt::green}, Case{0.35, 3, Qt::white}, Case{0.55, 5, Qt::blue},
                          Case{0.65, 0, Qt::red}, Case{0.85, 2, Qt::green}}) {
        item.setTimeOffset(begin + c.at);
        // The index must be right as soon as the clock moves, while the picture is waited for
        // below. Frames 0 and 4 are both red, so the colour alone could not tell them apart. 0.85
        // in a loop of 0.6 is 0.25, hence frame 2.
        EXPECT_EQ(item.displayedFrameIndex(), c.frame) << c.at;
        EXPECT_TRUE(waitUntil([&] { return item.displayedImage().pixelColor(0, 0) == c.colour; }))
            << c.at << ": " << describe(item.displayedImage().pixelColor(0, 0)).toStdString();
    }
}

TEST(AnimatedWallpaper, PlaysAGifOnBothScreensAndStandsStillWhenTheClockStops)
{
    test::TempFolder folder;
    const QString path = folder.write("blink.gif", tinyGif({{0, 30}, {1, 30}}));
    const auto result = ImageWallpaper::load(path);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(result));
    const DecodedImage image = std::get<DecodedImage>(result);
    ASSERT_TRUE(image.isAnimated());

    std::vector<std::unique_ptr<ScreenSurface>> surfaces;
    for (QScreen* screen : QGuiApplication::screens()) {
        auto surface = std::make_unique<ScreenSurface>(screen);
        surface->show();
        AnimatedWallpaper(image).install(surface->contentItem());
        surface->apply(image.width, image.height, FitMode::stretch, std::nullopt);
        surfaces.push_back(std::move(surface));
    }
    for (const auto& surface : surfaces) {
        SCOPED_TRACE(surface->screen()->name().toStdString());
        // One grab shows one moment, so the colours seen are gathered over many grabs, in either
        // order. The result of the wait is not used: the two checks after it say which colour was
        // missing.
        bool sawRed = false;
        bool sawBlue = false;
        waitUntil(
            [&] {
                const QImage shot = surface->window()->grabWindow();
                const QColor c = shot.pixelColor(shot.width() / 2, shot.height() / 2);
                sawRed = sawRed || near(c, Qt::red);
                sawBlue = sawBlue || near(c, Qt::blue);
                return sawRed && sawBlue;
            },
            4000);
        EXPECT_TRUE(sawRed);
        EXPECT_TRUE(sawBlue);
    }

    ScreenSurface& first = *surfaces.front();
    // The clock stops before the colour is taken; otherwise the frame could still change between
    // that grab and the ones compared with it.
    first.setClockRunning(false);
    const QColor held = first.window()->grabWindow().pixelColor(100, 100);
    for (int i = 0; i < 5; ++i) {
        pump(150);
        EXPECT_EQ(first.window()->grabWindow().pixelColor(100, 100), held);
    }
}
