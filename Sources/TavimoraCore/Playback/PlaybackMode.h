/*
 * Defines the three states a screen's playback can be in and their conversion to and from text.
 */
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

enum class PlaybackMode {
    running,
    paused,
    stopped,
};

QList<PlaybackMode> allPlaybackModes();
// "running", "paused", "stopped".
QString toString(PlaybackMode mode);
std::optional<PlaybackMode> playbackModeFromString(const QString& text);

}
