#pragma once

#include "Playback/GpuPreference.h"
#include "Playback/PauseAction.h"
#include "Playback/PowerSettings.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The short text form of the power rules: one "trigger=action" rule at a time in, the whole record as one
// line out.
namespace tavimora::PowerRuleParser {

// Canonical words, in the order messages and describe() use.
QList<QString> triggers();
QList<QString> actions();

struct RuleError
{
    enum class Kind {
        malformed,
        unknownTrigger,
        unknownAction,
    };

    Kind kind = Kind::malformed;
    // The whole rule as given, untrimmed.
    QString rule;
    // The offending part, trimmed and in its own letter case; empty for malformed.
    QString part;

    static RuleError malformed(const QString& rule);
    static RuleError unknownTrigger(const QString& rule, const QString& trigger);
    static RuleError unknownAction(const QString& rule, const QString& action);

    // The message shown to the user.
    QString description() const;

    bool operator==(const RuleError&) const = default;
};

// The rules with one action replaced, or why the rule was refused. The input is not changed.
std::variant<PowerSettings, RuleError> apply(const PowerSettings& rules, const QString& rule);

std::optional<PauseAction> parseAction(const QString& word);
std::optional<GpuPreference> parseGpu(const QString& word);

// One line for the log and the diagnostics summary; expects sanitised rules.
QString describe(const PowerSettings& rules);

}
