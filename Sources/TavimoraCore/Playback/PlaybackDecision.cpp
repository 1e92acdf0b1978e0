/*
 * Sums up the per-screen results of a decision for a decoder shared by the screens, for the
 * reasons playback stands still and for the log. Each answer is worked out from the monitor list
 * when asked, so nothing needs refreshing after a change. A screen's reason is one string of
 * pieces joined by ", " which stoppedBecause and stoppedMonitors split again, so a single reason
 * must not contain that separator.
 */
#include "Playback/PlaybackDecision.h"

#include <algorithm>
#include <cstdio>

namespace tavimora {

const QString PlaybackDecision::manualPauseReason = QStringLiteral("paused by you");

QString MonitorPlayback::description() const
{
    QString text = QString(monitorId + u": " + toString(mode));
    if (muted)
        text += u" muted";
    if (reason)
        text += QString(u" (" + *reason + u")");
    return text;
}

PlaybackMode PlaybackDecision::decoderMode() const
{
    auto any = [this](PlaybackMode mode) {
        return std::any_of(monitors.begin(), monitors.end(),
                           [mode](const MonitorPlayback& m) { return m.mode == mode; });
    };
    // The most active screen wins, since one decoder serves them all: stopped, paused and running
    // together give running. Without screens it counts as running.
    if (monitors.isEmpty() || any(PlaybackMode::running))
        return PlaybackMode::running;
    if (any(PlaybackMode::paused))
        return PlaybackMode::paused;
    return PlaybackMode::stopped;
}

bool PlaybackDecision::muted() const
{
    if (monitors.isEmpty())
        return false;
    // With no screen running the decoder is muted whatever the flags say; otherwise one muted
    // screen silences it for all.
    const bool noneRuns = std::none_of(monitors.begin(), monitors.end(), [](const MonitorPlayback& m) {
        return m.mode == PlaybackMode::running;
    });
    const bool anyMuted =
        std::any_of(monitors.begin(), monitors.end(), [](const MonitorPlayback& m) { return m.muted; });
    return noneRuns || anyMuted;
}

bool PlaybackDecision::allRunning() const
{
    return std::all_of(monitors.begin(), monitors.end(),
                       [](const MonitorPlayback& m) { return m.mode == PlaybackMode::running && !m.muted; });
}

std::optional<QString> PlaybackDecision::stoppedBecause() const
{
    if (allRunning())
        return std::nullopt;
    QList<QString> kept;
    for (const MonitorPlayback& m : monitors) {
        // A screen that runs muted has a reason too, but it is not standing still, so its reason
        // is left out.
        if (m.mode == PlaybackMode::running || !m.reason || m.reason->isEmpty())
            continue;
        for (const QString& piece : m.reason->split(QStringLiteral(", "))) {
            // The user knows they paused; the status menu names only what the system did.
            if (piece.isEmpty() || piece == manualPauseReason || kept.contains(piece))
                continue;
            kept.append(piece);
        }
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(QStringLiteral(", "));
}

QList<QString> PlaybackDecision::stoppedMonitors() const
{
    QList<QString> ids;
    for (const MonitorPlayback& m : monitors) {
        if (m.mode == PlaybackMode::running || !m.reason)
            continue;
        const QList<QString> pieces = m.reason->split(QStringLiteral(", "), Qt::SkipEmptyParts);
        // "paused by you, locked" lists the screen, because a rule would hold it even without the
        // user; "paused by you" alone does not.
        if (std::any_of(pieces.begin(), pieces.end(),
                        [](const QString& p) { return p != manualPauseReason; }))
            ids.append(m.monitorId);
    }
    return ids;
}

QString PlaybackDecision::describe() const
{
    QString motion;
    if (playbackRate < 1) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "; motion %.0f%%", playbackRate * 100);
        motion = QString::fromLatin1(buffer);
    }
    const QString cap = QString::number(fpsCap);
    // Has to come before the allRunning test, which is true for an empty list.
    if (monitors.isEmpty())
        return QString(u"no monitors; fps cap " + cap + motion);
    if (allRunning())
        return QString(u"running on all monitors; fps cap " + cap + motion);
    QList<QString> screens;
    for (const MonitorPlayback& m : monitors)
        screens.append(m.description());
    QString text = QString(screens.join(QStringLiteral("; ")) + u"; decoder " + toString(decoderMode()));
    if (muted())
        text += u" muted";
    text += QString(u"; fps cap " + cap + motion);
    return text;
}

}
