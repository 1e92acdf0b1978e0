// The delegate's launch on the test screens: what it logs in order, the policy wired to the delegate, and
// the rebuild and quit steps.
#include "AppTestSupport.h"

#include "PlacementController.h"
#include "PlaylistRunner.h"
#include "StatusMenu.h"

#include "App/Settings.h"
#include "Surfaces/ScreenSurface.h"
#include "Surfaces/WallpaperWindow.h"

#include "Library/WallpaperLibrary.h"
#include "Media/DirectDecode.h"
#include "Media/FirstFrames.h"
#include "Media/LibraryThumbnails.h"
#include "Media/MediaTools.h"
#include "Media/VideoWallpaper.h"
#include "Processes/ToolLocator.h"
#include "System/PlaybackController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QQuickWindow>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// A slowed header read of the launch's clip lasts this long in all: past the launch's limit, and short enough
// that the screens' own read, which starts only once the launch's has run out a read or two late, ends
// within theirs.
constexpr int kSlowHeaderReadMs = 6000;
// A measuring slowed to last this long in all: well past the launch work's latest start of four seconds,
// and within the measuring's own fifteen.
constexpr int kSlowMeasureMs = 10000;

// A controller on no buses: the policy sees only the screens and their windows.
std::unique_ptr<PlaybackController> offlineController()
{
    SystemWatcher::Sources sources;
    sources.displaysAsleep = [] { return std::optional<bool>(false); };
    return std::make_unique<PlaybackController>(sources);
}

// How many reads of its bytes a header read of the clip takes, from the time slowing each read adds to a
// read of a copy (a copy so that nothing is kept for the clip itself). None when a copy cannot be read.
int headerReads(const QString& clip, TempFolder& folder)
{
    constexpr int kProbeDelayMs = 50;
    DirectDecode::available(); // the libraries' first opening is not timed
    auto timedRead = [&](const QString& name, int delayMs) -> qint64 {
        const QString copy = folder.file(name);
        if (!QFile::copy(clip, copy))
            return -1;
        DirectDecode::setReadDelay(std::chrono::milliseconds(delayMs));
        QElapsedTimer timer;
        timer.start();
        const bool read = DirectDecode::readTrack(copy, 15000).has_value();
        DirectDecode::setReadDelay(std::chrono::milliseconds(0));
        return read ? timer.elapsed() : -1;
    };
    const qint64 quick = timedRead("quick-copy.mp4", 0);
    const qint64 slow = timedRead("slow-copy.mp4", kProbeDelayMs);
    if (quick < 0 || slow < 0)
        return 0;
    return int(std::lround(double(slow - quick) / kProbeDelayMs));
}

qsizetype indexOfPrefix(const QStringList& lines, const QString& prefix)
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines.at(i).startsWith(prefix))
            return i;
    return -1;
}

}

TEST(AppLaunch, LogsTheLaunchInOrderAndWiresThePolicyToTheDelegate)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    setup.ruleErrors = {"first note", "second note"};
    setup.playlists.insert("b", Playlist{"b", {"x", "y"}, 5, true, {}});
    setup.playlists.insert("a", Playlist{"a", {"x"}, 30, false, {}});
    setup.accessibility.motionScale = 0.5;
    setup.settingsWritable = false;
    auto delegate = makeDelegate(folder, setup);
    delegate->restoreRefused = QStringLiteral("not restoring 'x': it is known to flash");
    delegate->playbackControllerFactory = offlineController;

    const QStringList lines = capturedOutput([&] { delegate->applicationDidFinishLaunching(); });
    const QStringList order = {"launched. screens=2 content=none",
                               "library: 0 item(s) at ",
                               "settings: " + folder.file("settings.json") + " (read-only: ",
                               "playlist a: 1 item(s), every 30m",
                               "playlist b: 2 item(s), every 5m, shuffled",
                               "rebuilt: 2 surface(s)",
                               "startup: first note",
                               "startup: second note",
                               "not restoring 'x'",
                               "motion scale: 0.50",
                               "power rules: "};
    qsizetype last = -1;
    for (const QString& prefix : order) {
        const qsizetype at = indexOfPrefix(lines, prefix);
        EXPECT_GT(at, last) << prefix.toStdString() << "\n" << lines.join(u'\n').toStdString();
        last = std::max(last, at);
    }
    EXPECT_EQ(indexOfPrefix(lines, "window: opened"), -1) << "no window without a person starting it";
    ASSERT_TRUE(delegate->model().notice());
    EXPECT_EQ(delegate->model().notice()->text, "Not restoring 'x': it is known to flash");
    EXPECT_TRUE(delegate->model().notice()->isProblem);

    // The first decision is out within the launch; the user's pause goes through the controller.
    ASSERT_TRUE(delegate->decision());
    PlaybackController* controller = delegate->playbackController();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->accessibility.motionScale, 0.5);
    ASSERT_TRUE(delegate->manualPause);
    EXPECT_FALSE(delegate->manualPause());
    controller->setManuallyPaused(true);
    EXPECT_TRUE(delegate->manualPause());
    EXPECT_EQ(delegate->decision()->stoppedBecause(), controller->decision()->stoppedBecause());
    EXPECT_FALSE(delegate->decision()->allRunning());
    delegate->setContentFlashes(true);
    EXPECT_TRUE(controller->contentFlashes());

    // The quit: the policy stops, and the log's last line says so.
    const QStringList quit = capturedOutput([&] { delegate->applicationWillTerminate(); });
    EXPECT_EQ(quit.value(quit.size() - 1), "--- app exiting ---") << quit.join('\n').toStdString();
    EXPECT_FALSE(controller->running());
}

TEST(AppLaunch, PersonStartedLaunchOpensTheWindowAndMediaReportCountsNothing)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    setup.openWindowAtLaunch = true;
    auto delegate = makeDelegate(folder, setup);
    delegate->playbackControllerFactory = offlineController;
    int shown = 0;
    delegate->showMainWindow = [&] { ++shown; };
    const QStringList lines = capturedOutput([&] { delegate->applicationDidFinishLaunching(); });
    EXPECT_FALSE(delegate->model().notice()) << "a readable settings file needs no word";
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(lines.last(), "window: opened");
    EXPECT_EQ(capturedOutput([&] { delegate->reportMedia(); }),
              QStringList{"media report: 0 video(s), 0 page(s)"});
    delegate->applicationWillTerminate();
}

TEST(AppLaunch, ThePlaylistTimerTicksFromLaunchUntilTheQuit)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    delegate->playbackControllerFactory = offlineController;
    int ticks = 0;
    delegate->playlistRunner().tickNow = [&] { ++ticks; };
    EXPECT_FALSE(delegate->playlistRunner().isRunning());
    capturedOutput([&] { delegate->applicationDidFinishLaunching(); });
    EXPECT_TRUE(delegate->playlistRunner().isRunning());
    EXPECT_TRUE(waitUntil([&] { return ticks >= 2; }, 5000)) << ticks;

    capturedOutput([&] { delegate->applicationWillTerminate(); });
    EXPECT_FALSE(delegate->playlistRunner().isRunning());
    const int atQuit = ticks;
    pump(1500);
    EXPECT_EQ(ticks, atQuit) << "no tick after the quit";
}

TEST(AppLaunch, ReadOnlySettingsAreShownAsAProblem)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    setup.settingsWritable = false;
    auto delegate = makeDelegate(folder, setup);
    delegate->playbackControllerFactory = offlineController;
    capturedOutput([&] { delegate->applicationDidFinishLaunching(); });
    ASSERT_TRUE(delegate->model().notice());
    EXPECT_TRUE(delegate->model().notice()->isProblem);
    EXPECT_TRUE(delegate->model().notice()->text.endsWith(folder.file("settings.json")));
    EXPECT_TRUE(delegate->model().notice()->text.startsWith("The settings file could not be read"));
    delegate->applicationWillTerminate();
}

TEST(AppLaunch, PlaylistStatesFollowScreensWhoseIdentityChanged)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    delegate->session().start();
    const QList<QString> present = delegate->session().stableIDs();
    ASSERT_GE(present.size(), 2);
    // The same screens as saved at another size.
    auto resized = [](const QString& stableID) -> QString {
        return stableID.section(u'|', 0, 0) + QStringLiteral("|800x600");
    };
    QMap<QString, PlaylistState>& states = delegate->playlistRunner().playlistStates;
    const PlaylistState carried{QStringLiteral("a"), QDateTime::currentDateTimeUtc(), 1, {"x", "a"}};
    const PlaylistState own{QStringLiteral("b"), QDateTime::currentDateTimeUtc(), 0, {"b"}};
    states.insert(resized(present.at(0)), carried);
    states.insert(present.at(1), own);
    states.insert(resized(present.at(1)), carried);
    states.insert(QStringLiteral("gone|1x1"), carried);

    const QStringList lines =
        capturedOutput([&] { delegate->playlistRunner().carryPlaylistsAcrossNewIDs(); });
    EXPECT_EQ(lines, QStringList{"playlist on " + resized(present.at(0)) + " carried to " + present.at(0)});
    EXPECT_EQ(states.keys(), (QList<QString>{present.at(0), present.at(1)}));
    EXPECT_EQ(states.value(present.at(0)), carried);
    EXPECT_EQ(states.value(present.at(1)), own);
    // Nothing stale: nothing to say.
    EXPECT_TRUE(capturedOutput([&] { delegate->playlistRunner().carryPlaylistsAcrossNewIDs(); }).isEmpty());
}

TEST(AppLaunch, ThumbnailBackfillCountsWhatTheLibraryLacks)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    WallpaperLibrary& library = delegate->library();
    const QString clip = makeClip(folder, "clip.mp4", "red", 1);
    ASSERT_FALSE(clip.isEmpty());
    ASSERT_TRUE(QFile::copy(clip, folder.file("UPPER.MOV")));
    // Thumbnails are only asked for, never made, so none exists.
    QList<QString> asked;
    library.makeThumbnail = [&](const LibraryItem& item, const QString&) { asked.append(item.id); };
    for (const QString& path : {makeStill(folder, "a.png", Qt::red), makeStill(folder, "b.png", Qt::green),
                                folder.file("UPPER.MOV")})
        ASSERT_TRUE(library.importItem(path)) << path.toStdString();
    asked.clear();

    EXPECT_EQ(capturedOutput([&] { delegate->backfillThumbnails(); }),
              QStringList{"library: making 3 missing thumbnail(s)"});
    EXPECT_EQ(asked.size(), 3);
    // Present thumbnails are not made again.
    for (const LibraryItem& item : library.items())
        folder.write("Library/thumbs/" + item.id + ".jpg", "jpg");
    EXPECT_TRUE(capturedOutput([&] { delegate->backfillThumbnails(); }).isEmpty());
}

// The launch's backfill of pictures that lost their thumbnails gives the window's thread back at once: the
// pictures are decoded in the background, and the window is told to read each thumbnail once it is written.
TEST(AppLaunch, ThumbnailBackfillOfPicturesIsMadeOffTheWindowThread)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    WallpaperLibrary& library = delegate->library();
    const auto maker = library.makeThumbnail;
    library.makeThumbnail = {};
    QStringList thumbnails;
    for (int i = 0; i < 6; ++i) {
        const std::optional<LibraryItem> item = library.importItem(makeStill(
            folder, QString("p%1.png").arg(i), QColor::fromHsv(i * 50, 200, 200), QSize(3000, 2000)));
        ASSERT_TRUE(item);
        thumbnails.append(library.thumbnailPath(*item));
        ASSERT_FALSE(QFileInfo::exists(thumbnails.last()));
    }
    library.makeThumbnail = maker;
    const qint64 generation = delegate->model().thumbnailGeneration();

    delegate->backfillThumbnails();
    EXPECT_EQ(delegate->model().thumbnailGeneration(), generation);
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(thumbnails.begin(), thumbnails.end(),
                               [](const QString& path) { return QFileInfo::exists(path); }) &&
                   delegate->model().thumbnailGeneration() >= generation + thumbnails.size();
        },
        30000));
    for (const QString& path : thumbnails)
        EXPECT_EQ(QImage(path).size(), QSize(320, 180)) << path.toStdString();
}

// Nothing of a picture is read on the window's thread: its stored file is a pipe that opens only once the
// backfill has returned here. Read there instead, the backfill would hang until the pipe gave up (no
// thumbnail then, either way: the pipe is closed unwritten).
TEST(AppLaunch, ThumbnailBackfillOpensNoPictureOnTheWindowThread)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    WallpaperLibrary& library = delegate->library();
    const auto maker = library.makeThumbnail;
    library.makeThumbnail = {};
    const std::optional<LibraryItem> item = library.importItem(makeStill(folder, "pipe.png", Qt::red));
    ASSERT_TRUE(item);
    library.makeThumbnail = maker;
    const QByteArray stored = QFile::encodeName(library.path(*item));
    ASSERT_TRUE(QFile::remove(library.path(*item)));
    ASSERT_EQ(::mkfifo(stored.constData(), 0600), 0);

    std::mutex mutex;
    std::condition_variable returned;
    bool backfillReturned = false;
    std::atomic<bool> openedAfterReturn = false;
    std::atomic<bool> served = false;
    std::atomic<bool> stop = false;
    std::thread pipe([&] {
        bool inTime = false;
        {
            std::unique_lock lock(mutex);
            inTime = returned.wait_for(lock, std::chrono::seconds(15), [&] { return backfillReturned; });
        }
        openedAfterReturn = inTime;
        // Every reader that opens its end, however often the road opens the file, finds it closed
        // unwritten.
        while (!stop) {
            const int fd = ::open(stored.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                served = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    delegate->backfillThumbnails();
    {
        std::lock_guard lock(mutex);
        backfillReturned = true;
    }
    returned.notify_all();
    const bool done = waitUntil([&] { return served.load(); }, 30000);
    LibraryThumbnails::waitForFrames();
    stop = true;
    pipe.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(openedAfterReturn);
}

// A clip no frame could be read from is not asked for again at the next launch while it stays the same;
// changed, it is.
TEST(AppLaunch, ThumbnailBackfillLeavesAClipNoFrameCameFromUntilItChanges)
{
    TempFolder folder;
    auto delegate = makeDelegate(folder);
    WallpaperLibrary& library = delegate->library();
    const std::optional<LibraryItem> item = library.importItem(makeClip(folder, "clip.mp4", "red", 1));
    ASSERT_TRUE(item);
    // Its stored file spoilt, ffmpeg finds no frame in it.
    const QString stored = library.path(*item);
    QFile spoilt(stored);
    ASSERT_TRUE(spoilt.open(QIODevice::WriteOnly | QIODevice::Truncate));
    spoilt.write("no video here");
    spoilt.close();
    EXPECT_FALSE(MediaTools::frameOrFirst(stored, 0.5, QSize(320, 180), 20000));
    QList<QString> asked;
    library.makeThumbnail = [&](const LibraryItem& item, const QString&) { asked.append(item.id); };

    EXPECT_TRUE(capturedOutput([&] { delegate->backfillThumbnails(); }).isEmpty());
    EXPECT_TRUE(asked.isEmpty());

    ASSERT_TRUE(spoilt.open(QIODevice::Append));
    spoilt.write(", still");
    spoilt.close();
    EXPECT_EQ(capturedOutput([&] { delegate->backfillThumbnails(); }),
              QStringList{"library: making 1 missing thumbnail(s)"});
    EXPECT_EQ(asked, QList<QString>{item->id});
}

TEST(AppLaunch, SlowLaunchWorkWaitsForTheFirstPlacement)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    setup.content = makeStill(folder, "still.png", Qt::blue);
    ASSERT_FALSE(setup.content->isEmpty());
    auto delegate = makeDelegate(folder, setup);
    delegate->playbackControllerFactory = offlineController;
    PlacementController& placement = delegate->placement();
    auto placed = [&] {
        return placement.stills.contains(*setup.content) && !placement.shownByScreen.isEmpty();
    };

    // The probe and the thumbnails each note whether the screens had their picture when they began.
    QList<bool> probedAfterPlacement;
    delegate->measureDecoders = [&](std::function<void(const DecoderProbe::Measurement&)> done) {
        probedAfterPlacement.append(placed());
        done({{true, false, true}, {{"h264", true}}});
    };
    QList<bool> thumbnailAfterPlacement;
    delegate->library().makeThumbnail = [&](const LibraryItem&, const QString&) {
        thumbnailAfterPlacement.append(placed());
    };
    ASSERT_TRUE(delegate->library().importItem(makeStill(folder, "item.png", Qt::red)));
    // The import asks for its own thumbnail, which is never made here, so the launch's backfill asks again.
    thumbnailAfterPlacement.clear();

    QStringList lines = capturedOutput([&] { delegate->applicationDidFinishLaunching(); });
    EXPECT_TRUE(probedAfterPlacement.isEmpty()) << "nothing slow inside the launch sequence itself";
    EXPECT_TRUE(thumbnailAfterPlacement.isEmpty());
    lines += capturedOutput(
        [&] { ASSERT_TRUE(waitUntil([&] { return !probedAfterPlacement.isEmpty(); }, 10000)); });
    test::pump(100);

    EXPECT_EQ(probedAfterPlacement, QList<bool>{true});
    EXPECT_EQ(thumbnailAfterPlacement, QList<bool>{true});
    // The screens' first rebuild and the launch place the screens once between them.
    EXPECT_EQ(lines.filter(" -> still.png fit=").size(), delegate->session().surfaces().size())
        << lines.join(u'\n').toStdString();
    const qsizetype rebuilt = indexOfPrefix(lines, "rebuilt: ");
    const qsizetype decoders = indexOfPrefix(lines, "decoders: ");
    const qsizetype thumbnails = indexOfPrefix(lines, "library: making 1 missing thumbnail(s)");
    EXPECT_GE(rebuilt, 0);
    EXPECT_GT(decoders, indexOfPrefix(lines, "power rules: ")) << lines.join(u'\n').toStdString();
    EXPECT_GT(thumbnails, decoders);

    // A later rebuild of the screens does not start the launch work again.
    capturedOutput([&] {
        delegate->placement().loadEverything(false);
        test::pump(200);
    });
    EXPECT_EQ(probedAfterPlacement.size(), 1);
    delegate->applicationWillTerminate();
}

// A video launch measures its clip once: the screens' first rebuild and the launch both load, and share
// the one header read. The launch work (here the decoder probe) waits for the video's first frame.
TEST(AppLaunch, AVideoIsMeasuredOnceAndShownBeforeTheLaunchWork)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    setup.content = makeClip(folder, "clip.mp4", "green");
    ASSERT_FALSE(setup.content->isEmpty());
    const QString runs = folder.file("ffprobe-runs");
    const QString tools = folder.file("tools");
    ASSERT_TRUE(QDir().mkpath(tools));
    {
        QFile wrapper(tools + "/ffprobe");
        ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
        wrapper.write("#!/bin/sh\necho run \"$*\" >> '" + QFile::encodeName(runs) +
                      "'\nexec /usr/bin/ffprobe \"$@\"\n");
        wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ToolLocator::setSearchFolders({tools, "/usr/bin"});
    auto delegate = makeDelegate(folder, setup);
    delegate->playbackControllerFactory = offlineController;
    PlacementController& placement = delegate->placement();
    QList<int> framesWhenProbed;
    delegate->measureDecoders = [&](std::function<void(const DecoderProbe::Measurement&)> done) {
        int frames = 0;
        for (const QPointer<VideoWallpaper>& video : std::as_const(placement.videosByScreen))
            frames += video ? video->frameCount() : 0;
        framesWhenProbed.append(frames);
        done({{true, false, true}, {{"h264", true}}});
    };

    QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(waitUntil([&] { return !framesWhenProbed.isEmpty(); }, 15000));
        test::pump(300);
    });
    ASSERT_EQ(framesWhenProbed.size(), 1);
    EXPECT_GT(framesWhenProbed.first(), 0) << "the probe started before the first frame";
    ToolLocator::setSearchFolders({});
    EXPECT_GE(indexOfPrefix(lines, "rebuilt: "), 0) << "both loads ran";
    EXPECT_EQ(placement.videoSizes.value(*setup.content), QSize(320, 180));
    // The placement's read is kept, and the player asks the same measurement: ffprobe never runs.
    EXPECT_FALSE(QFile::exists(runs)) << test::readAll(runs).constData();
    delegate->applicationWillTerminate();
}

// On slow storage the launch's early read of the remembered clip runs out of its time; the screens'
// measurement, with more time, was waiting for it and reads on with its own instead of calling the clip one
// without a video track.
TEST(AppLaunch, AClipReadTooSlowlyForTheLaunchIsShownOnceTheScreensMeasureIt)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    setup.content = folder.file("slow.mp4");
    ASSERT_TRUE(test::makeMedia(*setup.content, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t",
                                                 "4", "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    // Each read waits so long that the whole header read takes some six seconds: past the launch's five,
    // within the screens' fifteen.
    const int reads = headerReads(*setup.content, folder);
    ASSERT_GT(reads, 0);
    DirectDecode::setReadDelay(std::chrono::milliseconds(kSlowHeaderReadMs / reads));
    const std::shared_ptr<void> restore(
        nullptr, [](void*) { DirectDecode::setReadDelay(std::chrono::milliseconds(0)); });
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    FirstFrames::instance().startAtLaunch(*setup.content);
    auto delegate = makeDelegate(folder, setup);
    delegate->playbackControllerFactory = offlineController;
    PlacementController& placement = delegate->placement();
    qint64 measuredAfter = 0;
    const QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(waitUntil([&] { return placement.videoSizes.contains(*setup.content); }, 30000));
        measuredAfter = sinceLaunch.elapsed();
        test::pump(300);
    });
    EXPECT_TRUE(lines.filter("could not read").isEmpty()) << lines.join('\n').toStdString();
    // An answer within the launch's time would be the launch's own read, not the case under test.
    EXPECT_GT(measuredAfter, FirstFrames::kDecodeLimitMs) << reads << " reads";
    EXPECT_EQ(placement.videoSizes.value(*setup.content), QSize(320, 180));
    EXPECT_EQ(placement.shownByScreen.size(), 2);
    delegate->applicationWillTerminate();
}

// On slow storage the launch's first load waits long for its clip's measuring; the launch work (status
// item, decoder probe, thumbnails) starts by the clock meanwhile, not once that load has placed the clip.
TEST(AppLaunch, TheLaunchWorkStartsWhileTheFirstClipIsStillMeasured)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    setup.content = folder.file("slow.mp4");
    ASSERT_TRUE(test::makeMedia(*setup.content, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t",
                                                 "4", "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    // Counted short on a busy machine, the reads only take longer: past the measuring's own time the
    // player measures the clip, later still.
    const int reads = std::max(headerReads(*setup.content, folder), 1);
    auto delegate = makeDelegate(folder, setup);
    delegate->playbackControllerFactory = offlineController;
    PlacementController& placement = delegate->placement();
    auto measured = [&] { return placement.videoSizes.contains(*setup.content); };
    std::optional<bool> measuredAtProbe;
    delegate->measureDecoders = [&](std::function<void(const DecoderProbe::Measurement&)> done) {
        measuredAtProbe = measured();
        done({{true, false, true}, {{"h264", true}}});
    };
    delegate->library().makeThumbnail = [](const LibraryItem&, const QString&) {};
    ASSERT_TRUE(delegate->library().importItem(makeStill(folder, "item.png", Qt::red)));

    DirectDecode::setReadDelay(std::chrono::milliseconds(kSlowMeasureMs / reads));
    const std::shared_ptr<void> restore(
        nullptr, [](void*) { DirectDecode::setReadDelay(std::chrono::milliseconds(0)); });
    const QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        EXPECT_TRUE(waitUntil([&] { return measuredAtProbe.has_value(); }, 30000));
        EXPECT_TRUE(waitUntil(measured, 30000));
        test::pump(300);
    });
    const QString all = lines.join(u'\n');
    ASSERT_TRUE(measuredAtProbe.has_value()) << all.toStdString();
    EXPECT_FALSE(*measuredAtProbe) << "the probe waited for the clip's measuring";
    const qsizetype placed = indexOfPrefix(lines, "screen ");
    ASSERT_GE(placed, 0) << all.toStdString();
    for (const char* work : {"status item: ", "decoders: ", "library: making 1 missing thumbnail(s)"}) {
        SCOPED_TRACE(work);
        const qsizetype started = indexOfPrefix(lines, work);
        EXPECT_GE(started, 0) << all.toStdString();
        EXPECT_LT(started, placed) << all.toStdString();
    }
    EXPECT_EQ(placement.videoSizes.value(*setup.content), QSize(320, 180));
    EXPECT_EQ(placement.shownByScreen.size(), 2);
    delegate->applicationWillTerminate();
}

// The launch's first picture does not wait for the saver's plan or the remembered wallpaper: both are
// written once the screens have painted it, and a run that ends before then still writes them.
TEST(AppLaunch, TheFirstPictureIsPaintedBeforeThePlanAndTheSettingsAreWritten)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    setup.content = makeStill(folder, "still.png", Qt::blue);
    ASSERT_FALSE(setup.content->isEmpty());
    auto delegate = makeDelegate(folder, setup);
    delegate->playbackControllerFactory = offlineController;
    PlacementController& placement = delegate->placement();
    const QString settingsPath = folder.file("settings.json");
    // Read as bytes: loading the document would write a missing one.
    auto remembered = [&] {
        return QFile::exists(settingsPath) && test::readAll(settingsPath).contains("still.png");
    };

    int swaps = 0;
    QList<int> swapsAtPlan;
    QList<bool> rememberedAtPlan;
    const auto write = placement.writeSaverPlan;
    placement.writeSaverPlan = [&, write] {
        swapsAtPlan.append(swaps);
        rememberedAtPlan.append(remembered());
        write();
    };
    QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        for (ScreenSurface* surface : delegate->session().surfaces())
            QObject::connect(surface->window(), &QQuickWindow::frameSwapped, [&] { ++swaps; });
        waitUntil([&] { return remembered(); }, 10000);
        test::pump(100);
    });
    EXPECT_TRUE(remembered()) << lines.join(u'\n').toStdString();
    ASSERT_FALSE(swapsAtPlan.isEmpty()) << lines.join(u'\n').toStdString();
    EXPECT_GT(swapsAtPlan.first(), 0) << "the plan was written before the first picture was painted";
    EXPECT_FALSE(rememberedAtPlan.first()) << "the plan is written first, then the settings";
    EXPECT_LT(indexOfPrefix(lines, "screen "), indexOfPrefix(lines, "screensaver: plan written"));
    delegate->applicationWillTerminate();

    // Held, nothing reaches the disk; the quit writes what is owed.
    TempFolder other;
    AppDelegate::Setup quick;
    quick.content = makeStill(other, "quick.png", Qt::red);
    auto early = makeDelegate(other, quick);
    capturedOutput([&] {
        early->placement().holdWrites();
        early->placement().rememberWallpaper();
        EXPECT_FALSE(QFile::exists(other.file("settings.json")));
        early->applicationWillTerminate();
    });
    const auto saved = Settings::load(other.file("settings.json"));
    ASSERT_TRUE(saved.settings.lastWallpaper);
    EXPECT_EQ(saved.settings.lastWallpaper->path, *quick.content);
}

// The screens are mapped by the launch's load, so each is painted once, with its picture; the status item
// (whose artwork reads every image plugin) comes once they have painted it, and also when the picture
// cannot be read.
TEST(AppLaunch, TheScreensWaitForTheirPictureAndTheStatusItemComesAfterIt)
{
    TempFolder folder;
    const QString broken = folder.write("broken.png", "not a picture");
    for (const QString& content : {makeStill(folder, "still.png", Qt::blue), broken}) {
        SCOPED_TRACE(content.toStdString());
        AppDelegate::Setup setup;
        setup.content = content;
        auto delegate = makeDelegate(folder, setup);
        delegate->playbackControllerFactory = offlineController;
        QList<bool> trayAtSwap;
        QStringList lines = capturedOutput([&] {
            delegate->applicationDidFinishLaunching();
            for (ScreenSurface* surface : delegate->session().surfaces()) {
                EXPECT_FALSE(surface->window()->isVisible()) << "mapped before the launch's load";
                QObject::connect(surface->window(), &QQuickWindow::frameSwapped, surface->window(),
                                 [&] { trayAtSwap.append(delegate->statusMenu().trayIcon() != nullptr); });
            }
            EXPECT_EQ(delegate->statusMenu().trayIcon(), nullptr) << "the tray came before the picture";
            EXPECT_TRUE(waitUntil([&] { return delegate->statusMenu().trayIcon() != nullptr; }, 10000));
            test::pump(100);
        });
        const QString all = lines.join(u'\n');
        ASSERT_FALSE(trayAtSwap.isEmpty()) << all.toStdString();
        EXPECT_FALSE(trayAtSwap.first()) << "the tray came before the first frame";
        const qsizetype placed = content == broken ? indexOfPrefix(lines, "could not read broken.png")
                                                   : indexOfPrefix(lines, "screen ");
        EXPECT_GE(placed, 0) << all.toStdString();
        EXPECT_GT(indexOfPrefix(lines, "status item: image "), placed) << all.toStdString();
        EXPECT_EQ(lines.filter("status item: ").size(), 1) << all.toStdString();
        ASSERT_NE(delegate->statusMenu().menu(), nullptr);
        EXPECT_TRUE(StatusMenu::describe(*delegate->statusMenu().menu()).contains("Quit Tavimora"));
        delegate->applicationWillTerminate();
    }
}

// A run that ends before its screens have painted drops the launch work that waited for them: the screens
// let go at the quit start no probe, and a delegate taken apart later reaches none of its parts.
TEST(AppLaunch, AQuitBeforeTheFirstPictureStartsNoLaunchWork)
{
    TempFolder folder;
    AppDelegate::Setup setup;
    setup.content = makeStill(folder, "still.png", Qt::blue);
    auto delegate = makeDelegate(folder, setup);
    delegate->playbackControllerFactory = offlineController;
    int probes = 0;
    delegate->measureDecoders = [&](std::function<void(const DecoderProbe::Measurement&)> done) {
        ++probes;
        done({{true, false, true}, {{"h264", true}}});
    };
    const QStringList lines = capturedOutput([&] {
        delegate->applicationDidFinishLaunching();
        delegate->applicationWillTerminate();
        test::pump(500);
        delegate.reset();
    });
    EXPECT_EQ(probes, 0);
    EXPECT_TRUE(lines.filter("status item: ").isEmpty()) << lines.join(u'\n').toStdString();
}
