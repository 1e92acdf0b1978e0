// A long animation as the wallpaper: its loop moves as soon as its frames are read, and with the flash
// guard on only once the second of frames after the one shown is judged, so a flashing run found ahead
// stops it before the run's first frame shows.
#include "AppTestSupport.h"
#include "FlashGuard.h"
#include "PlacementController.h"

#include "Surfaces/ContentItem.h"
#include "Surfaces/ScreenSurface.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

constexpr QSize kCanvas(3840, 2160);

// A still of the whole canvas in one colour, for the frames of `animatedWebp`.
QByteArray canvasOf(const TempFolder& folder, const QString& colour)
{
    const QString still = folder.file(colour + ".webp");
    if (!test::makeMedia(
            still,
            {"-f", "lavfi", "-i",
             QStringLiteral("color=c=%1:s=%2x%3").arg(colour).arg(kCanvas.width()).arg(kCanvas.height()),
             "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"}))
        return {};
    return test::readAll(still);
}

// 2,000 frames of 0.1 s on a 3840 x 2160 canvas, each `colourOf` its index.
QString longLoop(const TempFolder& folder, const QString& name,
                 const std::function<const char*(int)>& colourOf)
{
    QMap<QString, QByteArray> stills;
    QList<test::WebpFrame> frames;
    for (int i = 0; i < 2000; ++i) {
        const QString colour = colourOf(i);
        if (!stills.contains(colour))
            stills.insert(colour, canvasOf(folder, colour));
        if (stills.value(colour).isEmpty())
            return {};
        frames.append({stills.value(colour), kCanvas, {0, 0}, 100});
    }
    return folder.write(name, test::animatedWebp(kCanvas, frames));
}

// The frame each screen shows now.
QList<int> framesShown(AppDelegate& delegate)
{
    QList<int> shown;
    for (ScreenSurface* surface : delegate.session().surfaces())
        shown.append(surface->contentItem() ? surface->contentItem()->shownFrameIndex() : -1);
    return shown;
}

}

TEST(LongAnimation, A4KLoopOf2000FramesMovesWithinSecondsOfTheLaunch)
{
    TempFolder folder;
    const QString loop = longLoop(folder, "long.webp", [](int) { return "gray"; });
    ASSERT_FALSE(loop.isEmpty());
    for (const bool guard : {true, false}) {
        SCOPED_TRACE(guard ? "flash guard on" : "flash guard off");
        AppDelegate::Setup setup;
        setup.content = loop;
        setup.accessibility.flashGuard = guard;
        auto delegate = makeDelegate(folder, setup);
        QElapsedTimer launch;
        launch.start();
        int furthest = -1;
        qint64 movedAt = -1;
        const QStringList lines = capturedOutput([&] {
            delegate->applicationDidFinishLaunching();
            test::waitUntil(
                [&] {
                    for (int shown : framesShown(*delegate))
                        furthest = std::max(furthest, shown);
                    if (furthest >= 29 && movedAt < 0)
                        movedAt = launch.elapsed();
                    return movedAt >= 0;
                },
                12000);
        });
        EXPECT_GE(furthest, 29) << "after " << launch.elapsed() << " ms\n" << lines.join('\n').toStdString();
        EXPECT_LE(movedAt, 12000);
        // Still being learned: the loop moved before its frames were all read.
        EXPECT_GT(delegate->placement().stills.value(loop).framesToLearn, 1);
        delegate->quit();
    }
}

TEST(LongAnimation, AFlashingRunFoundAheadStopsTheLoopBeforeItsFirstFrameShows)
{
    TempFolder folder;
    // Calm, then from the 40th frame white and black in turn for three seconds, then calm again.
    const QString loop = longLoop(folder, "flashing.webp", [](int i) {
        if (i >= 39 && i < 69)
            return (i - 39) % 2 ? "black" : "white";
        return "gray";
    });
    ASSERT_FALSE(loop.isEmpty());
    AppDelegate::Setup setup;
    setup.content = loop;
    setup.accessibility.flashGuard = true;
    auto delegate = makeDelegate(folder, setup);
    int furthest = -1;
    const auto watch = [&] {
        for (int shown : framesShown(*delegate))
            furthest = std::max(furthest, shown);
    };
    const QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        // Stopped: the warning is up and every screen's clock stands.
        test::waitUntil(
            [&] {
                watch();
                if (!delegate->model().flashWarning())
                    return false;
                for (ScreenSurface* surface : delegate->session().surfaces())
                    if (surface->isClockRunning())
                        return false;
                return true;
            },
            60000);
        // What the screens had ready then still shows, and nothing past it.
        test::pump(500);
        watch();
    });
    ASSERT_TRUE(delegate->model().flashWarning().has_value()) << lines.join('\n').toStdString();
    EXPECT_GE(furthest, 1) << "the loop moved before the run was found";
    EXPECT_LT(furthest, 39) << "the run's first frame never shows";
    EXPECT_GT(delegate->placement().stills.value(loop).framesToLearn, 1) << "found ahead, not at the end";
    delegate->quit();
}
