#include "Playback/PowerSettings.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

using namespace tavimora;

namespace {

PowerSettings readPower(const char* json)
{
    const auto read = PowerSettings::fromJson(QJsonDocument::fromJson(json).object());
    EXPECT_TRUE(read.has_value()) << json;
    return read.value_or(PowerSettings{});
}

}

TEST(PauseAction, RawValuesAreTheSeverityOrder)
{
    EXPECT_EQ(allPauseActions(), (QList<PauseAction>{PauseAction::keepRunning, PauseAction::mute,
                                                     PauseAction::pause, PauseAction::stop}));
    EXPECT_LT(PauseAction::keepRunning, PauseAction::mute);
    EXPECT_LT(PauseAction::mute, PauseAction::pause);
    EXPECT_LT(PauseAction::pause, PauseAction::stop);
    EXPECT_EQ(pauseActionFromRaw(0), PauseAction::keepRunning);
    EXPECT_EQ(pauseActionFromRaw(3), PauseAction::stop);
    EXPECT_EQ(pauseActionFromRaw(-1), std::nullopt);
    EXPECT_EQ(pauseActionFromRaw(4), std::nullopt);
}

TEST(PauseAction, SettingsNamesReadLeniently)
{
    struct Case
    {
        QString text;
        std::optional<PauseAction> expected;
    };
    const Case cases[] = {
        {"keepRunning", PauseAction::keepRunning},
        {"KEEPRUNNING", PauseAction::keepRunning},
        {"keep", PauseAction::keepRunning},
        {" \tMute ", PauseAction::mute},
        {"Pause", PauseAction::pause},
        {"stop", PauseAction::stop},
        // The rule-text synonyms are not settings names.
        {"ignore", std::nullopt},
        {"free", std::nullopt},
        {"keep-running", std::nullopt},
        {"keep_running", std::nullopt},
        // Only spaces and tabs are trimmed.
        {"\nmute", std::nullopt},
        {QString(QChar(0x00A0)) + "mute", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pauseActionFromSettingsName(c.text), c.expected) << c.text.toStdString();
    for (PauseAction action : allPauseActions())
        EXPECT_EQ(pauseActionFromSettingsName(settingsName(action)), action);
}

TEST(PauseAction, JsonReaderNamesTheUnknownTextAsWritten)
{
    const Result<PauseAction> bad = readPauseAction(QJsonValue(" Snooze"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "unknown action ' Snooze'");
    EXPECT_FALSE(readPauseAction(QJsonValue(2)).ok());
    EXPECT_EQ(readPauseAction(QJsonValue("Stop")).value(), PauseAction::stop);
}

TEST(GpuPreference, OnlyTheExactRawTextsRead)
{
    EXPECT_EQ(gpuPreferenceFromString("auto"), GpuPreference::automatic);
    EXPECT_EQ(gpuPreferenceFromString("integrated"), GpuPreference::integrated);
    EXPECT_EQ(gpuPreferenceFromString("discrete"), GpuPreference::discrete);
    EXPECT_EQ(gpuPreferenceFromString("Discrete"), std::nullopt);
    EXPECT_EQ(gpuPreferenceFromString(" auto"), std::nullopt);
    for (GpuPreference gpu : allGpuPreferences())
        EXPECT_EQ(gpuPreferenceFromString(toString(gpu)), gpu);
}

TEST(PowerSettings, EmptyObjectReadsAsTheDefaults)
{
    const PowerSettings s = readPower("{}");
    EXPECT_EQ(s, PowerSettings{});
    EXPECT_EQ(s.onFullscreen, PauseAction::pause);
    EXPECT_EQ(s.onMaximized, PauseAction::keepRunning);
    EXPECT_EQ(s.onFocused, PauseAction::keepRunning);
    EXPECT_EQ(s.onOccluded, PauseAction::keepRunning);
    EXPECT_EQ(s.occludedCoverage, 0.9);
    EXPECT_TRUE(s.perMonitor);
    EXPECT_EQ(s.onBattery, PauseAction::keepRunning);
    EXPECT_EQ(s.onPowerSaving, PauseAction::pause);
    EXPECT_EQ(s.onLocked, PauseAction::pause);
    EXPECT_EQ(s.onRemoteDesktop, PauseAction::pause);
    EXPECT_EQ(s.onDisplayOff, PauseAction::pause);
    EXPECT_EQ(s.fpsCap, 30);
    EXPECT_EQ(s.fpsCapOnBattery, 15);
    EXPECT_EQ(s.gpu, GpuPreference::integrated);
}

TEST(PowerSettings, NonObjectFailsTheSection)
{
    EXPECT_EQ(PowerSettings::fromJson(QJsonValue(QJsonArray{})), std::nullopt);
    EXPECT_EQ(PowerSettings::fromJson(QJsonValue("pause")), std::nullopt);
    EXPECT_EQ(PowerSettings::fromJson(QJsonValue(QJsonValue::Null)), std::nullopt);
}

TEST(PowerSettings, EachFieldFallsBackOnItsOwn)
{
    // Every bad value keeps only its own default; the good ones beside it still read.
    PowerSettings s = readPower(R"({"onFocused":"Mute ","onMaximized":"ignore","onOccluded":2,
        "onBattery":"STOP","onLocked":null,"gpu":"Discrete","fpsCap":29.5,"fpsCapOnBattery":"10",
        "perMonitor":0,"occludedCoverage":"0.5","unknownKey":true})");
    EXPECT_EQ(s.onFocused, PauseAction::mute);
    EXPECT_EQ(s.onMaximized, PauseAction::keepRunning);
    EXPECT_EQ(s.onOccluded, PauseAction::keepRunning);
    EXPECT_EQ(s.onBattery, PauseAction::stop);
    EXPECT_EQ(s.onLocked, PauseAction::pause);
    EXPECT_EQ(s.gpu, GpuPreference::integrated);
    EXPECT_EQ(s.fpsCap, 30);
    EXPECT_EQ(s.fpsCapOnBattery, 15);
    EXPECT_TRUE(s.perMonitor);
    EXPECT_EQ(s.occludedCoverage, 0.9);

    s = readPower(R"({"gpu":"discrete","fpsCap":0,"fpsCapOnBattery":500,"occludedCoverage":0.05,
        "perMonitor":false})");
    EXPECT_EQ(s.gpu, GpuPreference::discrete);
    EXPECT_FALSE(s.perMonitor);
    // Stored as read; only sanitising puts them in range.
    EXPECT_EQ(s.fpsCap, 0);
    EXPECT_EQ(s.fpsCapOnBattery, 500);
    EXPECT_EQ(s.occludedCoverage, 0.05);
}

TEST(PowerSettings, SanitisingPutsValuesInRange)
{
    struct Case
    {
        double coverage;
        double expectedCoverage;
        qint64 cap;
        qint64 expectedCap;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.05, 0.1, 0, 1},
        {0.1, 0.1, 1, 1},
        {0.5, 0.5, 60, 60},
        {1.0, 1.0, 144, 144},
        {1.5, 1.0, 500, 144},
        {-3, 0.1, -7, 1},
        {std::nan(""), 0.9, std::numeric_limits<qint64>::min(), 1},
        {inf, 0.9, std::numeric_limits<qint64>::max(), 144},
        {-inf, 0.9, 30, 30},
    };
    for (const Case& c : cases) {
        PowerSettings s;
        s.occludedCoverage = c.coverage;
        s.fpsCap = c.cap;
        s.fpsCapOnBattery = c.cap;
        s.onBattery = PauseAction::stop;
        s.gpu = GpuPreference::automatic;
        const PowerSettings out = s.sanitised();
        EXPECT_EQ(out.occludedCoverage, c.expectedCoverage) << c.coverage;
        EXPECT_EQ(out.fpsCap, c.expectedCap) << c.cap;
        EXPECT_EQ(out.fpsCapOnBattery, c.expectedCap) << c.cap;
        EXPECT_EQ(out.onBattery, PauseAction::stop);
        EXPECT_EQ(out.gpu, GpuPreference::automatic);
    }
}

TEST(PowerSettings, WritesAllKeysAndReadsBackEqual)
{
    PowerSettings s;
    const QJsonObject defaults = s.toJson();
    EXPECT_EQ(defaults.size(), 14);
    EXPECT_EQ(defaults.value("onMaximized").toString(), "keepRunning");
    EXPECT_EQ(defaults.value("gpu").toString(), "integrated");
    EXPECT_EQ(defaults.value("fpsCap").toInteger(), 30);
    EXPECT_EQ(PowerSettings::fromJson(defaults), s);

    s.onFullscreen = PauseAction::stop;
    s.onMaximized = PauseAction::mute;
    s.onFocused = PauseAction::pause;
    s.onOccluded = PauseAction::mute;
    s.occludedCoverage = 0.35;
    s.perMonitor = false;
    s.onBattery = PauseAction::pause;
    s.onPowerSaving = PauseAction::keepRunning;
    s.onLocked = PauseAction::stop;
    s.onRemoteDesktop = PauseAction::mute;
    s.onDisplayOff = PauseAction::keepRunning;
    s.fpsCap = 144;
    s.fpsCapOnBattery = 1;
    s.gpu = GpuPreference::automatic;
    EXPECT_EQ(PowerSettings::fromJson(s.toJson()), s);
    EXPECT_EQ(s.toJson().value("gpu").toString(), "auto");
}
