/*
 * Turns playback modes into text and back; reading tries the text of each mode in
 * allPlaybackModes, so letter case counts and an unknown text gives no mode instead of a default.
 */
#include "Playback/PlaybackMode.h"

namespace tavimora {

QList<PlaybackMode> allPlaybackModes()
{
    return {PlaybackMode::running, PlaybackMode::paused, PlaybackMode::stopped};
}

QString toString(PlaybackMode mode)
{
    switch (mode) {
    case PlaybackMode::running:
        return QStringLiteral("running");
    case PlaybackMode::paused:
        return QStringLiteral("paused");
    case PlaybackMode::stopped:
        return QStringLiteral("stopped");
    }
    return QStringLiteral("running");
}

std::optional<PlaybackMode> playbackModeFromString(const QString& text)
{
    for (PlaybackMode mode : allPlaybackModes())
        if (text == toString(mode))
            return mode;
    return std::nullopt;
}

}
