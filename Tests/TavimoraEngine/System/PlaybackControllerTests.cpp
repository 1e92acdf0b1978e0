/*
 * These tests run a playback controller on the sources of a private bus and record each decision
 * and note it hands on. An evaluation comes from a start, a setter, an explicit call or the timer,
 * and a callback hears of it only when the decision differs from the stored one. Settings written
 * directly therefore stay silent until something evaluates. Fake bus services supply the battery
 * and lock changes, which arrive through the event loop, so those tests wait instead of checking
 * at once.
 */
#include "SystemTestSupport.h"

#include "System/PlaybackController.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace tavimora;
using namespace tavimora::systemtest;

namespace {

// A controller over the private bus that records what it hands on. Its timer is slow unless a test
// wants it, so evaluations happen only where the test makes them.
struct Recorded
{
    // The callbacks capture `this`, so a Recorded has to stay where it was built; a copy would
    // still write into the first one's lists.
    explicit Recorded(PrivateBus& bus, double interval = 1000) : controller(bus.sources())
    {
        controller.interval = interval;
        controller.onDecision = [this](const PlaybackDecision& d) { decisions << d; };
        controller.onNote = [this](const QString& note) { notes << note; };
    }
    // Watcher notes such as "screen locked" come through the same callback, so the prefix keeps
    // them out of the counts of decision notes.
    QStringList playbackNotes() const
    {
        return notes.filter(QRegularExpression(QStringLiteral("^playback: ")));
    }

    PlaybackController controller;
    QList<PlaybackDecision> decisions;
    QStringList notes;
};

}

TEST(PlaybackController, HandsOnOnlyDecisionsThatDiffer)
{
    PrivateBus bus;
    Recorded r(bus);
    EXPECT_FALSE(r.controller.decision());
    r.controller.start();
    // Nothing pumps the event loop in between: start evaluates before it returns.
    ASSERT_EQ(r.decisions.size(), 1);
    EXPECT_TRUE(r.decisions[0].allRunning());
    EXPECT_EQ(r.controller.decision(), r.decisions[0]);
    EXPECT_EQ(r.playbackNotes(), QStringList{QStringLiteral("playback: ") + r.decisions[0].describe()});
    EXPECT_TRUE(r.controller.running());

    r.controller.evaluate();
    r.controller.evaluate();
    EXPECT_EQ(r.decisions.size(), 1);
    EXPECT_EQ(r.playbackNotes().size(), 1);

    // A stop keeps the last decision: starting again reports nothing while it stays the same.
    r.controller.stop();
    EXPECT_FALSE(r.controller.running());
    r.controller.start();
    EXPECT_EQ(r.decisions.size(), 1);
}

TEST(PlaybackController, ThePauseAndSafeModeEvaluateEveryTimeTheFlashStateOnlyWhenItChanges)
{
    PrivateBus bus;
    Recorded r(bus);
    r.controller.start();
    ASSERT_EQ(r.decisions.size(), 1);

    // New rules alone are only stored; setting the pause to what it was evaluates with them.
    r.controller.settings.fpsCap = 12;
    r.controller.setContentFlashes(false);
    EXPECT_EQ(r.decisions.size(), 1) << "the flash state did not change: no evaluation";
    r.controller.setManuallyPaused(false);
    ASSERT_EQ(r.decisions.size(), 2);
    EXPECT_EQ(r.decisions.last().fpsCap, 12);
    r.controller.setManuallyPaused(false);
    EXPECT_EQ(r.decisions.size(), 2) << "an unchanged decision is not reported";

    // The same pattern through the other setter: safe mode goes from false to false, yet the
    // stored cap of 20 takes effect because the call evaluates.
    r.controller.settings.fpsCap = 20;
    r.controller.setScreenShareSafe(false);
    ASSERT_EQ(r.decisions.size(), 3);
    EXPECT_EQ(r.decisions.last().fpsCap, 20);

    r.controller.setManuallyPaused(true);
    ASSERT_EQ(r.decisions.size(), 4);
    EXPECT_EQ(r.decisions.last().decoderMode(), PlaybackMode::paused);
    EXPECT_TRUE(r.controller.manuallyPaused());
    // Lifting the pause gives the fifth decision and the flashes the sixth.
    r.controller.setManuallyPaused(false);
    r.controller.setContentFlashes(true);
    ASSERT_EQ(r.decisions.size(), 6);
    ASSERT_FALSE(r.decisions.last().monitors.isEmpty());
    EXPECT_EQ(r.decisions.last().monitors[0].reason, QStringLiteral("content flashes (WCAG 2.3.1)"));
}

TEST(PlaybackController, TheTimerPicksUpWhatChangedBetweenEvaluations)
{
    PrivateBus bus;
    auto upower = fakeUPower(bus, false);
    // The short interval lets the timer fire during the test, which never calls evaluate itself.
    Recorded r(bus, 0.05);
    r.controller.settings.onBattery = PauseAction::stop;
    r.controller.start();
    ASSERT_EQ(r.decisions.size(), 1);
    upower->change(QStringLiteral("/org/freedesktop/UPower"), QStringLiteral("org.freedesktop.UPower"),
                   QStringLiteral("OnBattery"), true);
    ASSERT_TRUE(waitUntil([&] { return r.decisions.size() == 2; }));
    EXPECT_EQ(r.decisions.last().decoderMode(), PlaybackMode::stopped);
    EXPECT_EQ(r.decisions.last().fpsCap, 15) << "the battery frame cap";

    // The mode remains stopped, so the cap going from 15 to 5 is enough to make a decision differ.
    r.controller.settings.fpsCapOnBattery = 5;
    ASSERT_TRUE(waitUntil([&] { return r.decisions.size() == 3; })) << "new rules reach the next firing";
    EXPECT_EQ(r.decisions.last().fpsCap, 5);

    r.controller.stop();
    // 7 differs from the 5 last reported, so a firing after the stop would add a fourth decision;
    // with unchanged rules the silence would prove nothing.
    r.controller.settings.fpsCapOnBattery = 7;
    pump(300);
    EXPECT_EQ(r.decisions.size(), 3) << "a stopped controller does not evaluate";
}

TEST(PlaybackController, AWatcherNoteIsLoggedAtOnceItsDecisionAtTheNextEvaluation)
{
    PrivateBus bus;
    auto logind = fakeLogind(bus, false);
    Recorded r(bus);
    r.controller.start();
    ASSERT_EQ(r.decisions.size(), 1);
    logind->emitSignal(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"),
                       {});
    ASSERT_TRUE(waitUntil([&] { return r.notes.contains(QStringLiteral("screen locked")); }));
    // The lock is known by now, but with the slow timer nothing has evaluated since the start.
    EXPECT_EQ(r.decisions.size(), 1);

    r.controller.evaluate();
    ASSERT_EQ(r.decisions.size(), 2);
    ASSERT_FALSE(r.decisions.last().monitors.isEmpty());
    EXPECT_EQ(r.decisions.last().monitors[0].reason, QStringLiteral("locked"));
    EXPECT_EQ(r.notes.last(), QStringLiteral("playback: ") + r.decisions.last().describe());
}

TEST(PlaybackController, EachCallbackWorksWithoutTheOther)
{
    PrivateBus bus;
    Recorded r(bus);
    r.controller.onNote = nullptr;
    r.controller.start();
    EXPECT_EQ(r.decisions.size(), 1);

    r.controller.onNote = [&](const QString& note) { r.notes << note; };
    r.controller.onDecision = nullptr;
    r.controller.setManuallyPaused(true);
    // The note of the first decision went unheard while onNote was null, so only the pause's note
    // is counted.
    EXPECT_EQ(r.playbackNotes().size(), 1);
    EXPECT_EQ(r.decisions.size(), 1);
}

TEST(PlaybackController, AnEvaluationFromInsideACallbackComparesWithTheStoredDecision)
{
    PrivateBus bus;
    Recorded r(bus);
    // The pause set in here evaluates while the first decision is still being handed on, so the
    // controller must store a decision before calling out.
    r.controller.onDecision = [&](const PlaybackDecision& d) {
        r.decisions << d;
        // Applying the first decision makes the user's pause take effect at once.
        if (r.decisions.size() == 1)
            r.controller.setManuallyPaused(true);
        // Stopping from inside a firing is allowed too.
        if (r.decisions.size() == 3)
            r.controller.stop();
    };
    r.controller.start();
    ASSERT_EQ(r.decisions.size(), 2);
    EXPECT_EQ(r.decisions[1].decoderMode(), PlaybackMode::paused);
    // The outer evaluation must not put its older decision back once the nested one has returned.
    EXPECT_EQ(r.controller.decision(), r.decisions[1]);

    r.controller.interval = 0.02;
    r.controller.start();
    // Set after the start, whose own evaluation finds the paused decision unchanged, so the third
    // decision can only come from a timer firing.
    r.controller.settings.fpsCap = 9;
    ASSERT_TRUE(waitUntil([&] { return r.decisions.size() == 3; }));
    pump(100);
    EXPECT_FALSE(r.controller.running());
    EXPECT_EQ(r.decisions.size(), 3);
}
