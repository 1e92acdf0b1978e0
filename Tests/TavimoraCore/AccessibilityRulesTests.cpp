/*
 * Checks the accessibility settings: how they are read from JSON, brought into range, compared and
 * written back. Reading and sanitising are tested as two separate steps, since a value can be read
 * as written and only changed once sanitised() is called. The tests share a helper that turns a
 * JSON literal into settings; the others build settings in code and change a field at a time. Each
 * test stands alone and keeps no state for the next.
 */
#include "Playback/AccessibilitySettings.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace tavimora;

namespace {

// Text that is not valid JSON gives an empty object here, which reads as the defaults instead of
// failing, so a typo in a literal shows up only as unexpected default values.
AccessibilitySettings readAccessibility(const char* json)
{
    const auto read = AccessibilitySettings::fromJson(QJsonDocument::fromJson(json).object());
    EXPECT_TRUE(read.has_value()) << json;
    // EXPECT_TRUE does not stop the test, so the fallback keeps a failed read from dereferencing
    // an empty optional.
    return read.value_or(AccessibilitySettings{});
}

}

TEST(AccessibilitySettings, EmptyObjectReadsAsTheDefaults)
{
    const AccessibilitySettings s = readAccessibility("{}");
    EXPECT_EQ(s.onReducedMotion, PauseAction::pause);
    EXPECT_EQ(s.onScreenShare, PauseAction::pause);
    // Comparing the lists directly is exact in order and letter case, unlike comparing whole
    // settings.
    EXPECT_EQ(s.screenShareApps, (QList<QString>{"us.zoom.xos", "com.microsoft.teams2", "com.microsoft.teams",
                                                 "com.cisco.webexmeetingsapp", "Cisco-Systems.Spark",
                                                 "com.tinyspeck.slackmacgap", "com.skype.skype"}));
    EXPECT_EQ(s.onFlashing, PauseAction::pause);
    EXPECT_TRUE(s.flashGuard);
    EXPECT_FALSE(s.skipFlashingWallpaper);
    EXPECT_EQ(s.motionScale, 1.0);
    EXPECT_EQ(s.dim, 0.0);
    EXPECT_EQ(s.saturation, 1.0);
    EXPECT_FALSE(s.altersAppearance());
    // A value that is not an object gives no settings at all, whereas an empty object gives the
    // defaults.
    EXPECT_EQ(AccessibilitySettings::fromJson(QJsonValue(QJsonArray{})), std::nullopt);
}

TEST(AccessibilitySettings, FieldsReadOnTheirOwn)
{
    // A wrong type or an unknown word costs only its own field, which falls back to its default;
    // the valid neighbours are still read.
    AccessibilitySettings s = readAccessibility(R"({"onFlashing":"mute","onScreenShare":"bogus",
        "onReducedMotion":"keep","screenShareApps":"us.zoom.xos","flashGuard":"no",
        "skipFlashingWallpaper":true,"motionScale":"fast","dim":0.2})");
    EXPECT_EQ(s.onFlashing, PauseAction::mute);              // kept as read ...
    EXPECT_EQ(s.sanitised().onFlashing, PauseAction::pause); // ... and only a pause once sanitised
    EXPECT_EQ(s.onScreenShare, PauseAction::pause);
    EXPECT_EQ(s.onReducedMotion, PauseAction::keepRunning);
    EXPECT_EQ(s.screenShareApps, AccessibilitySettings::defaultScreenShareApps());
    EXPECT_TRUE(s.flashGuard);
    EXPECT_TRUE(s.skipFlashingWallpaper);
    EXPECT_EQ(s.motionScale, 1.0);
    EXPECT_EQ(s.dim, 0.2);

    // An empty list is a choice of its own and stays empty; it is not replaced by the default
    // apps.
    EXPECT_TRUE(readAccessibility(R"({"screenShareApps":[]})").screenShareApps.isEmpty());
    // One entry that is not a text spoils the whole list.
    EXPECT_EQ(readAccessibility(R"({"screenShareApps":["a",1]})").screenShareApps,
              AccessibilitySettings::defaultScreenShareApps());
    // The list is kept as written: neither trimmed nor de-duplicated.
    EXPECT_EQ(readAccessibility(R"({"screenShareApps":[" a ","a","a"]})").screenShareApps,
              (QList<QString>{" a ", "a", "a"}));
    EXPECT_EQ(readAccessibility(R"({"onFlashing":"keepRunning"})").sanitised().onFlashing,
              PauseAction::keepRunning);
}

TEST(AccessibilitySettings, SanitisingPutsValuesInRange)
{
    struct Case
    {
        const char* field;
        double value;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Finite values go to the nearest bound: 0.1 to 1 for motionScale, 0 to 0.9 for dim, 0 to 1
    // for saturation. Infinite and NaN values go to the default instead, so an infinite dim gives
    // 0 and not 0.9.
    const Case cases[] = {
        {"motionScale", 0, 0.1},   {"motionScale", 0.1, 0.1},
        {"motionScale", 0.5, 0.5}, {"motionScale", 2.5, 1.0},
        {"motionScale", inf, 1.0}, {"motionScale", std::nan(""), 1.0},
        {"dim", 0.95, 0.9},        {"dim", -1, 0},
        {"dim", 0.3, 0.3},         {"dim", std::nan(""), 0},
        {"dim", inf, 0},           {"saturation", 1.2, 1.0},
        {"saturation", -0.5, 0},   {"saturation", 0.4, 0.4},
        {"saturation", -inf, 1.0},
    };
    for (const Case& c : cases) {
        AccessibilitySettings s;
        const QString field = c.field;
        // Any name other than "dim" and "saturation" selects motionScale, so a misspelt field in
        // the table would silently test that one.
        double AccessibilitySettings::*member = field == "dim"          ? &AccessibilitySettings::dim
                                                : field == "saturation" ? &AccessibilitySettings::saturation
                                                                        : &AccessibilitySettings::motionScale;
        s.*member = c.value;
        EXPECT_EQ(s.sanitised().*member, c.expected) << c.field << " " << c.value;
    }

    // Muting is turned into a pause only for onFlashing; the other two actions keep it, and
    // onFlashing may still stop.
    AccessibilitySettings actions;
    actions.onReducedMotion = PauseAction::mute;
    actions.onScreenShare = PauseAction::mute;
    actions.onFlashing = PauseAction::stop;
    const AccessibilitySettings out = actions.sanitised();
    EXPECT_EQ(out.onReducedMotion, PauseAction::mute);
    EXPECT_EQ(out.onScreenShare, PauseAction::mute);
    EXPECT_EQ(out.onFlashing, PauseAction::stop);
}

TEST(AccessibilitySettings, ListsCompareWithoutCaseButInOrder)
{
    AccessibilitySettings a;
    AccessibilitySettings b;
    a.screenShareApps = {"US.ZOOM.XOS", "com.skype.skype"};
    b.screenShareApps = {"us.zoom.xos", "com.Skype.skype"};
    EXPECT_EQ(a, b);
    b.screenShareApps = {"com.skype.skype", "us.zoom.xos"};
    EXPECT_NE(a, b);
    b.screenShareApps = {"us.zoom.xos"};
    EXPECT_NE(a, b);
    // With the lists equal again, the difference in dim alone must make the settings unequal.
    b = a;
    b.dim = 0.1;
    EXPECT_NE(a, b);
}

TEST(AccessibilitySettings, AppearanceIsAlteredByDimOrSaturation)
{
    AccessibilitySettings s;
    EXPECT_FALSE(s.altersAppearance());
    s.dim = 0.1;
    EXPECT_TRUE(s.altersAppearance());
    // Resetting to the defaults lets each field be judged without the one set before it.
    s = {};
    s.saturation = 0.5;
    EXPECT_TRUE(s.altersAppearance());
    s = {};
    s.motionScale = 0.5;
    EXPECT_FALSE(s.altersAppearance());
}

TEST(AccessibilitySettings, WritesAllKeysAndReadsBackEqual)
{
    AccessibilitySettings s;
    // All nine keys are written even when every value is a default, so adding a setting means
    // raising this count.
    EXPECT_EQ(s.toJson().size(), 9);
    EXPECT_EQ(AccessibilitySettings::fromJson(s.toJson()), s);
    // Every field gets a value other than its default; a key lost in writing or reading would come
    // back as the default and fail the comparison.
    s.onReducedMotion = PauseAction::stop;
    s.onScreenShare = PauseAction::mute;
    s.screenShareApps = {"org.example.Meet", "zoom"};
    s.onFlashing = PauseAction::keepRunning;
    s.flashGuard = false;
    s.skipFlashingWallpaper = true;
    s.motionScale = 0.25;
    s.dim = 0.5;
    s.saturation = 0;
    const QJsonObject o = s.toJson();
    EXPECT_EQ(o.value("onFlashing").toString(), "keepRunning");
    EXPECT_EQ(o.value("screenShareApps").toArray(), (QJsonArray{"org.example.Meet", "zoom"}));
    const auto back = AccessibilitySettings::fromJson(o);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // Equality ignores the list's letter case, so check the text survived too.
    EXPECT_EQ(back->screenShareApps, s.screenShareApps);
}
