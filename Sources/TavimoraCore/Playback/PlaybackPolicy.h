#pragma once

#include "Playback/AccessibilitySettings.h"
#include "Playback/PlaybackDecision.h"
#include "Playback/PowerSettings.h"
#include "Playback/SystemState.h"

#include <QList>
#include <QString>

// The playback decision as one pure function of the rules and the sampled state.
namespace tavimora::PlaybackPolicy {

// One rule that fired; rules whose action is keepRunning are never recorded.
struct Trigger
{
    QString reason;
    PauseAction action = PauseAction::keepRunning;
    bool operator==(const Trigger&) const = default;
};

// Sanitises both rule records first, so out-of-range values are judged within range.
PlaybackDecision evaluate(const PowerSettings& power, const AccessibilitySettings& accessibility,
                          const SystemState& state);
PlaybackDecision evaluate(const PowerSettings& power, const SystemState& state);

// One screen from its triggers, in the order they were recorded.
MonitorPlayback resolve(const QString& monitorId, const QList<Trigger>& triggers);

}
