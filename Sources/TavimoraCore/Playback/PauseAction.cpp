/*
 * Converts pause actions from raw numbers, to and from settings text, and from JSON. The JSON
 * reader goes through the lenient name parser and turns a miss into an error that quotes the text
 * as it was given.
 */
#include "Playback/PauseAction.h"

#include "Playback/RuleText.h"

namespace tavimora {

QList<PauseAction> allPauseActions()
{
    return {PauseAction::keepRunning, PauseAction::mute, PauseAction::pause, PauseAction::stop};
}

std::optional<PauseAction> pauseActionFromRaw(qint64 raw)
{
    // Checked on the 64-bit value before the cast, so 4294967297 is refused instead of being
    // narrowed to 1. The upper bound has to follow the enum's last value.
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<PauseAction>(raw);
}

QString settingsName(PauseAction action)
{
    switch (action) {
    case PauseAction::keepRunning:
        return QStringLiteral("keepRunning");
    case PauseAction::mute:
        return QStringLiteral("mute");
    case PauseAction::pause:
        return QStringLiteral("pause");
    case PauseAction::stop:
        return QStringLiteral("stop");
    }
    return QStringLiteral("keepRunning");
}

std::optional<PauseAction> pauseActionFromSettingsName(const QString& name)
{
    const QString word = RuleText::stripSpacesAndTabs(name).toLower();
    if (word == u"keeprunning" || word == u"keep")
        return PauseAction::keepRunning;
    if (word == u"mute")
        return PauseAction::mute;
    if (word == u"pause")
        return PauseAction::pause;
    if (word == u"stop")
        return PauseAction::stop;
    return std::nullopt;
}

Result<PauseAction> readPauseAction(const QJsonValue& value)
{
    // A JSON number is refused even where it is a valid raw value: 2 fails, "pause" is read.
    if (!value.isString())
        return Result<PauseAction>::failure(QStringLiteral("expected a text for an action"));
    const QString text = value.toString();
    if (const auto action = pauseActionFromSettingsName(text))
        return *action;
    return Result<PauseAction>::failure(QString(u"unknown action '" + text + u"'"));
}

}
