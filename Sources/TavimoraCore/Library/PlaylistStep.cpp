#include "Library/PlaylistStep.h"

namespace tavimora {

namespace {

// Whether the playlist holds anything but the current item to move to at all.
bool hasOtherItem(const Playlist& playlist, const PlaylistState& state)
{
    const QList<QString>& ids = state.order.isEmpty() ? playlist.itemIDs : state.order;
    for (const QString& id : ids)
        if (id != state.currentID)
            return true;
    return false;
}

}

PlaylistStep PlaylistStep::next(const Playlist& playlist, const PlaylistState& state, const QDateTime& now,
                                const QTimeZone& timeZone, bool avoidFlashing,
                                const QSet<QString>& knownFlashing)
{
    PlaylistState next = PlaylistScheduler::advance(playlist, state, now, timeZone);
    if (avoidFlashing && PlaylistScheduler::isDue(playlist, state, now, timeZone)) {
        const PlaylistScheduler::AvoidingResult avoiding =
            PlaylistScheduler::advanceAvoiding(playlist, state, now, knownFlashing, timeZone);
        if (avoiding.foundClean) {
            next = avoiding.state;
        } else if (!playlist.isScheduled() && !hasOtherItem(playlist, state)) {
            // A playlist of one item has nowhere to go; that is no sign of flashing.
            return {Kind::unchanged, state};
        } else {
            PlaylistState waiting = state;
            waiting.changedAt = now;
            return {Kind::allFlashing, waiting};
        }
    }
    if (next.currentID == state.currentID)
        return {Kind::unchanged, state};
    return {Kind::advanced, next};
}

}
