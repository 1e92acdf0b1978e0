/*
 * Checks the rules behind the playlist editor as plain function calls, with no window: the summary
 * text, the name of a new draft, ticking, and the way schedule rows become a saved playlist or a
 * refusal. Playlists come from one small builder, and most tests walk a table of cases. Schedule
 * rows hold the time as typed text, while a playlist holds parsed times; the save tests go from
 * rows to playlist, and the last test goes back.
 */
#include "Pages/Playlists/PlaylistRules.h"

#include <gtest/gtest.h>

namespace tavimora {
namespace {

// Scheduled entries fall on whole hours from midnight, all with wallpaper "x": `scheduled` = 2
// gives 00:00 and 01:00.
Playlist playlist(const QString& name, QList<QString> items = {}, qint64 interval = 30, bool shuffle = false,
                  qsizetype scheduled = 0)
{
    // The braces fill the members by position, so this line depends on their order in Playlist.
    Playlist p{name, items, interval, shuffle, {}};
    for (qsizetype i = 0; i < scheduled; ++i)
        p.schedule.append(ScheduleEntry{TimeOfDay{int(i), 0}, "x"});
    return p;
}

TEST(PlaylistRulesTest, Describe)
{
    struct Case
    {
        Playlist p;
        QString summary;
    };
    // A schedule displaces both interval and shuffle in the summary: the third case has 30 minutes
    // and shuffle set, yet only its two times are named. One is singular, zero is plural.
    const Case cases[] = {
        {playlist("a", {"1", "2", "3"}, 30, false), "3 wallpapers, every 30 min"},
        {playlist("a", {"1"}, 5, true), "1 wallpaper, every 5 min, shuffled"},
        {playlist("a", {"1", "2", "3", "4"}, 30, true, 2), "4 wallpapers, 2 scheduled times"},
        {playlist("a", {"1"}, 30, false, 1), "1 wallpaper, 1 scheduled time"},
        {playlist("a", {}, 30, false), "0 wallpapers, every 30 min"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaylistRules::describe(c.p), c.summary);
}

TEST(PlaylistRulesTest, NextNewNameIgnoresLetterCaseAndCountsFromTwo)
{
    // The lowest free name is taken, not one past the highest: with only "New Playlist 2" stored,
    // the bare name is still free.
    EXPECT_EQ(PlaylistRules::nextNewName({}), "New Playlist");
    EXPECT_EQ(PlaylistRules::nextNewName({playlist("new playlist"), playlist("New Playlist 2")}),
              "New Playlist 3");
    EXPECT_EQ(PlaylistRules::nextNewName({playlist("New Playlist 2")}), "New Playlist");
    // A name is compared whole: spaces around it make it another name.
    EXPECT_EQ(PlaylistRules::nextNewName({playlist(" New Playlist")}), "New Playlist");
    const Playlist draft = PlaylistRules::newDraft({playlist("New Playlist")});
    // The expected draft rests on the builder's defaults: no wallpapers, 30 minutes, no shuffle,
    // no schedule.
    EXPECT_EQ(draft, playlist("New Playlist 2"));
}

TEST(PlaylistRulesTest, ToggleKeepsTheTickingOrder)
{
    EXPECT_EQ(PlaylistRules::toggle({"a", "b"}, "c"), (QList<QString>{"a", "b", "c"}));
    EXPECT_EQ(PlaylistRules::toggle({"a", "b", "c"}, "b"), (QList<QString>{"a", "c"}));
    // Only the first occurrence goes, so a duplicate later in the list survives one toggle.
    EXPECT_EQ(PlaylistRules::toggle({"a", "b", "a"}, "a"), (QList<QString>{"b", "a"}));
}

TEST(PlaylistRulesTest, SavePreparation)
{
    using Row = PlaylistRules::ScheduleRow;
    // Interval 0 and shuffle on differ from the builder's defaults, so a save that reset either
    // one would show below.
    const Playlist draft = playlist("Evenings", {"b"}, 0, true);
    struct Case
    {
        const char* what;
        QList<Row> rows;
        std::optional<QString> error;
        QList<QString> items;
        QList<QString> times;
    };
    // Times are compared once parsed, so "7:30" and "07:30" collide. In the case of the first
    // problem, the second row both repeats 07:30 and lacks a wallpaper; the missing wallpaper is
    // what gets reported, ahead of the unreadable "x" after it.
    const Case cases[] = {
        {"no rows: an interval playlist", {}, std::nullopt, {"b"}, {}},
        {"sorted, scheduled wallpapers appended once",
         {Row{{}, "21:00", "c"}, Row{{}, " 7.05 ", "b"}, Row{{}, "0730", "c"}},
         std::nullopt,
         {"b", "c"},
         {"07:05", "07:30", "21:00"}},
        {"an empty time", {Row{{}, "", "c"}}, "'' is not a time — use HH:mm, e.g. 07:30", {}, {}},
        {"rows left as they were added are no entries",
         {Row{{}, "", std::nullopt}, Row{{}, "21:00", "c"}, Row{{}, " ", ""}},
         std::nullopt,
         {"b", "c"},
         {"21:00"}},
        {"the first problem in row order wins",
         {Row{{}, "7:30", "c"}, Row{{}, "07:30", std::nullopt}, Row{{}, "x", "c"}},
         "the 07:30 entry has no wallpaper chosen",
         {},
         {}},
        {"two rows at one time",
         {Row{{}, "7:30", "c"}, Row{{}, "07:30", "b"}},
         "two entries start at 07:30",
         {},
         {}},
    };
    for (const Case& c : cases) {
        const auto prepared = PlaylistRules::prepareSave(draft, c.rows);
        EXPECT_EQ(prepared.scheduleError, c.error) << c.what;
        // A playlist comes back exactly when there is no error. Refused cases stop here, so their
        // `items` and `times` are never compared.
        ASSERT_EQ(prepared.playlist.has_value(), !c.error.has_value()) << c.what;
        if (!prepared.playlist)
            continue;
        EXPECT_EQ(prepared.playlist->itemIDs, c.items) << c.what;
        QList<QString> times;
        for (const auto& e : prepared.playlist->schedule)
            times.append(e.from.toString());
        EXPECT_EQ(times, c.times) << c.what;
        // The rest of the draft goes as it is; the application judges it.
        EXPECT_EQ(prepared.playlist->name, draft.name);
        EXPECT_EQ(prepared.playlist->intervalMinutes, 0);
        EXPECT_TRUE(prepared.playlist->shuffle);
    }
}

// A shown problem stays while a row still has it, whichever row comes first, and goes once none does.
TEST(PlaylistRulesTest, AScheduleProblemGoesWithItsCause)
{
    using Row = PlaylistRules::ScheduleRow;
    const QString noTime = QString::fromUtf8("'' is not a time — use HH:mm, e.g. 07:30");
    struct Case
    {
        const char* what;
        std::optional<QString> shown;
        QList<Row> rows;
        bool stays;
    };
    // The shown text is either kept or dropped, never swapped for another problem: "7.5" is wrong
    // too, but its message would quote '7.5', so the one quoting '' goes.
    const Case cases[] = {
        {"nothing shown", std::nullopt, {Row{{}, "", "c"}}, false},
        {"its row unchanged", noTime, {Row{{}, "", "c"}}, true},
        {"an earlier row now wrong too", noTime, {Row{{}, "x", "c"}, Row{{}, "", "c"}}, true},
        {"its row removed", noTime, {Row{{}, "07:00", "c"}}, false},
        {"its row emptied of its wallpaper too", noTime, {Row{{}, "", std::nullopt}}, false},
        {"its time mended", noTime, {Row{{}, "7:30", "c"}}, false},
        {"its time wrong another way", noTime, {Row{{}, "7.5", "c"}}, false},
        {"a twin moved to another time",
         "two entries start at 07:30",
         {Row{{}, "7:30", "c"}, Row{{}, "8:30", "b"}},
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaylistRules::standingError(c.shown, c.rows), c.stays ? c.shown : std::nullopt) << c.what;
}

TEST(PlaylistRulesTest, RowsOfAStoredScheduleAreWrittenWithTwoDigits)
{
    Playlist p = playlist("a");
    p.schedule = {ScheduleEntry{TimeOfDay{7, 5}, "x"}, ScheduleEntry{TimeOfDay{21, 30}, "y"}};
    const auto rows = PlaylistRules::rowsOf(p);
    // Stops the test before the indexing below if a row is missing.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].time, "07:05");
    EXPECT_EQ(rows[1].itemID, "y");
    // Each row needs an id of its own, even when rows come from stored entries.
    EXPECT_NE(rows[0].id, rows[1].id);
}

}
}
