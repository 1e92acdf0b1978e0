/*
 * Drives a Handover through its life against a fake host. Creating it applies the start frame, a
 * start call begins it at once or after a wait, tick moves it on by the clock, and finishing or
 * dropping it ends the overlap. FakeSurface plays the host and records frames and events, while
 * Log records the callbacks. Time moves only through advance, which runs due tasks but never
 * ticks, so a test calls tick itself after moving the clock. The host's callbacks point back into
 * the surface, which must therefore outlive the handover.
 */
#include "Rendering/Handover.h"
#include "Rendering/TransitionRegistry.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <limits>

using namespace tavimora;

namespace {

// A stand-in for the surface, the display refreshes and the main loop, driven by a hand-moved clock.
struct FakeSurface
{
    // Not zero, so that a waiting time cannot be confused with a clock reading: a start at 100.5
    // has waited 0.5.
    double clock = 100;
    QSize size{200, 100};
    bool canRefresh = true;
    bool refreshing = false;
    QList<TransitionFrame> frames;
    QStringList events;
    struct Task
    {
        double due;
        std::function<void()> run;
    };
    QList<Task> tasks;

    HandoverHost host()
    {
        HandoverHost h;
        h.now = [this] { return clock; };
        h.pixelSize = [this] { return size; };
        h.applyFrame = [this](const TransitionFrame& f) { frames << f; };
        h.endHandover = [this] { events << "end"; };
        // The event is logged even when refreshes are refused, so "frames on" alone does not mean
        // that they run; refreshing tells that.
        h.startFrames = [this] {
            events << "frames on";
            refreshing = canRefresh;
            return canRefresh;
        };
        h.stopFrames = [this] {
            events << "frames off";
            refreshing = false;
        };
        // Keeps the absolute due time, so tasks scheduled at different moments can be compared
        // directly.
        h.schedule = [this](double seconds, std::function<void()> task) {
            tasks.append({clock + seconds, task});
        };
        return h;
    }

    // Moves the clock, running due tasks in order of their time.
    void advance(double seconds)
    {
        const double until = clock + seconds;
        while (true) {
            // Looked up afresh on each pass, because a task may schedule another that is due
            // within the same advance. Of equal times min_element picks the first, so those tasks
            // run in the order they were scheduled.
            auto next = std::min_element(tasks.begin(), tasks.end(),
                                         [](const Task& a, const Task& b) { return a.due < b.due; });
            if (next == tasks.end() || next->due > until)
                break;
            // The task must see the moment it was due, not the end of the advance; otherwise
            // measured waits and any follow-up delays would come out too long.
            clock = next->due;
            // Copied and erased before the call, since the task may append to the list and so
            // invalidate the iterator.
            const auto run = next->run;
            tasks.erase(next);
            run();
        }
        clock = until;
    }
};

struct Log
{
    QStringList started;
    // Stays at -1 until the started callback runs, so it differs from a start without any wait,
    // which gives 0.
    double waited = -1;
    int finished = 0;

    // In these tests the log is often declared after the handover and is destroyed first. That
    // works because dropping a handover does not call back.
    void attach(Handover& h)
    {
        h.setOnStarted([this](Handover&, double w, const QString& reason) {
            started << reason;
            waited = w;
        });
        h.setOnFinished([this](Handover&) { ++finished; });
    }
};

const TransitionEffect& blend()
{
    return BuiltInTransitions::crossBlend();
}

}

TEST(Handover, ShowsTheStartFrameAtOnceAndRunsToTheEnd)
{
    FakeSurface s;
    auto h = Handover::create(s.host(), blend(), 1.0, "A", 0.4);
    ASSERT_EQ(s.frames.size(), 1);
    EXPECT_EQ(s.frames.last(), blend().at(0.4, 200, 100));
    EXPECT_FALSE(h->isRunning());
    EXPECT_DOUBLE_EQ(h->progress(), 0.4);
    Log log;
    log.attach(*h);

    // The wait is counted from creation to start, so this half second is what the callback
    // reports.
    s.advance(0.5);
    h->start("at once");
    EXPECT_EQ(log.started, QStringList{"at once"});
    EXPECT_DOUBLE_EQ(log.waited, 0.5);
    EXPECT_TRUE(h->isRunning());
    EXPECT_TRUE(s.refreshing);

    s.advance(0.25);
    h->tick();
    // The remaining way is spread over the full duration: 0.4 + 0.6 * 0.25 = 0.55 after a quarter
    // of the one second.
    EXPECT_NEAR(h->progress(), 0.55, 1e-12);
    EXPECT_EQ(s.frames.last(), blend().at(h->progress(), 200, 100));

    // Frames follow the surface's current size.
    s.size = QSize(300, 150);
    s.advance(0.25);
    h->tick();
    EXPECT_EQ(s.frames.last().width, 300);

    // Now 1.1 seconds have passed since the start, so the progress is capped at 1 instead of
    // overshooting.
    s.advance(0.6);
    h->tick();
    EXPECT_TRUE(h->isFinished());
    EXPECT_FALSE(h->isRunning());
    EXPECT_EQ(s.frames.last(), blend().at(1, 300, 150)); // the last frame lands before the end
    EXPECT_EQ(s.events, (QStringList{"frames on", "frames off", "end"}));
    EXPECT_EQ(log.finished, 1);
    const qsizetype frameCount = s.frames.size();
    // A tick that arrives after the end applies no frame.
    h->tick();
    EXPECT_EQ(s.frames.size(), frameCount);
}

TEST(Handover, SanitisesItsInputs)
{
    FakeSurface s;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero and NaN durations are raised to 0.05 seconds, and a NaN start becomes 0. A NaN hold
    // also becomes 0 but remains a hold, so it does not turn into a normal run.
    auto h = Handover::create(s.host(), blend(), 0, "A", nan, nan);
    EXPECT_EQ(h->timing().seconds, 0.05);
    EXPECT_EQ(h->startProgress(), 0);
    EXPECT_EQ(h->hold(), 0.0);
    EXPECT_EQ(Handover::create(s.host(), blend(), nan, "A", 3)->timing().seconds, 0.05);
    EXPECT_EQ(Handover::create(s.host(), blend(), 2, "A", 3)->startProgress(), 1);
    EXPECT_EQ(Handover::create(s.host(), blend(), 2, "A", 0, 7)->hold(), 1.0);
}

TEST(Handover, StartsAndFinishesOnlyOnce)
{
    FakeSurface s;
    auto h = Handover::create(s.host(), blend(), 1, "A");
    Log log;
    log.attach(*h);
    h->finish();
    h->finish();
    EXPECT_EQ(log.finished, 1);
    // Refreshes were never started, so there is no "frames off", and the second finish adds no
    // second "end".
    EXPECT_EQ(s.events, QStringList{"end"});
    // Once finished, a handover ignores both ways of starting it.
    h->start("at once");
    h->startWhenReady(true, 2);
    EXPECT_TRUE(log.started.isEmpty());
    EXPECT_FALSE(h->isRunning());

    auto g = Handover::create(s.host(), blend(), 1, "A");
    Log other;
    other.attach(*g);
    g->start("at once");
    g->start("again");
    EXPECT_EQ(other.started, QStringList{"at once"});
}

TEST(Handover, HoldFreezesTheFrameUntilFinished)
{
    FakeSurface s;
    // The last argument is the hold: start jumps straight to the frame at 0.5 and asks for no
    // refreshes.
    auto h = Handover::create(s.host(), BuiltInTransitions::slideLeft(), 1, "A", 0, 0.5);
    Log log;
    log.attach(*h);
    h->start("at once");
    EXPECT_TRUE(h->isRunning());
    EXPECT_FALSE(s.refreshing);
    EXPECT_EQ(s.frames.last(), BuiltInTransitions::slideLeft().at(0.5, 200, 100));
    // Ten times the duration passes without effect, as only finish or dropping the handover ends a
    // hold.
    s.advance(10);
    h->tick();
    EXPECT_TRUE(h->isRunning());
    EXPECT_DOUBLE_EQ(h->progress(), 0.5);
    EXPECT_EQ(log.finished, 0);
    h->finish();
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(s.events, QStringList{"end"});
}

TEST(Handover, WithoutRefreshesItFinishesAtOnce)
{
    FakeSurface s;
    s.canRefresh = false;
    auto h = Handover::create(s.host(), blend(), 1, "A");
    Log log;
    log.attach(*h);
    h->start("at once");
    EXPECT_EQ(log.started, QStringList{"at once"});
    EXPECT_TRUE(h->isFinished());
    EXPECT_EQ(log.finished, 1);
    // With no refreshes there would be no ticks to reach the end, so start finishes the handover
    // itself. "frames off" is missing because nothing was running to be stopped.
    EXPECT_EQ(s.events, (QStringList{"frames on", "end"}));
}

TEST(Handover, WaitsForTheFirstVideoFrame)
{
    FakeSurface s;
    auto h = Handover::create(s.host(), blend(), 1, "A");
    Log log;
    log.attach(*h);
    h->startWhenReady(false, 2);
    EXPECT_TRUE(h->isWaitingForReady());
    s.advance(0.3);
    h->contentReady();
    EXPECT_EQ(log.started, QStringList{"first frame"});
    EXPECT_NEAR(log.waited, 0.3, 1e-9);
    EXPECT_FALSE(h->isWaitingForReady());
    s.advance(5); // the time limit passes and does nothing
    EXPECT_EQ(log.started, QStringList{"first frame"});

    auto ready = Handover::create(s.host(), blend(), 1, "B");
    Log readyLog;
    readyLog.attach(*ready);
    // Content that is ready already starts the handover inside this call, with no task in between.
    ready->startWhenReady(true, 2);
    EXPECT_EQ(readyLog.started, QStringList{"first frame"});
    EXPECT_DOUBLE_EQ(readyLog.waited, 0);

    auto late = Handover::create(s.host(), blend(), 1, "C");
    Log lateLog;
    lateLog.attach(*late);
    late->startWhenReady(false, 2);
    // 1.99 seconds is just short of the limit of 2, and the next step crosses it.
    s.advance(1.99);
    EXPECT_TRUE(lateLog.started.isEmpty());
    s.advance(0.02);
    EXPECT_EQ(lateLog.started, QStringList{"gave up waiting"});
    // The first frame comes after the wait was given up, and must not start the handover a second
    // time.
    late->contentReady();
    EXPECT_EQ(lateLog.started.size(), 1);
}

TEST(Handover, WaitsForThePageToLoad)
{
    FakeSurface s;
    auto loaded = Handover::create(s.host(), blend(), 1, "A");
    Log log;
    log.attach(*loaded);
    loaded->startWhenLoaded(true, 8);
    // Even a page that has loaded already does not start it inside the call; the start comes from
    // a task 0.05 seconds later.
    EXPECT_TRUE(log.started.isEmpty());
    s.advance(0.05);
    EXPECT_EQ(log.started, QStringList{"page loaded"});
    EXPECT_NEAR(log.waited, 0.05, 1e-9);

    auto later = Handover::create(s.host(), blend(), 1, "B");
    Log laterLog;
    laterLog.attach(*later);
    later->startWhenLoaded(false, 8);
    s.advance(1);
    // Loaded at 1 second, so the start is due at 1.05: nothing has happened at 1.049, and it has
    // started at 1.051. The repeated call neither postpones the start nor adds another.
    later->pageLoaded();
    later->pageLoaded();
    s.advance(0.049);
    EXPECT_TRUE(laterLog.started.isEmpty());
    s.advance(0.002);
    EXPECT_EQ(laterLog.started, QStringList{"page loaded"});
    s.advance(10);
    EXPECT_EQ(laterLog.started.size(), 1);

    auto never = Handover::create(s.host(), blend(), 1, "C");
    Log neverLog;
    neverLog.attach(*never);
    never->startWhenLoaded(false, 8);
    // Lands exactly on the limit, which advance counts as due.
    s.advance(8);
    EXPECT_EQ(neverLog.started, QStringList{"gave up waiting"});
}

TEST(Handover, DroppedHandoverIsNotStartedByItsTimeLimit)
{
    FakeSurface s;
    int started = 0;
    {
        auto h = Handover::create(s.host(), blend(), 1, "A");
        h->setOnStarted([&](Handover&, double, const QString&) { ++started; });
        h->startWhenReady(false, 2);
    }
    // The time limit task is still in the surface's list and runs here although the handover is
    // gone, so it must not keep the handover alive or touch it.
    s.advance(3);
    EXPECT_EQ(started, 0);
    // The one frame is the start frame applied on creation.
    EXPECT_TRUE(s.frames.size() == 1);
}

TEST(Handover, DroppingAnUnfinishedHandoverEndsTheOverlapWithoutCallingBack)
{
    struct Case
    {
        const char* name;
        std::function<void(Handover&)> bringTo;
        QStringList events;
    };
    // "running" and "held" make the same call and differ only in the hold chosen by name below.
    // Only "running" has refreshes to stop, so only it logs "frames off" before the "end".
    const QList<Case> cases = {
        {"waiting", [](Handover& h) { h.startWhenLoaded(false, 8); }, {"end"}},
        {"running", [](Handover& h) { h.start("at once"); }, {"frames on", "frames off", "end"}},
        {"held", [](Handover& h) { h.start("at once"); }, {"end"}},
        {"finished", [](Handover& h) { h.finish(); }, {"end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSurface s;
        int finished = 0;
        {
            const bool held = QByteArray(c.name) == "held";
            auto h = Handover::create(s.host(), blend(), 0.2, "A", 0,
                                      held ? std::optional<double>(0.5) : std::nullopt);
            h->setOnFinished([&](Handover&) { ++finished; });
            c.bringTo(*h);
            // Half of the 0.2 seconds, and no tick is made, so the running case is still
            // unfinished when the block drops it.
            s.advance(0.1);
        }
        EXPECT_EQ(s.events, c.events);
        EXPECT_FALSE(s.refreshing);
        // The callback belongs to finishing; a dropped handover ends the overlap through the host
        // but does not report back to its owner.
        EXPECT_EQ(finished, QByteArray(c.name) == "finished" ? 1 : 0);
        // Nothing it left behind acts later.
        s.advance(10);
        EXPECT_EQ(s.events, c.events);
    }
}

TEST(Handover, OwnerMayDropItFromTheFinishedCallback)
{
    FakeSurface s;
    auto h = Handover::create(s.host(), blend(), 0.1, "A");
    bool finished = false;
    h->setOnFinished([&](Handover& self) {
        // Read before the reset, because self may no longer exist after it.
        finished = self.isFinished();
        h.reset();
    });
    h->start("at once");
    s.advance(1);
    // The callback drops the owner's pointer while this tick is still running, so the handover has
    // to survive until its own call has returned.
    h->tick();
    EXPECT_TRUE(finished);
    EXPECT_EQ(h, nullptr);
}

TEST(Handover, HeldFrameIsTheEffectsFrameAtTheHoldForEveryEffect)
{
    for (const TransitionEffect& effect : TransitionRegistry::all()) {
        FakeSurface s;
        auto h = Handover::create(s.host(), effect, 1, "A", 0.1, 0.7);
        h->startWhenReady(true, 2);
        // Exactly two frames: one from creation at 0.1 and one from the start at the hold of 0.7,
        // with nothing drawn between them.
        EXPECT_EQ(s.frames.size(), 2) << effect.id.toStdString();
        EXPECT_EQ(s.frames.first(), effect.at(0.1, 200, 100)) << effect.id.toStdString();
        EXPECT_EQ(s.frames.last(), effect.at(0.7, 200, 100)) << effect.id.toStdString();
    }
}
