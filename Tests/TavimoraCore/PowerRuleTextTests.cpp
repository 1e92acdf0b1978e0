#include "Playback/PowerRuleParser.h"

#include <gtest/gtest.h>

using namespace tavimora;
using PowerRuleParser::RuleError;

namespace {

PowerSettings applied(const PowerSettings& rules, const QString& rule)
{
    const auto result = PowerRuleParser::apply(rules, rule);
    if (const RuleError* error = std::get_if<RuleError>(&result)) {
        ADD_FAILURE() << rule.toStdString() << ": " << error->description().toStdString();
        return rules;
    }
    return std::get<PowerSettings>(result);
}

RuleError refused(const QString& rule)
{
    const auto result = PowerRuleParser::apply(PowerSettings{}, rule);
    if (const RuleError* error = std::get_if<RuleError>(&result))
        return *error;
    ADD_FAILURE() << rule.toStdString() << " was accepted";
    return {};
}

}

TEST(PowerRuleText, EveryTriggerSynonymSetsItsFieldOnly)
{
    struct Case
    {
        QString trigger;
        PauseAction PowerSettings::*field;
    };
    const Case cases[] = {
        {"fullscreen", &PowerSettings::onFullscreen},
        {"FullScreen", &PowerSettings::onFullscreen},
        {"maximized", &PowerSettings::onMaximized},
        {"maximised", &PowerSettings::onMaximized},
        {"focused", &PowerSettings::onFocused},
        {"focus", &PowerSettings::onFocused},
        {"occluded", &PowerSettings::onOccluded},
        {"covered", &PowerSettings::onOccluded},
        {"battery", &PowerSettings::onBattery},
        {"power-saving", &PowerSettings::onPowerSaving},
        {"power_saving", &PowerSettings::onPowerSaving},
        {"battery-saver", &PowerSettings::onPowerSaving},
        {"saver", &PowerSettings::onPowerSaving},
        {"Energy_Saver", &PowerSettings::onPowerSaving},
        {"locked", &PowerSettings::onLocked},
        {"lock", &PowerSettings::onLocked},
        {"rdp", &PowerSettings::onRemoteDesktop},
        {"remote", &PowerSettings::onRemoteDesktop},
        {"remote-desktop", &PowerSettings::onRemoteDesktop},
        {"display-off", &PowerSettings::onDisplayOff},
        {"monitor-off", &PowerSettings::onDisplayOff},
        {"Screen_Off", &PowerSettings::onDisplayOff},
    };
    PowerSettings start;
    start.occludedCoverage = 0.4;
    start.perMonitor = false;
    start.fpsCap = 60;
    start.fpsCapOnBattery = 20;
    start.gpu = GpuPreference::discrete;
    for (const Case& c : cases) {
        const PowerSettings out = applied(start, c.trigger + "=STOP");
        PowerSettings expected = start;
        expected.*c.field = PauseAction::stop;
        EXPECT_EQ(out, expected) << c.trigger.toStdString();
    }
}

TEST(PowerRuleText, ActionWords)
{
    struct Case
    {
        QString word;
        std::optional<PauseAction> action;
    };
    const Case cases[] = {
        {"keep", PauseAction::keepRunning},
        {"KeepRunning", PauseAction::keepRunning},
        {"keep-running", PauseAction::keepRunning},
        {"run", PauseAction::keepRunning},
        {"ignore", PauseAction::keepRunning},
        {" mute\t", PauseAction::mute},
        {"Pause", PauseAction::pause},
        {"stop", PauseAction::stop},
        {"free", PauseAction::stop},
        {"keep_running", std::nullopt},
        {"halt", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PowerRuleParser::parseAction(c.word), c.action) << c.word.toStdString();
    EXPECT_EQ(applied(PowerSettings{}, "covered=free").onOccluded, PauseAction::stop);
    PowerSettings focusMuted;
    focusMuted.onFocused = PauseAction::mute;
    EXPECT_EQ(applied(focusMuted, "focus=ignore").onFocused, PauseAction::keepRunning);
}

TEST(PowerRuleText, GpuWords)
{
    struct Case
    {
        QString word;
        std::optional<GpuPreference> gpu;
    };
    const Case cases[] = {
        {"auto", GpuPreference::automatic},
        {" AUTO ", GpuPreference::automatic},
        {"integrated", GpuPreference::integrated},
        {"igpu", GpuPreference::integrated},
        {"low-power", GpuPreference::integrated},
        {"minimum-power", GpuPreference::integrated},
        {"discrete", GpuPreference::discrete},
        {"dGPU", GpuPreference::discrete},
        {"high-performance", GpuPreference::discrete},
        {"low_power", std::nullopt},
        {"nvidia", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PowerRuleParser::parseGpu(c.word), c.gpu) << c.word.toStdString();
}

TEST(PowerRuleText, RefusedRulesAndTheirMessages)
{
    const QString triggers =
        "fullscreen, maximized, focused, occluded, battery, power-saving, locked, rdp, display-off";
    struct Case
    {
        QString rule;
        RuleError error;
        QString message;
    };
    const Case cases[] = {
        {" Full_Screen = Mute ", RuleError::unknownTrigger(" Full_Screen = Mute ", "Full_Screen"),
         "unknown trigger 'Full_Screen' in ' Full_Screen = Mute '; expected one of " + triggers},
        {"fullscreen", RuleError::malformed("fullscreen"),
         "rule 'fullscreen' must look like trigger=action, e.g. fullscreen=pause"},
        {"=pause", RuleError::malformed("=pause"),
         "rule '=pause' must look like trigger=action, e.g. fullscreen=pause"},
        {"fullscreen= \t", RuleError::malformed("fullscreen= \t"),
         "rule 'fullscreen= \t' must look like trigger=action, e.g. fullscreen=pause"},
        {"", RuleError::malformed(""), "rule '' must look like trigger=action, e.g. fullscreen=pause"},
        {"fullscreen=pause=now", RuleError::unknownAction("fullscreen=pause=now", "pause=now"),
         "unknown action 'pause=now' in 'fullscreen=pause=now'; expected one of keep, mute, pause, stop"},
        {"gpu=discrete", RuleError::unknownAction("gpu=discrete", "discrete"),
         "unknown action 'discrete' in 'gpu=discrete'; expected one of keep, mute, pause, stop"},
        {"gpu=pause", RuleError::unknownTrigger("gpu=pause", "gpu"),
         "unknown trigger 'gpu' in 'gpu=pause'; expected one of " + triggers},
        {"sometimes = Maybe", RuleError::unknownAction("sometimes = Maybe", "Maybe"),
         "unknown action 'Maybe' in 'sometimes = Maybe'; expected one of keep, mute, pause, stop"},
        {"fps=30", RuleError::unknownAction("fps=30", "30"),
         "unknown action '30' in 'fps=30'; expected one of keep, mute, pause, stop"},
    };
    for (const Case& c : cases) {
        const RuleError error = refused(c.rule);
        EXPECT_EQ(error, c.error) << c.rule.toStdString();
        EXPECT_EQ(error.description(), c.message);
    }
}

TEST(PowerRuleText, DescribesTheWholeRecordOnOneLine)
{
    EXPECT_EQ(PowerRuleParser::describe(PowerSettings{}),
              "fullscreen=pause maximized=keep focused=keep occluded=keep(>90%) battery=keep "
              "power-saving=pause locked=pause rdp=pause display-off=pause per-monitor=on fps=30/15 on "
              "battery gpu=integrated");

    PowerSettings s;
    s.onFullscreen = PauseAction::stop;
    s.onMaximized = PauseAction::mute;
    s.onFocused = PauseAction::pause;
    s.onOccluded = PauseAction::stop;
    s.occludedCoverage = 0.125;
    s.perMonitor = false;
    s.onBattery = PauseAction::mute;
    s.onPowerSaving = PauseAction::keepRunning;
    s.onLocked = PauseAction::stop;
    s.onRemoteDesktop = PauseAction::keepRunning;
    s.onDisplayOff = PauseAction::mute;
    s.fpsCap = 144;
    s.fpsCapOnBattery = 1;
    s.gpu = GpuPreference::automatic;
    EXPECT_EQ(PowerRuleParser::describe(s),
              "fullscreen=stop maximized=mute focused=pause occluded=stop(>13%) battery=mute "
              "power-saving=keep locked=stop rdp=keep display-off=mute per-monitor=off fps=144/1 on "
              "battery gpu=auto");
    s.occludedCoverage = 0.5;
    EXPECT_TRUE(PowerRuleParser::describe(s).contains("occluded=stop(>50%) "));
}

TEST(PowerRuleText, RulesApplyInOrderAndDescribeRoundTrips)
{
    // Each "trigger=action" pair of a description applies back to the same actions.
    PowerSettings s;
    s.onMaximized = PauseAction::stop;
    s.onBattery = PauseAction::mute;
    s.onRemoteDesktop = PauseAction::keepRunning;
    PowerSettings rebuilt;
    for (const QString& piece : PowerRuleParser::describe(s).split(u' ')) {
        const QString pair = piece.section(u'(', 0, 0);
        const QString trigger = pair.section(u'=', 0, 0);
        if (pair.contains(u'=') && PowerRuleParser::triggers().contains(trigger))
            rebuilt = applied(rebuilt, pair);
    }
    EXPECT_EQ(rebuilt, s);
    EXPECT_EQ(applied(applied(PowerSettings{}, "battery=mute"), "battery=stop").onBattery, PauseAction::stop);
}
