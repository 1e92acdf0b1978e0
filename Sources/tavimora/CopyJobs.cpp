/*
 * Shared steps for jobs that change library items: noting a result per item, storing an item and
 * bringing the screen up to date, and reporting from other threads. The model is edited through
 * member pointers, so one helper serves several note maps or jobs. Log lines and progress are
 * queued to a context object's thread.
 */
#include "CopyJobs.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"

#include "Library/WallpaperLibrary.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace tavimora::CopyJobs {

void setNote(AppModel& model, EditNotes notes, const QString& itemID, const std::optional<QString>& note)
{
    (model.*notes)([&](AppModel::StringMap& map) {
        if (note)
            map.insert(itemID, *note);
        else
            map.remove(itemID);
    });
}

bool saveAndReplay(AppDelegate& delegate, const LibraryItem& item, const QString& topic)
{
    if (!delegate.library().update(item)) {
        log(topic + QStringLiteral(": ") + item.id + QStringLiteral(" not stored — ") +
            delegate.library().lastError().value_or(QStringLiteral("the library did not take the change")));
        return false;
    }
    delegate.publishLibrary();
    // An item on screen is reloaded from the event loop, after the caller has returned; otherwise
    // only the menu and playback state need refreshing.
    if (delegate.model().isOnScreen(item.id)) {
        QPointer<AppDelegate> guarded(&delegate);
        QTimer::singleShot(0, &delegate, [guarded] {
            if (guarded)
                guarded->placement().loadEverything(false);
        });
        return true;
    }
    delegate.refreshMenu();
    delegate.publishPlayback();
    return true;
}

bool holdsFile(const WallpaperLibrary& library, const QString& sha256)
{
    for (const LibraryItem& item : library.items())
        if (item.sha256 == sha256)
            return true;
    return false;
}

std::function<void(const QString&)> logLater(QObject* context)
{
    // The context must still exist whenever the returned function is called.
    return [context](const QString& line) {
        QMetaObject::invokeMethod(
            context, [line] { log(line); }, Qt::QueuedConnection);
    };
}

std::function<void(double)> progressLater(QObject* context, AppModel& model, JobOf job, EditJob edit)
{
    return [context, &model, job, edit](double value) {
        QMetaObject::invokeMethod(
            context,
            [&model, job, edit, value] {
                // The job may have ended while this value was queued, leaving no progress to set.
                if ((model.*job)())
                    (model.*edit)([&](AppModel::OptionalJob& running) { running->progress = value; });
            },
            Qt::QueuedConnection);
    };
}

}
