/*
 * Drives the saver view with real plan files, real windows and media made by ffmpeg, and judges it
 * by its log lines, its state and the pixels it shows. A test writes a plan to the path named in
 * the environment, starts one or more views, and then often rewrites the plan and calls followPlan
 * itself. A rewrite needs a new stamp to be looked at, hence the different numbers given to
 * planAt. Loading, decoding and painting take time, so their results are awaited with waitUntil,
 * while what a call settles at once is checked straight after it.
 */
#include "SaverTestSupport.h"
#include "TestSupport.h"

#include "Media/VideoWallpaper.h"
#include "Surfaces/ContentItem.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/SlotItem.h"
#include "TavimoraSaverView.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <memory>
#include <vector>

using namespace tavimora;
using namespace tavimora::test;

namespace {

// Gives each test its own folder, plan path and log capture. The plan file does not exist until a
// test writes it, so a view started before that finds no plan.
class SaverViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The variable has to be set before a test starts a view, since that is how the view
        // learns where its plan is.
        planPath = folder.file("plan.json");
        qputenv("TAVIMORA_SAVER_PLAN", planPath.toUtf8());
    }
    void TearDown() override { qunsetenv("TAVIMORA_SAVER_PLAN"); }

    QScreen* screen() const { return QGuiApplication::primaryScreen(); }

    std::unique_ptr<TavimoraSaverView> makeView(QSize size = {}, bool preview = false)
    {
        // A default QSize counts as empty and stands for the whole primary screen. The view is
        // shown but not started, which leaves the test to choose when the plan is first read.
        if (size.isEmpty())
            size = screen()->geometry().size();
        auto view = std::make_unique<TavimoraSaverView>(size, preview, screen());
        view->setGeometry(QRect(screen()->geometry().topLeft(), size));
        view->show();
        return view;
    }

    // write returns an error text, empty on success. The assertion leaves only this helper: a
    // failed write marks the test as failed, but the test's next lines still run.
    void write(const SaverPlan& plan) { ASSERT_TRUE(plan.write(planPath).isEmpty()); }

    QColor centre(TavimoraSaverView& view)
    {
        // Grabs the window as drawn, so this checks what reached the screen and not just what the
        // view has recorded.
        const QImage shot = view.grabWindow();
        return shot.isNull() ? QColor() : shot.pixelColor(shot.width() / 2, shot.height() / 2);
    }

    TempFolder folder;
    QString planPath;
    SaverLines lines;
};

// One view is led through a chain of plans, and each step relies on what the step before left
// playing: red survives an unchanged stamp and a change of plan-wide values, blue replaces it,
// blue survives a broken file, and an empty plan ends in black.
TEST_F(SaverViewTest, ReadsThePlanFromTheVariableAndFollowsOnlyNewStampsThatChangeContent)
{
    const QString red = writeStill(folder, "red.png", Qt::red);
    const QString blue = writeStill(folder, "blue.png", Qt::blue);
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(red);
    write(plan);

    auto view = makeView();
    view->startAnimation();
    EXPECT_TRUE(view->isWatchingPlan());
    ASSERT_TRUE(view->playing());
    EXPECT_EQ(view->playing()->path, red);
    EXPECT_TRUE(lines.has(QStringLiteral("] screen %1 -> red.png fit=fill").arg(view->screenID())));
    EXPECT_TRUE(waitUntil([&] { return near(centre(*view), Qt::red); }));

    // Same stamp, other content: not looked at.
    plan.shared = stillContent(blue);
    write(plan);
    // Called by hand so that the check does not depend on when the view's own watch next looks at
    // the file.
    view->followPlan();
    EXPECT_EQ(view->playing()->path, red);

    // New stamp, only plan-wide values changed: nothing restarts, nothing is logged.
    lines.clear();
    // planAt builds a fresh plan, so the content has to be set again; left out, this step would
    // test an empty plan instead.
    plan = planAt(5);
    plan.shared = stillContent(red);
    plan.volume = 0.2;
    plan.dim = 0.5;
    plan.rate = 0.5;
    write(plan);
    view->followPlan();
    EXPECT_TRUE(lines.lines().isEmpty()) << lines.lines().join('\n').toStdString();
    EXPECT_EQ(view->playing()->path, red);

    // New content under a new stamp is shown.
    plan = planAt(10);
    plan.shared = stillContent(blue);
    write(plan);
    view->followPlan();
    EXPECT_EQ(lines.count("the plan moved on"), 1);
    EXPECT_EQ(view->playing()->path, blue);
    EXPECT_TRUE(waitUntil([&] { return near(centre(*view), Qt::blue); }));

    // An unreadable plan keeps what plays.
    ASSERT_FALSE(folder.write("plan.json", "{ not json").isEmpty());
    view->followPlan();
    EXPECT_EQ(view->playing()->path, blue);

    // A plan naming nothing for this screen clears to black without a further line.
    lines.clear();
    // This plan has a new stamp but neither shared content nor an entry for the screen.
    write(planAt(20));
    view->followPlan();
    EXPECT_FALSE(view->playing());
    EXPECT_EQ(lines.count("the plan moved on"), 1);
    EXPECT_EQ(lines.count("nothing for screen"), 0);
    EXPECT_TRUE(waitUntil([&] { return near(centre(*view), Qt::black); }));
}

TEST_F(SaverViewTest, AMissingPlanLeavesBlackUntilOneAppears)
{
    auto view = makeView();
    view->startAnimation();
    // The path in the line is the one from the environment variable, so this also shows that the
    // variable was used.
    EXPECT_EQ(lines.count(QStringLiteral("no plan at %1: black").arg(planPath)), 1);
    EXPECT_FALSE(view->playing());

    SaverPlan plan = planAt(0);
    plan.shared = stillContent(writeStill(folder, "green.png", Qt::green));
    write(plan);
    view->followPlan();
    ASSERT_TRUE(view->playing());
    EXPECT_TRUE(waitUntil([&] { return near(centre(*view), Qt::green); }));
}

// Solid and none are refused for their kind, the web page has no still to stand in for it, and the
// last two share one file that is neither picture nor video. Each case checks the exact reason in
// the log.
TEST_F(SaverViewTest, ContentThatCannotPlayLeavesBlackWithItsLine)
{
    struct Case
    {
        WallpaperKind kind;
        QString file;
        QString line;
    };
    const QString broken = folder.write("broken.png", "not an image");
    const QList<Case> cases{
        {WallpaperKind::solid, "colour", "colour is not something a screen saver can play"},
        {WallpaperKind::none, "nothing", "nothing is not something a screen saver can play"},
        {WallpaperKind::web, folder.file("page.html"), "page.html has nothing to show here: black"},
        {WallpaperKind::image, broken, "broken.png has nothing to show here: black"},
        {WallpaperKind::video, broken, "broken.png would not play: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        lines.clear();
        // The same stamp serves every case, because each one has a new view that has not read a
        // plan yet.
        SaverPlan plan = planAt(0);
        plan.shared = SaverContent(c.kind, c.file, std::nullopt, FitMode::fill);
        write(plan);
        auto view = makeView();
        view->startAnimation();
        // Awaited rather than checked at once, as a file may turn out to be unplayable only after
        // loading has begun.
        EXPECT_TRUE(waitUntil([&] { return lines.has(c.line); }));
        // The failed content stays recorded, so the watch does not retry it.
        EXPECT_TRUE(view->playing());
        view->stopAnimation();
    }
}

TEST_F(SaverViewTest, AWebPageShowsItsStillNamedAfterThePage)
{
    SaverPlan plan = planAt(0);
    // The page itself is never written: the view draws the still, while the log line names the
    // page.
    SaverContent page(WallpaperKind::web, folder.file("clock.html"), std::nullopt, FitMode::fill);
    page.still = writeStill(folder, "clock-still.png", Qt::yellow);
    plan.shared = page;
    write(plan);
    auto view = makeView();
    view->startAnimation();
    EXPECT_TRUE(lines.has("-> clock.html fit=fill"));
    EXPECT_TRUE(waitUntil([&] { return near(centre(*view), Qt::yellow); }));
}

TEST_F(SaverViewTest, APreviewPlacesContentInItsOwnBounds)
{
    SaverPlan plan = planAt(0);
    // The picture is twice as wide as the preview, so fitting halves it: 640 x 240 becomes 320 x
    // 120. The 120 rows left over are split above and below, which puts the item at y = 60.
    SaverContent wide = stillContent(writeStill(folder, "wide.png", Qt::red, {640, 240}));
    wide.fit = FitMode::fit;
    plan.shared = wide;
    write(plan);
    auto view = makeView({320, 240}, true);
    view->startAnimation();
    ASSERT_TRUE(view->slotItem());
    const ContentItem* item = view->slotItem()->content();
    // The offset from the top appears only once the picture has been placed, so the wait covers
    // loading before the exact sizes are checked.
    ASSERT_TRUE(waitUntil([&] { return item->y() > 0; }));
    EXPECT_DOUBLE_EQ(item->width(), 320);
    EXPECT_DOUBLE_EQ(item->height(), 120);
    EXPECT_DOUBLE_EQ(item->y(), 60);
}

TEST_F(SaverViewTest, AnimatedImagesAreHeldWhenTheyFlashOrAreMarked)
{
    // Ten frames at ten a second, alternating between luma 235 and 16, so the brightness flips
    // with each frame.
    const QString gif = folder.file("strobe.gif");
    ASSERT_TRUE(
        makeMedia(gif, {"-f", "lavfi", "-i",
                        "color=black:s=32x32:r=10:d=1,format=yuv420p,geq=lum='if(mod(N\\,2)\\,235\\,16)':"
                        "cb=128:cr=128",
                        "-loop", "0"}));
    struct Case
    {
        std::optional<bool> stopsFlashing;
        std::optional<bool> held;
        bool expectHeld;
    };
    // An unset stopsFlashing acts like true. A held value of false does not spare a strobe when
    // the plan stops flashing, and a held value of true stops the loop even where the plan lets it
    // flash.
    const QList<Case> cases{
        {std::nullopt, std::nullopt, true},
        {true, false, true},
        {false, std::nullopt, false},
        {false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectHeld);
        lines.clear();
        SaverPlan plan = planAt(0);
        plan.stopsFlashing = c.stopsFlashing;
        SaverContent content = stillContent(gif);
        content.held = c.held;
        plan.shared = content;
        write(plan);
        auto view = makeView();
        view->startAnimation();
        ASSERT_TRUE(view->slotItem());
        // The loop is judged once its frames are learned.
        ASSERT_TRUE(waitUntil([&] { return !view->slotItem()->content()->animationKeys().isEmpty(); }));
        EXPECT_EQ(view->slotItem()->content()->speed() == 0, c.expectHeld);
        if (c.expectHeld) {
            // Three frame times at ten frames a second, enough for a loop that was still running
            // to leave frame 0.
            pump(300);
            EXPECT_EQ(view->slotItem()->content()->displayedFrameIndex(), 0);
        }
        EXPECT_EQ(lines.has("strobe.gif flashes: held still"), c.expectHeld);
    }

    // A still image is never held.
    lines.clear();
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(writeStill(folder, "still.png", Qt::red));
    write(plan);
    auto view = makeView();
    view->startAnimation();
    // The speed is what tells a held loop from other content, so a still must keep a speed other
    // than zero.
    EXPECT_NE(view->slotItem()->content()->speed(), 0);
    EXPECT_FALSE(lines.has("held still"));
}

// A picture still being read when the plan moves on never reaches the screen: neither its first frame nor
// its loop replaces what the plan names now.
TEST_F(SaverViewTest, APictureReadWhenThePlanMovedOnIsDropped)
{
    // Three hundred 4K frames take long enough to read that the reading is still under way when
    // the plan changes.
    const QString long4k = longWebP(folder, "long.webp", {3840, 2160}, 300, Qt::red);
    ASSERT_FALSE(long4k.isEmpty());
    SaverPlan plan = planAt(0);
    plan.shared = stillContent(long4k);
    write(plan);
    auto view = makeView();
    view->startAnimation();
    plan = planAt(10);
    plan.shared = stillContent(writeStill(folder, "blue.png", Qt::blue));
    write(plan);
    // The plan moves on straight after the start, with no wait in between, so that the first
    // picture is overtaken while it is being read.
    view->followPlan();
    ASSERT_TRUE(waitUntil([&] { return near(centre(*view), Qt::blue); }));
    // Long enough for the first frame and every frame of the picture left behind to have been read.
    for (int waited = 0; waited < 4000; waited += 200) {
        // Twenty looks of 200 ms each. Checking along the way catches a late red frame even if
        // blue were to come back afterwards.
        pump(200);
        ASSERT_TRUE(near(centre(*view), Qt::blue)) << centre(*view).name().toStdString();
    }
    // Animation keys here would mean that the loop of the dropped picture had been attached to the
    // item now showing blue.
    EXPECT_TRUE(view->slotItem()->content()->animationKeys().isEmpty());
    EXPECT_FALSE(lines.has("could not read the frames")) << lines.lines().join('\n').toStdString();
}

// The first clip must trip the flash watch and the second must not. The slow clip ends bright and
// begins dark, so its wrap is a real change of brightness that belongs to its one flash a second
// and must not push the count over the limit.
TEST_F(SaverViewTest, AFlashingVideoIsPausedAndASlowLoopIsNotTrippedByItsWrap)
{
    const QString strobe = folder.file("strobe.mp4");
    const QString slow = folder.file("slow.mp4");
    ASSERT_TRUE(
        makeMedia(strobe, {"-f", "lavfi", "-i",
                           "color=black:s=64x64:r=30:d=2,format=yuv420p,geq=lum='if(mod(N\\,2)\\,235\\,16)':"
                           "cb=128:cr=128",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    // Dark for half a second, bright for half a second: one flash a second, looped.
    ASSERT_TRUE(
        makeMedia(slow, {"-f", "lavfi", "-i",
                         "color=black:s=64x64:r=30:d=1,format=yuv420p,geq=lum='if(lt(T\\,0.5)\\,16\\,235)':"
                         "cb=128:cr=128",
                         "-c:v", "libx264", "-pix_fmt", "yuv420p"}));

    SaverPlan plan = planAt(0);
    plan.shared = SaverContent(WallpaperKind::video, strobe, std::nullopt, FitMode::fill);
    write(plan);
    auto view = makeView();
    view->startAnimation();
    // Matches only up to the peak, because the measured rate that follows can differ from run to
    // run.
    ASSERT_TRUE(waitUntil([&] { return lines.has("strobe.mp4 flashes (peak "); }, 15000))
        << lines.lines().join('\n').toStdString();
    EXPECT_TRUE(lines.has("/s): paused"));
    ASSERT_TRUE(view->video());
    EXPECT_FALSE(view->video()->isPlaying());
    EXPECT_FALSE(view->isWatchingFlashes());
    // Stopped before the lines are cleared, so that nothing this view logs on stopping is mistaken
    // for the next one's.
    view->stopAnimation();

    lines.clear();
    plan = planAt(1);
    plan.shared = SaverContent(WallpaperKind::video, slow, std::nullopt, FitMode::fill);
    write(plan);
    view = makeView();
    view->startAnimation();
    ASSERT_TRUE(waitUntil([&] { return view->video() && view->video()->isPlaying(); }, 15000));
    // The sampler runs through several loops; its rate is what it was set to, read from the timer rather
    // than from when a loaded machine let it fire.
    int fired = 0;
    QObject counter;
    // The counter object is the connection's context. It is declared after fired and so destroyed
    // before it, which ends the connection while the integer is still there.
    QObject::connect(&view->flashSampler(), &QTimer::timeout, &counter, [&] { ++fired; });
    pump(4500); // several loops
    EXPECT_FALSE(lines.has("flashes")) << lines.lines().join('\n').toStdString();
    EXPECT_TRUE(view->video()->isPlaying());
    EXPECT_TRUE(view->isWatchingFlashes());
    // At 17 ms the timer could fire some 260 times in 4.5 seconds. Asking for just 20 proves that
    // it runs without depending on the machine's speed.
    EXPECT_GE(fired, 20);
    // Sixty samples a second, far from thirty's 33 ms.
    EXPECT_TRUE(view->flashSampler().isActive());
    // Sixty a second is 16.7 ms, so an interval of 16 or 17 passes. The precise type matters
    // because Qt's default coarse timers may be off by 5 percent.
    EXPECT_LE(view->flashSampler().interval(), 17);
    EXPECT_EQ(view->flashSampler().timerType(), Qt::PreciseTimer);
}

// The mark in the plan decides here: the clip is held on its word, without a measurement, which is
// why no flash watch may be running afterwards.
TEST_F(SaverViewTest, AHeldVideoShowsPausedWithoutAWatch)
{
    const QString clip = folder.file("clip.mp4");
    ASSERT_TRUE(makeMedia(
        clip, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-t", "1", "-pix_fmt", "yuv420p"}));
    SaverPlan plan = planAt(0);
    SaverContent content(WallpaperKind::video, clip, std::nullopt, FitMode::fill);
    content.held = true;
    plan.shared = content;
    write(plan);
    auto view = makeView();
    view->startAnimation();
    ASSERT_TRUE(waitUntil([&] { return lines.has("clip.mp4 flashes: held still"); }, 15000));
    // Safe to read without a null check only because the awaited line shows that the view has
    // taken up the clip.
    EXPECT_FALSE(view->video()->isPlaying());
    EXPECT_FALSE(view->isWatchingFlashes());
}

// A view can be told to stop by stopAnimation and again by leaving its window. The first of these
// to reach a running view logs its reason, and the later one must stay silent.
TEST_F(SaverViewTest, StoppingLogsOnceAndANeverStartedViewLogsNothing)
{
    auto idle = makeView();
    idle->stopAnimation();
    EXPECT_FALSE(lines.has("stopped:"));

    SaverPlan plan = planAt(0);
    plan.shared = stillContent(writeStill(folder, "red.png", Qt::red));
    write(plan);
    auto view = makeView();
    view->startAnimation();
    view->stopAnimation();
    view->leftWindow();
    // The view's mark is part of the searched text, so the line is known to come from this view
    // and not from the idle one.
    EXPECT_EQ(lines.count(QStringLiteral("[%1] stopped: stopAnimation").arg(view->mark())), 1);
    EXPECT_FALSE(lines.has("stopped: left its window"));
    EXPECT_FALSE(view->isWatchingPlan());
    EXPECT_FALSE(view->playing());

    // Started again, it reads the plan afresh.
    view->startAnimation();
    EXPECT_TRUE(view->playing());
    // This time the view is still running, so leaving the window is what stops it and gives the
    // logged reason.
    view->leftWindow();
    EXPECT_TRUE(lines.has("stopped: left its window"));
}

}

// A clip on several screens is decoded once, and a view that goes away leaves the others playing.
TEST_F(SaverViewTest, ViewsShowingOneClipShareItsDecoderUntilTheLastLetsGo)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Sharing can be shown only with two screens, so the test display has to offer at least two.
    ASSERT_GE(screens.size(), 2);
    const QString clip = folder.file("clip.mp4");
    const QString other = folder.file("other.mp4");
    for (const QString& path : {clip, other})
        ASSERT_TRUE(makeMedia(
            path, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-t", "1", "-pix_fmt", "yuv420p"}));
    SaverPlan plan = planAt(0);
    plan.shared = SaverContent(WallpaperKind::video, clip, std::nullopt, FitMode::fill);
    write(plan);

    auto first = std::make_unique<TavimoraSaverView>(screens[0]->geometry().size(), false, screens[0]);
    auto second = std::make_unique<TavimoraSaverView>(screens[1]->geometry().size(), false, screens[1]);
    first->startAnimation();
    second->startAnimation();
    ASSERT_TRUE(first->video());
    // Compares pointers: both views must hand out the very same decoder object, not two that play
    // the same file.
    EXPECT_EQ(first->video(), second->video());
    ASSERT_TRUE(waitUntil([&] { return second->video()->isPlaying(); }, 15000));

    first->stopAnimation();
    EXPECT_FALSE(first->video());
    // Gives a pause caused by the first view's stop time to take effect before the second view is
    // checked.
    pump(300);
    EXPECT_TRUE(second->video()->isPlaying());

    // Another clip gets a decoder of its own.
    plan = planAt(1);
    plan.shared = SaverContent(WallpaperKind::video, other, std::nullopt, FitMode::fill);
    write(plan);
    // Starting again reads the new plan. The second view has not been told to follow it and still
    // holds the first clip, so the two decoders must differ.
    first->startAnimation();
    ASSERT_TRUE(first->video());
    EXPECT_NE(first->video(), second->video());
}

// Views on one clip share its decoder, so a clip one view paused for flashing is paused for all of them:
// a screen the plan moves onto it later shows it paused, and does not start the strobe again. A plan that
// no longer stops flashing content lets the joining screen play it.
TEST_F(SaverViewTest, AClipPausedForFlashingStaysPausedForAViewThatJoinsIt)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2);
    const QString strobe = folder.file("strobe.mp4");
    ASSERT_TRUE(
        makeMedia(strobe, {"-f", "lavfi", "-i",
                           "color=black:s=64x64:r=30:d=2,format=yuv420p,geq=lum='if(mod(N\\,2)\\,235\\,16)':"
                           "cb=128:cr=128",
                           "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    const SaverContent flashing(WallpaperKind::video, strobe, std::nullopt, FitMode::fill);
    // Per-screen content is keyed by these IDs, which lets one plan give the two screens different
    // things.
    const QString firstID = ScreenIdentity::stableID(screens[0]);
    const QString secondID = ScreenIdentity::stableID(screens[1]);
    struct Case
    {
        std::optional<bool> stopsFlashing;
        bool joinerHolds;
    };
    // Both cases begin alike, with the strobe paused by the first view. They part when the new
    // plan either leaves stopsFlashing unset, so the joining view holds the clip, or sets it to
    // false, so the clip plays again.
    for (const Case& c : {Case{std::nullopt, true}, Case{false, false}}) {
        SCOPED_TRACE(c.joinerHolds ? "the plan stops flashing content" : "the plan lets it flash");
        lines.clear();
        SaverPlan plan = planAt(0);
        plan.screens.insert(firstID, flashing);
        plan.screens.insert(secondID, stillContent(writeStill(folder, "calm.png", Qt::darkBlue)));
        write(plan);

        auto first = std::make_unique<TavimoraSaverView>(screens[0]->geometry().size(), false, screens[0]);
        auto second = std::make_unique<TavimoraSaverView>(screens[1]->geometry().size(), false, screens[1]);
        first->startAnimation();
        second->startAnimation();
        ASSERT_TRUE(waitUntil([&] { return lines.has("strobe.mp4 flashes (peak "); }, 15000))
            << lines.lines().join('\n').toStdString();
        // A borrowed pointer, good while one of the views still holds the clip. It is kept to
        // prove that the second view joins this decoder and does not open another.
        VideoWallpaper* video = first->video();
        ASSERT_TRUE(video);
        ASSERT_FALSE(video->isPlaying());

        // The plan moves the second screen onto the same clip.
        plan = planAt(1);
        plan.stopsFlashing = c.stopsFlashing;
        // planAt starts from an empty plan, so the first screen's entry is repeated; without it
        // the plan would name nothing for that screen.
        plan.screens.insert(firstID, flashing);
        plan.screens.insert(secondID, flashing);
        write(plan);
        second->followPlan();
        ASSERT_EQ(second->video(), video);
        // Carries the second view's mark, since the first view logs about the same file.
        const QString held = QStringLiteral("[%1] strobe.mp4 flashes: held still").arg(second->mark());
        if (!c.joinerHolds) {
            EXPECT_TRUE(waitUntil([&] { return video->isPlaying(); }, 5000))
                << lines.lines().join('\n').toStdString();
            EXPECT_FALSE(lines.has(held)) << lines.lines().join('\n').toStdString();
            // With flashing allowed there is nothing to measure, so the joining view must not
            // start a watch.
            EXPECT_FALSE(second->isWatchingFlashes());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return lines.has(held); }, 5000))
            << lines.lines().join('\n').toStdString();
        const int frames = video->frameCount();
        // One second is thirty frames of this clip, so a decoder that had started again would go
        // far past the two frames allowed below.
        pump(1000);
        EXPECT_FALSE(video->isPlaying());
        // A frame already on its way when the clip paused may still arrive; playing, a second brings thirty.
        EXPECT_LE(video->frameCount() - frames, 2);
        EXPECT_FALSE(second->isWatchingFlashes());
        EXPECT_FALSE(first->isWatchingFlashes());
    }
}

// A video's thumbnail reaches the plan once it exists; the view does not use it for a video, so the clip
// goes on where it is rather than starting again.
TEST_F(SaverViewTest, AVideoKeepsPlayingThroughAPlanThatGainsOnlyAStill)
{
    const QString clip = folder.file("clip.mp4");
    ASSERT_TRUE(makeMedia(
        clip, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-t", "3", "-pix_fmt", "yuv420p"}));
    SaverPlan plan = planAt(0);
    SaverContent content(WallpaperKind::video, clip, QStringLiteral("Clip"), FitMode::fill);
    plan.shared = content;
    write(plan);
    auto view = makeView();
    view->startAnimation();
    // Half a second in, a restart would show as a jump back towards zero, and in a clip of three
    // seconds the end is still far enough away not to wrap before the comparison.
    ASSERT_TRUE(waitUntil([&] { return view->video() && view->video()->position() > 0.5; }, 15000));
    VideoWallpaper* video = view->video();
    const double position = video->position();

    lines.clear();
    plan = planAt(1);
    content.still = writeStill(folder, "clip.jpg", Qt::red);
    content.title = QStringLiteral("Renamed");
    plan.shared = content;
    write(plan);
    view->followPlan();
    EXPECT_FALSE(lines.has("the plan moved on")) << lines.lines().join('\n').toStdString();
    // The view takes over the new title and still in what it records as playing, although it
    // restarts nothing.
    EXPECT_EQ(view->playing(), content);
    ASSERT_EQ(view->video(), video);
    EXPECT_TRUE(video->isPlaying());
    EXPECT_GE(video->position(), position);
}

namespace {

// The share of pixels, on a sparse grid, that differ between two pictures by more than noise.
double changedShare(const QImage& a, const QImage& b)
{
    // Pictures that cannot be compared count as wholly changed, so a failed grab cannot pass for a
    // held screen. Leaving here on a null picture also keeps seen above zero for the division.
    if (a.size() != b.size() || a.isNull())
        return 1;
    int changed = 0;
    int seen = 0;
    // One pixel in 64 is looked at: a 1920 x 1080 picture gives 240 x 135 = 32400 samples, which
    // keeps repeated comparisons quick.
    for (int y = 0; y < a.height(); y += 8) {
        for (int x = 0; x < a.width(); x += 8) {
            ++seen;
            changed += near(a.pixelColor(x, y), b.pixelColor(x, y)) ? 0 : 1;
        }
    }
    return double(changed) / seen;
}

}

// Two screens show two halves of one clip: the left half strobes, the right one moves calmly. The left
// screen holds its picture; the right one goes on moving on the same decoder.
TEST_F(SaverViewTest, AFlashInOneCropHoldsOnlyThatScreen)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_GE(screens.size(), 2);
    const QString clip = folder.file("halves.mp4");
    // Right half: a ramp sliding a pixel a frame, whose mean over the half stays the same.
    ASSERT_TRUE(makeMedia(
        clip, {"-f", "lavfi", "-i",
               "color=black:s=128x64:r=30:d=3,format=yuv420p,"
               "geq=lum='if(lt(X\\,64)\\,if(mod(N\\,2)\\,235\\,16)\\,16+3*mod(X+N\\,64))':cb=128:cr=128",
               "-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    SaverContent left(WallpaperKind::video, clip, std::nullopt, FitMode::fill);
    // The crop is given in fractions of the picture: half the width from 0 here, and half the
    // width from 0.5 for the other screen, which matches the border at x = 64.
    left.crop = CropRect{0, 0, 0.5, 1};
    SaverContent right = left;
    right.crop = CropRect{0.5, 0, 0.5, 1};
    SaverPlan plan = planAt(0);
    plan.screens.insert(ScreenIdentity::stableID(screens[0]), left);
    plan.screens.insert(ScreenIdentity::stableID(screens[1]), right);
    write(plan);

    std::vector<std::unique_ptr<TavimoraSaverView>> views;
    for (QScreen* screen : {screens[0], screens[1]}) {
        views.push_back(std::make_unique<TavimoraSaverView>(screen->geometry().size(), false, screen));
        // Both windows are placed and shown, because this test compares what they draw.
        views.back()->setGeometry(screen->geometry());
        views.back()->show();
        views.back()->startAnimation();
    }
    TavimoraSaverView& strobing = *views[0];
    TavimoraSaverView& calm = *views[1];
    ASSERT_TRUE(strobing.video());
    // The crops differ but the file is the same, so one decoder must serve both. That is what
    // makes holding one screen without pausing the clip worth testing.
    ASSERT_EQ(strobing.video(), calm.video());
    VideoWallpaper* video = calm.video();
    ASSERT_TRUE(waitUntil(
        [&] { return lines.has(QStringLiteral("[%1] halves.mp4 flashes (peak ").arg(strobing.mark())); },
        15000))
        << lines.lines().join('\n').toStdString();
    EXPECT_FALSE(strobing.isWatchingFlashes());

    const QImage heldFirst = strobing.grabWindow();
    const QImage calmFirst = calm.grabWindow();
    double heldMoved = 0;
    double calmMoved = 0;
    for (int look = 0; look < 6; ++look) {
        pump(250);
        // The largest change over six looks counts. The held screen must stay under one percent in
        // all of them, while for the calm one a single look above ten percent is enough.
        heldMoved = std::max(heldMoved, changedShare(heldFirst, strobing.grabWindow()));
        calmMoved = std::max(calmMoved, changedShare(calmFirst, calm.grabWindow()));
    }
    EXPECT_LT(heldMoved, 0.01);
    EXPECT_GT(calmMoved, 0.1);
    EXPECT_TRUE(video->isPlaying());
    EXPECT_TRUE(calm.isWatchingFlashes());
    EXPECT_FALSE(lines.has(QStringLiteral("[%1] halves.mp4 flashes").arg(calm.mark())))
        << lines.lines().join('\n').toStdString();

    // With no screen left playing it, the decoder rests.
    calm.stopAnimation();
    EXPECT_FALSE(video->isPlaying());
    // The held view keeps its claim on the decoder without needing it to run, so stopping the calm
    // view pauses the clip but does not take it away.
    EXPECT_EQ(strobing.video(), video);
}
