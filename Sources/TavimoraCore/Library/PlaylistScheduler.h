#pragma once

#include "Library/Playlist.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace tavimora {

// Where one screen's playlist stands. Kept in memory only; every launch starts afresh.
struct PlaylistState
{
    std::optional<QString> currentID;
    QDateTime changedAt;
    // Index of `currentID` in `order` while rotating on the interval; -1 for a schedule or an empty state.
    qint64 position = -1;
    QList<QString> order;

    bool operator==(const PlaylistState&) const = default;
};

// The published SplitMix64 generator; shuffles must come out the same on every machine.
struct SplitMix64
{
    quint64 state = 0;
    quint64 next();
};

// FNV-1a, 64 bits, over the text's UTF-8 bytes.
quint64 fnv1a64(const QString& text);

// Which item a playlist shows and when it moves on. Reads no clock: the caller passes the time and zone.
namespace PlaylistScheduler {

using Availability = std::function<bool(const QString& id)>;

struct AvoidingResult
{
    PlaylistState state;
    bool foundClean = false;
    bool operator==(const AvoidingResult&) const = default;
};

// An empty `available` means every id is available.
PlaylistState start(const Playlist& playlist, const QDateTime& now, qint64 seed,
                    const Availability& available, const QTimeZone& timeZone);
bool isDue(const Playlist& playlist, const PlaylistState& state, const QDateTime& now,
           const QTimeZone& timeZone);
// The next state, or the same one when the playlist is not due.
PlaylistState advance(const Playlist& playlist, const PlaylistState& state, const QDateTime& now,
                      const QTimeZone& timeZone);
// Like `advance`, but steps over the ids in `avoid` (and the item already shown) while rotating.
AvoidingResult advanceAvoiding(const Playlist& playlist, const PlaylistState& state, const QDateTime& now,
                               const QSet<QString>& avoid, const QTimeZone& timeZone);
std::optional<QString> scheduledItem(const Playlist& playlist, const QDateTime& now,
                                     const QList<QString>& available, const QTimeZone& timeZone);
QList<QString> shuffleOrder(QList<QString> ids, quint64 seed, const std::optional<QString>& avoidFirst);
quint64 reshuffleSeed(const std::optional<QString>& after, const QDateTime& at);

}

}
