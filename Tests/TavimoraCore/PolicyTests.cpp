/*
 * Checks how the state of the system and its screens becomes one playback decision.
 * PlaybackPolicy::evaluate turns the conditions that hold into triggers, each a reason with an
 * action, and resolve reduces a screen's triggers to a mode, a muted flag and a reason text.
 * PlaybackDecision then derives values for all screens from that list, such as the mode of the
 * shared decoder and the cause of a stop. Those causes are read back out of the reason texts, so
 * wording and separators matter. The last test runs the path from window snapshots through
 * ActivityClassifier to the finished decision.
 */
#include "Playback/ActivityClassifier.h"
#include "Playback/PlaybackPolicy.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavimora;

namespace {

// An idle screen: no window flag set and no part covered, so only the global conditions can act on
// it.
MonitorActivity screen(const QString& id)
{
    return MonitorActivity{id, false, false, false, 0.0};
}

SystemState twoScreens()
{
    SystemState s;
    s.monitors = {screen("A"), screen("B")};
    return s;
}

MonitorPlayback playback(const QString& id, PlaybackMode mode, bool muted, std::optional<QString> reason)
{
    return MonitorPlayback{id, mode, muted, std::move(reason)};
}

}

TEST(PlaybackPolicy, NothingActiveRunsEverywhere)
{
    // With nothing active a screen has no reason at all, which is an empty optional and not an
    // empty text.
    const PlaybackDecision d = PlaybackPolicy::evaluate(PowerSettings{}, twoScreens());
    EXPECT_EQ(d.monitors,
              (QList<MonitorPlayback>{playback("A", PlaybackMode::running, false, std::nullopt),
                                      playback("B", PlaybackMode::running, false, std::nullopt)}));
    EXPECT_EQ(d.fpsCap, 30);
    EXPECT_EQ(d.playbackRate, 1.0);
    EXPECT_EQ(d.describe(), "running on all monitors; fps cap 30");
    EXPECT_EQ(d.stoppedBecause(), std::nullopt);
    EXPECT_TRUE(d.allRunning());
    EXPECT_FALSE(d.muted());
    EXPECT_EQ(d.decoderMode(), PlaybackMode::running);
}

// Each global condition on its own, with the default rules: its reason text and what it does.
TEST(PlaybackPolicy, GlobalTriggersWithTheDefaultRules)
{
    struct Case
    {
        // A pointer to member lets one loop switch on a different flag for each row.
        bool SystemState::*flag;
        std::optional<QString> reason;
        PlaybackMode mode;
    };
    const Case cases[] = {
        {&SystemState::manuallyPaused, "paused by you", PlaybackMode::paused},
        {&SystemState::suspended, "suspending", PlaybackMode::paused},
        {&SystemState::screensaverShowing, "screensaver showing", PlaybackMode::paused},
        {&SystemState::screenShareSafe, "screen-share safe mode", PlaybackMode::paused},
        {&SystemState::reducedMotion, "reduced motion", PlaybackMode::paused},
        {&SystemState::screenShareAppRunning, "meeting app running", PlaybackMode::paused},
        {&SystemState::contentFlashes, "content flashes (WCAG 2.3.1)", PlaybackMode::paused},
        {&SystemState::powerSaving, "power saving", PlaybackMode::paused},
        {&SystemState::onBattery, std::nullopt, PlaybackMode::running}, // battery keeps running
        {&SystemState::locked, "locked", PlaybackMode::paused},
        {&SystemState::remoteSession, "remote desktop", PlaybackMode::paused},
        {&SystemState::displayOff, "display off", PlaybackMode::paused},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh state; otherwise the flags of earlier rows would add their
        // reasons.
        SystemState state = twoScreens();
        state.*c.flag = true;
        const PlaybackDecision d = PlaybackPolicy::evaluate(PowerSettings{}, state);
        ASSERT_EQ(d.monitors.size(), 2);
        for (const MonitorPlayback& m : d.monitors) {
            EXPECT_EQ(m.reason, c.reason);
            EXPECT_EQ(m.mode, c.mode);
            // With the default rules a paused screen is also muted, and battery, which has no
            // reason here, leaves the sound on.
            EXPECT_EQ(m.muted, c.reason.has_value());
        }
    }
}

TEST(PlaybackPolicy, BatteryAndPowerSavingLowerTheFrameCap)
{
    SystemState state = twoScreens();
    state.onBattery = true;
    // Battery does not pause by default but still lowers the cap from 30 to 15. The cap is worked
    // out apart from the screens' modes, so power saving lowers it as well while it pauses them.
    PlaybackDecision d = PlaybackPolicy::evaluate(PowerSettings{}, state);
    EXPECT_TRUE(d.allRunning());
    EXPECT_EQ(d.fpsCap, 15);

    state = twoScreens();
    state.powerSaving = true;
    d = PlaybackPolicy::evaluate(PowerSettings{}, state);
    EXPECT_EQ(d.monitors[0], playback("A", PlaybackMode::paused, true, "power saving"));
    EXPECT_EQ(d.fpsCap, 15);
    EXPECT_EQ(d.stoppedBecause(), "power saving");

    // The battery cap only ever lowers the cap.
    PowerSettings power;
    power.fpsCap = 10;
    power.fpsCapOnBattery = 60;
    // The lower of the two caps applies: 10 against 60 stays 10, although power saving is on.
    EXPECT_EQ(PlaybackPolicy::evaluate(power, state).fpsCap, 10);
    state.powerSaving = false;
    EXPECT_EQ(PlaybackPolicy::evaluate(power, state).fpsCap, 10);
    // Caps out of range are judged sanitised.
    power.fpsCap = 0;
    power.fpsCapOnBattery = 1000;
    // The cap of 0 is raised to 1 before use, so the result is never a rate of zero.
    EXPECT_EQ(PlaybackPolicy::evaluate(power, state).fpsCap, 1);
}

TEST(PlaybackPolicy, WindowConditionsPerScreenOrEverywhere)
{
    SystemState state = twoScreens();
    state.monitors[0].hasFullscreenWindow = true;
    PowerSettings power;
    PlaybackDecision d = PlaybackPolicy::evaluate(power, state);
    EXPECT_EQ(d.monitors[0], playback("A", PlaybackMode::paused, true, "fullscreen"));
    EXPECT_EQ(d.monitors[1], playback("B", PlaybackMode::running, false, std::nullopt));
    EXPECT_EQ(d.monitors[0].description(), "A: paused muted (fullscreen)");
    // The screens share one decoder. It runs as long as one screen runs, and it is muted as soon
    // as one screen is muted, so B is listed as running while the decoder is running muted.
    EXPECT_EQ(d.describe(), "A: paused muted (fullscreen); B: running; decoder running muted; fps cap 30");
    EXPECT_EQ(d.decoderMode(), PlaybackMode::running);

    // Without the per-screen setting, a window condition on one screen applies to both, so B is
    // paused by A's fullscreen window and the decoder can pause too.
    power.perMonitor = false;
    d = PlaybackPolicy::evaluate(power, state);
    EXPECT_EQ(d.monitors[1], playback("B", PlaybackMode::paused, true, "fullscreen"));
    EXPECT_EQ(d.decoderMode(), PlaybackMode::paused);

    // Every window rule, in its order.
    power = PowerSettings{};
    power.onMaximized = PauseAction::mute;
    power.onFocused = PauseAction::mute;
    power.onOccluded = PauseAction::stop;
    // All four window conditions hold on A. The strongest action, stop for the covered screen,
    // sets the mode, yet the milder rules are named too. B stays untouched because the settings
    // were reset to per-screen rules.
    state.monitors[0] = MonitorActivity{"A", true, true, true, 0.95};
    d = PlaybackPolicy::evaluate(power, state);
    EXPECT_EQ(d.monitors[0], playback("A", PlaybackMode::stopped, true,
                                      "fullscreen, maximized window, app in focus, covered"));
    EXPECT_EQ(d.monitors[1].mode, PlaybackMode::running);
}

TEST(PlaybackPolicy, CoverageThresholdIsInclusiveAndSanitised)
{
    PowerSettings power;
    power.onOccluded = PauseAction::pause;
    power.occludedCoverage = 0.6;
    SystemState state;
    // Coverage equal to the threshold counts as covered: 0.6 pauses and 0.59 does not.
    state.monitors = {MonitorActivity{"A", false, false, false, 0.6},
                      MonitorActivity{"B", false, false, false, 0.59}};
    PlaybackDecision d = PlaybackPolicy::evaluate(power, state);
    EXPECT_EQ(d.monitors[0], playback("A", PlaybackMode::paused, true, "covered"));
    EXPECT_EQ(d.monitors[1].mode, PlaybackMode::running);

    // A threshold of 0.05 is judged at 0.1.
    power.occludedCoverage = 0.05;
    // The values lie on both sides of the raised threshold. Judged at 0.05, A with 0.08 would have
    // been paused as well.
    state.monitors = {MonitorActivity{"A", false, false, false, 0.08},
                      MonitorActivity{"B", false, false, false, 0.1}};
    d = PlaybackPolicy::evaluate(power, state);
    EXPECT_EQ(d.monitors[0].mode, PlaybackMode::running);
    EXPECT_EQ(d.monitors[1].mode, PlaybackMode::paused);

    // A threshold that is not a number is judged at 0.9.
    power.occludedCoverage = std::nan("");
    // Comparisons with a value that is not a number are false, so without a replacement no
    // coverage would ever reach the threshold.
    state.monitors = {MonitorActivity{"A", false, false, false, 0.89},
                      MonitorActivity{"B", false, false, false, 0.9}};
    d = PlaybackPolicy::evaluate(power, state);
    EXPECT_EQ(d.monitors[0].mode, PlaybackMode::running);
    EXPECT_EQ(d.monitors[1].mode, PlaybackMode::paused);
}

TEST(PlaybackPolicy, ManualPauseIsNotNamedAsTheCause)
{
    SystemState state = twoScreens();
    state.manuallyPaused = true;
    PlaybackDecision d = PlaybackPolicy::evaluate(PowerSettings{}, state);
    EXPECT_EQ(d.monitors[0], playback("A", PlaybackMode::paused, true, "paused by you"));
    // The user knows about their own pause, so it stays in the screen's reason but is left out of
    // the cause and of the list of stopped screens. The screens still do not count as running.
    EXPECT_EQ(d.stoppedBecause(), std::nullopt);
    EXPECT_TRUE(d.stoppedMonitors().isEmpty());
    EXPECT_FALSE(d.allRunning());

    state.monitors[0].hasFullscreenWindow = true;
    d = PlaybackPolicy::evaluate(PowerSettings{}, state);
    // The screen's reason names both conditions, while the cause keeps just the fullscreen window.
    // B is paused by the user alone and is therefore missing from stoppedMonitors.
    EXPECT_EQ(d.monitors[0].reason, "paused by you, fullscreen");
    EXPECT_EQ(d.stoppedBecause(), "fullscreen");
    EXPECT_EQ(d.stoppedMonitors(), QList<QString>({"A"}));
}

TEST(PlaybackPolicy, SeverityAndReasons)
{
    // A mute rule alone keeps the screens running, muted.
    PowerSettings power;
    power.onBattery = PauseAction::mute;
    SystemState state = twoScreens();
    state.onBattery = true;
    PlaybackDecision d = PlaybackPolicy::evaluate(power, state);
    EXPECT_EQ(d.monitors[0], playback("A", PlaybackMode::running, true, "on battery"));
    EXPECT_TRUE(d.muted());
    // allRunning asks for more than the mode: a muted screen is not counted as fully running.
    // There is no cause either, because no screen has stopped.
    EXPECT_FALSE(d.allRunning());
    EXPECT_EQ(d.stoppedBecause(), std::nullopt);
    EXPECT_EQ(d.decoderMode(), PlaybackMode::running);
    EXPECT_EQ(d.describe(), "A: running muted (on battery); B: running muted (on battery); decoder running "
                            "muted; fps cap 15");

    // The milder rule is still named, in recording order.
    state.monitors[0].hasFullscreenWindow = true;
    d = PlaybackPolicy::evaluate(power, state);
    EXPECT_EQ(d.monitors[0], playback("A", PlaybackMode::paused, true, "on battery, fullscreen"));
    // The cause is taken from the stopped screen's whole reason text, so it also names the battery
    // rule, which by itself only mutes.
    EXPECT_EQ(d.stoppedBecause(), "on battery, fullscreen");

    // Pause and stop on one screen: stopped.
    power.onLocked = PauseAction::stop;
    state.locked = true;
    d = PlaybackPolicy::evaluate(power, state);
    // Global reasons come before window reasons, whatever the strength of their actions.
    EXPECT_EQ(d.monitors[0], playback("A", PlaybackMode::stopped, true, "on battery, locked, fullscreen"));
    EXPECT_EQ(d.monitors[1], playback("B", PlaybackMode::stopped, true, "on battery, locked"));
    EXPECT_EQ(d.decoderMode(), PlaybackMode::stopped);
    // The causes of both screens are merged without repeats. A gives battery, locked and
    // fullscreen, and B adds nothing new.
    EXPECT_EQ(d.stoppedBecause(), "on battery, locked, fullscreen");
}

TEST(PlaybackPolicy, AccessibilityRules)
{
    SystemState state = twoScreens();
    state.contentFlashes = true;
    AccessibilitySettings access;
    access.flashGuard = false;
    // With the guard off, the flashing rule is not applied, even though flashing content is
    // reported.
    EXPECT_TRUE(PlaybackPolicy::evaluate(PowerSettings{}, access, state).allRunning());

    // A flashing rule of mute is judged as pause.
    access = AccessibilitySettings{};
    // Muting does nothing against flashing pictures, so this rule is raised to pause. Other rules,
    // such as the one for battery, do accept mute.
    access.onFlashing = PauseAction::mute;
    EXPECT_EQ(PlaybackPolicy::evaluate(PowerSettings{}, access, state).monitors[0],
              playback("A", PlaybackMode::paused, true, "content flashes (WCAG 2.3.1)"));

    // Warn only: flashing content keeps running, without a trigger.
    access.onFlashing = PauseAction::keepRunning;
    EXPECT_TRUE(PlaybackPolicy::evaluate(PowerSettings{}, access, state).allRunning());

    access = AccessibilitySettings{};
    access.onReducedMotion = PauseAction::keepRunning;
    access.onScreenShare = PauseAction::stop;
    state = twoScreens();
    state.reducedMotion = true;
    state.screenShareAppRunning = true;
    // Reduced motion is set to keep running, so it adds no reason although its flag is on. The
    // meeting rule alone gives both the reason and the mode.
    EXPECT_EQ(PlaybackPolicy::evaluate(PowerSettings{}, access, state).monitors[1],
              playback("B", PlaybackMode::stopped, true, "meeting app running"));
}

TEST(PlaybackPolicy, MotionScaleBecomesThePlaybackRate)
{
    AccessibilitySettings access;
    access.motionScale = 0.5;
    SystemState state = twoScreens();
    PlaybackDecision d = PlaybackPolicy::evaluate(PowerSettings{}, access, state);
    EXPECT_EQ(d.playbackRate, 0.5);
    EXPECT_EQ(d.describe(), "running on all monitors; fps cap 30; motion 50%");
    // The scale is kept between 0.1 and 1.0: 3 becomes 1.0 and 0.01 becomes 0.1. A video is
    // therefore never sped up or brought to a standstill by it.
    access.motionScale = 3;
    EXPECT_EQ(PlaybackPolicy::evaluate(PowerSettings{}, access, state).playbackRate, 1.0);
    access.motionScale = 0.01;
    d = PlaybackPolicy::evaluate(PowerSettings{}, access, state);
    EXPECT_EQ(d.playbackRate, 0.1);
    EXPECT_EQ(d.describe(), "running on all monitors; fps cap 30; motion 10%");
    state.locked = true;
    // 0.125 is 12.5 percent and is shown as 12. The rate is described even while the screens are
    // paused.
    access.motionScale = 0.125;
    EXPECT_EQ(
        PlaybackPolicy::evaluate(PowerSettings{}, access, state).describe(),
        "A: paused muted (locked); B: paused muted (locked); decoder paused muted; fps cap 30; motion 12%");
}

TEST(PlaybackPolicy, NoScreens)
{
    SystemState state;
    state.powerSaving = true;
    PlaybackDecision d = PlaybackPolicy::evaluate(PowerSettings{}, state);
    // The frame cap does not depend on there being a screen. With an empty list nothing is stopped
    // or muted, so allRunning holds and the decoder mode is running.
    EXPECT_TRUE(d.monitors.isEmpty());
    EXPECT_EQ(d.fpsCap, 15);
    EXPECT_EQ(d.describe(), "no monitors; fps cap 15");
    d = PlaybackPolicy::evaluate(PowerSettings{}, SystemState{});
    EXPECT_EQ(d.describe(), "no monitors; fps cap 30");
    EXPECT_EQ(d.decoderMode(), PlaybackMode::running);
    EXPECT_FALSE(d.muted());
    EXPECT_TRUE(d.allRunning());
    EXPECT_EQ(d.stoppedBecause(), std::nullopt);
}

TEST(PlaybackDecision, DerivedValues)
{
    // A decision built by hand, as the application builds one for the screens that share a video.
    PlaybackDecision d{{playback("A", PlaybackMode::stopped, true, "locked, , paused by you, locked"),
                        playback("B", PlaybackMode::paused, true, ""),
                        playback("C", PlaybackMode::paused, true, "display off, locked")},
                       24,
                       1.0};
    // The decoder takes the mildest mode among the screens: paused here, although A is stopped,
    // because B and C are only paused.
    EXPECT_EQ(d.decoderMode(), PlaybackMode::paused);
    EXPECT_TRUE(d.muted());
    // Reasons are split at the commas. Empty parts, the user's own pause and repeats are dropped,
    // so A gives 'locked' and C adds 'display off'. The order is that of first appearance.
    EXPECT_EQ(d.stoppedBecause(), "locked, display off");
    // B has no cause of its own; a screen paused only by the user would not be named either.
    EXPECT_EQ(d.stoppedMonitors(), QList<QString>({"A", "C"}));

    // Muted holds when no screen runs, even if none says muted.
    d = PlaybackDecision{{playback("A", PlaybackMode::paused, false, std::nullopt)}, 30, 1.0};
    // The screen itself is described as paused without being muted, while the decoder line says
    // muted. The two are derived separately.
    EXPECT_TRUE(d.muted());
    EXPECT_EQ(d.stoppedBecause(), std::nullopt);
    EXPECT_EQ(d.describe(), "A: paused; decoder paused muted; fps cap 30");

    // Running screens contribute no cause.
    d = PlaybackDecision{{playback("A", PlaybackMode::running, true, "on battery"),
                          playback("B", PlaybackMode::paused, true, "covered")},
                         30,
                         1.0};
    // A is muted on battery but still runs, so neither its reason nor its id is reported.
    EXPECT_EQ(d.stoppedBecause(), "covered");
    EXPECT_EQ(d.stoppedMonitors(), QList<QString>({"B"}));

    // Order matters for equality.
    const PlaybackDecision ab{{playback("A", PlaybackMode::running, false, std::nullopt),
                               playback("B", PlaybackMode::paused, true, "covered")},
                              30,
                              1.0};
    // The same two screens in the other order make a different decision, so code that compares
    // decisions must keep the screens in a steady order.
    const PlaybackDecision ba{{ab.monitors[1], ab.monitors[0]}, 30, 1.0};
    EXPECT_NE(ab, ba);
    EXPECT_EQ(ab, (PlaybackDecision{ab.monitors, 30, 1.0}));
    EXPECT_NE(ab, (PlaybackDecision{ab.monitors, 30, 0.5}));
}

TEST(PlaybackPolicy, ResolveKeepsEachReasonOnce)
{
    using PlaybackPolicy::Trigger;
    EXPECT_EQ(PlaybackPolicy::resolve("A", {}), playback("A", PlaybackMode::running, false, std::nullopt));
    // The second 'x' does not repeat the reason, but its stop still counts and overrules the mute
    // and the pause. The text keeps the place where 'x' came first.
    EXPECT_EQ(PlaybackPolicy::resolve("A", {Trigger{"x", PauseAction::mute}, Trigger{"y", PauseAction::pause},
                                            Trigger{"x", PauseAction::stop}}),
              playback("A", PlaybackMode::stopped, true, "x, y"));
}

TEST(PlaybackMode, RawValues)
{
    // Names survive a round trip through text, and reading them back is case-sensitive.
    for (PlaybackMode mode : allPlaybackModes())
        EXPECT_EQ(playbackModeFromString(toString(mode)), mode);
    EXPECT_EQ(toString(PlaybackMode::stopped), "stopped");
    EXPECT_EQ(playbackModeFromString("Running"), std::nullopt);
}

TEST(PlaybackPolicy, EveryRuleFiredIsNamedInItsOrder)
{
    PowerSettings power;
    // Every rule here only mutes, so each condition adds its reason and none hides another.
    // Flashing is left at keep running at first because mute would be raised to pause.
    for (PauseAction PowerSettings::*field :
         {&PowerSettings::onFullscreen, &PowerSettings::onMaximized, &PowerSettings::onFocused,
          &PowerSettings::onOccluded, &PowerSettings::onBattery, &PowerSettings::onPowerSaving,
          &PowerSettings::onLocked, &PowerSettings::onRemoteDesktop, &PowerSettings::onDisplayOff})
        power.*field = PauseAction::mute;
    AccessibilitySettings access;
    access.onReducedMotion = PauseAction::mute;
    access.onScreenShare = PauseAction::mute;
    access.onFlashing = PauseAction::keepRunning;

    SystemState state;
    for (bool SystemState::*flag :
         {&SystemState::onBattery, &SystemState::powerSaving, &SystemState::locked,
          &SystemState::remoteSession, &SystemState::displayOff, &SystemState::suspended,
          &SystemState::manuallyPaused, &SystemState::screensaverShowing, &SystemState::reducedMotion,
          &SystemState::screenShareAppRunning, &SystemState::screenShareSafe, &SystemState::contentFlashes})
        state.*flag = true;
    state.monitors = {MonitorActivity{"A", true, true, true, 1.0}};
    PlaybackDecision d = PlaybackPolicy::evaluate(power, access, state);
    // This text fixes the full order: what the user or session does, then accessibility, then
    // power and session rules, then window rules. Changing the order in which triggers are
    // recorded changes what users read.
    EXPECT_EQ(d.monitors[0].reason,
              "paused by you, suspending, screensaver showing, screen-share safe mode, "
              "reduced motion, meeting app running, power saving, on battery, locked, "
              "remote desktop, display off, fullscreen, maximized window, app in focus, covered");
    // The mode is paused although the rules set above only mute, so at least one condition pauses
    // apart from them.
    EXPECT_EQ(d.monitors[0].mode, PlaybackMode::paused);

    // With the flashing rule set to stop, the flashing reason takes its place after the meeting rule.
    access.onFlashing = PauseAction::stop;
    d = PlaybackPolicy::evaluate(power, access, state);
    // The flashing reason appears in the middle and not at the end, although its rule was changed
    // last: the order is fixed by the policy and not by the settings.
    EXPECT_TRUE(
        d.monitors[0].reason->contains("meeting app running, content flashes (WCAG 2.3.1), power saving"));
    EXPECT_EQ(d.monitors[0].mode, PlaybackMode::stopped);
}

TEST(PlaybackPolicy, ClassifiedDesktopToDecision)
{
    // Two screens side by side; a video player fills the right one, a small editor has the focus on the left.
    const QList<MonitorInfo> screens{{"left", 0, 0, 1920, 1080}, {"right", 1920, 0, 1920, 1080}};
    // Left, right and bottom match the right screen's bounds. The player does not have the focus,
    // so the right screen should get no 'app in focus' reason.
    WindowSnapshot player;
    player.left = 1920;
    player.right = 3840;
    player.bottom = 1080;
    WindowSnapshot editor;
    editor.left = 100;
    editor.top = 100;
    editor.right = 900;
    editor.bottom = 700;
    editor.isForeground = true;
    // Moving the left edge to 0 makes this window span both screens, from 0 to 3840. If it were
    // counted, the left screen would be fullscreen as well.
    WindowSnapshot ours = player; // our own wallpaper window never counts
    ours.left = 0;
    ours.isOurs = true;

    SystemState state;
    state.monitors = ActivityClassifier::classify(screens, {editor, player, ours}, false);
    PowerSettings power;
    power.onFocused = PauseAction::mute;
    const PlaybackDecision d = PlaybackPolicy::evaluate(power, state);
    // The focus rule mutes the left screen and the default fullscreen rule pauses the right one.
    // The decoder keeps running for the left screen, muted. Only the paused screen gives a cause,
    // so 'app in focus' is missing from it.
    EXPECT_EQ(d.describe(),
              "left: running muted (app in focus); right: paused muted (fullscreen); decoder running "
              "muted; fps cap 30");
    EXPECT_EQ(d.stoppedBecause(), "fullscreen");
}
