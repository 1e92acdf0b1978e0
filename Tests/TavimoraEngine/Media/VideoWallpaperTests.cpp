#include "Surfaces/ScreenSurface.h"
#include "Media/DirectDecode.h"
#include "Media/MediaTools.h"
#include "Media/VideoWallpaper.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVideoSink>

#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

using namespace tavimora;

namespace {

// Media made once for the whole suite: tiny clips, as llvmpipe is slow.
class Clips
{
public:
    static Clips& get()
    {
        static Clips clips;
        return clips;
    }
    QString moving;    // 320x180, 2 s, testsrc2
    QString long4s;    // 320x180, 4 s
    QString rotated;   // stored 320x180 with a quarter-turn display matrix
    QString halves;    // white left half, black right half
    QString rightBand; // stored: white right quarter; displayed after the turn: a white top band
    QString audioOnly; // no video track
    QString text;      // a text file named .mp4
    QString truncated; // the first part of an mp4 whose index sits at its end
    bool ok = false;

private:
    Clips()
    {
        const QString dir = folder.path();
        moving = dir + "/moving.mp4";
        long4s = dir + "/long.mp4";
        rotated = dir + "/rotated.mp4";
        halves = dir + "/halves.mp4";
        rightBand = dir + "/band.mp4";
        audioOnly = dir + "/audio.mp4";
        text = folder.write("text.mp4", "this is not a video\n");
        truncated = dir + "/truncated.mp4";
        const QStringList h264{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "15"};
        ok =
            test::makeMedia(moving,
                            QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "2"} +
                                h264) &&
            test::makeMedia(long4s,
                            QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "4"} +
                                h264) &&
            test::makeMedia(rotated, {"-i", moving, "-c", "copy", "-metadata:s:v:0", "rotate=90"}) &&
            test::makeMedia(halves,
                            QStringList{"-f", "lavfi", "-i",
                                        "color=white:size=160x180:rate=30,pad=320:180:0:0:black", "-t", "2"} +
                                h264) &&
            test::makeMedia(dir + "/band-plain.mp4",
                            QStringList{"-f", "lavfi", "-i",
                                        "color=black:size=240x180:rate=30,pad=320:180:0:0:white", "-t", "2"} +
                                h264) &&
            test::makeMedia(rightBand,
                            {"-i", dir + "/band-plain.mp4", "-c", "copy", "-metadata:s:v:0", "rotate=90"}) &&
            test::makeMedia(audioOnly, {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
        const QByteArray whole = test::readAll(moving);
        folder.write("truncated.mp4", whole.left(whole.size() / 2));
    }
    test::TempFolder folder;
};

struct Loaded
{
    bool done = false;
    bool ok = false;
    QSize size;
    QString error;
};

Loaded loadAndWait(VideoWallpaper& video, int timeoutMs = 10000)
{
    auto result = std::make_shared<Loaded>();
    video.load([result](const Result<QSize>& r) {
        result->done = true;
        result->ok = r.ok();
        if (r.ok())
            result->size = *r;
        else
            result->error = r.error();
    });
    test::waitUntil([&] { return result->done; }, timeoutMs);
    return *result;
}

// A small window with one player layer filling it.
struct LayerWindow
{
    explicit LayerWindow(QScreen* screen = nullptr)
    {
        window = std::make_unique<QQuickWindow>();
        if (screen)
            window->setScreen(screen);
        window->setColor(Qt::black);
        window->resize(320, 180);
        window->show();
    }
    void put(QQuickItem* layer)
    {
        layer->setParentItem(window->contentItem());
        layer->setSize(QSizeF(320, 180));
    }
    QImage grab() { return window->grabWindow(); }
    std::unique_ptr<QQuickWindow> window;
};

bool isBlack(const QImage& image)
{
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (qGray(image.pixel(x, y)) > 16)
                return false;
    return true;
}

class VideoWallpaperTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Clips::get().ok) << "ffmpeg could not make the test clips"; }
    const Clips& clips = Clips::get();
};

}

TEST_F(VideoWallpaperTest, LoadsMeasuresAndPlaysALoopingClip)
{
    VideoWallpaper video(clips.moving);
    EXPECT_FALSE(video.isLoaded());
    const Loaded loaded = loadAndWait(video);
    ASSERT_TRUE(loaded.ok) << loaded.error.toStdString();
    EXPECT_EQ(loaded.size, QSize(320, 180));
    EXPECT_EQ(video.naturalSize(), QSize(320, 180));
    EXPECT_NEAR(video.duration(), 2.0, 0.1);
    EXPECT_TRUE(video.isLoaded());
    EXPECT_TRUE(video.isLoopingWholeClip());
    EXPECT_FALSE(video.boundary().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return video.isPlaying() && video.frameCount() > 3; }, 5000));

    // A second load answers at once with the same size.
    bool answered = false;
    video.load([&](const Result<QSize>& r) { answered = r.ok() && *r == QSize(320, 180); });
    EXPECT_TRUE(answered);

    // The whole clip loops: the position comes round again instead of stopping at the end.
    double highest = 0;
    bool cameRound = false;
    test::waitUntil(
        [&] {
            const double p = video.position();
            if (highest > 1.5 && p < highest - 1.0)
                cameRound = true;
            highest = std::max(highest, p);
            return cameRound;
        },
        6000);
    EXPECT_TRUE(cameRound);
    EXPECT_TRUE(video.isPlaying());
}

TEST_F(VideoWallpaperTest, CallsDuringALoadShareItsAnswer)
{
    VideoWallpaper video(clips.moving);
    int answers = 0;
    video.load([&](const Result<QSize>& r) { answers += r.ok(); });
    video.load([&](const Result<QSize>& r) { answers += r.ok(); });
    EXPECT_TRUE(video.isLoading());
    ASSERT_TRUE(test::waitUntil([&] { return answers == 2; }, 10000));
    EXPECT_FALSE(video.isLoading());
}

TEST_F(VideoWallpaperTest, BrokenFilesFailWithASentenceAndLeaveTheLayerBlack)
{
    struct Case
    {
        QString name;
        QString path;
        QString expected; // empty: any sentence
    };
    const QList<Case> cases{
        {"text file named .mp4", clips.text, VideoWallpaper::noVideoTrackText()},
        {"truncated mp4", clips.truncated, VideoWallpaper::noVideoTrackText()},
        {"audio only", clips.audioOnly, VideoWallpaper::noVideoTrackText()},
        {"missing file", clips.moving + ".gone", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        LayerWindow window;
        VideoWallpaper video(c.path);
        window.put(video.makeLayer());
        const Loaded loaded = loadAndWait(video);
        ASSERT_TRUE(loaded.done);
        EXPECT_FALSE(loaded.ok);
        EXPECT_FALSE(loaded.error.isEmpty());
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(loaded.error, c.expected);
        }
        EXPECT_FALSE(video.isLoaded());
        EXPECT_FALSE(video.mainLayer()->isReadyForDisplay());
        test::pump(200);
        EXPECT_TRUE(isBlack(window.grab()));
        // Nothing stays behind: another attempt runs afresh and fails the same way.
        const Loaded again = loadAndWait(video);
        EXPECT_TRUE(again.done && !again.ok);
    }
}

// A clip whose every read fails (a failing disk) fails its load with the system's error, not as a file
// without a video track; once the disk reads again, the next load plays it.
TEST_F(VideoWallpaperTest, AClipWhoseReadsFailFailsWithTheSystemsError)
{
    test::TempFolder folder;
    const QString copy = folder.file("clip-eio.mp4");
    ASSERT_TRUE(QFile::copy(clips.moving, copy));
    VideoWallpaper video(copy);
    DirectDecode::setReadFailure(EIO);
    const std::shared_ptr<void> restore(nullptr, [](void*) { DirectDecode::setReadFailure(0); });
    const Loaded failed = loadAndWait(video);
    ASSERT_TRUE(failed.done);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, QStringLiteral("Input/output error"));
    EXPECT_FALSE(video.isLoaded());
    DirectDecode::setReadFailure(0);
    const Loaded loaded = loadAndWait(video);
    ASSERT_TRUE(loaded.ok) << loaded.error.toStdString();
    EXPECT_EQ(loaded.size, QSize(320, 180));
}

// With no ffprobe to ask, a playable clip still plays: one read in-process is measured there, and one only
// the tools read gets no answer, so the player opens it and its own status decides. A file the player
// finds no picture in is still refused.
TEST_F(VideoWallpaperTest, APlayableClipPlaysWithNoFfprobe)
{
    test::TempFolder folder;
    const QString partTwo = folder.file("part-two.mp4");
    ASSERT_TRUE(test::makeMedia(
        partTwo, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-t", "2", "-c:v", "mpeg4"}));
    const QString noTools = folder.file("no-tools");
    ASSERT_TRUE(QDir().mkpath(noTools));
    MediaTools::setToolFolder(noTools);
    const std::shared_ptr<void> restore(nullptr, [](void*) { MediaTools::setToolFolder({}); });
    for (const QString& path : {clips.moving, partTwo}) {
        SCOPED_TRACE(path.toStdString());
        LayerWindow window;
        VideoWallpaper video(path);
        window.put(video.makeLayer());
        const Loaded loaded = loadAndWait(video);
        ASSERT_TRUE(loaded.ok) << loaded.error.toStdString();
        EXPECT_EQ(loaded.size, QSize(320, 180));
        EXPECT_TRUE(test::waitUntil([&] { return video.isPlaying() && video.frameCount() > 3; }, 5000));
        EXPECT_TRUE(test::waitUntil([&] { return !isBlack(window.grab()); }, 5000));
    }
    VideoWallpaper sound(clips.audioOnly);
    const Loaded refused = loadAndWait(sound);
    ASSERT_TRUE(refused.done);
    EXPECT_EQ(refused.error, VideoWallpaper::noVideoTrackText());
}

TEST_F(VideoWallpaperTest, OneDecoderFeedsALayerOnEachScreen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2);
    std::vector<std::unique_ptr<ScreenSurface>> surfaces;
    VideoWallpaper video(clips.moving);
    ASSERT_TRUE(loadAndWait(video).ok);
    QList<PlayerLayer*> layers;
    for (QScreen* screen : screens.mid(0, 2)) {
        auto surface = std::make_unique<ScreenSurface>(screen);
        surface->show();
        PlayerLayer* layer = video.makeLayer();
        layer->setParentItem(surface->contentItem());
        surface->apply(video.naturalSize().width(), video.naturalSize().height(), FitMode::fill,
                       std::nullopt);
        surface->applyCropToSublayer(layer);
        layers.append(layer);
        surfaces.push_back(std::move(surface));
    }
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers[0], video.mainLayer());
    EXPECT_NE(layers[1], video.mainLayer());
    ASSERT_TRUE(test::waitUntil(
        [&] { return layers[0]->isReadyForDisplay() && layers[1]->isReadyForDisplay(); }, 5000));
    EXPECT_EQ(layers[0]->frame(), layers[1]->frame()); // the same decoded frame, not two decodes

    for (auto& surface : surfaces) {
        QQuickWindow* window = surface->window();
        QImage first;
        ASSERT_TRUE(test::waitUntil([&] { return !isBlack(first = window->grabWindow()); }));
        EXPECT_TRUE(test::waitUntil([&] { return window->grabWindow() != first; }))
            << "the picture should move";
    }
    video.stop();
}

TEST_F(VideoWallpaperTest, LayersAreHandedOutMainFirstAndLentOnesSurviveARebuild)
{
    VideoWallpaper video(clips.moving);
    ASSERT_TRUE(loadAndWait(video).ok);
    LayerWindow window;

    PlayerLayer* first = video.makeLayer();
    PlayerLayer* second = video.makeLayer();
    EXPECT_EQ(first, video.mainLayer());
    EXPECT_NE(second, first);
    EXPECT_TRUE(video.layerHandedOut());
    window.put(first);
    window.put(second);

    video.prepareForRebuild();
    EXPECT_EQ(first->parentItem(), nullptr);
    EXPECT_TRUE(video.extraLayers().isEmpty());
    EXPECT_EQ(video.makeLayer(), video.mainLayer());
    PlayerLayer* third = video.makeLayer();
    EXPECT_NE(third, video.mainLayer());
    window.put(third);

    // A lent layer stays where it is and keeps playing; the next rebuild hands out a new one instead.
    video.lend(third);
    video.lend(video.mainLayer());
    EXPECT_EQ(video.lentLayers().size(), 2);
    EXPECT_TRUE(video.extraLayers().isEmpty());
    window.put(video.mainLayer());
    video.prepareForRebuild();
    EXPECT_EQ(third->parentItem(), window.window->contentItem());
    EXPECT_EQ(video.mainLayer()->parentItem(), window.window->contentItem());
    PlayerLayer* fresh = video.makeLayer();
    EXPECT_NE(fresh, video.mainLayer());
    const int before = video.frameCount();
    ASSERT_TRUE(test::waitUntil([&] { return video.frameCount() > before + 2; }, 3000));
    EXPECT_EQ(third->frame(), fresh->frame());

    // Someone else's item is ignored; giving back removes the layer from its parent.
    VideoWallpaper other(clips.moving);
    video.lend(other.mainLayer());
    EXPECT_EQ(video.lentLayers().size(), 2);
    QPointer<PlayerLayer> watched(third);
    video.giveBack(third);
    EXPECT_TRUE(!watched || watched->parentItem() == nullptr);
    video.giveBack(video.mainLayer());
    EXPECT_EQ(video.mainLayer()->parentItem(), nullptr);
    EXPECT_TRUE(video.lentLayers().isEmpty());
    // A given-back main layer waits for the next rebuild.
    EXPECT_NE(video.makeLayer(), video.mainLayer());
    video.prepareForRebuild();
    EXPECT_EQ(video.makeLayer(), video.mainLayer());
}

TEST_F(VideoWallpaperTest, StopDropsEverythingAndALaterLoadPlaysAgain)
{
    VideoWallpaper video(clips.moving);
    LayerWindow window;
    ASSERT_TRUE(loadAndWait(video).ok);
    window.put(video.makeLayer());
    window.put(video.makeLayer());
    ASSERT_TRUE(test::waitUntil([&] { return video.mainLayer()->isReadyForDisplay(); }, 5000));

    video.stop();
    EXPECT_FALSE(video.isLoaded());
    EXPECT_FALSE(video.isPlaying());
    EXPECT_EQ(video.mainLayer()->parentItem(), nullptr);
    EXPECT_FALSE(video.mainLayer()->isReadyForDisplay());
    EXPECT_TRUE(video.extraLayers().isEmpty());
    EXPECT_FALSE(video.layerHandedOut());
    EXPECT_TRUE(video.mediaReport().endsWith("item none")) << video.mediaReport().toStdString();

    ASSERT_TRUE(loadAndWait(video).ok);
    EXPECT_EQ(video.makeLayer(), video.mainLayer());
    ASSERT_TRUE(
        test::waitUntil([&] { return video.isPlaying() && video.mainLayer()->isReadyForDisplay(); }, 5000));
}

TEST_F(VideoWallpaperTest, RateAndSoundLevelAreClampedAndApplied)
{
    VideoWallpaper video(clips.long4s);
    struct Case
    {
        double given;
        double stored;
    };
    for (const Case c : {Case{5, 1.0}, Case{0, 0.1}, Case{-3, 0.1}, Case{0.05, 0.1}, Case{0.5, 0.5},
                         Case{std::nan(""), 0.1}}) {
        video.setRate(c.given);
        EXPECT_DOUBLE_EQ(video.rate(), c.stored) << c.given;
    }

    video.setRate(0.5);
    // The rate set before the load applies once the clip runs: half speed moves about half a second a second.
    ASSERT_TRUE(loadAndWait(video).ok);
    ASSERT_TRUE(test::waitUntil([&] { return video.isPlaying() && video.position() > 0.15; }, 5000));
    test::pump(300);
    const double from = video.position();
    QElapsedTimer clock;
    clock.start();
    test::pump(1200);
    const double speed = (video.position() - from) / (clock.elapsed() / 1000.0);
    EXPECT_GT(speed, 0.3);
    EXPECT_LT(speed, 0.7);

    // A paused video keeps its pause when the rate changes.
    video.pause();
    video.setRate(1.0);
    test::pump(100);
    EXPECT_FALSE(video.isPlaying());
    EXPECT_TRUE(video.mediaReport().startsWith("PAUSED, rate 0.0")) << video.mediaReport().toStdString();
    video.play();
    ASSERT_TRUE(test::waitUntil([&] { return video.isPlaying(); }, 2000));
    test::pump(300);
    EXPECT_TRUE(video.mediaReport().startsWith("playing, rate 1.0")) << video.mediaReport().toStdString();
    // ... and the new rate really drives the clip once it runs again.
    const double resumedFrom = video.position();
    clock.restart();
    test::pump(1000);
    const double resumedSpeed = (video.position() - resumedFrom) / (clock.elapsed() / 1000.0);
    EXPECT_GT(resumedSpeed, 0.75);
    EXPECT_LT(resumedSpeed, 1.25);

    video.setSoundLevel(1.5);
    EXPECT_DOUBLE_EQ(video.soundLevel(), 1.5);
    EXPECT_TRUE(video.mediaReport().contains("muted false, volume 100%"))
        << video.mediaReport().toStdString();
    video.setSoundLevel(0.25);
    EXPECT_TRUE(video.mediaReport().contains("muted false, volume 25%"));
    video.setSoundLevel(-1);
    EXPECT_TRUE(video.mediaReport().contains("muted true, volume 0%"));
    EXPECT_TRUE(video.mediaReport().endsWith("item ready"));
}

TEST_F(VideoWallpaperTest, TrimmedRangesLoopInsideTheirBounds)
{
    struct Case
    {
        const char* name;
        TrimRange trim;
        double boundary;
        double low;  // lowest position expected after the first turn
        double high; // highest position expected at all
    };
    const double inf = std::numeric_limits<double>::infinity();
    const QList<Case> cases{
        {"closed range", {0.5, 1.2}, 1.15, 0.4, 1.45},
        // An open end, or one past the clip, turns at the clip's end and goes on looping.
        {"open end", {1.0, inf}, 1.95, 0.9, 2.05},
        {"end past the clip", {1.0, 30}, 1.95, 0.9, 2.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoWallpaper video(clips.moving);
        video.setTrim(c.trim);
        ASSERT_TRUE(loadAndWait(video).ok);
        EXPECT_FALSE(video.isLoopingWholeClip());
        ASSERT_TRUE(video.boundary().has_value());
        EXPECT_NEAR(*video.boundary(), c.boundary, 1e-9);

        // It starts at the clip's beginning, jumps to the trim's start, and then stays inside.
        int turns = 0;
        double last = 0;
        double highest = 0;
        double lowestAfterTurn = 100;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 4500) {
            test::pump(20);
            const double p = video.position();
            if (p < last - 0.3)
                ++turns;
            if (turns > 0 && clock.elapsed() > 800)
                lowestAfterTurn = std::min(lowestAfterTurn, p);
            highest = std::max(highest, p);
            last = p;
        }
        EXPECT_GE(turns, 2) << "the trimmed range should keep looping";
        EXPECT_LE(highest, c.high);
        EXPECT_GE(lowestAfterTurn, c.low);
        EXPECT_TRUE(video.isPlaying());
    }
}

TEST_F(VideoWallpaperTest, ATrimSetAfterAWholeClipLoadIsKeptByThePeriodicCheck)
{
    VideoWallpaper video(clips.moving);
    ASSERT_TRUE(loadAndWait(video).ok);
    ASSERT_TRUE(video.isLoopingWholeClip());
    video.setTrim({0.4, 1.0});
    test::pump(600); // the first check brings it into the range
    double lowest = 100;
    double highest = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000) {
        test::pump(20);
        lowest = std::min(lowest, video.position());
        highest = std::max(highest, video.position());
    }
    EXPECT_GE(lowest, 0.3);
    EXPECT_LE(highest, 1.35); // the check runs five times a second
    EXPECT_TRUE(video.isPlaying());
}

TEST_F(VideoWallpaperTest, AVideoPausedAsItsLoopTurnsStaysPausedAtTheTrimStart)
{
    VideoWallpaper video(clips.moving);
    video.setTrim({1.0, std::numeric_limits<double>::infinity()});
    ASSERT_TRUE(loadAndWait(video).ok);
    // Pause the moment the loop jumps back, while its seek is still settling.
    bool pausedOnTurn = false;
    double last = 0;
    QObject::connect(video.player(), &QMediaPlayer::positionChanged, &video, [&](qint64 ms) {
        const double p = double(ms) / 1000.0;
        if (!pausedOnTurn && last > 1.5 && p < last - 0.3) {
            pausedOnTurn = true;
            video.pause();
        }
        last = p;
    });
    ASSERT_TRUE(test::waitUntil([&] { return pausedOnTurn; }, 8000));
    test::pump(1000);
    EXPECT_FALSE(video.isPlaying());
    EXPECT_TRUE(video.isHeldByCaller());
    const double held = video.position();
    EXPECT_NEAR(held, 1.0, 0.25);
    test::pump(500);
    EXPECT_DOUBLE_EQ(video.position(), held);
}

TEST_F(VideoWallpaperTest, APausedVideoHoldsItsFrameOnEveryLayer)
{
    VideoWallpaper video(clips.moving);
    ASSERT_TRUE(loadAndWait(video).ok);
    LayerWindow first;
    first.put(video.makeLayer());
    ASSERT_TRUE(test::waitUntil([&] { return video.frameCount() > 5; }, 5000));
    video.pause();
    // Settled once no frame has come for a while.
    ASSERT_TRUE(test::waitUntil([&] {
        const int frames = video.frameCount();
        test::pump(200);
        return !video.isPlaying() && video.frameCount() == frames;
    }));
    const QImage before = first.grab();
    test::pump(600);
    const QImage after = first.grab();
    EXPECT_FALSE(isBlack(before));
    EXPECT_EQ(before, after) << "a paused video should hold its frame";

    // A layer handed out while paused (a rebuild) shows the held frame at once, not black.
    video.prepareForRebuild();
    LayerWindow second;
    PlayerLayer* layer = video.makeLayer();
    EXPECT_TRUE(layer->isReadyForDisplay());
    second.put(layer);
    QImage held;
    EXPECT_TRUE(test::waitUntil([&] { return !isBlack(held = second.grab()); }));
    int differing = 0;
    for (int y = 0; y < held.height(); y += 3)
        for (int x = 0; x < held.width(); x += 3)
            differing += qGray(held.pixel(x, y)) != qGray(before.pixel(x, y));
    EXPECT_EQ(differing, 0);
}

TEST_F(VideoWallpaperTest, ARotatedClipReportsItsDisplayedSizeAndMapsRegions)
{
    VideoWallpaper video(clips.rotated);
    const Loaded loaded = loadAndWait(video);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.size, QSize(180, 320));
    EXPECT_EQ(video.encodedSize(), QSize(320, 180));

    const FitRect whole = video.storedRegion(FitRect::unit());
    EXPECT_NEAR(whole.x, 0, 1e-9);
    EXPECT_NEAR(whole.y, 0, 1e-9);
    EXPECT_NEAR(whole.width, 1, 1e-9);
    EXPECT_NEAR(whole.height, 1, 1e-9);
    // The clip is turned a quarter to the left for display: its right edge shows at the top.
    const FitRect top = video.storedRegion({0, 0, 1, 0.25});
    EXPECT_NEAR(top.x, 0.75, 1e-9);
    EXPECT_NEAR(top.y, 0, 1e-9);
    EXPECT_NEAR(top.width, 0.25, 1e-9);
    EXPECT_NEAR(top.height, 1, 1e-9);

    VideoWallpaper plain(clips.moving);
    ASSERT_TRUE(loadAndWait(plain).ok);
    const FitRect same = plain.storedRegion({0.1, 0.2, 0.3, 0.4});
    EXPECT_EQ(same, (FitRect{0.1, 0.2, 0.3, 0.4}));
}

TEST_F(VideoWallpaperTest, CurrentFrameIsUprightAndAnswersWithoutALoadedVideo)
{
    VideoWallpaper video(clips.rotated);
    ASSERT_TRUE(loadAndWait(video).ok);
    ASSERT_TRUE(test::waitUntil([&] { return video.frameCount() > 0; }, 5000));
    std::optional<std::optional<QImage>> answer;
    video.currentFrame([&](std::optional<QImage> image) { answer = std::move(image); });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 5000));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->size(), QSize(180, 320));

    // Never loaded: the frame at time zero, from the file.
    VideoWallpaper idle(clips.moving);
    answer.reset();
    idle.currentFrame([&](std::optional<QImage> image) { answer = std::move(image); });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 10000));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->size(), QSize(320, 180));

    VideoWallpaper broken(clips.text);
    answer.reset();
    broken.currentFrame([&](std::optional<QImage> image) { answer = std::move(image); });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 10000));
    EXPECT_FALSE(answer->has_value());
}

TEST_F(VideoWallpaperTest, LuminanceIsReadFromTheNewestFrameOncePerFrame)
{
    VideoWallpaper video(clips.halves);
    EXPECT_FALSE(video.sampleLuminance().has_value()); // nothing loaded
    ASSERT_TRUE(loadAndWait(video).ok);
    std::optional<QList<double>> values;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return (values = video.sampleLuminances({{0, 0, 0.5, 1}, {0.5, 0, 0.5, 1}, FitRect::unit()}))
                .has_value();
        },
        5000));
    ASSERT_EQ(values->size(), 3);
    EXPECT_NEAR((*values)[0], 1.0, 0.05); // white half
    EXPECT_NEAR((*values)[1], 0.0, 0.05); // black half
    EXPECT_NEAR((*values)[2], 0.5, 0.05);
    // The same frame is not handed out twice.
    EXPECT_FALSE(video.sampleLuminance().has_value());
    ASSERT_TRUE(test::waitUntil([&] { return video.sampleLuminance().has_value(); }, 2000));

    // Degenerate regions still read at least one grid cell; regions outside are held at the edge.
    const int before = video.frameCount();
    ASSERT_TRUE(test::waitUntil([&] { return video.frameCount() > before; }, 2000));
    const auto edges = video.sampleLuminances({{0, 0, 0, 0}, {2, 2, 1, 1}, {-1, -1, 0.5, 0.5}});
    ASSERT_TRUE(edges.has_value());
    EXPECT_NEAR((*edges)[0], 1.0, 0.05);
    EXPECT_NEAR((*edges)[1], 0.0, 0.05);
    EXPECT_NEAR((*edges)[2], 1.0, 0.05);

    video.stop();
    EXPECT_FALSE(video.sampleLuminance().has_value());
}

TEST_F(VideoWallpaperTest, AClipStoredSidewaysIsShownAndSampledUpright)
{
    // Stored with a white right quarter; upright, that quarter is the top band.
    VideoWallpaper video(clips.rightBand);
    ASSERT_TRUE(loadAndWait(video).ok);
    EXPECT_EQ(video.naturalSize(), QSize(180, 320));
    std::optional<QList<double>> values;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return (values = video.sampleLuminances({{0, 0, 1, 0.2}, {0, 0.8, 1, 0.2}})).has_value();
        },
        5000));
    EXPECT_NEAR((*values)[0], 1.0, 0.05);
    EXPECT_NEAR((*values)[1], 0.0, 0.05);

    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(180, 320);
    window.show();
    PlayerLayer* layer = video.makeLayer();
    layer->setParentItem(window.contentItem());
    layer->setSize(QSizeF(180, 320));
    QImage shot;
    test::waitUntil([&] {
        shot = window.grabWindow();
        return qGray(shot.pixel(90, 20)) > 200;
    });
    EXPECT_GT(qGray(shot.pixel(90, 20)), 200) << "the top band should be white";
    EXPECT_LT(qGray(shot.pixel(90, 300)), 40) << "the bottom should be black";
}

// GStreamer's video sink hands each frame to the main thread and gives up on it after 300 ms, reading
// the failure our frame handler left set while it ran. Whatever listens to the frames (the launch's work
// waits for a first frame) runs after that hand-over: however long it takes, the player goes on. A player
// that stops anyway on a frame held up inside the hand-over says so once, and shows nothing more.
TEST_F(VideoWallpaperTest, ASlowFrameListenerDoesNotStopThePlayerAndAPlayerThatStopsSaysSo)
{
    for (const bool insideTheHandOver : {false, true}) {
        SCOPED_TRACE(insideTheHandOver ? "held up inside the sink's hand-over" : "a slow frame listener");
        VideoWallpaper video(clips.long4s);
        QStringList failures;
        QObject::connect(&video, &VideoWallpaper::failed, [&](const QString& why) { failures.append(why); });
        bool held = false;
        const auto holdUp = [&] {
            if (video.isLoaded() && !std::exchange(held, true))
                QThread::msleep(700);
        };
        if (insideTheHandOver)
            QObject::connect(video.player()->videoSink(), &QVideoSink::videoFrameChanged, holdUp);
        else
            QObject::connect(&video, &VideoWallpaper::frameShown, holdUp);
        const Loaded loaded = loadAndWait(video);
        ASSERT_TRUE(loaded.ok) << loaded.error.toStdString();
        test::waitUntil([&] { return !failures.isEmpty() || video.frameCount() > 20; }, 8000);
        test::pump(300);
        EXPECT_TRUE(held);
        if (insideTheHandOver) {
            ASSERT_EQ(failures.size(), 1) << video.mediaReport().toStdString();
            EXPECT_TRUE(failures.first().startsWith("its player stopped")) << failures.first().toStdString();
            EXPECT_TRUE(video.mediaReport().endsWith("item FAILED")) << video.mediaReport().toStdString();
        } else {
            EXPECT_TRUE(failures.isEmpty()) << failures.join(", ").toStdString();
            EXPECT_GT(video.frameCount(), 20);
            EXPECT_TRUE(video.mediaReport().endsWith("item ready")) << video.mediaReport().toStdString();
        }
    }
}
