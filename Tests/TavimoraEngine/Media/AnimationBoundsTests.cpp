// Animations of any canvas and length: refused in words past what a screen needs, played whole below.
#include "SurfaceTestSupport.h"
#include "TestSupport.h"

#include "Media/AnimatedWallpaper.h"
#include "Media/ImageWallpaper.h"
#include "Surfaces/ScreenSurface.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

using namespace tavimora;
using namespace tavimora::surfacetest;

namespace {

// alternating(5) gives 0, 1, 0, 1, 0, so neighbouring frames differ in colour.
QList<int> alternating(int count)
{
    QList<int> colours;
    for (int i = 0; i < count; ++i)
        colours.append(i % 2);
    return colours;
}

}

TEST(AnimationBounds, ACanvasOrALengthNoScreenNeedsIsRefusedInWords)
{
    test::TempFolder folder;
    // The sentence is compared whole, so the name each file is written under must be the one its
    // sentence begins with.
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString sentence;
    };
    // Two of the cases lie one step past a bound: 7681 is one pixel too wide at an allowed height,
    // and 10001 is one frame too many.
    const QList<Case> cases = {
        // A dozen one-pixel frames, each decoded onto the whole 8000 x 8000 canvas (244 MB a frame).
        {"vast.gif", test::pixelFramesOnCanvas({8000, 8000}, alternating(12)),
         "vast.gif is not shown: its frames of 8000\u00d78000 pixels are larger than any screen shows "
         "(7680\u00d74320 at most)"},
        {"wide.gif", test::pixelFramesOnCanvas({7681, 4320}, alternating(2)),
         "wide.gif is not shown: its frames of 7681\u00d74320 pixels are larger than any screen shows "
         "(7680\u00d74320 at most)"},
        {"endless.gif", test::pixelFramesOnCanvas({1, 1}, alternating(10001)),
         "endless.gif is not shown: it has more than 10,000 frames"},
    };
    for (const Case& c : cases) {
        const auto result = ImageWallpaper::load(folder.write(c.name, c.bytes));
        // This must stop the test when a picture did load, since std::get would throw on the other
        // alternative.
        ASSERT_TRUE(std::holds_alternative<ImageWallpaper::LoadError>(result)) << c.name;
        EXPECT_EQ(std::get<ImageWallpaper::LoadError>(result).description(), c.sentence);
    }

    // As long as allowed, every frame stays.
    const auto longest =
        ImageWallpaper::load(folder.write("long.gif", test::pixelFramesOnCanvas({1, 1}, alternating(10000))));
    // 10000 frames is the bound itself and still allowed. There is one delay per frame, so the
    // size of the list shows that none was dropped.
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(longest));
    EXPECT_EQ(std::get<DecodedImage>(longest).delays.size(), 10000);
}

TEST(AnimationBounds, ALong1080pGifPlaysToItsLastFrame)
{
    test::TempFolder folder;
    // The filter counts frames from 0, so frame 119 is the last of 12 x 10 = 120. The comma inside
    // eq() is escaped because a bare one would end the filter.
    const QString gif = folder.file("long.gif");
    // Twelve seconds at ten frames a second; only the last frame is blue.
    ASSERT_TRUE(
        test::makeMedia(gif, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=10:duration=12", "-vf",
                              "drawbox=x=0:y=0:w=iw:h=ih:color=blue:t=fill:enable='eq(n\\,119)'"}));
    const auto result = ImageWallpaper::load(gif);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(result));
    const DecodedImage image = std::get<DecodedImage>(result);
    // Without 120 frames here, a blue picture further down would not prove that playback reached
    // the end of the loop.
    EXPECT_EQ(image.delays.size(), 120);

    ScreenSurface surface(QGuiApplication::primaryScreen());
    surface.show();
    AnimatedWallpaper(image).install(surface.contentItem());
    // Stretching fits the picture to the surface whatever the screen's shape, so the centre pixel
    // comes from the wallpaper and not from a border.
    surface.apply(image.width, image.height, FitMode::stretch, std::nullopt);
    bool sawBlue = false;
    // At its own pace the blue frame comes 11.9 seconds into the loop and stays for 0.1, so a grab
    // can miss it. The long limit leaves room for slow decoding and further loops, and the wait
    // ends at the first blue grab.
    waitUntil(
        [&] {
            const QImage shot = surface.window()->grabWindow();
            sawBlue = near(shot.pixelColor(shot.width() / 2, shot.height() / 2), Qt::blue, 40);
            return sawBlue;
        },
        60000);
    EXPECT_TRUE(sawBlue) << "the last frame never showed";
}
