// The placement pass and what it keeps between passes, on the two test screens with real media.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "PlacementController.h"
#include "DesktopTransitions.h"
#include "PlaybackModes.h"
#include "StatusMenu.h"

#include "Controls/PlayerStatus.h"
#include "Media/DirectDecode.h"
#include "Media/FirstFrames.h"
#include "Media/PlayerLayer.h"
#include "Media/VideoWallpaper.h"
#include "Processes/ToolLocator.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QVideoSink>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

class Placement : public TwoScreenDelegateTest
{
protected:
    AppDelegate& start(AppDelegate::Setup setup, int ceiling = 4)
    {
        m_delegate = makeDelegate(m_folder, setup);
        m_delegate->placement().decoderCeiling = ceiling;
        m_delegate->session().start();
        m_delegate->publishScreens();
        return *m_delegate;
    }

    // Runs a content load to its end; answers the log lines it wrote.
    QStringList load(bool handOver = false)
    {
        QStringList lines;
        lines = capturedOutput([&] {
            bool done = false;
            m_delegate->placement().loadEverything(handOver, [&] { done = true; });
            waitUntil([&] { return done; }, 20000);
        });
        return lines;
    }

    void assign(const QList<QString>& items)
    {
        MonitorAssignmentMap map;
        for (int i = 0; i < items.size(); ++i)
            map.insert(m_ids.at(i), MonitorAssignment{items.at(i), std::nullopt, false});
        m_delegate->model().setAssignments(map);
    }

    static bool contains(const QStringList& lines, const QString& text)
    {
        for (const QString& line : lines)
            if (line.contains(text))
                return true;
        return false;
    }

    TempFolder m_folder;
};

TEST_F(Placement, TwoScreensShowingOneVideoShareItsDecoder)
{
    const QString clip = makeClip(m_folder, "shared.mp4", "green");
    ASSERT_FALSE(clip.isEmpty());
    AppDelegate::Setup setup;
    setup.content = clip;
    AppDelegate& delegate = start(setup);
    const QStringList lines = load();
    PlacementController& placement = delegate.placement();
    EXPECT_EQ(placement.decoders().liveCount(), 1);
    EXPECT_EQ(placement.heldKeys.size(), 2);
    EXPECT_EQ(placement.heldKeys.at(0), placement.heldKeys.at(1));
    ASSERT_EQ(placement.videoLayersByScreen.size(), 2);
    EXPECT_NE(placement.videoLayersByScreen.value(m_ids.at(0)),
              placement.videoLayersByScreen.value(m_ids.at(1)));
    EXPECT_EQ(placement.videosByScreen.value(m_ids.at(0)), placement.videosByScreen.value(m_ids.at(1)));
    EXPECT_TRUE(contains(lines, "decoder opened for shared.mp4"));

    // A second pass with nothing changed keeps the same video object and decoder.
    VideoWallpaper* before = placement.videosByScreen.value(m_ids.at(0));
    const QStringList again = capturedOutput([&] { placement.reapply(false); });
    EXPECT_EQ(placement.videosByScreen.value(m_ids.at(0)), before);
    EXPECT_FALSE(contains(again, "decoder released"));
    EXPECT_FALSE(contains(again, "decoder opened"));
}

TEST_F(Placement, ScreensLeftWithoutADecoderGetOneOnceTheLeavingSourcesLetGo)
{
    QStringList clips;
    for (const QString& colour : {"red", "green", "blue", "yellow"})
        clips.append(makeClip(m_folder, colour + QStringLiteral(".mp4"), colour, 1));
    ASSERT_FALSE(clips.contains(QString()));
    AppDelegate& delegate = start({}, 2);
    assign({clips.at(0), clips.at(1)});
    load();
    PlacementController& placement = delegate.placement();
    ASSERT_EQ(placement.shownByScreen.size(), 2);

    assign({clips.at(2), clips.at(3)});
    const QStringList lines = load();
    EXPECT_TRUE(contains(lines, "no decoder for blue.mp4 — 2 already open"));
    ASSERT_EQ(placement.shownByScreen.size(), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(placement.shownByScreen.value(m_ids.at(0)).path, clips.at(2));
    EXPECT_EQ(placement.shownByScreen.value(m_ids.at(1)).path, clips.at(3));
    EXPECT_EQ(placement.decoders().liveCount(), 2);
    QStringList files;
    for (const PlacementState::Screen& record : placement.lastPlaced)
        files.append(record.file.value_or(QString()));
    EXPECT_EQ(files, (QStringList{clips.at(2), clips.at(3)}));
}

// Videos placed once the leaving sources let go are seen by the flash guard and written to the saver's plan:
// a video known to flash is held even when every new video had to wait for a decoder.
TEST_F(Placement, AKnownFlasherPlacedAfterWaitingForADecoderIsHeld)
{
    QStringList clips;
    for (const QString& colour : {"red", "green", "blue", "yellow"})
        clips.append(makeClip(m_folder, colour + QStringLiteral(".mp4"), colour, 1));
    ASSERT_FALSE(clips.contains(QString()));
    AppDelegate& delegate = start({}, 2);
    assign({clips.at(0), clips.at(1)});
    load();
    delegate.settings().flashingPaths = {FlashingPath{clips.at(3), QDateTime::currentDateTimeUtc(), 9}};
    int plans = 0;
    delegate.placement().writeSaverPlan = [&] { ++plans; };

    assign({clips.at(2), clips.at(3)});
    const QStringList lines = load();
    ASSERT_TRUE(contains(lines, "no decoder for blue.mp4")) << lines.join('\n').toStdString();
    EXPECT_TRUE(
        contains(lines, "flash guard: 'yellow.mp4' is known to flash (peaked at 9/s); held before it plays"))
        << lines.join('\n').toStdString();
    EXPECT_EQ(plans, 2);
}

// A change from one video to another with no transition: the leaving video stays on the screen, playing,
// until the arriving one has its first frame, then the screen switches at once. A decoder that never
// delivers ends the wait at the latest after the same time limit a transition has; one whose player cannot
// open the file is said, and leaves the screen.
TEST_F(Placement, ACutBetweenVideosKeepsTheLeavingVideoUntilTheNewOneHasAFrame)
{
    const QString red = makeClip(m_folder, "red.mp4", "red", 3);
    const QString green = makeClip(m_folder, "green.mp4", "green", 3);
    ASSERT_FALSE(red.isEmpty() || green.isEmpty());
    // Measured in advance so that the load does not refuse it: its decoder opens but never shows a frame.
    const QString broken = m_folder.file("broken.mp4");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    AppDelegate& delegate = start({});
    PlacementController& placement = delegate.placement();
    ScreenSurface* surface = delegate.session().surfaces().at(0);
    const auto layerOn = [&] { return placement.videoLayersByScreen.value(m_ids.at(0)); };

    struct Case
    {
        const char* name;
        QString from, to;
        bool arrives;
        QColor leavingColour;
    };
    for (const Case& c : {Case{"a clip that plays", red, green, true, QColor(255, 0, 0)},
                          Case{"a decoder that never delivers", green, broken, false, QColor(0, 128, 0)}}) {
        SCOPED_TRACE(c.name);
        assign({c.from, c.from});
        load();
        const QPointer<PlayerLayer> leaving = layerOn();
        ASSERT_TRUE(leaving);
        ASSERT_TRUE(waitUntil([&] { return leaving->isReadyForDisplay(); }, 10000));
        ASSERT_TRUE(waitUntil([&] { return near(rootColourAt(m_screens.at(0)), c.leavingColour); }, 5000))
            << rootColourAt(m_screens.at(0)).name().toStdString();
        const QString leavingKey = placement.shownByScreen.value(m_ids.at(0)).sourceKey();
        if (!c.arrives)
            placement.videoSizes.insert(broken, QSize(64, 36));

        assign({c.to, c.from});
        QStringList lines = load(true);
        const QPointer<PlayerLayer> arriving = layerOn();
        ASSERT_TRUE(arriving);
        ASSERT_NE(arriving, leaving);
        if (!arriving->isReadyForDisplay()) {
            // Still the leaving picture, on the screen above the arriving slot that waits unseen.
            EXPECT_TRUE(delegate.transitions().isCutWaiting(m_ids.at(0)));
            ASSERT_NE(surface->outgoingSlot(), nullptr);
            EXPECT_TRUE(surface->outgoingSlot()->isAncestorOf(leaving));
            EXPECT_DOUBLE_EQ(surface->slotItem()->opacity(), 0.0);
            EXPECT_GE(placement.decoders().references(leavingKey), 1);
            const QColor shown = rootColourAt(m_screens.at(0));
            EXPECT_TRUE(near(shown, c.leavingColour)) << shown.name().toStdString();
            EXPECT_FALSE(contains(lines, "decoder released")) << lines.join('\n').toStdString();
            // Never a transition: nothing about one in the log or the report.
            EXPECT_FALSE(contains(lines, "transition")) << lines.join('\n').toStdString();
            EXPECT_FALSE(delegate.transitions().state(m_ids.at(0)).has_value());
        } else {
            ADD_FAILURE() << "the arriving clip showed a frame within its own placement pass";
        }

        lines = capturedOutput([&] {
            ASSERT_TRUE(waitUntil([&] { return !delegate.transitions().isCutWaiting(m_ids.at(0)); }, 5000));
            pump(300);
        });
        EXPECT_EQ(arriving && arriving->isReadyForDisplay(), c.arrives);
        EXPECT_EQ(contains(lines, "could not read broken.mp4: "), !c.arrives)
            << lines.join('\n').toStdString();
        if (c.arrives) {
            EXPECT_TRUE(
                waitUntil([&] { return near(rootColourAt(m_screens.at(0)), QColor(0, 128, 0)); }, 3000))
                << rootColourAt(m_screens.at(0)).name().toStdString();
            // Letting the leaving decoder go must not stall the arriving one: it keeps delivering frames.
            int frames = 0;
            const QMetaObject::Connection counting =
                QObject::connect(arriving->video(), &VideoWallpaper::frameShown, [&] { ++frames; });
            pump(1000);
            QObject::disconnect(counting);
            EXPECT_GT(frames, 5);
        }
        EXPECT_EQ(surface->outgoingSlot(), nullptr);
        EXPECT_DOUBLE_EQ(surface->slotItem()->opacity(), 1.0);
        EXPECT_EQ(arriving && surface->contentItem()->isAncestorOf(arriving), c.arrives);
        EXPECT_FALSE(leaving && surface->rootItem()->isAncestorOf(leaving));
        // The other screen still shows the leaving clip, so its decoder stays; only the cut's hold goes (and
        // the decoder of a file that did not open).
        EXPECT_EQ(placement.decoders().references(leavingKey), 1);
        EXPECT_EQ(lines.filter("decoder released").size(), c.arrives ? 0 : 1)
            << lines.join('\n').toStdString();
    }

    // The last screen moves off the clip: its decoder is released once the arriving one shows.
    assign({green, green});
    load();
    const QPointer<PlayerLayer> leaving = layerOn();
    ASSERT_TRUE(waitUntil([&] { return leaving && leaving->isReadyForDisplay(); }, 10000));
    assign({red, red});
    const QStringList lines = capturedOutput([&] {
        bool done = false;
        placement.loadEverything(true, [&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
        ASSERT_TRUE(waitUntil(
            [&] {
                return !delegate.transitions().isCutWaiting(m_ids.at(0)) &&
                       !delegate.transitions().isCutWaiting(m_ids.at(1));
            },
            5000));
    });
    EXPECT_EQ(lines.filter("decoder released").size(), 1) << lines.join('\n').toStdString();
    const qsizetype opened = lines.indexOf(QRegularExpression("^decoder opened for red.mp4"));
    const qsizetype released = lines.indexOf("decoder released");
    EXPECT_TRUE(opened >= 0 && released > opened) << lines.join('\n').toStdString();
    EXPECT_EQ(placement.decoders().liveCount(), 1);
}

TEST_F(Placement, AVideoShowsItsFirstPictureUntilItsPlayerDrawsAndNothingOfItAfterAChange)
{
    const QString red = makeClip(m_folder, "red.mp4", "red", 3);
    const QString green = makeClip(m_folder, "green.mp4", "green", 3);
    ASSERT_FALSE(red.isEmpty() || green.isEmpty());
    AppDelegate& delegate = start({});
    PlacementController& placement = delegate.placement();
    const QList<ScreenSurface*> surfaces = delegate.session().surfaces();
    FirstFrames& frames = FirstFrames::instance();
    const auto keyOf = [&](const QString& path) {
        const auto frame = frames.frame(path, 0);
        return frame ? frame->cacheKey() : qint64(-1);
    };
    const auto shown = [&](int screen) { return surfaces.at(screen)->contentItem()->contents(); };
    // What each screen's content item holds once the load's pass is over, before any event runs.
    const auto loadAndLook = [&] {
        QList<QImage> atPass;
        bool done = false;
        capturedOutput([&] {
            placement.loadEverything(false, [&] {
                for (int i = 0; i < 2; ++i)
                    atPass.append(shown(i));
                done = true;
            });
            waitUntil([&] { return done; }, 20000);
        });
        return atPass;
    };

    // Decoded ahead, as the launch does: the pass puts it on both screens, as the video is placed.
    frames.start(red, 0, QSize(1920, 1080));
    ASSERT_TRUE(waitUntil([&] { return frames.frame(red, 0).has_value(); }, 10000));
    EXPECT_EQ(frames.frame(red, 0)->size(), QSize(1920, 1080));
    assign({red, red});
    QList<QImage> atPass = loadAndLook();
    ASSERT_EQ(atPass.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QPointer<PlayerLayer> layer = placement.videoLayersByScreen.value(m_ids.at(i));
        ASSERT_TRUE(layer);
        EXPECT_EQ(atPass.at(i).cacheKey(), keyOf(red));
        EXPECT_TRUE(surfaces.at(i)->contentItem()->isAncestorOf(layer));
    }
    EXPECT_EQ(placement.earlyFrames().size(), 2);

    // The player's own frames take over: the early picture is gone from under them.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto a = placement.videoLayersByScreen.value(m_ids.at(0));
            const auto b = placement.videoLayersByScreen.value(m_ids.at(1));
            return a && b && a->hasPicture() && b->hasPicture();
        },
        10000));
    EXPECT_TRUE(placement.earlyFrames().isEmpty());
    EXPECT_TRUE(shown(0).isNull());
    EXPECT_TRUE(shown(1).isNull());
    EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(m_screens.at(0)), QColor(255, 0, 0)); }, 5000));

    // A change before the new clip's player starts, and again before the next one's early picture is
    // decoded: no screen ever holds a picture of a clip it no longer shows, and nothing is kept of it.
    for (const QString& next : {green, red, green}) {
        SCOPED_TRACE(next.toStdString());
        const QString other = next == red ? green : red;
        const qint64 leaving = keyOf(other);
        assign({next, next});
        atPass = loadAndLook();
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(atPass.at(i).isNull() || atPass.at(i).cacheKey() == keyOf(next));
            EXPECT_TRUE(leaving == -1 || atPass.at(i).cacheKey() != leaving);
        }
        EXPECT_FALSE(frames.isKnown(other, 0));
    }
    pump(300);
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(shown(i).isNull() || shown(i).cacheKey() == keyOf(green));
    EXPECT_FALSE(frames.isKnown(red, 0));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto a = placement.videoLayersByScreen.value(m_ids.at(0));
            const auto b = placement.videoLayersByScreen.value(m_ids.at(1));
            return a && b && a->hasPicture() && b->hasPicture();
        },
        10000));
    EXPECT_TRUE(shown(0).isNull());
    EXPECT_TRUE(shown(1).isNull());
    EXPECT_TRUE(waitUntil([&] { return near(rootColourAt(m_screens.at(0)), QColor(0, 128, 0)); }, 5000));
}

TEST_F(Placement, AVideoThatCouldNotBeMeasuredIsMeasuredAgainOnTheNextLoad)
{
    const QString late = m_folder.file("late.mp4");
    AppDelegate::Setup setup;
    setup.content = late;
    AppDelegate& delegate = start(setup);
    load();
    PlacementController& placement = delegate.placement();
    EXPECT_TRUE(placement.shownByScreen.isEmpty());

    ASSERT_FALSE(makeClip(m_folder, "late.mp4", "white").isEmpty());
    load();
    EXPECT_EQ(placement.videoSizes.value(late), QSize(320, 180));
    EXPECT_EQ(placement.shownByScreen.size(), 2);
}

// A measurement without an answer (a clip only ffprobe reads, and no ffprobe) says nothing against the
// clip: a player opens it, and the screens show it at the size the player found.
TEST_F(Placement, AClipTheToolsGiveNoAnswerAboutIsMeasuredByAPlayerAndShown)
{
    const QString clip = m_folder.file("part-two.mp4");
    ASSERT_TRUE(test::makeMedia(
        clip, {"-f", "lavfi", "-i", "color=c=white:size=320x180:rate=30", "-t", "2", "-c:v", "mpeg4"}));
    AppDelegate::Setup setup;
    setup.content = clip;
    AppDelegate& delegate = start(setup);
    ASSERT_TRUE(QDir().mkpath(m_folder.file("no-tools")));
    ToolLocator::setSearchFolders({m_folder.file("no-tools")});
    const std::shared_ptr<void> restore(nullptr, [](void*) { ToolLocator::setSearchFolders({}); });
    const QStringList lines = load();
    EXPECT_FALSE(contains(lines, "could not read")) << lines.join('\n').toStdString();
    EXPECT_EQ(delegate.placement().videoSizes.value(clip), QSize(320, 180));
    EXPECT_EQ(delegate.placement().shownByScreen.size(), 2);
}

TEST_F(Placement, WhichFileEachScreenShows)
{
    const QString shared = makeStill(m_folder, "shared.png", Qt::gray);
    const QString homeFile = QDir::homePath() + QStringLiteral("/tavimora-home-still.png");
    QImage(8, 8, QImage::Format_RGB32).save(homeFile);
    AppDelegate::Setup setup;
    setup.content = shared;
    Playlist playlist;
    playlist.name = QStringLiteral("Evenings");
    setup.playlists.insert(playlist.name, playlist);
    AppDelegate& delegate = start(setup);
    const auto imported = delegate.library().importItem(makeStill(m_folder, "item.png", Qt::cyan));
    ASSERT_TRUE(imported.has_value());
    const QString itemPath = delegate.library().path(*imported);
    ScreenSurface* first = delegate.session().surfaces().at(0);
    PlacementController& placement = delegate.placement();

    const struct
    {
        MonitorAssignment assignment;
        std::optional<QString> expected;
        QString logged;
    } cases[] = {
        {{std::nullopt, QStringLiteral("Evenings"), false},
         shared,
         "playlist Evenings on " + m_ids.at(0) + " has nothing to show"},
        {{imported->id, QStringLiteral("No such list"), false},
         itemPath,
         "library " + imported->id + " -> " + itemPath},
        {{QStringLiteral("   "), std::nullopt, false}, shared, ""},
        // Only spaces and tabs are trimmed: a line break is part of the text, which names no item then.
        {{QStringLiteral(" \t") + imported->id + QStringLiteral("\t "), std::nullopt, false},
         itemPath,
         "library " + imported->id + " -> " + itemPath},
        {{imported->id + QStringLiteral("\n"), std::nullopt, false},
         shared,
         // The log shows the line break as an indented continuation.
         "     is not in the library and not a path; showing the shared wallpaper"},
        {{QStringLiteral("~/tavimora-home-still.png"), std::nullopt, false}, homeFile, ""},
        {{QStringLiteral("sunset"), std::nullopt, false},
         shared,
         "screen " + m_ids.at(0) +
             ": sunset is not in the library and not a path; showing the shared wallpaper"},
    };
    for (const auto& c : cases) {
        delegate.model().setAssignments({{m_ids.at(0), c.assignment}});
        std::optional<QString> answer;
        const QStringList lines = capturedOutput([&] { answer = placement.contentURL(first); });
        EXPECT_EQ(answer, c.expected) << c.assignment.itemID.value_or("-").toStdString();
        if (c.logged.isEmpty())
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
        else
            EXPECT_TRUE(lines.contains(c.logged)) << lines.join('\n').toStdString();
    }

    // A library id whose file went missing falls back, and is never taken for a path.
    LibraryItem missing = *imported;
    missing.missing = true;
    ASSERT_TRUE(delegate.library().update(missing));
    delegate.model().setAssignments({{m_ids.at(0), MonitorAssignment{imported->id, std::nullopt, false}}});
    std::optional<QString> answer;
    const QStringList lines = capturedOutput([&] { answer = placement.contentURL(first); });
    EXPECT_EQ(answer, shared);
    EXPECT_TRUE(lines.contains("library: item " + imported->id + " is missing; falling back"));
    QFile::remove(homeFile);
}

// An edit reloads the screens when any of them shows the item, not only when it is the shared wallpaper.
TEST_F(Placement, EditingAnItemOneScreenShowsByItsOwnAssignmentReloadsTheScreens)
{
    AppDelegate& delegate = start({});
    const auto a = delegate.library().importItem(makeStill(m_folder, "a.png", Qt::darkRed));
    const auto b = delegate.library().importItem(makeStill(m_folder, "b.png", Qt::darkBlue));
    ASSERT_TRUE(a && b);
    delegate.setContent(delegate.library().path(*a));
    delegate.model().setAssignments({{m_ids.at(1), MonitorAssignment{b->id, std::nullopt, false}}});
    load();
    ASSERT_EQ(delegate.model().showingByScreen().value(m_ids.at(1)), b->id);

    const int before = delegate.statusMenu().refreshCount();
    const auto loads = [&] { return delegate.statusMenu().refreshCount() - before; };
    LibraryItem cropped = *b;
    cropped.crop = CropRect{0.25, 0.25, 0.5, 0.5};
    delegate.update(cropped);
    // The menu is rebuilt by the queued load, not at once as for an item no screen shows.
    EXPECT_EQ(loads(), 0);
    EXPECT_TRUE(waitUntil([&] { return loads() == 1; }, 10000));
}

TEST_F(Placement, ForgettingDecodesKeepsWhatIsShownAndTheSharedWallpaper)
{
    const QString shared = makeStill(m_folder, "shared.png", Qt::gray);
    const QString other = makeStill(m_folder, "other.png", Qt::green);
    AppDelegate::Setup setup;
    setup.content = shared;
    AppDelegate& delegate = start(setup);
    assign({other, other});
    load();
    PlacementController& placement = delegate.placement();
    EXPECT_TRUE(placement.stills.contains(shared)) << "kept although no screen shows it";
    EXPECT_TRUE(placement.stills.contains(other));

    placement.loopJudgements.insert(other + "@0.25", {true, 5});
    placement.loopJudgements.insert(other, {true, 5});
    placement.loopJudgements.insert(m_folder.file("gone.gif@1"), {true, 5});
    placement.forgetUnusedDecodes();
    EXPECT_EQ(placement.loopJudgements.keys(), QList<QString>{other + "@0.25"});
}

TEST_F(Placement, APausedScreenIsHeldOnAFrameWhileItsVideoPlaysForTheOther)
{
    const QString clip = makeClip(m_folder, "shared.mp4", "green", 3);
    AppDelegate::Setup setup;
    setup.content = clip;
    AppDelegate& delegate = start(setup);
    load();
    PlacementController& placement = delegate.placement();
    VideoWallpaper* video = placement.videosByScreen.value(m_ids.at(0));
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(waitUntil([&] { return video->isLoaded(); }, 10000));

    PlaybackDecision decision;
    decision.monitors = {MonitorPlayback{m_ids.at(0), PlaybackMode::paused, false, {}},
                         MonitorPlayback{m_ids.at(1), PlaybackMode::running, false, {}}};
    QStringList lines = capturedOutput([&] {
        delegate.applyDecision(decision);
        waitUntil([&] { return placement.frameLayers.contains(m_ids.at(0)); }, 10000);
    });
    EXPECT_TRUE(video->isPlaying());
    EXPECT_TRUE(contains(lines, "screen " + m_ids.at(0) +
                                    ": held on a frame while its clip plays on another screen"));

    decision.monitors[0].mode = PlaybackMode::running;
    lines = capturedOutput([&] { delegate.applyDecision(decision); });
    EXPECT_FALSE(placement.frameLayers.contains(m_ids.at(0)));
    EXPECT_TRUE(contains(lines, "screen " + m_ids.at(0) + ": playing its clip again"));

    // Both paused: the video itself stands still; no frame is laid over it.
    decision.monitors[0].mode = PlaybackMode::paused;
    decision.monitors[1].mode = PlaybackMode::paused;
    delegate.applyDecision(decision);
    EXPECT_FALSE(video->isPlaying());
    EXPECT_TRUE(placement.frameLayers.isEmpty());
}

// At a device pixel ratio of 2 a video's early picture is decoded to cover the largest screen's pixels,
// as the launch's own decode is, not its points. The test runs itself again with Qt scaling by 2.
TEST_F(Placement, TheEarlyPictureCoversTheScreensPixelsAtAnyScale)
{
    if (!qEnvironmentVariableIsSet("TAVIMORA_SCALED_CHILD")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", "2");
        env.insert("TAVIMORA_SCALED_CHILD", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=Placement.TheEarlyPictureCoversTheScreensPixelsAtAnyScale"});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    QSize pixels;
    for (const QScreen* screen : m_screens) {
        ASSERT_EQ(screen->devicePixelRatio(), 2.0);
        pixels = pixels.expandedTo(screen->geometry().size() * screen->devicePixelRatio());
    }
    const QString clip = makeClip(m_folder, "scaled.mp4", "blue", 2);
    ASSERT_FALSE(clip.isEmpty());
    AppDelegate::Setup setup;
    setup.content = clip;
    start(setup);
    load();
    ASSERT_TRUE(waitUntil([&] { return FirstFrames::instance().frame(clip, 0).has_value(); }, 10000));
    // The clip is 16:9 like the largest screen: covering it is filling it exactly.
    EXPECT_EQ(FirstFrames::instance().frame(clip, 0)->size(), pixels);
}

TEST_F(Placement, AVideoStoppedBeforeItLoadsKeepsNoEarlyPicture)
{
    const QString clip = makeClip(m_folder, "early.mp4", "blue", 3);
    ASSERT_FALSE(clip.isEmpty());
    AppDelegate::Setup setup;
    setup.content = clip;
    AppDelegate& delegate = start(setup);
    PlacementController& placement = delegate.placement();
    FirstFrames::instance().start(clip, 0, QSize(320, 180));
    ASSERT_TRUE(waitUntil([&] { return FirstFrames::instance().frame(clip, 0).has_value(); }, 10000));

    bool done = false;
    qsizetype shownAtPass = 0;
    capturedOutput([&] {
        placement.loadEverything(false, [&] {
            shownAtPass = placement.earlyFrames().size();
            PlaybackDecision decision;
            decision.monitors = {MonitorPlayback{m_ids.at(0), PlaybackMode::stopped, false, {}},
                                 MonitorPlayback{m_ids.at(1), PlaybackMode::stopped, false, {}}};
            delegate.applyDecision(decision);
            done = true;
        });
        waitUntil([&] { return done; }, 20000);
    });
    EXPECT_EQ(shownAtPass, 2);
    EXPECT_TRUE(placement.earlyFrames().isEmpty());
    for (ScreenSurface* surface : delegate.session().surfaces())
        EXPECT_TRUE(surface->contentItem()->contents().isNull());
}

TEST_F(Placement, StoppedScreensAreReleasedAndRebuiltWhenTheyMayRunAgain)
{
    const QString clip = makeClip(m_folder, "shared.mp4", "green", 3);
    AppDelegate::Setup setup;
    setup.content = clip;
    AppDelegate& delegate = start(setup);
    load();
    PlacementController& placement = delegate.placement();
    QPointer<VideoWallpaper> video = placement.videosByScreen.value(m_ids.at(0)).data();
    ASSERT_TRUE(waitUntil([&] { return video && video->isLoaded(); }, 10000));

    PlaybackDecision decision;
    decision.monitors = {MonitorPlayback{m_ids.at(0), PlaybackMode::stopped, false, {}},
                         MonitorPlayback{m_ids.at(1), PlaybackMode::stopped, false, {}}};
    capturedOutput([&] {
        delegate.applyDecision(decision);
        waitUntil([&] { return placement.frameLayers.size() == 2 && video && !video->isLoaded(); }, 10000);
    });
    EXPECT_EQ(placement.released, (QSet<QString>{m_ids.at(0), m_ids.at(1)}));
    EXPECT_EQ(placement.frameLayers.size(), 2);

    decision.monitors[0].mode = PlaybackMode::running;
    decision.monitors[1].mode = PlaybackMode::running;
    const QStringList lines = capturedOutput([&] { delegate.applyDecision(decision); });
    EXPECT_TRUE(lines.contains("playback: rebuilding 2 released decoder(s)"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(placement.released.isEmpty());
    EXPECT_TRUE(placement.frameLayers.isEmpty());
}

}

// A wallpaper whose file was damaged after its import, or whose disk fails every read of it: its screens
// stay empty, the log and a problem notice name it and say why, and the player bar does not call it
// playing.
TEST_F(Placement, AWallpaperThatFailsToLoadSaysSoAndIsNotCalledPlaying)
{
    AppDelegate& delegate = start({});
    const auto status = [&] { return playerStatus(PlayerState::from(delegate.model())); };
    const auto healthy = delegate.library().importItem(makeStill(m_folder, "good.png", Qt::green));
    ASSERT_TRUE(healthy);
    delegate.setContent(delegate.library().path(*healthy));
    load();
    EXPECT_TRUE(status().startsWith("Playing")) << status().toStdString();

    // A picture that cannot be decoded is named once for every time the load lists it: as the shared
    // wallpaper and on each of the two screens. A video is measured and named once.
    struct Case
    {
        QString file;
        QString reason;
        QString line;
        qsizetype times;
        bool failingDisk = false; // left whole, but every read of it fails with EIO
    };
    const QList<Case> cases{
        {makeStill(m_folder, "sea.png", Qt::blue), "its picture cannot be read", "could not read sea.png", 3},
        {makeClip(m_folder, "clip.mp4", "red", 1), "it has no video track that can be played",
         "could not read clip.mp4: it has no video track that can be played", 1},
        {makeClip(m_folder, "clip-eio.mp4", "blue", 1), "Input/output error",
         "could not read clip-eio.mp4: Input/output error", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        ASSERT_FALSE(c.file.isEmpty());
        const auto item = delegate.library().importItem(c.file);
        ASSERT_TRUE(item);
        const QString copy = delegate.library().path(*item);
        ASSERT_EQ(QFileInfo(copy).fileName(), QFileInfo(c.file).fileName());
        if (!c.failingDisk) {
            QFile damaged(copy);
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
            damaged.write("no longer what it was");
            damaged.close();
        } else {
            // Touched, so that what its import measured is not kept for it.
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), nullptr, 0), 0);
        }
        DirectDecode::setReadFailure(c.failingDisk ? EIO : 0);
        const std::shared_ptr<void> restore(nullptr, [](void*) { DirectDecode::setReadFailure(0); });

        QStringList notices;
        const auto watch = QObject::connect(&delegate.model(), &AppModel::noticeChanged, [&] {
            if (delegate.model().notice())
                notices.append(delegate.model().notice()->text);
        });
        delegate.setContent(copy);
        const QStringList lines = load();
        QObject::disconnect(watch);
        EXPECT_EQ(lines.count(c.line), c.times) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.filter("could not read ").size(), c.times) << lines.join('\n').toStdString();
        EXPECT_EQ(notices, QStringList{item->title + " could not be shown \u2014 " + c.reason + "."});
        EXPECT_TRUE(delegate.placement().shownByScreen.isEmpty());
        EXPECT_FALSE(delegate.model().showingPath());
        EXPECT_FALSE(status().startsWith("Playing")) << status().toStdString();
    }
}

// A video whose player fails while the screens show its early picture: its player cannot open the file,
// or stops once open (GStreamer's sink fails the pipeline when the main thread holds a frame's hand-over
// up for longer than 300 ms, as a loaded machine did while the launch's work ran inside it). The early
// picture and the player's frames leave the screens, the log and a problem notice say why, and nothing
// calls it playing.
TEST_F(Placement, AVideoWhosePlayerFailsLeavesTheScreensAndIsNotCalledPlaying)
{
    struct Case
    {
        const char* name;
        QStringList codec;         // how ffmpeg stores the red clip
        bool holdUpAFrame;         // hold the main thread inside a frame's hand-over once the file is open
        const char* reasonOpening; // how the failure line and the notice begin to say why, if known
    };
    const QList<Case> cases{
        // Read in-process for its size and first picture, but GStreamer as the tests install it has no
        // decoder for AV1 (the decoder probe says so too).
        {"unplayable.mp4", {"-c:v", "libaom-av1", "-cpu-used", "8", "-pix_fmt", "yuv420p"}, false, ""},
        {"held-up.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, true, "its player stopped"},
    };
    AppDelegate& delegate = start({});
    PlacementController& placement = delegate.placement();
    const QList<ScreenSurface*> surfaces = delegate.session().surfaces();
    FirstFrames& frames = FirstFrames::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clip = m_folder.file(c.name);
        const QStringList input{"-f", "lavfi", "-i", "color=c=red:size=320x180:rate=30", "-t", "4"};
        ASSERT_TRUE(test::makeMedia(clip, input + c.codec));
        frames.start(clip, 0, QSize(1920, 1080));
        ASSERT_TRUE(waitUntil([&] { return frames.frame(clip, 0).has_value(); }, 10000));
        const qint64 early = frames.frame(clip, 0)->cacheKey();

        QStringList notices;
        const auto watch = QObject::connect(&delegate.model(), &AppModel::noticeChanged, [&] {
            if (delegate.model().notice())
                notices.append(delegate.model().notice()->text);
        });
        qsizetype earlyWhenHeldUp = -1;
        const QStringList lines = capturedOutput([&] {
            bool done = false;
            delegate.setContent(clip);
            placement.loadEverything(false, [&] {
                const QPointer<VideoWallpaper> video = placement.videosByScreen.value(m_ids.at(0));
                ASSERT_TRUE(video);
                EXPECT_EQ(placement.earlyFrames().size(), 2);
                for (ScreenSurface* surface : surfaces)
                    EXPECT_EQ(surface->contentItem()->contents().cacheKey(), early);
                if (c.holdUpAFrame)
                    QObject::connect(video->player()->videoSink(), &QVideoSink::videoFrameChanged,
                                     [&, video] {
                                         if (video && video->isLoaded() && earlyWhenHeldUp < 0) {
                                             earlyWhenHeldUp = placement.earlyFrames().size();
                                             QThread::msleep(700);
                                         }
                                     });
                done = true;
            });
            ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
            EXPECT_TRUE(
                waitUntil([&] { return !notices.isEmpty() && placement.shownByScreen.isEmpty(); }, 20000));
            pump(300);
        });
        QObject::disconnect(watch);
        const QString all = lines.join(u'\n');
        if (c.holdUpAFrame) {
            EXPECT_EQ(earlyWhenHeldUp, 2) << "the player drew before it was held up";
        }
        const QString said =
            QStringLiteral("could not read ") + c.name + QStringLiteral(": ") + c.reasonOpening;
        EXPECT_EQ(lines.filter(said).size(), 1) << all.toStdString();
        ASSERT_EQ(notices.size(), 1) << all.toStdString();
        EXPECT_TRUE(
            notices.first().startsWith(QString(c.name) + " could not be shown \u2014 " + c.reasonOpening))
            << notices.first().toStdString();

        // Off the screens, out of the report and the model.
        EXPECT_TRUE(placement.earlyFrames().isEmpty());
        EXPECT_TRUE(placement.videosByScreen.isEmpty());
        EXPECT_TRUE(placement.lastPlaced.isEmpty());
        EXPECT_FALSE(delegate.model().showingPath());
        const QString status = playerStatus(PlayerState::from(delegate.model()));
        EXPECT_FALSE(status.startsWith("Playing")) << status.toStdString();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(surfaces.at(i)->contentItem()->contents().isNull());
            EXPECT_FALSE(near(rootColourAt(m_screens.at(i)), QColor(255, 0, 0)));
        }
        delegate.model().setNotice(std::nullopt);
    }
}

// A clip its player cannot decode is refused once: the loads that follow (a playlist step on another
// screen, an edit) neither measure nor open it again, so its first picture does not flash up and the
// failure is not said again. Once its file changes it is placed again: a touched file fails again, a
// replaced one plays.
TEST_F(Placement, AClipThePlayerRefusedIsNotOpenedAgainUntilItsFileChanges)
{
    AppDelegate& delegate = start({});
    PlacementController& placement = delegate.placement();
    const QString clip = m_folder.file("unplayable.mp4");
    const QStringList red{"-f", "lavfi", "-i", "color=c=red:size=320x180:rate=30", "-t", "2"};
    ASSERT_TRUE(test::makeMedia(
        clip, red + QStringList{"-c:v", "libaom-av1", "-cpu-used", "8", "-pix_fmt", "yuv420p"}));
    QStringList notices;
    const auto watch = QObject::connect(&delegate.model(), &AppModel::noticeChanged, [&] {
        if (delegate.model().notice())
            notices.append(delegate.model().notice()->text);
    });
    const std::shared_ptr<void> unwatch(nullptr, [watch](void*) { QObject::disconnect(watch); });
    // A load to its end, noting whether it left the clip placed or its early picture up.
    auto loadNoting = [&](bool& placedAtEnd) {
        return capturedOutput([&] {
            bool done = false;
            placement.loadEverything(false, [&] {
                placedAtEnd = !placement.videosByScreen.isEmpty() || !placement.earlyFrames().isEmpty();
                done = true;
            });
            ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
        });
    };
    auto refusedAgain = [&](qsizetype count) {
        return waitUntil([&] { return notices.size() == count && placement.videosByScreen.isEmpty(); },
                         20000);
    };

    delegate.setContent(clip);
    bool placed = false;
    loadNoting(placed);
    ASSERT_TRUE(placed);
    ASSERT_TRUE(refusedAgain(1)) << notices.join('\n').toStdString();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QStringList lines = loadNoting(placed);
        EXPECT_FALSE(placed);
        EXPECT_FALSE(contains(lines, "decoder opened for")) << lines.join('\n').toStdString();
        EXPECT_FALSE(contains(lines, "could not read")) << lines.join('\n').toStdString();
        EXPECT_TRUE(placement.shownByScreen.isEmpty());
    }
    EXPECT_EQ(notices.size(), 1);

    {
        SCOPED_TRACE("touched");
        QFile file(clip);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QFileInfo(clip).lastModified().addSecs(5), QFileDevice::FileModificationTime));
        file.close();
        const QStringList lines = loadNoting(placed);
        EXPECT_TRUE(placed);
        EXPECT_TRUE(contains(lines, "decoder opened for unplayable.mp4")) << lines.join('\n').toStdString();
        EXPECT_TRUE(refusedAgain(2)) << notices.join('\n').toStdString();
    }
    {
        // Of another colour, moved over the refused file as a user does: the screens never show the
        // refused clip's picture, neither the early one the pass puts up nor anything the screen shows
        // until the new clip's own blue is there.
        SCOPED_TRACE("replaced by a clip that plays");
        const QString playable = m_folder.file("playable.mp4");
        const QStringList blue{"-f", "lavfi", "-i", "color=c=blue:size=320x180:rate=30", "-t", "2"};
        ASSERT_TRUE(test::makeMedia(playable, blue + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p"}));
        ASSERT_TRUE(QProcess::execute("mv", {playable, clip}) == 0);
        const QList<ScreenSurface*> surfaces = delegate.session().surfaces();
        QStringList redSeen;
        const auto lookForRed = [&] {
            for (int i = 0; i < 2; ++i) {
                const QImage early = surfaces.at(i)->contentItem()->contents();
                if (!early.isNull() && near(early.pixelColor(early.rect().center()), QColor(255, 0, 0)))
                    redSeen.append(QStringLiteral("the early picture on screen %1").arg(i));
                if (near(rootColourAt(m_screens.at(i)), QColor(255, 0, 0)))
                    redSeen.append(QStringLiteral("screen %1").arg(i));
            }
        };
        capturedOutput([&] {
            bool done = false;
            placement.loadEverything(false, [&] {
                placed = !placement.videosByScreen.isEmpty();
                lookForRed();
                done = true;
            });
            ASSERT_TRUE(waitUntil(
                [&] {
                    if (!done)
                        return false;
                    lookForRed();
                    return near(rootColourAt(m_screens.at(0)), QColor(0, 0, 255)) &&
                           near(rootColourAt(m_screens.at(1)), QColor(0, 0, 255));
                },
                20000));
        });
        EXPECT_TRUE(placed);
        EXPECT_TRUE(redSeen.isEmpty()) << redSeen.join('\n').toStdString();
        const QPointer<VideoWallpaper> video = placement.videosByScreen.value(m_ids.at(0));
        ASSERT_TRUE(video);
        EXPECT_TRUE(waitUntil([&] { return video && video->frameCount() > 0; }, 20000));
        EXPECT_EQ(notices.size(), 2);
        EXPECT_EQ(placement.shownByScreen.size(), 2);
    }
}

// One screen shows its own picture while the shared clip plays on the other; a clip its player cannot
// decode then leaves the first screen black. The bar counts only the screen that shows something.
TEST_F(Placement, AScreenLeftBlackByAFailedClipIsNotCountedAsPlaying)
{
    AppDelegate& delegate = start({});
    const auto picture = delegate.library().importItem(makeStill(m_folder, "own.png", Qt::darkGreen));
    ASSERT_TRUE(picture);
    const QString clip = makeClip(m_folder, "clip.mp4", "blue", 2);
    const QString unplayable = m_folder.file("unplayable.mp4");
    ASSERT_TRUE(
        test::makeMedia(unplayable, {"-f", "lavfi", "-i", "color=c=red:size=320x180:rate=30", "-t", "2",
                                     "-c:v", "libaom-av1", "-cpu-used", "8", "-pix_fmt", "yuv420p"}));
    delegate.model().setAssignments({{m_ids.at(1), MonitorAssignment{picture->id, std::nullopt, false}}});
    delegate.setContent(clip);
    load();
    const auto status = [&] { return playerStatus(PlayerState::from(delegate.model())); };
    ASSERT_EQ(delegate.placement().shownByScreen.size(), 2);
    EXPECT_TRUE(delegate.model().blankScreens().isEmpty());
    EXPECT_EQ(status(), "Playing on 2 screens");

    delegate.setContent(unplayable);
    load();
    EXPECT_TRUE(waitUntil(
        [&] {
            return delegate.model().notice() && !delegate.placement().shownByScreen.contains(m_ids.at(0));
        },
        20000));
    pump(300);
    EXPECT_EQ(delegate.placement().shownByScreen.keys(), QList<QString>{m_ids.at(1)});
    EXPECT_EQ(delegate.model().blankScreens(), QList<QString>{m_ids.at(0)});
    EXPECT_EQ(status(), "Playing on 1 of 2 screens");
}
