// Playback decisions carried out per screen by the delegate: modes, speed and sound on a video, a page
// and a still on the two test screens.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "PlacementController.h"

#include "Media/VideoWallpaper.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"
#include "Web/WebWallpaper.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

constexpr auto run = PlaybackMode::running;
constexpr auto pause = PlaybackMode::paused;
constexpr auto stop = PlaybackMode::stopped;

// Index 0 carries the content under test and index 1 a still; m_ids and the session's surfaces are
// both read by that index. A test calls start() once, then sets the user's hold with assign() and
// hands what decision() builds to the delegate.
class Decisions : public TwoScreenDelegateTest
{
protected:
    // Places `first` and `second` (the second held paused by its assignment when asked) and waits for
    // the load to end.
    AppDelegate& start(const QString& first, const QString& second)
    {
        AppDelegate::Setup setup;
        // Unmuted at half volume, so a sound level of 0.5 in the tests means the volume came
        // through and 0 means the decision silenced it.
        setup.soundMuted = false;
        setup.volume = 0.5;
        m_delegate = makeDelegate(m_folder, setup);
        m_delegate->session().start();
        m_delegate->publishScreens();
        assign(first, second, false);
        capturedOutput([&] {
            bool done = false;
            // The end of the load comes as a callback, so the wait turns on a flag. Running out of
            // time does not fail here; the tests assert on the wallpaper they expect instead.
            m_delegate->placement().loadEverything(false, [&] { done = true; });
            waitUntil([&] { return done; }, 20000);
        });
        return *m_delegate;
    }

    void assign(const QString& first, const QString& second, bool secondHeld)
    {
        // The new map replaces the one before, so both screens are named on each call. The empty
        // middle field is the playlist: these screens show a file directly.
        MonitorAssignmentMap map;
        map.insert(m_ids.at(0), MonitorAssignment{first, std::nullopt, false});
        map.insert(m_ids.at(1), MonitorAssignment{second, std::nullopt, secondHeld});
        m_delegate->model().setAssignments(map);
    }

    PlaybackDecision decision(PlaybackMode first, std::optional<PlaybackMode> second, bool muted,
                              double rate) const
    {
        // Mode and mute are set per screen, the speed once for the whole decision. Without
        // `second` the list holds one entry, and the delegate has to settle the other screen's
        // mode itself.
        PlaybackDecision d;
        d.monitors.append(MonitorPlayback{m_ids.at(0), first, muted, {}});
        if (second)
            d.monitors.append(MonitorPlayback{m_ids.at(1), *second, muted, {}});
        d.playbackRate = rate;
        return d;
    }

    ScreenSurface* surface(int index) const { return m_delegate->session().surfaces().at(index); }

    TempFolder m_folder;
};

TEST_F(Decisions, AVideoAndAStillFollowEachScreensModeSpeedAndSound)
{
    const QString clip = makeClip(m_folder, "clip.mp4", "blue", 3);
    const QString still = makeStill(m_folder, "green.png", Qt::green);
    ASSERT_FALSE(clip.isEmpty());
    AppDelegate& delegate = start(clip, still);
    PlacementController& placement = delegate.placement();
    // A QPointer turns null when the wallpaper is deleted, so a row that loses it fails on an
    // assertion instead of reading freed memory.
    QPointer<VideoWallpaper> video = placement.videosByScreen.value(m_ids.at(0)).data();
    ASSERT_TRUE(video);
    ASSERT_TRUE(waitUntil([&] { return video->isLoaded(); }, 15000));

    // Applied in order: each row starts from the state the one before left.
    const struct
    {
        const char* what;
        PlaybackMode first;
        std::optional<PlaybackMode> second; // none: the decision does not name the second screen
        bool muted;
        double rate;
        bool secondHeldByUser;
        // What follows.
        bool videoPlays;
        // A video takes the speed itself and its surface stays at 1.0, while a still's surface
        // takes it. At 0.5 that gives videoRate 0.5, firstRate 1.0 and secondRate 0.5.
        double videoRate;
        double firstRate, secondRate;
        bool secondClock;
        // The volume of 0.5 as long as one of the screens runs unmuted, even when the video is the
        // paused one; 0 when muted or when both screens pause.
        double soundLevel;
        // Indexes into m_ids of the screens stopped by the row. Pausing releases nothing, so the
        // paused rows leave this empty.
        QSet<int> released;
    } rows[] = {
        {"both run", run, run, false, 1.0, false, true, 1.0, 1.0, 1.0, true, 0.5, {}},
        {"slowed and muted", run, run, true, 0.5, false, true, 0.5, 1.0, 0.5, true, 0, {}},
        {"the still paused", run, pause, false, 1.0, false, true, 1.0, 1.0, 1.0, false, 0.5, {}},
        {"the video paused", pause, run, false, 1.0, false, false, 1.0, 1.0, 1.0, true, 0.5, {}},
        {"unnamed screen takes the pause",
         pause,
         std::nullopt,
         false,
         1.0,
         false,
         false,
         1.0,
         1.0,
         1.0,
         false,
         0,
         {}},
        {"unnamed screen runs with the rest",
         run,
         std::nullopt,
         false,
         1.0,
         false,
         true,
         1.0,
         1.0,
         1.0,
         true,
         0.5,
         {}},
        {"the user holds the still", run, run, false, 1.0, true, true, 1.0, 1.0, 1.0, false, 0.5, {}},
        {"the user's hold does not lift a stop",
         run,
         stop,
         false,
         1.0,
         true,
         true,
         1.0,
         1.0,
         1.0,
         false,
         0.5,
         {1}},
        {"running again rebuilds the still", run, run, false, 1.0, false, true, 1.0, 1.0, 1.0, true, 0.5, {}},
        {"the video stopped", stop, run, false, 0.5, false, false, 0.5, 1.0, 0.5, true, 0.5, {0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The hold has to be in the model before the decision is applied, since the two are
        // combined there: held and running gives a stopped clock, held and stopped still releases
        // the screen.
        assign(clip, still, row.secondHeldByUser);
        const QStringList lines = capturedOutput([&] {
            delegate.applyDecision(decision(row.first, row.second, row.muted, row.rate));
            // Unloading ends some time after the decision is applied, so the checks wait for it.
            // The wallpaper object itself must survive the stop: a null pointer never meets this
            // condition.
            if (row.first == stop)
                waitUntil([&] { return video && !video->isLoaded(); }, 10000);
        });
        QSet<QString> released;
        for (const int index : row.released)
            released.insert(m_ids.at(index));
        // Compared as whole sets, so a screen released by mistake fails as surely as one that was
        // missed.
        EXPECT_EQ(placement.released, released);
        // The row is found by its label, so the two must change together. The count of 1 is the
        // still released by the row before.
        if (QString(row.what).startsWith("running again")) {
            EXPECT_TRUE(lines.contains("playback: rebuilding 1 released decoder(s)"))
                << lines.join('\n').toStdString();
        }
        // The rebuild may have made the video anew.
        if (row.first != stop)
            video = placement.videosByScreen.value(m_ids.at(0)).data();
        ASSERT_TRUE(video);
        EXPECT_EQ(video->isPlaying(), row.videoPlays);
        EXPECT_DOUBLE_EQ(video->rate(), row.videoRate);
        EXPECT_DOUBLE_EQ(video->soundLevel(), row.soundLevel);
        EXPECT_DOUBLE_EQ(surface(0)->playbackRate(), row.firstRate);
        EXPECT_DOUBLE_EQ(surface(1)->playbackRate(), row.secondRate);
        EXPECT_TRUE(surface(0)->isClockRunning()) << "a screen with a video keeps its clock";
        EXPECT_EQ(surface(1)->isClockRunning(), row.secondClock);
        EXPECT_EQ(delegate.model().audible(), row.soundLevel > 0);
    }
}

TEST_F(Decisions, APageFollowsItsScreensModeAtItsOwnSpeed)
{
    m_folder.write("page/index.html", "<!DOCTYPE html><body style='background: rgb(255, 0, 0)'>");
    const QString still = makeStill(m_folder, "green.png", Qt::green);
    AppDelegate& delegate = start(m_folder.file("page/index.html"), still);
    // Fetched once and never again: the rows also check that pausing and resuming keep the same
    // page object.
    QPointer<WebWallpaper> page = delegate.placement().webByScreen.value(m_ids.at(0)).page;
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitUntil([&] { return page->isLoaded(); }, 15000));

    const struct
    {
        const char* what;
        PlaybackMode mode;
        bool muted;
        bool paused;
        bool clock;
        double soundLevel;
    } rows[] = {
        {"runs, slowed", run, false, false, true, 0.5},
        {"paused", pause, false, true, false, 0.5},
        {"runs again, muted", run, true, false, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The still runs in each row at 0.5, so the sound level stays 0.5 while the page is paused
        // and drops to 0 only in the muted row.
        delegate.applyDecision(decision(row.mode, run, row.muted, 0.5));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->isPaused(), row.paused);
        EXPECT_EQ(surface(0)->isClockRunning(), row.clock);
        EXPECT_DOUBLE_EQ(surface(0)->playbackRate(), 1.0) << "a page keeps its own time";
        EXPECT_DOUBLE_EQ(surface(1)->playbackRate(), 0.5);
        EXPECT_DOUBLE_EQ(page->soundLevel(), row.soundLevel);
    }
    // A paused page is kept loaded; pausing must not enter it among the released screens.
    EXPECT_TRUE(delegate.placement().released.isEmpty());
}

}
