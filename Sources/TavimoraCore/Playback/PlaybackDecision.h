#pragma once

#include "Playback/PlaybackMode.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// One screen's share of a playback decision.
struct MonitorPlayback
{
    QString monitorId;
    PlaybackMode mode = PlaybackMode::running;
    bool muted = false;
    // Present exactly when a rule fired for the screen.
    std::optional<QString> reason;

    // "<id>: paused muted (fullscreen)".
    QString description() const;

    bool operator==(const MonitorPlayback&) const = default;
};

// What the policy decided for every screen, and the frame cap and speed for all of them.
struct PlaybackDecision
{
    QList<MonitorPlayback> monitors;
    qint64 fpsCap = 30;
    double playbackRate = 1.0;

    static const QString manualPauseReason;

    // The mode of a decoder shared by all the screens of this decision.
    PlaybackMode decoderMode() const;
    bool muted() const;
    bool allRunning() const;
    // Why playback stands still, without the user's own pause; none while everything runs.
    std::optional<QString> stoppedBecause() const;
    // The screens a rule other than the user's own pause holds still, in the decision's order.
    QList<QString> stoppedMonitors() const;
    // The one-line log text.
    QString describe() const;

    bool operator==(const PlaybackDecision&) const = default;
};

}
