// A long animation as the wallpaper: its loop moves as soon as its frames are read, and with the flash
// guard on only once the second of frames after the one shown is judged, so a flashing run found ahead
// stops it before the run's first frame shows. A 4K animation plays at its pace from its first pass, and
// a loop whose reader cannot keep up plays every pass to its end, in order.
#include "AppTestSupport.h"
#include "FlashGuard.h"
#include "PlacementController.h"

#include "Media/LargeBlocks.h"
#include "Surfaces/ContentItem.h"
#include "Surfaces/ScreenSurface.h"
#include "RepeatedFrames.h"
#include "ScreenWatch.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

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

// A delegate showing its content on the first screen alone.
std::unique_ptr<AppDelegate> onFirstScreen(const TempFolder& folder, AppDelegate::Setup setup)
{
    setup.libraryRoot = folder.file("Library");
    setup.settingsPath = folder.file("settings.json");
    return std::make_unique<AppDelegate>(setup, [] { return QGuiApplication::screens().mid(0, 1); });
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
    // Calm, then from the 300th frame white and black in turn for three seconds, then calm again: far
    // enough in that the loop moves before the pass that learns its frames comes to the run.
    constexpr int kRun = 299;
    const QString loop = longLoop(folder, "flashing.webp", [](int i) {
        if (i >= kRun && i < kRun + 30)
            return (i - kRun) % 2 ? "black" : "white";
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
    EXPECT_LT(furthest, kRun) << "the run's first frame never shows";
    EXPECT_GT(delegate->placement().stills.value(loop).framesToLearn, 1) << "found ahead, not at the end";
    delegate->quit();
}

// A 3840 x 2160 WebP from ffmpeg's encoder, 200 frames at 20 a second (partial frames blended over those
// before), on one 1920 x 1080 screen: it plays at its pace from its first pass. The pass that learned its
// frames decoded each at 4K for its sample beside the screen's own decode, and the screen showed about four
// frames a second.
TEST(LongAnimation, A4KWebpPlaysAtItsPaceFromItsFirstPass)
{
    ASSERT_FALSE(QGuiApplication::screens().isEmpty());
    ASSERT_EQ(QGuiApplication::screens().first()->size(), QSize(1920, 1080));
    const QString framebuffer = qEnvironmentVariable("TAVIMORA_TEST_FBDIR");
    ASSERT_FALSE(framebuffer.isEmpty()) << "run under tools/test, whose display keeps its pixels in files";
    // The heap as the application sets it: a frame's large blocks given back when freed and taken afresh,
    // page by page, for the next (the test process's own heap keeps them, which hid a reader 8 times slower).
    LargeBlocks::giveBackWhenFreed();
    LargeBlocks::oneHeapForThreads();
    TempFolder folder;
    const QString encoded = folder.file("ten.webp");
    ASSERT_TRUE(test::makeMedia(encoded, {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=20", "-frames:v",
                                          "10", "-c:v", "libwebp_anim", "-loop", "0"}));
    constexpr int kFrames = 200;
    const QString loop =
        folder.write("anim-4k.webp", test::repeatedFrames(test::readAll(encoded), kFrames / 10));
    AppDelegate::Setup setup;
    setup.content = loop;
    auto delegate = onFirstScreen(folder, setup);
    // What the screen shows, not what the application believes it showed: a frame made but never drawn,
    // or drawn and never shown, does not count.
    const test::ScreenWatch screen(framebuffer);
    ASSERT_TRUE(screen.watching());
    // The ten frames the loop repeats each come back many times.
    const auto framesSeen = [&] { return screen.framesShown(); };
    constexpr int kWithinMs = 25000;
    const QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        test::waitUntil([&] { return framesSeen() >= kFrames * 9 / 10; }, kWithinMs);
    });
    const QList<test::ScreenWatch::Picture> pictures = screen.pictures();
    const qint64 last = pictures.isEmpty() ? 0 : pictures.constLast().at;
    EXPECT_GE(framesSeen(), kFrames * 9 / 10)
        << pictures.size() << " pictures, the last after " << last << " ms\n"
        << lines.join('\n').toStdString();
    delegate->quit();
}

// A 4K GIF on two screens, each screen's reader slower than the loop's clock: every pass plays to the
// loop's end in order, and every frame shows. The reader went back to the loop's first frame each time the
// clock came round, so the loop's last frames never showed.
TEST(LongAnimation, A4KGifWhoseReaderIsSlowerThanItsClockShowsEveryFrameInOrder)
{
    ASSERT_GE(QGuiApplication::screens().size(), 2);
    TempFolder folder;
    constexpr int kFrames = 16;
    const QString gif = folder.file("anim-4k.gif");
    ASSERT_TRUE(test::makeMedia(gif, {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=20", "-frames:v",
                                      QString::number(kFrames), "-loop", "0"}));
    AppDelegate::Setup setup;
    setup.content = gif;
    auto delegate = makeDelegate(folder, setup);
    // Each screen's frames as they changed.
    QList<QList<int>> orders;
    const auto passesDone = [&] {
        const QList<int> shown = framesShown(*delegate);
        if (orders.size() != shown.size())
            orders = QList<QList<int>>(shown.size());
        bool done = shown.size() >= 2;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown.at(i) >= 0 && (orders[i].isEmpty() || orders[i].constLast() != shown.at(i)))
                orders[i].append(shown.at(i));
            // Two passes seen whole: the loop came round from its last frame twice.
            done = done && orders[i].count(kFrames - 1) >= 2 && orders[i].constLast() != kFrames - 1;
        }
        return done;
    };
    const QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        test::waitUntil(passesDone, 90000);
    });
    ASSERT_GE(orders.size(), 2);
    for (qsizetype screen = 0; screen < orders.size(); ++screen) {
        SCOPED_TRACE(testing::Message() << "screen " << screen);
        QStringList order;
        for (int index : orders.at(screen))
            order.append(QString::number(index));
        const std::string told = order.join(' ').toStdString() + "\n" + lines.join('\n').toStdString();
        EXPECT_GE(orders.at(screen).count(kFrames - 1), 2) << told;
        // In order, never back to the top before the end: a frame passed over now and then, at most a few
        // in a row, and every frame seen.
        for (qsizetype i = 1; i < orders.at(screen).size(); ++i) {
            const int step = (orders.at(screen).at(i) - orders.at(screen).at(i - 1) + kFrames) % kFrames;
            ASSERT_GE(step, 1) << told;
            ASSERT_LE(step, kFrames / 4) << told;
        }
        EXPECT_EQ(QSet<int>(orders.at(screen).cbegin(), orders.at(screen).cend()).size(), kFrames) << told;
    }
    delegate->quit();
}
