#pragma once

#include "Support/Result.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// What a rule does when its condition holds. The raw values are the severity the policy compares.
enum class PauseAction : int {
    keepRunning = 0,
    mute = 1,
    pause = 2,
    stop = 3,
};

// Every case, mildest first.
QList<PauseAction> allPauseActions();

// 0 to 3 only.
std::optional<PauseAction> pauseActionFromRaw(qint64 raw);

// The settings document's text: "keepRunning", "mute", "pause", "stop".
QString settingsName(PauseAction action);

// Lenient: blanks around it and letter case are ignored, and "keep" stands for keepRunning.
std::optional<PauseAction> pauseActionFromSettingsName(const QString& name);

// One JSON text read with pauseActionFromSettingsName; fails with "unknown action '<text>'".
Result<PauseAction> readPauseAction(const QJsonValue& value);

}
