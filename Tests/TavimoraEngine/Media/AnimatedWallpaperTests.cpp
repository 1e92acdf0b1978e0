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

QImage solid(QColor colour)
{
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

DecodedImage frames(const QList<QColor>& colours, const QList<double>& delays)
{
    DecodedImage image;
    for (QColor c : colours)
        image.frames.append(solid(c));
    image.delays = delays;
    image.width = 8;
    image.height = 8;
    return image;
}

}

TEST(AnimatedWallpaper, KeyTimesStartEachFrameAtItsShareOfTheLoop)
{
    const QList<double> times = AnimatedWallpaper::keyTimes({0.1, 0.2, 0.1});
    ASSERT_EQ(times.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(times[i], (QList<double>{0, 0.25, 0.75, 1})[i], 1e-12);
    EXPECT_EQ(AnimatedWallpaper::keyTimes({0.5}), (QList<double>{0, 1}));
    EXPECT_TRUE(AnimatedWallpaper::keyTimes({}).isEmpty());
    EXPECT_TRUE(AnimatedWallpaper::keyTimes({0, 0}).isEmpty());
}

TEST(AnimatedWallpaper, InstallsOneFrameAnimationAndRemovesIt)
{
    ContentItem item;
    const AnimatedWallpaper still(frames({Qt::red}, {0.1}));
    still.install(&item);
    EXPECT_EQ(item.contents().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_TRUE(item.animationKeys().isEmpty());

    const AnimatedWallpaper moving(frames({Qt::red, Qt::green, Qt::blue}, {0.1, 0.2, 0.1}));
    moving.install(&item);
    moving.install(&item);
    EXPECT_EQ(item.animationKeys(), QStringList{"tavimora.frames"});
    const auto animation = item.animation("tavimora.frames");
    ASSERT_TRUE(animation);
    EXPECT_NEAR(animation->duration, 0.4, 1e-12);
    EXPECT_EQ(animation->keyTimes, AnimatedWallpaper::keyTimes({0.1, 0.2, 0.1}));
    EXPECT_EQ(animation->frames.size(), 3);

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
    AnimatedWallpaper(frames({Qt::red, Qt::green}, {0.2, 0.4})).install(&item);
    // Frozen clock: the frame is chosen by the offset alone.
    item.setSpeed(0);
    const double begin = item.animation("tavimora.frames")->beginTime;
    struct Case
    {
        double at;
        int frame;
    };
    for (const Case& c :
         {Case{0.0, 0}, Case{0.19, 0}, Case{0.21, 1}, Case{0.59, 1}, Case{0.61, 0}, Case{1.5, 1}}) {
        item.setTimeOffset(begin + c.at);
        EXPECT_EQ(item.displayedFrameIndex(), c.frame) << c.at;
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
    first.setClockRunning(false);
    const QColor held = first.window()->grabWindow().pixelColor(100, 100);
    for (int i = 0; i < 5; ++i) {
        pump(150);
        EXPECT_EQ(first.window()->grabWindow().pixelColor(100, 100), held);
    }
}
