/*
 * Decides which item a playlist shows and when it changes, working on a PlaylistState that the
 * caller keeps and passes back in. start fixes the order of usable ids, and the later calls work
 * from that order rather than from the playlist's item list, so a changed item list takes effect
 * only through a new start. With a schedule, the time of day picks the item; otherwise a position
 * steps through the order, which is reshuffled at each wrap if shuffling is on. Seeds are passed
 * in or derived from the last item and the time, so equal inputs give equal results.
 */
#include "Library/PlaylistScheduler.h"

#include <algorithm>
#include <limits>

namespace tavimora {

// The state moves on by a fixed step and the mixing works on a copy. The sums and products are
// meant to wrap at 64 bits, which unsigned arithmetic guarantees.
quint64 SplitMix64::next()
{
    state += 0x9e3779b97f4a7c15ULL;
    quint64 z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

quint64 fnv1a64(const QString& text)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char byte : text.toUtf8()) {
        // char may be signed; without the quint8 cast, bytes from 0x80 up would be sign-extended
        // and hash differently from one platform to another.
        hash ^= quint64(quint8(byte));
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

namespace PlaylistScheduler {

namespace {

bool intervalPassed(const Playlist& playlist, const PlaylistState& state, const QDateTime& now)
{
    // Saturate so that an absurd interval means "never" rather than an overflow.
    constexpr qint64 kMostMinutes = std::numeric_limits<qint64>::max() / 60000;
    // The lower limit makes a stored interval of 0 or less act as one minute; otherwise every
    // check would be due.
    const qint64 minutes = std::clamp<qint64>(playlist.intervalMinutes, 1, kMostMinutes);
    // A clock set back gives a negative difference: not due.
    return state.changedAt.msecsTo(now) >= minutes * 60000;
}

qint64 floorSeconds(const QDateTime& at)
{
    const qint64 ms = at.toMSecsSinceEpoch();
    // Rounds down before 1970 too: -1 ms gives -(1000 / 1000) = -1, where plain division would
    // give 0.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

}

PlaylistState start(const Playlist& playlist, const QDateTime& now, qint64 seed,
                    const Availability& available, const QTimeZone& timeZone)
{
    QList<QString> ids;
    for (const QString& id : playlist.itemIDs)
        if (!available || available(id))
            ids.append(id);
    // The empty order makes isDue answer false from here on, so only another start can bring an
    // item back.
    if (ids.isEmpty())
        return PlaylistState{std::nullopt, now, -1, {}};
    // The usable ids are kept in the order even though no position is used, because later calls
    // look up the schedule against them.
    if (playlist.isScheduled())
        return PlaylistState{scheduledItem(playlist, now, ids, timeZone), now, -1, ids};
    if (playlist.shuffle)
        ids = shuffleOrder(ids, quint64(seed), std::nullopt);
    return PlaylistState{ids.first(), now, 0, ids};
}

std::optional<QString> scheduledItem(const Playlist& playlist, const QDateTime& now,
                                     const QList<QString>& available, const QTimeZone& timeZone)
{
    if (available.isEmpty())
        return std::nullopt;
    const int t = TimeOfDay::of(now, timeZone).minutesSinceMidnight();
    QList<ScheduleEntry> entries;
    for (const ScheduleEntry& entry : playlist.schedule)
        if (available.contains(entry.itemID))
            entries.append(entry);
    // No row names a usable item, so the first usable one is shown all day.
    if (entries.isEmpty())
        return available.first();
    // The sort is stable and the loop below keeps the last match, so of two rows with the same
    // time the later one in the list wins.
    std::stable_sort(entries.begin(), entries.end(), [](const ScheduleEntry& a, const ScheduleEntry& b) {
        return a.from.minutesSinceMidnight() < b.from.minutesSinceMidnight();
    });
    // Before the morning's first entry the evening's item carries on past midnight.
    const ScheduleEntry* chosen = &entries.last();
    // With A at 08:00 (480) and B at 20:00 (1200), 12:00 is 720 and picks A, while 07:00 is 420,
    // matches no row and leaves B.
    for (const ScheduleEntry& entry : entries)
        if (entry.from.minutesSinceMidnight() <= t)
            chosen = &entry;
    return chosen->itemID;
}

QList<QString> shuffleOrder(QList<QString> ids, quint64 seed, const std::optional<QString>& avoidFirst)
{
    if (ids.size() < 2)
        return ids;
    SplitMix64 generator{seed};
    for (qsizetype i = ids.size() - 1; i >= 1; --i) {
        // Fisher-Yates from the end: j lies in 0..i, so an item may also stay where it is. The
        // generator is called once per step even then, which keeps the sequence tied to the seed.
        const auto j = qsizetype(generator.next() % quint64(i + 1));
        if (i != j)
            ids.swapItemsAt(i, j);
    }
    if (avoidFirst && ids.first() == *avoidFirst)
        ids.swapItemsAt(0, ids.size() - 1);
    return ids;
}

// The same last item within the same second gives the same seed, so repeating a call does not
// change the new order.
quint64 reshuffleSeed(const std::optional<QString>& after, const QDateTime& at)
{
    return fnv1a64(after.value_or(QString())) ^ quint64(floorSeconds(at));
}

bool isDue(const Playlist& playlist, const PlaylistState& state, const QDateTime& now,
           const QTimeZone& timeZone)
{
    if (state.order.isEmpty())
        return false;
    // A schedule is due whenever its item differs from the one shown; changedAt and the interval
    // do not count.
    if (playlist.isScheduled())
        return scheduledItem(playlist, now, state.order, timeZone) != state.currentID;
    if (state.order.size() == 1)
        return false;
    return intervalPassed(playlist, state, now);
}

PlaylistState advance(const Playlist& playlist, const PlaylistState& state, const QDateTime& now,
                      const QTimeZone& timeZone)
{
    if (!isDue(playlist, state, now, timeZone))
        return state;
    if (playlist.isScheduled()) {
        PlaylistState next = state;
        next.currentID = scheduledItem(playlist, now, state.order, timeZone);
        next.changedAt = now;
        return next;
    }
    QList<QString> order = state.order;
    // A position of -1, as a schedule leaves it, steps to 0 and so begins the order at its first
    // item.
    qint64 next = state.position + 1;
    if (next < 0 || next >= order.size()) {
        next = 0;
        // A new pass never starts with the item just shown.
        if (playlist.shuffle)
            order = shuffleOrder(order, reshuffleSeed(state.currentID, now), state.currentID);
    }
    const QString id = order.at(next);
    return PlaylistState{id, now, next, order};
}

// Under a schedule the avoided ids do not change the choice; the flag only reports whether the
// scheduled item is one of them. While rotating, false comes with the state untouched, changedAt
// included, so an interval that has passed stays passed until the caller sets a new time.
AvoidingResult advanceAvoiding(const Playlist& playlist, const PlaylistState& state, const QDateTime& now,
                               const QSet<QString>& avoid, const QTimeZone& timeZone)
{
    if (playlist.isScheduled()) {
        if (!isDue(playlist, state, now, timeZone))
            return {state, false};
        PlaylistState next = advance(playlist, state, now, timeZone);
        const bool clean = !next.currentID || !avoid.contains(*next.currentID);
        return {next, clean};
    }
    const qsizetype count = state.order.size();
    if (count < 2 || !intervalPassed(playlist, state, now))
        return {state, false};

    QList<QString> order = state.order;
    qint64 position = state.position;
    // Two rounds are enough to finish the old order and walk a whole reshuffled one: from position
    // 0 of 3 that takes 2 + 3 = 5 of the 6 steps.
    for (qsizetype step = 0; step < 2 * count; ++step) {
        ++position;
        if (position < 0 || position >= count) {
            position = 0;
            // Always from the incoming order, so a second wrap in one call gives the same order again.
            if (playlist.shuffle)
                order = shuffleOrder(state.order, reshuffleSeed(state.currentID, now), state.currentID);
        }
        const QString& candidate = order.at(position);
        if (avoid.contains(candidate) || candidate == state.currentID)
            continue;
        return {PlaylistState{candidate, now, position, order}, true};
    }
    return {state, false};
}

}

}
