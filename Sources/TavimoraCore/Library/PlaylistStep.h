#pragma once

#include "Library/PlaylistScheduler.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

namespace tavimora {

// What one tick does to one screen's playlist position.
struct PlaylistStep
{
    enum class Kind {
        // Not due, or due but the item stays the same: nothing is stored.
        unchanged,
        // A new item; `state` is the one to store.
        advanced,
        // Due, but every other item is known to flash: `state` is the old one restarted at `now`, so the
        // next try waits a whole interval.
        allFlashing,
    };

    Kind kind = Kind::unchanged;
    PlaylistState state;

    bool operator==(const PlaylistStep&) const = default;

    // `avoidFlashing`: the flash guard is on with an action other than keep running; `knownFlashing` are
    // the library ids it knows to flash.
    static PlaylistStep next(const Playlist& playlist, const PlaylistState& state, const QDateTime& now,
                             const QTimeZone& timeZone, bool avoidFlashing,
                             const QSet<QString>& knownFlashing);
};

}
