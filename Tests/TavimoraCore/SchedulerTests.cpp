/*
 * Checks how a playlist decides which wallpaper to show and when to change it. start makes a
 * PlaylistState out of a playlist, a time and a seed, isDue asks whether that state is out of
 * date, and advance returns the next one. Time is always passed in, so the tests need no waiting
 * and give the same result on every run. A playlist without schedule entries rotates by elapsed
 * time; one with entries follows the local clock, ignores the interval and keeps its position at
 * -1. Shuffling draws on seeded generators, so orders can be compared exactly.
 */
#include "Library/PlaylistScheduler.h"

#include <gtest/gtest.h>

using namespace tavimora;

namespace {

const QTimeZone kUtc = QTimeZone::utc();

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A time on one fixed day, for tests in which only the clock time matters.
QDateTime at(int h, int mi, int s = 0)
{
    return utc(2026, 5, 4, h, mi, s);
}

// The empty schedule is what makes the playlist rotate by its interval.
Playlist rotating(QList<QString> ids, qint64 minutes = 30, bool shuffle = false)
{
    return Playlist{"P", std::move(ids), minutes, shuffle, {}};
}

// The interval of 30 minutes has no effect here, because schedule entries take over.
Playlist scheduled(QList<QString> ids, QList<ScheduleEntry> schedule)
{
    return Playlist{"S", std::move(ids), 30, false, std::move(schedule)};
}

}

TEST(PlaylistScheduler, GeneratorsMatchTheirPublishedValues)
{
    // Shuffled orders follow from these numbers, so a change in either generator would silently
    // give the same seed another order.
    SplitMix64 generator{0};
    EXPECT_EQ(generator.next(), 0xe220a8397b1dcdafULL);
    EXPECT_EQ(generator.next(), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(fnv1a64(QString()), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    // Hashes the UTF-8 bytes, not UTF-16 units.
    EXPECT_EQ(fnv1a64(QStringLiteral("é")), fnv1a64(QString::fromUtf8("\xc3\xa9")));
    EXPECT_EQ(PlaylistScheduler::reshuffleSeed(std::nullopt, utc(1970, 1, 1, 0, 0)), 0xcbf29ce484222325ULL);
    // Whole seconds only: two reshuffles in the same second agree; before 1970 the floor is taken.
    EXPECT_EQ(PlaylistScheduler::reshuffleSeed("a", utc(2026, 1, 1, 0, 0, 5, 100)),
              PlaylistScheduler::reshuffleSeed("a", utc(2026, 1, 1, 0, 0, 5, 900)));
    // The time is 500 ms before the epoch, and the floor of -0.5 s is -1, whose bits are all set.
    // Cutting towards zero would give 0 and the same seed as the epoch itself.
    EXPECT_EQ(PlaylistScheduler::reshuffleSeed(std::nullopt, utc(1969, 12, 31, 23, 59, 59, 500)),
              0xcbf29ce484222325ULL ^ quint64(qint64(-1)));
}

TEST(PlaylistScheduler, ShufflesReproducibly)
{
    using PlaylistScheduler::shuffleOrder;
    // The result agrees with swapping from the end by next() modulo the number of items left. For
    // seed 0 the first draw is 1 modulo 3 and swaps c with b, giving a, c, b; the second draw is
    // even and swaps the first two, giving c, a, b.
    EXPECT_EQ(shuffleOrder({"a", "b", "c"}, 0, std::nullopt), (QList<QString>{"c", "a", "b"}));
    EXPECT_EQ(shuffleOrder({"a", "b"}, 0, std::nullopt), (QList<QString>{"a", "b"}));
    // The last argument names the item that may not come first. Seed 0 alone leaves a in front, as
    // the line above shows, so here the order has to change.
    EXPECT_EQ(shuffleOrder({"a", "b"}, 0, QString("a")), (QList<QString>{"b", "a"}));
    // With a single item there is nothing to put in front of it, so the rule against repeating
    // gives way.
    EXPECT_EQ(shuffleOrder({"a"}, 7, QString("a")), (QList<QString>{"a"}));
    EXPECT_EQ(shuffleOrder({}, 7, std::nullopt), QList<QString>{});

    const QList<QString> ids{"1", "2", "3", "4", "5", "6", "7", "8"};
    const auto once = shuffleOrder(ids, 42, std::nullopt);
    EXPECT_EQ(shuffleOrder(ids, 42, std::nullopt), once);
    EXPECT_NE(once, ids);
    auto sorted = once;
    std::sort(sorted.begin(), sorted.end());
    // Sorting gives back the original list, so no id was lost or doubled.
    EXPECT_EQ(sorted, ids);

    // The start uses the signed seed's bit pattern unchanged.
    const auto state = PlaylistScheduler::start(rotating(ids, 30, true), at(9, 0), -1, {}, kUtc);
    // A seed of -1 has all 64 bits set, which is ~0ULL unsigned. The empty filter passed to start
    // counts every id as available.
    EXPECT_EQ(state.order, shuffleOrder(ids, ~0ULL, std::nullopt));
    EXPECT_EQ(state.currentID, state.order.first());
    EXPECT_EQ(state.position, 0);
}

TEST(PlaylistScheduler, StartsOnlyWithAvailableItems)
{
    // With nothing to show, the state has no current item, position -1 and an empty order. Such a
    // state never becomes due, and advance hands it back unchanged.
    const auto none = [](const QString&) { return false; };
    const auto empty = PlaylistScheduler::start(rotating({"a", "b"}), at(9, 0), 1, none, kUtc);
    EXPECT_EQ(empty, (PlaylistState{std::nullopt, at(9, 0), -1, {}}));
    EXPECT_FALSE(PlaylistScheduler::isDue(rotating({"a", "b"}), empty, at(23, 0), kUtc));
    EXPECT_EQ(PlaylistScheduler::advance(rotating({"a", "b"}), empty, at(23, 0), kUtc), empty);

    const auto notB = [](const QString& id) { return id != "b"; };
    // Unavailable ids are dropped when the order is made, so positions count within a, c and not
    // within the playlist.
    EXPECT_EQ(PlaylistScheduler::start(rotating({"a", "b", "c"}), at(9, 0), 1, notB, kUtc),
              (PlaylistState{"a", at(9, 0), 0, {"a", "c"}}));
    // The only entry names an unavailable item, so the first available one is shown. The position
    // is still -1, because the playlist remains a scheduled one.
    EXPECT_EQ(PlaylistScheduler::start(scheduled({"a", "b"}, {{{7, 0}, "b"}}), at(9, 0), 1, notB, kUtc),
              (PlaylistState{"a", at(9, 0), -1, {"a"}}));
}

TEST(PlaylistScheduler, RotatesOnTheInterval)
{
    const Playlist two = rotating({"a", "b"}, 10);
    auto state = PlaylistScheduler::start(two, at(9, 0), 0, {}, kUtc);
    // The change comes at exactly ten minutes: one millisecond earlier it is not due.
    EXPECT_FALSE(PlaylistScheduler::isDue(two, state, utc(2026, 5, 4, 9, 9, 59, 999), kUtc));
    EXPECT_TRUE(PlaylistScheduler::isDue(two, state, at(9, 10), kUtc));
    state = PlaylistScheduler::advance(two, state, at(9, 10), kUtc);
    EXPECT_EQ(state, (PlaylistState{"b", at(9, 10), 1, {"a", "b"}}));
    // Calling advance too early returns the same state, including its old start time, so frequent
    // calls do not push the next change back.
    EXPECT_EQ(PlaylistScheduler::advance(two, state, at(9, 19), kUtc), state);
    state = PlaylistScheduler::advance(two, state, at(9, 20), kUtc);
    EXPECT_EQ(state, (PlaylistState{"a", at(9, 20), 0, {"a", "b"}}));
    // A clock set back is not a reason to move on.
    EXPECT_FALSE(PlaylistScheduler::isDue(two, state, at(8, 0), kUtc));

    // One item never moves; 0 and negative intervals act as one minute.
    const Playlist one = rotating({"a"}, 1);
    EXPECT_FALSE(
        PlaylistScheduler::isDue(one, PlaylistScheduler::start(one, at(9, 0), 0, {}, kUtc), at(23, 0), kUtc));
    for (qint64 minutes : {0LL, -5LL}) {
        const Playlist fast = rotating({"a", "b"}, minutes);
        const auto s = PlaylistScheduler::start(fast, at(9, 0), 0, {}, kUtc);
        EXPECT_FALSE(PlaylistScheduler::isDue(fast, s, at(9, 0, 59), kUtc)) << minutes;
        EXPECT_TRUE(PlaylistScheduler::isDue(fast, s, at(9, 1), kUtc)) << minutes;
    }
    // An absurd interval never overflows into "due".
    const Playlist slow = rotating({"a", "b"}, std::numeric_limits<qint64>::max());
    // That many minutes do not fit into 64 bits once turned into seconds, and a product wrapped to
    // a negative number would be due at once.
    EXPECT_FALSE(PlaylistScheduler::isDue(slow, PlaylistScheduler::start(slow, at(9, 0), 0, {}, kUtc),
                                          utc(2200, 1, 1, 0, 0), kUtc));

    // Without shuffling, the step from position 2 returns to 0 and keeps the order.
    const Playlist three = rotating({"a", "b", "c"});
    EXPECT_EQ(
        PlaylistScheduler::advance(three, PlaylistState{"c", at(9, 0), 2, {"a", "b", "c"}}, at(9, 30), kUtc),
        (PlaylistState{"a", at(9, 30), 0, {"a", "b", "c"}}));
}

TEST(PlaylistScheduler, NewShufflePassNeverRepeatsTheLastItem)
{
    const Playlist two = rotating({"a", "b"}, 1, true);
    // Each minute gives another seed. With two items the only order that does not begin with b is
    // a, b, so the answer must be a all 40 times.
    for (int minute = 0; minute < 40; ++minute) {
        const PlaylistState endOfPass{"b", at(9, minute), 1, {"a", "b"}};
        const auto next = PlaylistScheduler::advance(two, endOfPass, at(10, minute), kUtc);
        EXPECT_EQ(next.currentID, QString("a")) << minute;
        EXPECT_EQ(next.position, 0);
    }
    const Playlist many = rotating({"a", "b", "c", "d", "e"}, 1, true);
    for (int minute = 0; minute < 40; ++minute) {
        const PlaylistState endOfPass{"e", at(9, minute), 4, {"a", "b", "c", "d", "e"}};
        const auto next = PlaylistScheduler::advance(many, endOfPass, at(10, minute), kUtc);
        EXPECT_NE(next.currentID, QString("e"));
        // The new order can be worked out from the old one, the item just shown and the time of
        // the change, with no hidden random state.
        EXPECT_EQ(next.order,
                  PlaylistScheduler::shuffleOrder(
                      endOfPass.order, PlaylistScheduler::reshuffleSeed("e", at(10, minute)), "e"));
    }
}

TEST(PlaylistScheduler, FollowsTheDailySchedule)
{
    // The later entry is listed first on purpose: the times decide, not the order in the list.
    const Playlist day = scheduled({"a", "b"}, {{{18, 0}, "b"}, {{7, 0}, "a"}});
    const QList<QString> all{"a", "b"};
    struct Case
    {
        int h, m;
        const char* expected;
    };
    // Before the first entry of the day, yesterday's last one is still in force, so b is shown
    // from 18:00 until 6:59.
    const Case cases[] = {{0, 0, "b"}, {6, 59, "b"}, {7, 0, "a"}, {17, 59, "a"}, {18, 0, "b"}, {23, 59, "b"}};
    for (const Case& c : cases)
        EXPECT_EQ(PlaylistScheduler::scheduledItem(day, at(c.h, c.m), all, kUtc), QString(c.expected))
            << c.h << ":" << c.m;

    // Entries for unavailable ids are ignored; with none left, the first available id all day.
    EXPECT_EQ(PlaylistScheduler::scheduledItem(day, at(12, 0), {"b"}, kUtc), QString("b"));
    EXPECT_EQ(PlaylistScheduler::scheduledItem(day, at(12, 0), {"c", "d"}, kUtc), QString("c"));
    EXPECT_EQ(PlaylistScheduler::scheduledItem(day, at(12, 0), {}, kUtc), std::nullopt);

    // Two entries at one time: the later one in the list wins.
    const Playlist twice = scheduled({"a", "b"}, {{{7, 0}, "a"}, {{7, 0}, "b"}});
    EXPECT_EQ(PlaylistScheduler::scheduledItem(twice, at(7, 0), all, kUtc), QString("b"));
    // The rule for equal times also holds before 7:00, when the item is carried over from the day
    // before.
    EXPECT_EQ(PlaylistScheduler::scheduledItem(twice, at(6, 0), all, kUtc), QString("b"));
}

TEST(PlaylistScheduler, ScheduledPlaylistIsDueWhenTheNextEntryStarts)
{
    // The interval of one minute would make this playlist due long before 17:59 if it were taken
    // into account.
    const Playlist day = Playlist{"S", {"a", "b"}, 1, false, {{{7, 0}, "a"}, {{18, 0}, "b"}}};
    auto state = PlaylistScheduler::start(day, at(12, 0), 0, {}, kUtc);
    EXPECT_EQ(state, (PlaylistState{"a", at(12, 0), -1, {"a", "b"}}));
    // The interval plays no part.
    EXPECT_FALSE(PlaylistScheduler::isDue(day, state, at(17, 59), kUtc));
    EXPECT_TRUE(PlaylistScheduler::isDue(day, state, at(18, 0), kUtc));
    state = PlaylistScheduler::advance(day, state, at(18, 0), kUtc);
    // The new start time is the moment of the call, and the position stays at -1.
    EXPECT_EQ(state, (PlaylistState{"b", at(18, 0), -1, {"a", "b"}}));
    // Across midnight the evening's item stays.
    EXPECT_FALSE(PlaylistScheduler::isDue(day, state, utc(2026, 5, 5, 0, 30), kUtc));
    // At 7:00 the next day the first entry applies again, so the schedule repeats daily.
    EXPECT_TRUE(PlaylistScheduler::isDue(day, state, utc(2026, 5, 5, 7, 0), kUtc));
    // A state with no current item is always behind its schedule.
    EXPECT_TRUE(
        PlaylistScheduler::isDue(day, PlaylistState{std::nullopt, at(12, 0), -1, {"a"}}, at(12, 0), kUtc));
}

TEST(PlaylistScheduler, ScheduleFollowsTheLocalClockAcrossDaylightSavingChanges)
{
    const QTimeZone berlin("Europe/Berlin");
    // Stops here if the system has no data for this zone, as the local times below would then mean
    // nothing.
    ASSERT_TRUE(berlin.isValid());
    const Playlist night =
        scheduled({"late", "night", "day"}, {{{22, 0}, "late"}, {{2, 30}, "night"}, {{7, 0}, "day"}});
    const QList<QString> all{"late", "night", "day"};
    // Takes the moment in UTC and lets the scheduler convert it to Berlin time, so even the
    // repeated hour in October is unambiguous.
    auto item = [&](const QDateTime& when) {
        return PlaylistScheduler::scheduledItem(night, when, all, berlin);
    };

    // 29 March 2026: at 01:00 UTC the clocks jump from 02:00 to 03:00, so 02:30 never happens on the wall;
    // the night entry takes over at the jump.
    EXPECT_EQ(item(utc(2026, 3, 29, 0, 59)), QString("late"));  // 01:59 CET
    EXPECT_EQ(item(utc(2026, 3, 29, 1, 0)), QString("night"));  // 03:00 CEST
    EXPECT_EQ(item(utc(2026, 3, 29, 4, 59)), QString("night")); // 06:59 CEST
    EXPECT_EQ(item(utc(2026, 3, 29, 5, 0)), QString("day"));    // 07:00 CEST
    // 21:00 UTC is 22:00 in Berlin, the moment at which the late entry started the evening before.
    PlaylistState state{"late", utc(2026, 3, 28, 21, 0), -1, all};
    EXPECT_FALSE(PlaylistScheduler::isDue(night, state, utc(2026, 3, 29, 0, 59), berlin));
    EXPECT_TRUE(PlaylistScheduler::isDue(night, state, utc(2026, 3, 29, 1, 0), berlin));

    // 25 October 2026: at 01:00 UTC the clocks fall back from 03:00 to 02:00, so the wall shows 02:00–02:59
    // twice and the schedule follows it both times.
    EXPECT_EQ(item(utc(2026, 10, 25, 0, 29)), QString("late"));  // 02:29 CEST
    EXPECT_EQ(item(utc(2026, 10, 25, 0, 30)), QString("night")); // 02:30 CEST
    // The wall clock has gone back to 02:00, which is before the entry at 02:30, so the late item
    // returns for half an hour.
    EXPECT_EQ(item(utc(2026, 10, 25, 1, 0)), QString("late"));   // 02:00 CET
    EXPECT_EQ(item(utc(2026, 10, 25, 1, 30)), QString("night")); // 02:30 CET again
    EXPECT_EQ(item(utc(2026, 10, 25, 6, 0)), QString("day"));    // 07:00 CET
}

TEST(PlaylistScheduler, IntervalCountsRealTimeAcrossDaylightSavingChanges)
{
    const QTimeZone berlin("Europe/Berlin");
    const Playlist two = rotating({"a", "b"}, 30);
    // Both times lie 15 minutes before a clock change. Half an hour later the wall clock has moved
    // from 01:45 to 03:15 in March and from 02:45 back to 02:15 in October, so a difference of
    // wall times would be 90 or -30 minutes instead of 30.
    for (const QDateTime& begin : {utc(2026, 3, 29, 0, 45), utc(2026, 10, 25, 0, 45)}) {
        const auto state = PlaylistScheduler::start(two, begin, 0, {}, berlin);
        EXPECT_FALSE(PlaylistScheduler::isDue(two, state, begin.addSecs(29 * 60 + 59), berlin));
        EXPECT_TRUE(PlaylistScheduler::isDue(two, state, begin.addSecs(30 * 60), berlin));
    }
}

TEST(PlaylistScheduler, AdvanceAvoidingStepsOverFlashingItems)
{
    const Playlist abc = rotating({"a", "b", "c"});
    const PlaylistState fromA{"a", at(9, 0), 0, {"a", "b", "c"}};
    using PlaylistScheduler::advanceAvoiding;

    // The step over b does not cost a second interval: c starts at 9:30, with its own position 2.
    EXPECT_EQ(advanceAvoiding(abc, fromA, at(9, 30), {"b"}, kUtc),
              (PlaylistScheduler::AvoidingResult{{"c", at(9, 30), 2, {"a", "b", "c"}}, true}));
    // When each other item is to be avoided, the state stays as it was, start time included, so it
    // remains due and a later call tries again.
    EXPECT_EQ(advanceAvoiding(abc, fromA, at(9, 30), {"b", "c"}, kUtc),
              (PlaylistScheduler::AvoidingResult{fromA, false}));
    // foundClean is also false when no change is due yet, so on its own it does not mean that the
    // other items flash.
    EXPECT_EQ(advanceAvoiding(abc, fromA, at(9, 29), {}, kUtc),
              (PlaylistScheduler::AvoidingResult{fromA, false}));
    // Wrapping around the end of the list.
    const PlaylistState fromB{"b", at(9, 0), 1, {"a", "b", "c"}};
    // From position 1 the search passes c and goes on to position 0.
    EXPECT_EQ(advanceAvoiding(abc, fromB, at(9, 30), {"c"}, kUtc).state,
              (PlaylistState{"a", at(9, 30), 0, {"a", "b", "c"}}));

    // Without anything to avoid it agrees with the plain advance, shuffled or not.
    for (bool shuffle : {false, true}) {
        const Playlist p = rotating({"a", "b", "c", "d"}, 30, shuffle);
        // Position 3 takes the comparison through the wrap as well, where the shuffled list gets a
        // new order.
        for (qint64 position = 0; position < 4; ++position) {
            const PlaylistState s{p.itemIDs[position], at(9, 0), position, p.itemIDs};
            const auto r = advanceAvoiding(p, s, at(9, 30), {}, kUtc);
            EXPECT_TRUE(r.foundClean);
            EXPECT_EQ(r.state, PlaylistScheduler::advance(p, s, at(9, 30), kUtc)) << shuffle << position;
        }
    }

    // Shuffled: when the clean item lies past a wrap, the order in use is the reshuffled one.
    const Playlist shuffled = rotating({"a", "b", "c", "d"}, 30, true);
    const PlaylistState last{"d", at(9, 0), 3, {"a", "b", "c", "d"}};
    const auto reshuffled =
        PlaylistScheduler::shuffleOrder(last.order, PlaylistScheduler::reshuffleSeed("d", at(9, 30)), "d");
    // The first item of the new pass is avoided, so the second must be chosen, at position 1 of
    // the new order and not of the old one.
    const auto r = advanceAvoiding(shuffled, last, at(9, 30), {reshuffled[0]}, kUtc);
    EXPECT_TRUE(r.foundClean);
    EXPECT_EQ(r.state, (PlaylistState{reshuffled[1], at(9, 30), 1, reshuffled}));
}

TEST(PlaylistScheduler, AdvanceAvoidingOnASchedule)
{
    const Playlist day = scheduled({"a", "b"}, {{{7, 0}, "a"}, {{18, 0}, "b"}});
    const PlaylistState morning{"a", at(7, 0), -1, {"a", "b"}};
    // The schedule wins over the avoid set, but says so.
    EXPECT_EQ(PlaylistScheduler::advanceAvoiding(day, morning, at(18, 0), {"b"}, kUtc),
              (PlaylistScheduler::AvoidingResult{{"b", at(18, 0), -1, {"a", "b"}}, false}));
    // Only the item that comes up matters: b is due at 18:00, so avoiding a changes nothing.
    EXPECT_EQ(PlaylistScheduler::advanceAvoiding(day, morning, at(18, 0), {"a"}, kUtc).foundClean, true);
    // At noon nothing is due, so the state is returned as it was, with foundClean false as in a
    // rotating playlist.
    EXPECT_EQ(PlaylistScheduler::advanceAvoiding(day, morning, at(12, 0), {}, kUtc),
              (PlaylistScheduler::AvoidingResult{morning, false}));
}
