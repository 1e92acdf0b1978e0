/*
 * Checks how settings saved for a screen find their way back when the screens present now differ
 * from those at saving time. Keys pair a device name with a size, as in "A|1920x1080"; resolve
 * matches the present keys to the saved ones, and the lookups by effectiveFor and value follow the
 * same matching. Further tests cover which assignments are worth storing, their lenient JSON form,
 * and how display numbers become the device part of a key. The tests share two small helpers and
 * no state, so their order does not matter.
 */
#include "App/MonitorAssignment.h"
#include "Desktop/MonitorIdentity.h"
#include "Desktop/ScreenIdentity.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace tavimora;

namespace {

// The arguments run from the present screen to the saved key it was given, then to how that key
// was found. An empty key goes with MonitorMatch::none in the cases below.
MonitorBinding bound(const QString& id, const std::optional<QString>& key, MonitorMatch quality)
{
    return MonitorBinding{id, key, quality};
}

// The result is unwrapped without a check, so use this only for text that must read. Text that is
// not a JSON object arrives as an empty object, because object() returns one; a refused value has
// to be tested through fromJson directly.
MonitorAssignment readAssignment(const char* json)
{
    return MonitorAssignment::fromJson(QJsonDocument::fromJson(json).object()).value();
}

}

// Exact matches are settled first over the whole list. Only then may a screen take a saved key of
// its own device with another size, and only if exactly one such key is left over.
TEST(ScreenMatching, ResolveBindsExactFirstThenTheOneLeftoverOfADevice)
{
    struct Case
    {
        const char* name;
        QList<QString> saved;
        QList<QString> present;
        QList<MonitorBinding> expected;
    };
    // Trace of "exact wins": A|1920x1080 is claimed by the second screen, which leaves A|800x600
    // as the single leftover for A|1280x720. With one pass in list order the first screen would
    // face two candidates. The twins differ in the device part before the bar, so neither counts
    // as a leftover of the other. "junk" and "|1x1" both lack a device name and are therefore
    // treated as one device.
    const Case cases[] = {
        {"rotated screen follows its entry",
         {"A|1920x1080"},
         {"A|1080x1920"},
         {bound("A|1080x1920", "A|1920x1080", MonitorMatch::sameDevice)}},
        {"two leftovers of one device are ambiguous",
         {"A|1920x1080", "A|2560x1440"},
         {"A|1080x1920"},
         {bound("A|1080x1920", std::nullopt, MonitorMatch::none)}},
        {"leftover is not given to another device",
         {"A|1920x1080", "A|1080x1920"},
         {"A|1080x1920", "B|800x600"},
         {bound("A|1080x1920", "A|1080x1920", MonitorMatch::exact),
          bound("B|800x600", std::nullopt, MonitorMatch::none)}},
        {"first screen of a device takes the leftover",
         {"A|1920x1080"},
         {"A|1280x720", "A|1024x768"},
         {bound("A|1280x720", "A|1920x1080", MonitorMatch::sameDevice),
          bound("A|1024x768", std::nullopt, MonitorMatch::none)}},
        {"exact wins even when listed after a same-device screen",
         {"A|800x600", "A|1920x1080"},
         {"A|1280x720", "A|1920x1080"},
         {bound("A|1280x720", "A|800x600", MonitorMatch::sameDevice),
          bound("A|1920x1080", "A|1920x1080", MonitorMatch::exact)}},
        {"twins keep their own keys",
         {"10ac-a0c6-00000000-aaaaaaaaaaaa|1920x1080", "10ac-a0c6-00000000-bbbbbbbbbbbb|1920x1080"},
         {"10ac-a0c6-00000000-bbbbbbbbbbbb|1920x1080", "10ac-a0c6-00000000-aaaaaaaaaaaa|1920x1080"},
         {bound("10ac-a0c6-00000000-bbbbbbbbbbbb|1920x1080", "10ac-a0c6-00000000-bbbbbbbbbbbb|1920x1080",
                MonitorMatch::exact),
          bound("10ac-a0c6-00000000-aaaaaaaaaaaa|1920x1080", "10ac-a0c6-00000000-aaaaaaaaaaaa|1920x1080",
                MonitorMatch::exact)}},
        {"a twin's key is not taken by the other twin",
         {"10ac-a0c6-00000000-aaaaaaaaaaaa|1920x1080"},
         {"10ac-a0c6-00000000-bbbbbbbbbbbb|1920x1080"},
         {bound("10ac-a0c6-00000000-bbbbbbbbbbbb|1920x1080", std::nullopt, MonitorMatch::none)}},
        {"keys without a device match each other",
         {"junk"},
         {"|1x1"},
         {bound("|1x1", "junk", MonitorMatch::sameDevice)}},
        {"nothing present", {"A|1x1"}, {}, {}},
    };
    for (const Case& c : cases) {
        // The bindings come back in the order of the present screens, one for each, including
        // those that got nothing.
        EXPECT_EQ(MonitorIdentity::resolve(c.saved, c.present), c.expected) << c.name;
        // Reversing the saved keys must change nothing: a choice that depended on their order
        // would hand out different wallpapers for the same saved set.
        QList<QString> reversed(c.saved.rbegin(), c.saved.rend());
        EXPECT_EQ(MonitorIdentity::resolve(reversed, c.present), c.expected)
            << c.name << " (saved keys reversed)";
    }
}

TEST(ScreenMatching, DeviceNamesAndNotes)
{
    // The name is the text before the first bar, so "a|b|c" gives "a". A key without a bar, or
    // with nothing before it, has no device name.
    EXPECT_EQ(MonitorIdentity::deviceName(QStringLiteral("builtin|1512x982")), "builtin");
    EXPECT_EQ(MonitorIdentity::deviceName(QStringLiteral("a|b|c")), "a");
    for (const std::optional<QString>& none :
         {std::optional<QString>(), std::optional<QString>(""), std::optional<QString>("builtin"),
          std::optional<QString>("|1x1")})
        EXPECT_FALSE(MonitorIdentity::deviceName(none));

    // Only a sameDevice binding has something to tell the user. Where the screen has no device
    // name, the note falls back to the whole key, as with "|5x5".
    EXPECT_EQ(bound("A|1080x1920", "A|1920x1080", MonitorMatch::sameDevice).note(),
              "A changed size or orientation since its wallpaper was saved; the wallpaper followed it");
    EXPECT_TRUE(bound("|5x5", "x", MonitorMatch::sameDevice).note()->startsWith("|5x5 changed"));
    EXPECT_FALSE(bound("A|1x1", "A|1x1", MonitorMatch::exact).note());
    EXPECT_FALSE(bound("A|1x1", std::nullopt, MonitorMatch::none).note());
}

TEST(ScreenMatching, ValueAndEffectiveAssignment)
{
    const MonitorAssignmentMap saved{{"A|1920x1080", MonitorAssignment{"wall", std::nullopt, false}}};
    EXPECT_EQ(MonitorAssignments::effectiveFor(saved, {"A|1080x1920"}, "A|1080x1920"), saved.first());
    // The saved key equals the one asked for, yet nothing is returned: the screen must also be in
    // the list of present screens.
    EXPECT_FALSE(MonitorAssignments::effectiveFor(saved, {}, "A|1920x1080"));
    EXPECT_FALSE(MonitorAssignments::effectiveFor(saved, {"B|1x1"}, "A|1920x1080"));
    EXPECT_FALSE(MonitorAssignments::effectiveFor({}, {"A|1920x1080"}, "A|1920x1080"));

    MonitorAssignmentMap two = saved;
    two.insert("A|2560x1440", MonitorAssignment{"other", std::nullopt, false});
    // Two saved sizes of A are now left over for one rotated screen, so the lookup gives nothing
    // instead of picking one.
    EXPECT_FALSE(MonitorAssignments::effectiveFor(two, {"A|1080x1920"}, "A|1080x1920"));

    // An entry that says nothing is still returned as stored.
    const MonitorAssignmentMap silent{{"A|1x1", MonitorAssignment{" ", std::nullopt, false}}};
    EXPECT_EQ(MonitorAssignments::effectiveFor(silent, {"A|1x1"}, "A|1x1"), silent.first());
    EXPECT_TRUE(MonitorAssignments::any(silent));
    EXPECT_FALSE(MonitorAssignments::any(MonitorAssignments::none()));

    // The lookup is not tied to assignments. Here a map of plain numbers yields 7 through the
    // same-device step, since A|1x1 is the one leftover for A|2x2.
    EXPECT_EQ(MonitorIdentity::value(QMap<QString, int>{{"A|1x1", 7}}, {"A|2x2"}, "A|2x2"), 7);
}

// Storing an assignment that says nothing works as a removal, which keeps empty entries out of the
// map.
TEST(ScreenMatching, AssignmentsStoreOnlyWhatSaysSomething)
{
    const MonitorAssignmentMap start{{"A|1x1", MonitorAssignment{"a", std::nullopt, false}}};
    // Ids made only of white space count as absent, so this value says nothing. Being paused, or
    // having a playlist name with real text in it, is enough to say something.
    const MonitorAssignment blank{QStringLiteral("   "), QStringLiteral("\n\t"), false};
    EXPECT_FALSE(blank.saysAnything());
    EXPECT_TRUE((MonitorAssignment{std::nullopt, std::nullopt, true}.saysAnything()));
    EXPECT_TRUE((MonitorAssignment{std::nullopt, " list ", false}.saysAnything()));

    EXPECT_TRUE(MonitorAssignments::with(start, "A|1x1", blank).isEmpty());
    // Removing through a blank value does nothing when the key was not there.
    EXPECT_EQ(MonitorAssignments::with(start, "B|1x1", blank), start);
    const MonitorAssignment spaced{QStringLiteral(" b "), std::nullopt, false};
    // The text is trimmed only to decide whether it says anything; what is stored keeps its
    // spaces.
    EXPECT_EQ(MonitorAssignments::with(start, "A|1x1", spaced).value("A|1x1"), spaced);
    // Keys are compared with their case, so "a|1x1" does not remove "A|1x1".
    EXPECT_EQ(MonitorAssignments::without(start, "a|1x1"), start);
    EXPECT_TRUE(MonitorAssignments::without(start, "A|1x1").isEmpty());
}

TEST(ScreenMatching, AssignmentJsonIsLenient)
{
    struct Case
    {
        const char* json;
        MonitorAssignment expected;
    };
    // Text for "paused" is matched without regard to case but is not trimmed, so "YES" pauses and
    // " yes" does not. A number is not taken as a flag, even 1. A field of the wrong type falls
    // back alone: itemId 5 is dropped while the playlist name beside it is kept.
    const Case cases[] = {
        {R"({"paused": "YES"})", {std::nullopt, std::nullopt, true}},
        {R"({"paused": "on"})", {std::nullopt, std::nullopt, true}},
        {R"({"paused": "1"})", {std::nullopt, std::nullopt, true}},
        {R"({"paused": "no"})", {}},
        {R"({"paused": "off"})", {}},
        {R"({"paused": " yes"})", {}},
        {R"({"paused": 1})", {}},
        {R"({"paused": {}})", {}},
        {R"({"itemId": 5, "playlistName": "p", "other": 1})", {std::nullopt, "p", false}},
        {R"({"itemId": "x", "paused": true})", {"x", std::nullopt, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readAssignment(c.json), c.expected) << c.json;
    // Leniency stops at the outer value, which has to be an object.
    EXPECT_FALSE(MonitorAssignment::fromJson(QJsonValue("text")));
    // The flag is written even when false, while ids that are not set are left out.
    EXPECT_EQ(MonitorAssignment{}.toJson(), (QJsonObject{{"paused", false}}));
}

TEST(ScreenIdentity, DeviceNames)
{
    struct Case
    {
        quint32 vendor, model, serial;
        bool builtin;
        quint32 displayID;
        std::optional<QString> uuid;
        bool twin;
        const char* expected;
    };
    // The numbers are written as lower-case hex padded to 4, 4 and 8 digits; a longer one is not
    // cut, as 1a2b3 shows. Only when all three are zero does the name become "builtin" or
    // "display-N". A twin gets a suffix: the first 12 characters of its uuid without dashes, or
    // the display ID if it has no uuid. The last case shows that a twin without numbers keeps the
    // zeros and does not become "builtin".
    const Case cases[] = {
        {0, 0, 0, true, 1, std::nullopt, false, "builtin"},
        {0, 0, 0, false, 5, std::nullopt, false, "display-5"},
        {0x10AC, 0xA0C6, 0, false, 5, std::nullopt, false, "10ac-a0c6-00000000"},
        {0x10AC, 0x1A2B3, 0x4C4E5A31, true, 5, std::nullopt, false, "10ac-1a2b3-4c4e5a31"},
        {0x10AC, 0xA0C6, 0, false, 5, "37D8832A-2D66-02CA-B9F7-8F30A301B230", true,
         "10ac-a0c6-00000000-37d8832a2d66"},
        {0x10AC, 0xA0C6, 0, false, 7, std::nullopt, true, "10ac-a0c6-00000000-7"},
        {0, 0, 0, true, 3, "ab-cd", true, "0000-0000-00000000-abcd"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenIdentity::device(c.vendor, c.model, c.serial, c.builtin, c.displayID, c.uuid, c.twin),
                  c.expected);

    const DisplayNumbers a{1, 0x10AC, 0xA0C6, 0};
    const DisplayNumbers b{2, 0x10AC, 0xA0C6, 0};
    const DisplayNumbers c{3, 0x10AC, 0xA0C6, 1};
    EXPECT_TRUE(ScreenIdentity::hasTwin(a, {a, b, c}));
    EXPECT_FALSE(ScreenIdentity::hasTwin(c, {a, b, c}));
    // A twin needs equal numbers under a different display ID. The same ID listed twice is one
    // display, not two.
    EXPECT_FALSE(ScreenIdentity::hasTwin(a, {a, DisplayNumbers{1, 0x10AC, 0xA0C6, 0}}));
    // Two displays without numbers are twins of each other (the Xvfb case).
    EXPECT_TRUE(ScreenIdentity::hasTwin(DisplayNumbers{1}, {DisplayNumbers{1}, DisplayNumbers{2}}));

    EXPECT_EQ(ScreenIdentity::stableID("builtin", 1512, 982), "builtin|1512x982");
    // Sizes are rounded to whole numbers, with halves going up here: 981.5 gives 982 and 611.49
    // gives 611.
    EXPECT_EQ(ScreenIdentity::stableID("display-3", 981.5, 611.5), "display-3|982x612");
    EXPECT_EQ(ScreenIdentity::stableID("display-3", 981.4, 611.49), "display-3|981x611");
}
