#pragma once

#include "Library/Playlist.h"

#include <QDateTime>
#include <QObject>
#include <QTimeZone>

#include <functional>
#include <optional>

namespace tavimora {

class AppDelegate;
class ScreenSurface;

// The playlist tick (the delegate's one-second timer calls it): every screen that runs a playlist asks
// whether it moves on, stepping over wallpapers known to flash while the flash guard wants that; a step on
// any screen reloads the content with transitions. The rotation rules are the scheduler's; this keeps the
// timer and the log.
class PlaylistRunner : public QObject
{
    Q_OBJECT
public:
    explicit PlaylistRunner(AppDelegate& delegate);

    void tick();

    // The clock and the zone; tests set their own.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    std::function<QTimeZone()> timeZone = [] { return QTimeZone::systemTimeZone(); };

private:
    AppDelegate& m_delegate;
};

}
