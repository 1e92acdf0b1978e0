#pragma once

#include "Playback/PlaybackDecision.h"
#include "Playback/PlaybackMode.h"

#include <QImage>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

namespace tavimora {

class AppDelegate;
class VideoWallpaper;

// Carries a playback decision out on what the screens show: videos play, pause or stop (a stopped
// video leaves a still of its last frame), pages pause or stop, image clocks run or stand; a screen
// whose shared video plays for another screen is held on a still frame. Main thread only.
class PlaybackModes : public QObject
{
    Q_OBJECT
public:
    explicit PlaybackModes(AppDelegate& delegate);

    // A new decision: rebuilds released content when a released screen may run again, applies the modes
    // and refreshes the menu and the model.
    void apply(const PlaybackDecision& decision);
    // Does nothing without a decision.
    void applyModes(const std::optional<PlaybackDecision>& decision);

private:
    void applyPlayerModes(const QMap<QString, PlaybackMode>& modes);
    void holdOnFrame(const QString& stableID, VideoWallpaper* video);
    void placeStill(const QImage& image, const QString& stableID);
    void dropFrameLayer(const QString& stableID);

    AppDelegate& m_delegate;
};

}
