/*
 * Checks how times of day and playlists are read from JSON, written back, and built from rows
 * typed into a schedule editor. TimeOfDay is the base: Playlist reads it in each schedule entry,
 * and ScheduleEditing::build sorts entries by it. There are two separate text readers with
 * different rules, fromText for bare hour and minute texts and the stricter parseTime for what a
 * user types. Reading a playlist fails as a whole on a broken name, item list or schedule, but
 * falls back to defaults for the interval and shuffle.
 */
#include "Library/Playlist.h"
#include "Library/ScheduleEditing.h"
#include "Library/TimeOfDay.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tavimora;

namespace {

// Text that does not parse as a JSON object gives an empty object, so a typing error in a test's
// JSON shows up as missing keys.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// Drops the error text so that a result can be compared with a plain TimeOfDay; a refusal becomes
// an empty optional.
std::optional<TimeOfDay> timeFromJson(const QJsonValue& value)
{
    auto r = TimeOfDay::fromJson(value);
    return r ? std::optional<TimeOfDay>(*r) : std::nullopt;
}

}

TEST(TimeOfDay, ReadsFromText)
{
    struct Case
    {
        const char* text;
        std::optional<TimeOfDay> expected;
    };
    // The parts between colons are read as whole numbers and empty parts are skipped, so ':7::30:'
    // still has two parts while '+:30' has one that is no number. Signs and leading zeros are
    // accepted, but a space inside is not. Too many digits are refused instead of wrapping around.
    const Case cases[] = {
        {"7:5", TimeOfDay{7, 5}},
        {"007:30", TimeOfDay{7, 30}},
        {"+7:+30", TimeOfDay{7, 30}},
        {":7::30:", TimeOfDay{7, 30}},
        {"23:59", TimeOfDay{23, 59}},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"-1:30", std::nullopt},
        {"07 :30", std::nullopt},
        {"07", std::nullopt},
        {"1:2:3", std::nullopt},
        {"+:30", std::nullopt},
        {"99999999999999999999:00", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeOfDay::fromText(c.text), c.expected) << c.text;
}

TEST(TimeOfDay, ReadsJsonTextsAndObjects)
{
    // JSON texts may also carry seconds, which are checked and then dropped: 07:30:15.5 becomes
    // 07:30. Spaces and tabs around the text are removed first.
    EXPECT_EQ(timeFromJson(QStringLiteral(" \t07:30:15.5 ")), (TimeOfDay{7, 30}));
    EXPECT_EQ(timeFromJson(QStringLiteral("07:30:")), (TimeOfDay{7, 30}));
    EXPECT_EQ(timeFromJson(QStringLiteral("07:30:00")), (TimeOfDay{7, 30}));
    EXPECT_EQ(timeFromJson(QStringLiteral("7:5")), (TimeOfDay{7, 5}));
    EXPECT_EQ(timeFromJson(QJsonObject{{"hour", 23}, {"minute", 59}}), (TimeOfDay{23, 59}));

    // Seconds must be below a minute; line breaks are not trimmed.
    EXPECT_EQ(TimeOfDay::fromJson(QStringLiteral("07:30:60")).error(), "not a time of day: 07:30:60");
    EXPECT_FALSE(TimeOfDay::fromJson(QStringLiteral("07:30\n")).ok());
    EXPECT_EQ(TimeOfDay::fromJson(QJsonObject{{"hour", 24}, {"minute", 0}}).error(), "not a time of day");
    EXPECT_FALSE(TimeOfDay::fromJson(QJsonObject{{"hour", 7}}).ok());
    EXPECT_FALSE(TimeOfDay::fromJson(QJsonObject{{"hour", 7.5}, {"minute", 0}}).ok());
    EXPECT_FALSE(TimeOfDay::fromJson(QJsonValue(730)).ok());
}

TEST(TimeOfDay, WritesTwoDigitsAndOrdersByMinutes)
{
    EXPECT_EQ(TimeOfDay::fromText("7:5")->toJson(), QJsonValue("07:05"));
    EXPECT_LT((TimeOfDay{6, 59}), (TimeOfDay{7, 0}));
    // Order compares total minutes, and 0:60 and 1:00 are both 60, so neither is less. Equality
    // compares the fields, so they are not equal either. Sorted containers would treat the two as
    // the same key.
    EXPECT_FALSE((TimeOfDay{0, 60}) < (TimeOfDay{1, 0}));
    EXPECT_FALSE((TimeOfDay{0, 60}) == (TimeOfDay{1, 0}));
}

TEST(TimeOfDay, TakesTheClockOfTheGivenZone)
{
    // Berlin is two hours ahead of UTC in July, so 22:15 becomes 00:15 on the next day, and the
    // date is lost. New York is four hours behind. Seconds are dropped, not rounded.
    const QDateTime utc(QDate(2026, 7, 1), QTime(22, 15, 40), Qt::UTC);
    EXPECT_EQ(TimeOfDay::of(utc, QTimeZone("Europe/Berlin")), (TimeOfDay{0, 15}));
    EXPECT_EQ(TimeOfDay::of(utc, QTimeZone("America/New_York")), (TimeOfDay{18, 15}));
    EXPECT_EQ(TimeOfDay::of(utc, QTimeZone::utc()), (TimeOfDay{22, 15}));
}

TEST(Playlist, ReadsWithDefaults)
{
    auto p = Playlist::fromJson(object(R"({"name":"Calm"})"));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, (Playlist{"Calm", {}, 30, false, {}}));
    EXPECT_FALSE(p->isScheduled());

    // Unknown keys are ignored, and a schedule entry may give its time as a text or as an object
    // with hour and minute.
    auto full = Playlist::fromJson(object(R"({"name":"Day","itemIds":["a","b"],"intervalMinutes":5,
        "shuffle":true,"schedule":[{"from":"18:00","itemId":"b"},{"from":{"hour":7,"minute":0},"itemId":"a"}],
        "unknown":1})"));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->itemIDs, (QList<QString>{"a", "b"}));
    EXPECT_EQ(full->intervalMinutes, 5);
    EXPECT_TRUE(full->shuffle);
    // The list order is kept as read; sorting is the editor's business.
    EXPECT_EQ(full->schedule, (QList<ScheduleEntry>{{{18, 0}, "b"}, {{7, 0}, "a"}}));
    EXPECT_TRUE(full->isScheduled());

    // A null is treated like a missing key here, though not for the name, which is required.
    auto nulls = Playlist::fromJson(object(R"({"name":"N","itemIds":null,"schedule":null,"shuffle":null})"));
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(*nulls, (Playlist{"N", {}, 30, false, {}}));
}

TEST(Playlist, ReadsIntervalLeniently)
{
    struct Case
    {
        const char* json;
        qint64 expected;
    };
    // Whole numbers are kept even at 0 or below. Fractions are rounded, with 2.5 going up to 3,
    // and then raised to at least 1, so 0.2 and -7.5 both give 1. Other types, and a number too
    // large for qint64 such as 1e19, give the default of 30.
    const Case cases[] = {
        {"0", 0},       {"-5", -5},   {"0.2", 1},   {"2.5", 3},   {"0.4", 1},   {"-7.5", 1},
        {"\"15\"", 30}, {"null", 30}, {"true", 30}, {"1e19", 30}, {"45.0", 45},
    };
    for (const Case& c : cases) {
        const QByteArray json = QByteArray(R"({"name":"x","intervalMinutes":)") + c.json + "}";
        auto p = Playlist::fromJson(QJsonDocument::fromJson(json).object());
        ASSERT_TRUE(p.ok()) << c.json;
        EXPECT_EQ(p->intervalMinutes, c.expected) << c.json;
    }
}

TEST(Playlist, FailsAsAWhole)
{
    // A shuffle of the wrong type is tolerated, unlike the cases below. There a single bad item or
    // schedule entry refuses the whole playlist, so nothing is silently left out.
    EXPECT_TRUE(Playlist::fromJson(object(R"({"name":"x","shuffle":"yes"})")).ok());
    const char* failing[] = {
        R"({"itemIds":["a"]})",
        R"({"name":null})",
        R"({"name":"x","itemIds":"abc"})",
        R"({"name":"x","itemIds":["a",1]})",
        R"({"name":"x","schedule":[{"from":"07:00","itemId":"a"},{"from":"08:00"}]})",
        R"({"name":"x","schedule":[{"from":"7 am","itemId":"a"}]})",
        R"({"name":"x","schedule":{"from":"07:00","itemId":"a"}})",
    };
    for (const char* json : failing) {
        auto p = Playlist::fromJson(object(json));
        EXPECT_FALSE(p.ok()) << json;
        EXPECT_FALSE(p.error().isEmpty()) << json;
    }
    EXPECT_FALSE(Playlist::fromJson(QJsonValue("x")).ok());
}

TEST(Playlist, WritesEveryKeyAndReadsBack)
{
    // The interval of 0 differs from the default of 30, so reading back would show it if the key
    // were not written.
    const Playlist empty{"E", {}, 0, false, {}};
    const QJsonObject written = empty.toJson();
    EXPECT_EQ(written,
              object(R"({"name":"E","itemIds":[],"intervalMinutes":0,"shuffle":false,"schedule":[]})"));
    EXPECT_EQ(*Playlist::fromJson(written), empty);

    const Playlist full{"F", {"a", "b"}, 12, true, {{{7, 5}, "a"}}};
    EXPECT_EQ(full.toJson().value("schedule").toArray().first().toObject(),
              object(R"({"from":"07:05","itemId":"a"})"));
    EXPECT_EQ(*Playlist::fromJson(full.toJson()), full);
}

TEST(ScheduleEditing, ParsesTypedTimes)
{
    struct Case
    {
        const char* text;
        std::optional<TimeOfDay> expected;
    };
    // One or two digits are an hour, four are hour and minute, and with a dot or colon the minutes
    // need two digits. Three digits such as 930 are refused. TimeOfDay::fromText would accept 9:3
    // and +9:30, so the two readers cannot be swapped.
    const Case cases[] = {
        {"9", TimeOfDay{9, 0}},     {"07", TimeOfDay{7, 0}},    {"0930", TimeOfDay{9, 30}},
        {"9.30", TimeOfDay{9, 30}}, {"7:30", TimeOfDay{7, 30}}, {" 23:59\n", TimeOfDay{23, 59}},
        {"930", std::nullopt},      {"9:3", std::nullopt},      {"9:300", std::nullopt},
        {"+9:30", std::nullopt},    {"24", std::nullopt},       {"", std::nullopt},
        {"  ", std::nullopt},       {"12:60", std::nullopt},    {"123:00", std::nullopt},
        {"9:3a", std::nullopt},     {"2400", std::nullopt},     {"9:30:00", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScheduleEditing::parseTime(c.text), c.expected) << c.text;
}

TEST(ScheduleEditing, BuildsSortedScheduleOrTheFirstProblem)
{
    using ScheduleEditing::build;
    // Rows may come in any order; the result is sorted by time. A result carries either a schedule
    // or an error, and the other stays empty.
    EXPECT_EQ(build({{"18:00", "a"}, {"07:30", "b"}}).schedule,
              (QList<ScheduleEntry>{{{7, 30}, "b"}, {{18, 0}, "a"}}));
    EXPECT_EQ(build({{"18:00", "a"}, {"07:30", "b"}}).error, std::nullopt);

    const auto empty = build({});
    EXPECT_EQ(empty.schedule, QList<ScheduleEntry>{});
    EXPECT_EQ(empty.error, std::nullopt);
    // Rows nothing was entered in are no entries.
    const auto blanks = build({{"", std::nullopt}, {"18:00", "a"}, {" \t", QString()}});
    EXPECT_EQ(blanks.schedule, (QList<ScheduleEntry>{{{18, 0}, "a"}}));
    EXPECT_EQ(blanks.error, std::nullopt);

    struct Case
    {
        QList<ScheduleEditing::Row> rows;
        QString error;
    };
    // Duplicates are found by the parsed time, so 7:30 and 07.30 collide. An empty item id counts
    // as no wallpaper, just like a missing one. Messages show a valid time in its two-digit form
    // and a refused text trimmed.
    const Case cases[] = {
        {{{"7:30", "a"}, {"07.30", "b"}}, "two entries start at 07:30"},
        {{{"7.30", std::nullopt}}, "the 07:30 entry has no wallpaper chosen"},
        {{{"7.30", QString()}}, "the 07:30 entry has no wallpaper chosen"},
        {{{"  half past seven \n", "a"}}, "'half past seven' is not a time — use HH:mm, e.g. 07:30"},
        // Only the first problem is told, even when later rows are worse.
        {{{"08:00", std::nullopt}, {"nonsense", "a"}}, "the 08:00 entry has no wallpaper chosen"},
        {{{"06:00", "a"}, {"x", "b"}, {"06:00", "c"}}, "'x' is not a time — use HH:mm, e.g. 07:30"},
        // A wallpaper chosen makes a row an entry: its empty time is refused.
        {{{"", std::nullopt}, {" ", "a"}}, "'' is not a time — use HH:mm, e.g. 07:30"},
    };
    for (const Case& c : cases) {
        const auto result = build(c.rows);
        EXPECT_EQ(result.schedule, std::nullopt) << c.error.toStdString();
        EXPECT_EQ(result.error, c.error);
    }

    // Every row's problem in row order, the first of them the one told.
    EXPECT_EQ(
        ScheduleEditing::problems(
            {{"x", "a"}, {"", std::nullopt}, {"08:00", std::nullopt}, {"8", "b"}, {"", "c"}, {"09:00", "d"}}),
        (QStringList{"'x' is not a time — use HH:mm, e.g. 07:30", "the 08:00 entry has no wallpaper chosen",
                     "two entries start at 08:00", "'' is not a time — use HH:mm, e.g. 07:30"}));
}
