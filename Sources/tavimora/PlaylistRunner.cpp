#include "PlaylistRunner.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"

#include "App/MonitorAssignment.h"
#include "Library/PlaylistStep.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"

#include <QPointer>
#include <QTimer>

namespace tavimora {

namespace {

QString stableIDOf(ScreenSurface* surface)
{
    return surface && surface->screen() ? ScreenIdentity::stableID(surface->screen()) : QString();
}

}

PlaylistRunner::PlaylistRunner(AppDelegate& delegate) : m_delegate(delegate) {}

void PlaylistRunner::tick()
{
    PlacementController& placement = m_delegate.placement();
    const QMap<QString, Playlist> byName = placement.playlists();
    if (byName.isEmpty())
        return;
    const QDateTime at = now();
    const QTimeZone zone = timeZone();
    const AccessibilitySettings& accessibility = m_delegate.model().accessibility();
    const bool avoidFlashing =
        accessibility.flashGuard && accessibility.onFlashing != PauseAction::keepRunning;
    const QSet<QString> flashing = avoidFlashing ? m_delegate.knownFlashingIDs() : QSet<QString>{};
    const QList<QString> present = m_delegate.session().stableIDs();

    bool changed = false;
    for (ScreenSurface* surface : m_delegate.session().surfaces()) {
        const QString id = stableIDOf(surface);
        const auto assignment =
            MonitorAssignments::effectiveFor(m_delegate.model().assignments(), present, id);
        if (!assignment || !assignment->playlistName)
            continue;
        const auto playlist = byName.constFind(*assignment->playlistName);
        const auto state = placement.playlistStates.find(id);
        if (playlist == byName.cend() || state == placement.playlistStates.end())
            continue;
        // A held screen keeps its item.
        if (assignment->paused)
            continue;
        const QString prefix = QStringLiteral("playlist ") + playlist->name + QStringLiteral(" on ") + id;
        const PlaylistStep step = PlaylistStep::next(*playlist, *state, at, zone, avoidFlashing, flashing);
        switch (step.kind) {
        case PlaylistStep::Kind::unchanged:
            break;
        case PlaylistStep::Kind::allFlashing:
            log(prefix + QStringLiteral(": every wallpaper in it is known to flash; staying on this one"));
            *state = step.state;
            break;
        case PlaylistStep::Kind::advanced:
            log(prefix + QStringLiteral(": ") + state->currentID.value_or(QStringLiteral("nothing")) +
                QStringLiteral(" -> ") + step.state.currentID.value_or(QStringLiteral("nothing")));
            *state = step.state;
            changed = true;
            break;
        }
    }
    if (!changed)
        return;
    QPointer<PlacementController> target(&placement);
    QTimer::singleShot(0, &placement, [target] {
        if (target)
            target->loadEverything(true);
    });
}

}
