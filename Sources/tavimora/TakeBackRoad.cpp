/*
 * Runs one background pass over the orphaned item folders and merges its results into the library.
 * A single pool thread does the slow looking and posts each result to the main thread, where the
 * counters, the taken ids and the library are touched. A save hold spans the pass, so the rows
 * gathered meanwhile leave as one index write when it is released, either at the end of the pass
 * or at the quit. Afterwards playlists, screens and the saver that name a returned item are loaded
 * again.
 */
#include "TakeBackRoad.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"
#include "PlaylistRunner.h"
#include "QuitWaits.h"

#include "App/MonitorAssignment.h"
#include "Playback/RuleText.h"
#include "Library/Playlist.h"
#include "Media/LibraryThumbnails.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <utility>
#include <sys/resource.h>
#include <unistd.h>

namespace tavimora {

namespace {

// As the import's first look: off the main thread, and a busy machine must not turn a slow answer into
// no answer.
constexpr int kLookLimitMs = 60000;
// How long the quit waits for the index write of what was taken back; a library on storage that stopped
// answering is not waited for past it.
constexpr int kIndexWaitMs = QuitWaits::kTakeBackIndexMs;

}

TakeBackRoad::TakeBackRoad(AppDelegate& delegate) : m_delegate(delegate)
{
    // One thread keeps the looks in sequence and lets an index write start only after the look
    // task has ended.
    m_pool.setMaxThreadCount(1);
}

TakeBackRoad::~TakeBackRoad()
{
    endAtQuit();
    // No time limit here, unlike in endAtQuit: the pool is a member and its tasks must end before
    // it goes. The second endAtQuit finds the hold and the flag already cleared, so it writes
    // nothing twice.
    m_pool.waitForDone();
}

void TakeBackRoad::endAtQuit()
{
    *m_stopping = true;
    // What was taken back so far is kept; the rest is looked at again at the next start. Its write and one
    // handed on before share one wait.
    const QDeadlineTimer indexWait(kIndexWaitMs);
    // Exchanging the hold for 0 makes sure it is released once, whether the quit or finish() gets
    // there first.
    if (m_hold != 0) {
        if (std::optional<WallpaperLibrary::IndexWrite> write =
                m_delegate.library().releaseSavesLater(std::exchange(m_hold, 0))) {
            // Off the main thread: the look under way may hold the road's own.
            auto owed = std::make_shared<WallpaperLibrary::IndexWrite>(std::move(*write));
            // The write is shared with the lambda because it may still be running when the wait
            // gives up.
            if (!QuitWaits::runWithin(int(indexWait.remainingTime()), [owed] {
                    if (const std::optional<QString> failure = owed->run())
                        log(QStringLiteral("library: ") + *failure);
                }))
                log(QStringLiteral("library: the index was still being written at the quit"));
        }
    }
    // Only what the first wait left over is spent here; once the deadline has passed,
    // remainingTime is 0 and this returns at once.
    if (std::exchange(m_writeHandedOn, false))
        m_pool.waitForDone(int(indexWait.remainingTime()));
}

void TakeBackRoad::start()
{
    if (std::exchange(m_started, true))
        return;
    WallpaperLibrary& library = m_delegate.library();
    std::optional<WallpaperLibrary::OrphanSurvey> survey = library.surveyOrphans();
    if (survey && !survey->noteSetAside.isEmpty())
        log(survey->noteSetAside);
    // With no folders to look at but some remembered, the pass still runs, so that rememberLeft
    // can bring the remembered list up to date.
    if (!survey || (survey->names.isEmpty() && survey->remembered.isEmpty()))
        return;
    m_running = true;
    // Counted before the survey is moved into the shared pointer below.
    m_looking = survey->names.size();
    if (m_looking > 0)
        log(QStringLiteral("library: looking at %1 folder(s) in items/ that no row names").arg(m_looking));
    m_hold = library.holdSaves();
    // Copied out on the main thread, so the worker never has to reach into the library for its
    // reader.
    const WallpaperLibrary::SizeReader readImage =
        library.readImageSize
            ? library.readImageSize
            : WallpaperLibrary::SizeReader([](const QString& path) -> WallpaperLibrary::SizeAnswer {
                  return LibraryThumbnails::readImageSize(path);
              });
    const WallpaperLibrary::SizeReader readVideo = [](const QString& path) {
        return LibraryThumbnails::measureVideo(path, kLookLimitMs);
    };
    auto shared = std::make_shared<const WallpaperLibrary::OrphanSurvey>(std::move(*survey));
    QPointer<TakeBackRoad> self(this);
    // The worker only carries the QPointer along; it is tested in the posted calls, on the main
    // thread where the road lives.
    m_pool.start([self, shared, readImage, readVideo, stopping = m_stopping] {
        // Behind the wallpaper, as the import's threads are.
        (void)::setpriority(PRIO_PROCESS, pid_t(::gettid()), 10);
        // The flag is shared rather than a member reference, so the task can read it without
        // touching the road.
        const WallpaperLibrary::StopFlag stop = [stopping] { return stopping->load(); };
        QList<WallpaperLibrary::Orphan> looked;
        for (const QString& name : shared->names) {
            if (*stopping)
                break;
            looked.append(WallpaperLibrary::lookAtOrphan(*shared, name, readImage, readVideo, stop));
            // Queued calls to one receiver arrive in the order posted, so each apply() runs before
            // the finish() posted last.
            QMetaObject::invokeMethod(
                qApp,
                [self, orphan = looked.last()] {
                    if (self)
                        self->apply(orphan);
                },
                Qt::QueuedConnection);
        }
        // Runs after a stop too, with just the folders looked at so far.
        if (const std::optional<QString> failure = WallpaperLibrary::rememberLeft(*shared, looked))
            log(QStringLiteral("library: ") + WallpaperLibrary::leftFoldersName() +
                QStringLiteral(" could not be written: ") + *failure);
        // At a quit endAtQuit releases the hold, so finish() is not posted and finished() is not
        // emitted.
        if (*stopping)
            return;
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self)
                    self->finish();
            },
            Qt::QueuedConnection);
    });
}

// Merges one look under the hold, so no index write is started per folder, and counts the outcome
// for the summary.
void TakeBackRoad::apply(const WallpaperLibrary::Orphan& orphan)
{
    using Outcome = WallpaperLibrary::TakenBack::Outcome;
    const WallpaperLibrary::TakenBack taken = m_delegate.library().takeBack(orphan, m_hold);
    switch (taken.outcome) {
    case Outcome::taken:
    case Outcome::putBack:
        ++m_taken;
        m_takenIDs.insert(taken.itemID);
        break;
    case Outcome::removed:
        ++m_removed;
        break;
    case Outcome::left:
        ++m_left;
        break;
    // Only folders unchanged since an earlier look are counted here. The summary can therefore add
    // up to less than its total: 5 looked at, 2 taken, 1 removed, 1 left and 1 with another
    // verdict reads 5, 2, 1, 1, 0.
    case Outcome::nothing:
        if (orphan.verdict == WallpaperLibrary::Orphan::Verdict::leftBefore)
            ++m_leftBefore;
        break;
    }
    if (!taken.line.isEmpty())
        log(taken.line);
}

// Releases the hold and ends the pass in one of two ways: at once when no write is owed, or from a
// posted call once the pool thread has run the write.
void TakeBackRoad::finish()
{
    WallpaperLibrary& library = m_delegate.library();
    const QString summary =
        QStringLiteral(
            "library: looked at %1 folder(s) that no row names: %2 taken back, %3 removed, %4 left as "
            "they are, %5 left as they were (unchanged since they were looked at)")
            .arg(m_looking)
            .arg(m_taken)
            .arg(m_removed)
            .arg(m_left)
            .arg(m_leftBefore);
    std::optional<WallpaperLibrary::IndexWrite> write = library.releaseSavesLater(std::exchange(m_hold, 0));
    const bool added = m_taken > 0;
    if (!write) {
        if (added)
            m_delegate.publishLibrary();
        log(summary);
        // Cleared before the signal, so a slot that asks running() gets false; readAgain comes
        // first too, so its reload is already queued by then.
        m_running = false;
        readAgain();
        Q_EMIT finished();
        return;
    }
    // The index is written off the main thread; what was taken back is shown once it is there.
    auto owed = std::make_shared<WallpaperLibrary::IndexWrite>(std::move(*write));
    QPointer<TakeBackRoad> self(this);
    m_writeHandedOn = true;
    m_pool.start([self, owed, summary] {
        const std::optional<QString> failure = owed->run();
        QMetaObject::invokeMethod(
            qApp,
            [self, failure, summary] {
                if (!self)
                    return;
                // A failed write is reported to the library and the model, but the items are still
                // published and the pass still ends.
                if (failure) {
                    log(QStringLiteral("library: ") + *failure);
                    WallpaperLibrary& library = self->m_delegate.library();
                    library.indexWriteFailed(*failure);
                    self->m_delegate.model().setLibraryProblem(library.lastError());
                }
                self->m_delegate.publishLibrary();
                self->m_delegate.refreshMenu();
                log(summary);
                self->m_running = false;
                self->readAgain();
                Q_EMIT self->finished();
            },
            Qt::QueuedConnection);
    });
}

// Restarts each playlist that names a returned item, then queues at most one load however many
// places name one.
void TakeBackRoad::readAgain()
{
    if (m_takenIDs.isEmpty())
        return;
    // Ids from assignments and settings are stripped before the comparison, while playlist ids are
    // compared as they stand.
    const auto taken = [this](const std::optional<QString>& id) {
        return id && m_takenIDs.contains(RuleText::stripSpacesAndTabs(*id));
    };
    bool named = false;
    // A playlist started without them starts afresh with them.
    const QList<Playlist> playlists = m_delegate.placement().playlists().values();
    // No early exit at the first hit, since every playlist concerned needs its own restart.
    for (const Playlist& playlist : playlists) {
        bool names = std::any_of(playlist.itemIDs.cbegin(), playlist.itemIDs.cend(),
                                 [&](const QString& id) { return m_takenIDs.contains(id); });
        for (const ScheduleEntry& entry : playlist.schedule)
            names = names || m_takenIDs.contains(entry.itemID);
        if (names) {
            m_delegate.playlistRunner().restartPlaylist(playlist.name);
            named = true;
        }
    }
    const MonitorAssignmentMap assignments = m_delegate.model().assignments();
    for (const MonitorAssignment& assignment : assignments)
        named = named || taken(assignment.itemID);
    // The saver's choice, and the shared wallpaper as it is remembered.
    named = named || taken(m_delegate.settings().screensaver.itemId);
    // The shared wallpaper is kept as a path, so its id has to be looked up in the library first.
    if (const std::optional<QString>& shared = m_delegate.content())
        if (const std::optional<LibraryItem> item = m_delegate.library().findByAbsolutePath(*shared))
            named = named || m_takenIDs.contains(item->id);
    if (!named)
        return;
    log(QStringLiteral(
        "library: what names the wallpapers taken back is read again; placing the screens again"));
    m_delegate.queueLoad(false);
}

}
