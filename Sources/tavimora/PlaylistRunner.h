#pragma once

#include "Library/Playlist.h"
#include "Library/PlaylistScheduler.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

class QTimer;

namespace tavimora {

class AppDelegate;

// The playlist road: each screen's position in the playlist it runs, their start at every content load,
// and the one-second tick that moves them on, stepping over wallpapers known to flash while the flash
// guard wants that; a step on any screen reloads the content with transitions. The placement asks it
// which item a screen shows. The rotation rules are the scheduler's; this keeps the positions, the timer
// and the log.
class PlaylistRunner : public QObject
{
    Q_OBJECT
public:
    explicit PlaylistRunner(AppDelegate& delegate);
    ~PlaylistRunner() override;

    // Position per stable screen ID, in memory only; empty at start. Removing a screen's entry makes its
    // playlist start afresh at the next content load.
    QMap<QString, PlaylistState> playlistStates;

    // At the start of every content load: a first position for each screen that runs an existing
    // playlist and has none, and no position for a screen that runs none.
    void startPlaylists();
    // The item the screen's playlist is on; none before it started or when it has nothing to show.
    std::optional<QString> currentItem(const QString& stableID) const;
    // Every present screen that runs the playlist starts it afresh at the next content load.
    void restartPlaylist(const QString& name);
    // The screens' positions are due at the next tick.
    void makeDue(const QList<QString>& stableIDs);
    // After the screens were rebuilt: a position saved under a screen's old ID moves to its new one; the
    // positions of screens no longer present go.
    void carryPlaylistsAcrossNewIDs();

    // The tick: advances every due playlist a screen runs.
    void tickPlaylists();
    // What the timer, "next" and the flash guard call: the tick. Tests replace it to count.
    std::function<void()> tickNow;

    // The one-second timer, started at launch and stopped at quit; each firing queues the tick, which
    // runs while the runner lives.
    void start();
    void stop();
    bool isRunning() const { return m_timer != nullptr; }

    // The tick's clock and zone; tests set their own.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    std::function<QTimeZone()> timeZone = [] { return QTimeZone::systemTimeZone(); };

private:
    AppDelegate& m_delegate;
    QTimer* m_timer = nullptr;
};

}
