/*
 * Reads a text rule such as "battery=pause" into power settings, reads a graphics choice, and
 * writes the settings out as one line. apply splits the rule, reads the action with parseAction,
 * finds the field in a table of trigger synonyms and returns a changed copy, so the caller's rules
 * stay as they were whether it succeeds or fails. An error carries the whole rule and, for an
 * unknown word, that word, from which description builds its message.
 */
#include "Playback/PowerRuleParser.h"

#include "Playback/RuleText.h"

#include <algorithm>
#include <cmath>

namespace tavimora::PowerRuleParser {

namespace {

// Differs from settingsName, which writes "keepRunning" for the mildest action; parseAction reads
// both forms.
QString canonicalWord(PauseAction action)
{
    switch (action) {
    case PauseAction::keepRunning:
        return QStringLiteral("keep");
    case PauseAction::mute:
        return QStringLiteral("mute");
    case PauseAction::pause:
        return QStringLiteral("pause");
    case PauseAction::stop:
        return QStringLiteral("stop");
    }
    return QStringLiteral("keep");
}

// Gives the settings member a trigger word stands for, as a pointer to member, so apply can set
// any of them with one assignment. The word must already be lower case with hyphens, as apply
// prepares it; null means no row has it.
PauseAction PowerSettings::*fieldForTrigger(const QString& word)
{
    static const struct
    {
        const char16_t* words[4];
        PauseAction PowerSettings::*field;
    } table[] = {
        {{u"fullscreen"}, &PowerSettings::onFullscreen},
        {{u"maximized", u"maximised"}, &PowerSettings::onMaximized},
        {{u"focused", u"focus"}, &PowerSettings::onFocused},
        {{u"occluded", u"covered"}, &PowerSettings::onOccluded},
        {{u"battery"}, &PowerSettings::onBattery},
        {{u"power-saving", u"battery-saver", u"saver", u"energy-saver"}, &PowerSettings::onPowerSaving},
        {{u"locked", u"lock"}, &PowerSettings::onLocked},
        {{u"rdp", u"remote", u"remote-desktop"}, &PowerSettings::onRemoteDesktop},
        {{u"display-off", u"monitor-off", u"screen-off"}, &PowerSettings::onDisplayOff},
    };
    // A row with fewer than four synonyms leaves its remaining slots null, and those are skipped.
    // A fifth synonym would need a larger array.
    for (const auto& row : table)
        for (const char16_t* synonym : row.words)
            if (synonym && word == QStringView(synonym))
                return row.field;
    return nullptr;
}

}

// The first synonym of each table row, in the table's order. The list is separate from the table,
// so a new trigger has to be added to both for error messages to offer it.
QList<QString> triggers()
{
    return {"fullscreen",   "maximized", "focused", "occluded",   "battery",
            "power-saving", "locked",    "rdp",     "display-off"};
}

QList<QString> actions()
{
    return {"keep", "mute", "pause", "stop"};
}

RuleError RuleError::malformed(const QString& rule)
{
    return {Kind::malformed, rule, QString()};
}

RuleError RuleError::unknownTrigger(const QString& rule, const QString& trigger)
{
    return {Kind::unknownTrigger, rule, trigger};
}

RuleError RuleError::unknownAction(const QString& rule, const QString& action)
{
    return {Kind::unknownAction, rule, action};
}

QString RuleError::description() const
{
    switch (kind) {
    case Kind::malformed:
        return QString(u"rule '" + rule + u"' must look like trigger=action, e.g. fullscreen=pause");
    case Kind::unknownTrigger:
        return QString(u"unknown trigger '" + part + u"' in '" + rule + u"'; expected one of " +
                       triggers().join(u", "));
    case Kind::unknownAction:
        return QString(u"unknown action '" + part + u"' in '" + rule + u"'; expected one of " +
                       actions().join(u", "));
    }
    // Reached only if kind holds none of the named values.
    return QString();
}

std::variant<PowerSettings, RuleError> apply(const PowerSettings& rules, const QString& rule)
{
    // The first equals sign splits the rule, so "battery=pause=x" has the action "pause=x" and
    // fails as an unknown action.
    const qsizetype equals = rule.indexOf(u'=');
    if (equals < 0)
        return RuleError::malformed(rule);
    const QString trigger = RuleText::stripSpacesAndTabs(rule.left(equals));
    const QString actionWord = RuleText::stripSpacesAndTabs(rule.mid(equals + 1));
    // A missing side, as in "=pause" or "battery= ", is a fault of form, not an unknown word.
    if (trigger.isEmpty() || actionWord.isEmpty())
        return RuleError::malformed(rule);

    // The action is judged first, so a rule wrong on both sides reports its action.
    const std::optional<PauseAction> action = parseAction(actionWord);
    if (!action)
        return RuleError::unknownAction(rule, actionWord);

    // "Power_Saving" becomes "power-saving" for the lookup, while an error still quotes the
    // trigger as typed.
    const QString word = trigger.toLower().replace(u'_', u'-');
    PauseAction PowerSettings::*field = fieldForTrigger(word);
    if (!field)
        return RuleError::unknownTrigger(rule, trigger);
    PowerSettings out = rules;
    out.*field = *action;
    return out;
}

std::optional<PauseAction> parseAction(const QString& word)
{
    const QString w = RuleText::stripSpacesAndTabs(word).toLower();
    // Takes more words than pauseActionFromSettingsName does: "run" and "ignore" for keepRunning,
    // and below, "free" for stop.
    if (w == u"keep" || w == u"keeprunning" || w == u"keep-running" || w == u"run" || w == u"ignore")
        return PauseAction::keepRunning;
    if (w == u"mute")
        return PauseAction::mute;
    if (w == u"pause")
        return PauseAction::pause;
    if (w == u"stop" || w == u"free")
        return PauseAction::stop;
    return std::nullopt;
}

std::optional<GpuPreference> parseGpu(const QString& word)
{
    // Blanks and letter case are ignored here, unlike in gpuPreferenceFromString, so " iGPU "
    // gives integrated.
    const QString w = RuleText::stripSpacesAndTabs(word).toLower();
    if (w == u"auto")
        return GpuPreference::automatic;
    if (w == u"integrated" || w == u"igpu" || w == u"low-power" || w == u"minimum-power")
        return GpuPreference::integrated;
    if (w == u"discrete" || w == u"dgpu" || w == u"high-performance")
        return GpuPreference::discrete;
    return std::nullopt;
}

QString describe(const PowerSettings& rules)
{
    // std::round takes halves away from zero, as the text form promises (0.125 shows as 13%).
    // Unsanitised input must not reach an undefined conversion.
    const double coverage = std::isfinite(rules.occludedCoverage) ? rules.occludedCoverage : 0.9;
    // Clamping before the multiplication keeps the product at 1e17 or less in size, well inside a
    // 64-bit integer. NaN had to be replaced beforehand, since a clamp does not bring it into
    // range. A coverage of 0.9 shows as 90.
    const qint64 percent = static_cast<qint64>(std::round(std::clamp(coverage, -1e15, 1e15) * 100));
    return QString(u"fullscreen=" + canonicalWord(rules.onFullscreen) + u" maximized=" +
                   canonicalWord(rules.onMaximized) + u" " + u"focused=" + canonicalWord(rules.onFocused) +
                   u" occluded=" + canonicalWord(rules.onOccluded) + u"(>" + QString::number(percent) +
                   u"%) " + u"battery=" + canonicalWord(rules.onBattery) + u" power-saving=" +
                   canonicalWord(rules.onPowerSaving) + u" " + u"locked=" + canonicalWord(rules.onLocked) +
                   u" rdp=" + canonicalWord(rules.onRemoteDesktop) + u" " + u"display-off=" +
                   canonicalWord(rules.onDisplayOff) + u" per-monitor=" +
                   (rules.perMonitor ? QStringLiteral("on") : QStringLiteral("off")) + u" " + u"fps=" +
                   QString::number(rules.fpsCap) + u"/" + QString::number(rules.fpsCapOnBattery) +
                   u" on battery gpu=" + toString(rules.gpu));
}

}
