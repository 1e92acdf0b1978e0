/*
 * Checks how PlaylistStep::next moves a playlist on from a saved state and a given time. The time,
 * the time zone and the set of flashing items are all passed in, so the results do not depend on
 * the clock. The first test steps by interval, the second by a daily schedule, and both look at
 * what happens when the guard against flashing items rules out the next one.
 */
#include "Library/PlaylistStep.h"

#include <gtest/gtest.h>

using namespace tavimora;

namespace {

using Kind = PlaylistStep::Kind;

// One fixed day in UTC, matching the zone handed to next, so local time and clock changes cannot
// shift a result.
QDateTime at(int h, int mi)
{
    return QDateTime(QDate(2026, 5, 4), QTime(h, mi), Qt::UTC);
}

// The last change is fixed at 9:00, so with a 30 minute interval a step falls due at 9:30.
PlaylistState on(const QString& id, qint64 position, QList<QString> order)
{
    return PlaylistState{id, at(9, 0), position, std::move(order)};
}

}

TEST(PlaylistStep, StepsOverFlashingItemsOnlyWhenAskedAndWaitsWhenAllFlash)
{
    const Playlist abc{"P", {"a", "b", "c"}, 30, false, {}};
    const Playlist one{"One", {"a"}, 30, false, {}};
    const PlaylistState fromA = on("a", 0, {"a", "b", "c"});

    struct Case
    {
        const char* name;
        Playlist playlist;
        PlaylistState state;
        QDateTime now;
        bool avoid;
        QSet<QString> flashing;
        Kind kind;
        std::optional<QString> current;
        QDateTime changedAt;
    };
    // When b and c both flash, a stays but changedAt still moves to 9:30, so the next try comes a
    // full interval later. Before the interval is over nothing changes, even if all items flash. A
    // single item has nothing to step to, so an hour's wait leaves its state as it was.
    const Case cases[] = {
        {"not due yet", abc, fromA, at(9, 29), true, {}, Kind::unchanged, "a", at(9, 0)},
        {"due, next in order", abc, fromA, at(9, 30), true, {}, Kind::advanced, "b", at(9, 30)},
        {"flashing item skipped", abc, fromA, at(9, 30), true, {"b"}, Kind::advanced, "c", at(9, 30)},
        {"guard off shows flashing items in turn",
         abc,
         fromA,
         at(9, 30),
         false,
         {"b"},
         Kind::advanced,
         "b",
         at(9, 30)},
        {"every other item flashes",
         abc,
         fromA,
         at(9, 30),
         true,
         {"b", "c"},
         Kind::allFlashing,
         "a",
         at(9, 30)},
        {"all flash, not due: nothing",
         abc,
         fromA,
         at(9, 10),
         true,
         {"a", "b", "c"},
         Kind::unchanged,
         "a",
         at(9, 0)},
        {"one clean item never steps",
         one,
         on("a", 0, {"a"}),
         at(10, 0),
         true,
         {},
         Kind::unchanged,
         "a",
         at(9, 0)},
        {"one item, guard off", one, on("a", 0, {"a"}), at(10, 0), false, {}, Kind::unchanged, "a", at(9, 0)},
    };
    // The case name is printed on failure, since the table rows have no other label.
    for (const Case& c : cases) {
        const PlaylistStep step =
            PlaylistStep::next(c.playlist, c.state, c.now, QTimeZone::utc(), c.avoid, c.flashing);
        EXPECT_EQ(step.kind, c.kind) << c.name;
        EXPECT_EQ(step.state.currentID, c.current) << c.name;
        EXPECT_EQ(step.state.changedAt, c.changedAt) << c.name;
    }
}

TEST(PlaylistStep, ScheduledPlaylistHoldsWhenTheScheduledItemFlashes)
{
    Playlist day{"Day", {"a", "b"}, 30, false, {}};
    day.schedule = {ScheduleEntry{*TimeOfDay::fromText("08:00"), "a"},
                    ScheduleEntry{*TimeOfDay::fromText("12:00"), "b"}};
    const PlaylistState morning{"a", at(8, 0), -1, {"a", "b"}};

    // At 12:01 the 12:00 entry is in force, so b replaces a.
    const PlaylistStep clean = PlaylistStep::next(day, morning, at(12, 1), QTimeZone::utc(), true, {});
    EXPECT_EQ(clean.kind, Kind::advanced);
    EXPECT_EQ(clean.state.currentID, "b");

    // An interval playlist would look past b for another item. A schedule names one item for the
    // time, so a is held and the step reports allFlashing.
    const PlaylistStep held = PlaylistStep::next(day, morning, at(12, 1), QTimeZone::utc(), true, {"b"});
    EXPECT_EQ(held.kind, Kind::allFlashing);
    EXPECT_EQ(held.state.currentID, "a");
}
