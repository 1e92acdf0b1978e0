/*
 * Gives each screen a position in its playlist and moves it on once a second. The placement starts
 * positions with startPlaylists and reads them with currentItem; the timer's tick asks
 * PlaylistStep for each screen's next state, stores it and queues one content reload if some
 * screen advanced. What links the methods is the playlistStates map, keyed by stable screen ID and
 * used without a lock, so they all belong on one thread. A screen without an entry is passed over
 * by the tick until a content load starts it.
 */
#include "PlaylistRunner.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"

#include "App/MonitorAssignment.h"
#include "Desktop/MonitorIdentity.h"
#include "Library/PlaylistStep.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"
#include "Surfaces/WallpaperSession.h"

#include <QDate>
#include <QPointer>
#include <QStringList>
#include <QTimer>

namespace tavimora {

namespace {

// A null surface, or one that has no screen, gives an empty ID, so the loops below need no check
// of their own.
QString stableIDOf(ScreenSurface* surface)
{
    return surface && surface->screen() ? ScreenIdentity::stableID(surface->screen()) : QString();
}

}

PlaylistRunner::PlaylistRunner(AppDelegate& delegate) : m_delegate(delegate)
{
    tickNow = [this] { tickPlaylists(); };
}

PlaylistRunner::~PlaylistRunner()
{
    stop();
}

// ---- Positions.

void PlaylistRunner::startPlaylists()
{
    PlacementController& placement = m_delegate.placement();
    const QMap<QString, Playlist> byName = placement.playlists();
    const AccessibilitySettings& accessibility = m_delegate.model().accessibility();
    const bool avoidFlashing =
        accessibility.flashGuard && accessibility.onFlashing != PauseAction::keepRunning;
    WallpaperLibrary& library = m_delegate.library();
    const QList<QString> present = m_delegate.session().stableIDs();
    for (ScreenSurface* surface : m_delegate.session().surfaces()) {
        const QString id = stableIDOf(surface);
        const auto assignment = MonitorAssignments::effectiveFor(m_delegate.model().assignments(), present, id);
        // Three cases drop the position: no assignment, an assignment without a playlist, and a
        // playlist name that no longer exists. Should the playlist come back, the screen starts it
        // afresh.
        if (!assignment || !assignment->playlistName || !byName.contains(*assignment->playlistName)) {
            playlistStates.remove(id);
            continue;
        }
        // A screen that has a position keeps it, so a reload does not restart its playlist. The
        // check goes by screen ID alone, not by the playlist the position was made for.
        if (playlistStates.contains(id))
            continue;
        const Playlist& playlist = byName[*assignment->playlistName];
        // Hashing the ID gives a screen the same seed at every start, while screens with different
        // IDs normally get different seeds.
        const qint64 seed = qint64(fnv1a64(id));
        const auto available = [&library](const QString& itemID) {
            const auto item = library.find(itemID);
            return item && !item->missing;
        };
        PlaylistScheduler::Availability usable = [&](const QString& itemID) {
            if (!available(itemID))
                return false;
            // The result of find can be dereferenced here because available has just found the
            // item.
            return !avoidFlashing || !library.find(itemID)->knownToFlash();
        };
        const QTimeZone zone = QTimeZone::systemTimeZone();
        PlaylistState state =
            PlaylistScheduler::start(playlist, QDateTime::currentDateTimeUtc(), seed, usable, zone);
        // When the flash test leaves nothing to show, a second start drops that test but still
        // skips missing items. If this finds nothing either, the state is stored without a current
        // item.
        if (avoidFlashing && !state.currentID)
            state = PlaylistScheduler::start(playlist, QDateTime::currentDateTimeUtc(), seed, available, zone);
        playlistStates.insert(id, state);
        log(QStringLiteral("playlist ") + playlist.name + QStringLiteral(" on ") + id +
            QStringLiteral(": starting at ") + state.currentID.value_or(QStringLiteral("nothing")) +
            QStringLiteral(" of ") + QString::number(state.order.size()));
        log(QStringLiteral("playlist ") + playlist.name + QStringLiteral(" on ") + id +
            QStringLiteral(": order ") + QStringList(state.order).join(u','));
    }
}

std::optional<QString> PlaylistRunner::currentItem(const QString& stableID) const
{
    const auto state = playlistStates.constFind(stableID);
    if (state == playlistStates.constEnd())
        return std::nullopt;
    return state->currentID;
}

// Only forgets the positions. The caller must bring about the content load, and until then the
// tick skips these screens.
void PlaylistRunner::restartPlaylist(const QString& name)
{
    const QList<QString> present = m_delegate.session().stableIDs();
    for (const QString& id : present) {
        const auto assignment = MonitorAssignments::effectiveFor(m_delegate.model().assignments(), present, id);
        if (assignment && assignment->playlistName == name)
            playlistStates.remove(id);
    }
}

void PlaylistRunner::makeDue(const QList<QString>& stableIDs)
{
    // Any interval counted from the year 1 has long run out. The current item is left as it is, so
    // the next step goes on from it.
    const QDateTime distantPast(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    for (const QString& id : stableIDs) {
        const auto it = playlistStates.find(id);
        if (it != playlistStates.end())
            it->changedAt = distantPast;
    }
}

// For a position under A whose screen is now B, the stale list is A, the binding pairs A with B, B
// receives A's state, and A is then removed.
void PlaylistRunner::carryPlaylistsAcrossNewIDs()
{
    QMap<QString, PlaylistState>& states = playlistStates;
    const QList<QString> present = m_delegate.session().stableIDs();
    QList<QString> stale;
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        if (!present.contains(it.key()))
            stale.append(it.key());
    if (stale.isEmpty())
        return;
    for (const MonitorBinding& binding : m_delegate.session().bindings(stale)) {
        if (!binding.found() || !binding.savedKey)
            continue;
        // A screen that already has a position under its new ID keeps that one.
        if (states.contains(binding.stableID) || !states.contains(*binding.savedKey))
            continue;
        states.insert(binding.stableID, states.value(*binding.savedKey));
        log(QStringLiteral("playlist on ") + *binding.savedKey + QStringLiteral(" carried to ") +
            binding.stableID);
    }
    // Removed last, since the loop above still reads the old entries.
    for (const QString& key : std::as_const(stale))
        states.remove(key);
}

// ---- The tick.

void PlaylistRunner::tickPlaylists()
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
        // This iterator is written through further down; it stays valid because the loop neither
        // inserts nor removes entries.
        const auto state = playlistStates.find(id);
        if (playlist == byName.cend() || state == playlistStates.end())
            continue;
        // A held screen keeps its item.
        if (assignment->paused)
            continue;
        const QString prefix = QStringLiteral("playlist ") + playlist->name + QStringLiteral(" on ") + id;
        const PlaylistStep step = PlaylistStep::next(*playlist, *state, at, zone, avoidFlashing, flashing);
        switch (step.kind) {
        case PlaylistStep::Kind::unchanged:
            break;
        // The returned state is stored although the item stays, but this alone causes no reload.
        case PlaylistStep::Kind::allFlashing:
            log(prefix + QStringLiteral(": every wallpaper in it is known to flash; staying on this one"));
            *state = step.state;
            break;
        case PlaylistStep::Kind::advanced:
            // Logged before the state is replaced, as the old item's ID is read from it.
            log(prefix + QStringLiteral(": ") + state->currentID.value_or(QStringLiteral("nothing")) +
                QStringLiteral(" -> ") + step.state.currentID.value_or(QStringLiteral("nothing")));
            *state = step.state;
            changed = true;
            break;
        }
    }
    if (!changed)
        return;
    // However many screens advanced, one reload is queued, and it runs after the tick has
    // returned.
    QPointer<PlacementController> target(&placement);
    QTimer::singleShot(0, &placement, [target] {
        if (target)
            target->loadEverything(true);
    });
}

// ---- The timer.

void PlaylistRunner::start()
{
    // Starting twice would otherwise leave two timers ticking.
    stop();
    // The tick also runs while a menu is open; Qt's timers are not held up by menus.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (tickNow)
                tickNow();
        });
    });
    m_timer->start();
}

// May be called when no timer exists: deleting null does nothing. Clearing the pointer is what
// makes isRunning answer false.
void PlaylistRunner::stop()
{
    delete m_timer;
    m_timer = nullptr;
}

}
