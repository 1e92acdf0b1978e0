#pragma once

#include "Library/WallpaperLibrary.h"

#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace tavimora {

class AppDelegate;

// Taking back the item folders that no row names, once a launch, after its first picture: the survey on
// the main thread, then each folder looked at (hashed, measured, judged as the import judges a file) on a
// thread of its own, and what each look found applied on the main thread as it comes. The rows taken back
// reach the index in one write, off the main thread, and the library is published once they are there.
// The folders left as they are are remembered, so that the next launch does not read them again while
// they stay the same. Main thread only.
class TakeBackRoad : public QObject
{
    Q_OBJECT
public:
    explicit TakeBackRoad(AppDelegate& delegate);
    // endAtQuit, then waits for the road's thread.
    ~TakeBackRoad() override;
    // The quit: stops looking within a chunk and writes the rows taken back so far, and an index write
    // already handed to the road's thread lands; a look stuck on a slow file is not waited for.
    void endAtQuit();

    void start();
    // True from the start until the index holds what was taken back.
    bool running() const { return m_running; }

Q_SIGNALS:
    // The index holds what was taken back (or its write failed and said so); not at a quit.
    void finished();

private:
    void apply(const WallpaperLibrary::Orphan& orphan);
    void finish();
    // The launch read the playlists, the screens' choices, the saver's choice and the remembered
    // wallpaper without the rows taken back: whatever names them is read again, as if they had been there.
    void readAgain();

    AppDelegate& m_delegate;
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    bool m_started = false;
    bool m_running = false;
    WallpaperLibrary::SaveHold m_hold = 0;
    // The rows taken back were handed to the road's thread for the index.
    bool m_writeHandedOn = false;
    qsizetype m_looking = 0;
    qsizetype m_taken = 0;
    qsizetype m_removed = 0;
    qsizetype m_left = 0;
    qsizetype m_leftBefore = 0;
    QSet<QString> m_takenIDs;
};

}
