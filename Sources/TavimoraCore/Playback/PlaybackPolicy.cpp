/*
 * Decides for each screen whether playback runs, pauses or stops, from the rules and one sampled
 * state. evaluate collects the triggers that hold for the whole system, copies that list for each
 * screen, adds the window triggers, and has resolve reduce the result to one mode and one reason
 * text. The order of the record calls is therefore the order of the reasons the user reads.
 * Nothing is kept between calls.
 */
#include "Playback/PlaybackPolicy.h"

#include <algorithm>

namespace tavimora::PlaybackPolicy {

namespace {

// Dropping keepRunning here is what lets resolve take the mere presence of a trigger as a reason
// to mute.
void record(QList<Trigger>& triggers, bool condition, const QString& reason, PauseAction action)
{
    if (condition && action != PauseAction::keepRunning)
        triggers.append({reason, action});
}

}

PlaybackDecision evaluate(const PowerSettings& powerRules, const AccessibilitySettings& accessibilityRules,
                          const SystemState& state)
{
    const PowerSettings power = powerRules.sanitised();
    const AccessibilitySettings access = accessibilityRules.sanitised();

    QList<Trigger> global;
    // The first four conditions pause whatever the settings say. From reduced motion on, the
    // action comes from the rules, so a condition whose rule is keepRunning leaves no trace, not
    // even in the reason text.
    record(global, state.manuallyPaused, PlaybackDecision::manualPauseReason, PauseAction::pause);
    record(global, state.suspended, QStringLiteral("suspending"), PauseAction::pause);
    record(global, state.screensaverShowing, QStringLiteral("screensaver showing"), PauseAction::pause);
    record(global, state.screenShareSafe, QStringLiteral("screen-share safe mode"), PauseAction::pause);
    record(global, state.reducedMotion, QStringLiteral("reduced motion"), access.onReducedMotion);
    record(global, state.screenShareAppRunning, QStringLiteral("meeting app running"), access.onScreenShare);
    record(global, state.contentFlashes && access.flashGuard, QStringLiteral("content flashes (WCAG 2.3.1)"),
           access.onFlashing);
    record(global, state.powerSaving, QStringLiteral("power saving"), power.onPowerSaving);
    record(global, state.onBattery, QStringLiteral("on battery"), power.onBattery);
    record(global, state.locked, QStringLiteral("locked"), power.onLocked);
    record(global, state.remoteSession, QStringLiteral("remote desktop"), power.onRemoteDesktop);
    record(global, state.displayOff, QStringLiteral("display off"), power.onDisplayOff);

    // Judged across all screens, the window conditions are the same for every one of them.
    auto anyOf = [&state](auto&& test) {
        return std::any_of(state.monitors.begin(), state.monitors.end(), test);
    };
    struct WindowConditions
    {
        bool fullscreen;
        bool maximized;
        bool focused;
        bool covered;
    };
    auto conditionsOf = [&power](const MonitorActivity& m) {
        // Coverage exactly at the threshold already counts as covered.
        return WindowConditions{m.hasFullscreenWindow, m.hasMaximizedWindow, m.hasForegroundWindow,
                                m.coveredFraction >= power.occludedCoverage};
    };
    // Each condition is gathered on its own, so with one screen fullscreen and another in focus,
    // both hold for both screens when perMonitor is off.
    const WindowConditions anywhere{
        anyOf([](const MonitorActivity& m) { return m.hasFullscreenWindow; }),
        anyOf([](const MonitorActivity& m) { return m.hasMaximizedWindow; }),
        anyOf([](const MonitorActivity& m) { return m.hasForegroundWindow; }),
        anyOf([&power](const MonitorActivity& m) { return m.coveredFraction >= power.occludedCoverage; }),
    };

    PlaybackDecision decision;
    decision.monitors.reserve(state.monitors.size());
    for (const MonitorActivity& monitor : state.monitors) {
        const WindowConditions c = power.perMonitor ? conditionsOf(monitor) : anywhere;
        QList<Trigger> triggers = global;
        record(triggers, c.fullscreen, QStringLiteral("fullscreen"), power.onFullscreen);
        record(triggers, c.maximized, QStringLiteral("maximized window"), power.onMaximized);
        record(triggers, c.focused, QStringLiteral("app in focus"), power.onFocused);
        record(triggers, c.covered, QStringLiteral("covered"), power.onOccluded);
        decision.monitors.append(resolve(monitor.monitorId, triggers));
    }

    // The smaller cap is taken so that a battery cap set above the normal one cannot raise the
    // frame rate: 30 normally and 60 on battery gives 30.
    decision.fpsCap =
        (state.onBattery || state.powerSaving) ? std::min(power.fpsCap, power.fpsCapOnBattery) : power.fpsCap;
    decision.playbackRate = access.motionScale;
    return decision;
}

PlaybackDecision evaluate(const PowerSettings& power, const SystemState& state)
{
    return evaluate(power, AccessibilitySettings{}, state);
}

MonitorPlayback resolve(const QString& monitorId, const QList<Trigger>& triggers)
{
    MonitorPlayback out;
    out.monitorId = monitorId;
    // No trigger leaves the defaults: running, with sound and without a reason.
    if (triggers.isEmpty())
        return out;

    PauseAction severity = PauseAction::keepRunning;
    QList<QString> reasons;
    for (const Trigger& t : triggers) {
        // Relies on the enum's numbers rising with severity: mute (1) and pause (2) give pause, in
        // whichever order they were recorded.
        severity = std::max(severity, t.action);
        if (!reasons.contains(t.reason))
            reasons.append(t.reason);
    }
    out.mode = severity == PauseAction::stop    ? PlaybackMode::stopped
               : severity == PauseAction::pause ? PlaybackMode::paused
                                                : PlaybackMode::running;
    // The mildest recorded action is mute and the stronger ones silence playback as well, so every
    // screen with a trigger is muted. A lone mute trigger gives running and muted.
    out.muted = true;
    out.reason = reasons.join(QStringLiteral(", "));
    return out;
}

}
