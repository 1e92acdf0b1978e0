/*
 * Checks a three-way merge of settings: what changed between "from" and "to" is replayed on
 * "onto", and whatever did not change keeps the value "onto" has. The apply form works through
 * each type's JSON form, and applyByEquality does the same for maps by comparing values. When the
 * JSON route cannot be taken, the result is "to" as it stands. The tests are independent of each
 * other.
 */
#include "App/MonitorAssignment.h"
#include "App/SettingsDiff.h"
#include "Library/Playlist.h"
#include "Playback/PowerSettings.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

using namespace tavimora;

namespace {

// The id goes through fromLatin1, so keep it to plain ASCII text.
MonitorAssignment item(const char* id)
{
    return MonitorAssignment{QString::fromLatin1(id), std::nullopt, false};
}

// A record whose JSON form is a list, which the merge cannot walk.
struct Listed
{
    // Different numbers in the three arguments show which of them a merge returned.
    int n = 0;
    QJsonArray toJson() const { return QJsonArray{n}; }
    static std::optional<Listed> fromJson(const QJsonValue& v)
    {
        if (!v.isArray())
            return std::nullopt;
        // first() needs a non-empty array, which toJson provides by writing exactly one element.
        return Listed{v.toArray().first().toInt()};
    }
};

}

TEST(SettingsDiff, PowerRulesMergeOnlyTheChangedKeys)
{
    // "onto" differs from the defaults in two keys that the edit does not touch, so a merge that
    // copied the whole record would lose them and fail.
    PowerSettings onto;
    onto.onFocused = PauseAction::mute;
    onto.fpsCap = 24;
    PowerSettings from;
    PowerSettings to = from;
    to.onBattery = PauseAction::pause;

    PowerSettings expected = onto;
    expected.onBattery = PauseAction::pause;
    EXPECT_EQ(SettingsDiff::apply(onto, from, to), expected);
    // With no difference between "from" and "to" there is nothing to replay.
    EXPECT_EQ(SettingsDiff::apply(onto, from, from), onto);
}

TEST(SettingsDiff, AssignmentMapsThroughTheJsonForm)
{
    const MonitorAssignmentMap a{{"A", item("a")}};
    const MonitorAssignmentMap ac{{"A", item("a")}, {"C", item("c")}};
    // The user removed A; C was never visited.
    EXPECT_EQ(SettingsDiff::apply(ac, a, MonitorAssignmentMap()), (MonitorAssignmentMap{{"C", item("c")}}));
    // The user added B; onto keeps its own A.
    const MonitorAssignmentMap ontoOwnA{{"A", item("mine")}};
    const MonitorAssignmentMap ab{{"A", item("a")}, {"B", item("b")}};
    // A is equal in "from" and "to", so it is not a change and "mine" survives; only B is carried
    // over.
    EXPECT_EQ(SettingsDiff::apply(ontoOwnA, a, ab),
              (MonitorAssignmentMap{{"A", item("mine")}, {"B", item("b")}}));
}

TEST(SettingsDiff, PlaylistMapsMergeWholePlaylistsByName)
{
    using Playlists = QMap<QString, Playlist>;
    // "day" differs between "from" and "to", so the edited playlist replaces the one in "onto".
    // "night" is missing from "to" and is removed, while "kept" is in neither and is left alone.
    const Playlist day{"day", {"a"}};
    Playlist dayEdited = day;
    dayEdited.intervalMinutes = 5;
    const Playlist night{"night", {"n"}};
    const Playlist kept{"kept", {"k"}};
    // The user shortened "day" and deleted "night"; "kept" came from elsewhere and stays.
    EXPECT_EQ(SettingsDiff::apply(Playlists{{"day", day}, {"night", night}, {"kept", kept}},
                                  Playlists{{"day", day}, {"night", night}}, Playlists{{"day", dayEdited}}),
              (Playlists{{"day", dayEdited}, {"kept", kept}}));
}

TEST(SettingsDiff, SameComparesJsonValues)
{
    const auto object = [](const char* text) { return QJsonValue(QJsonDocument::fromJson(text).object()); };
    // Members of an object may come in any order, but the order inside an array counts. Numbers
    // compare by value, so 1 equals 1.0, while a number and its text, or false and null, stay
    // different.
    EXPECT_TRUE(SettingsDiff::same(object(R"({"itemId": "x", "paused": true})"),
                                   object(R"({"paused": true, "itemId": "x"})")));
    EXPECT_FALSE(SettingsDiff::same(QJsonArray{1, 2}, QJsonArray{2, 1}));
    EXPECT_TRUE(SettingsDiff::same(QJsonValue(1), QJsonValue(1.0)));
    EXPECT_FALSE(SettingsDiff::same(QJsonValue(1), QJsonValue("1")));
    EXPECT_FALSE(SettingsDiff::same(QJsonValue(false), QJsonValue(QJsonValue::Null)));
    // JSON has no form for either number, and the two compare as the same here although NaN as a
    // double is not even equal to itself.
    EXPECT_TRUE(SettingsDiff::same(QJsonValue(std::numeric_limits<double>::infinity()),
                                   QJsonValue(std::numeric_limits<double>::quiet_NaN())));
}

TEST(SettingsDiff, FallsBackToTo)
{
    // The JSON forms are arrays without keys to compare, so the third argument comes back whole.
    EXPECT_EQ(SettingsDiff::apply(Listed{1}, Listed{2}, Listed{3}).n, 3);

    // A value JSON cannot carry cannot be merged.
    PowerSettings broken;
    broken.occludedCoverage = std::numeric_limits<double>::quiet_NaN();
    PowerSettings to;
    to.onLocked = PauseAction::stop;
    // The NaN sits in "onto", yet the result is all of "to", so nothing else from "onto" is kept
    // either.
    EXPECT_EQ(SettingsDiff::apply(broken, PowerSettings(), to), to);
}

TEST(SettingsDiff, EqualityFormForMaps)
{
    const QMap<QString, int> onto{{"A", 1}, {"C", 3}};
    const QMap<QString, int> from{{"A", 1}, {"B", 2}};
    const QMap<QString, int> to{{"A", 5}};
    // A went from 1 to 5 and takes the new value. B was removed by the edit but was not in "onto",
    // which is no error. C is unknown to both sides of the edit and stays.
    EXPECT_EQ(SettingsDiff::applyByEquality(onto, from, to), (QMap<QString, int>{{"A", 5}, {"C", 3}}));
    EXPECT_EQ(SettingsDiff::applyByEquality(onto, from, from), onto);
}
