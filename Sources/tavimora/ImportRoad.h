#pragma once

#include "HandedOverFiles.h"
#include "Library/LibraryItem.h"
#include "Library/LibraryRules.h"
#include "Library/WallpaperLibrary.h"
#include "Repackaging.h"

#include <QHash>
#include <QThreadPool>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

class AppDelegate;
class CancelToken;

// An import that will show its first item, with the screens as they were when it began: the files land
// seconds later, and a choice the user made meanwhile is kept.
struct PendingShow
{
    Repackaging::Snapshot before;
};

// Bringing local files into the library and showing an item on every screen. Every way in (a drop, the
// import commands, "Add Wallpaper…", opened files, repackaged copies) ends here, and the road reads in
// order: look (what each file is, by its extension and a first look at its bytes), refuse or stage (hash
// and copy into the library's staging folder), move in (a rename per file, in short turns of the main
// thread that begin as soon as the first file is staged, with one flush to disk, one index write and one
// publish per batch), show. The looking and staging run on a pool of
// threads of their own (`importInBackground`), so the wallpaper and the window keep moving; `importAll`
// runs the same steps on the calling thread, for tools and tests. Main thread only.
class ImportRoad : public QObject
{
    Q_OBJECT
public:
    explicit ImportRoad(AppDelegate& delegate);
    // endAtQuit, then waits for every thread of the road.
    ~ImportRoad() override;
    // The quit: the import's threads stop within a chunk and drop their half-made copies, the rows already
    // moved in reach the disk and the index, and index writes under way land; a thread still stuck on a
    // slow file is waited for only briefly.
    void endAtQuit();
    // The launch after a quit that cut imports short: the files that were handed over and never came in
    // (or were refused with no word said) are named in the window's notice and the log, once.
    void tellWhatAQuitCutShort();
    // The library's note of those files, written by the quit.
    static const QString& cutShortNoteName();
    // Once the launch has taken back what an earlier run moved in but never listed: the files handed over
    // to earlier runs that were neither crossed off nor named by the quit's note, and are not in the
    // library (by their content), are named in the window's notice and the log, once. `done` follows.
    void tellWhatEarlierRunsLeft(std::function<void()> done = {});
    // The list of files handed over, written down before their import and crossed off as they land.
    HandedOverFiles& handedOver() { return m_handed; }

    // The containers repackaged into MP4 before import, while our ffmpeg is there.
    static const QSet<QString>& repackagedExtensions();

    void importFiles(const QList<QString>& paths);
    // Imports every file it can, looking and staging on this thread; the first item imported, if any.
    // `showFirst` only decides what the repackaging may show later: this never shows anything itself.
    std::optional<LibraryItem> importAll(const QList<QString>& paths, bool showFirst);
    // Files opened with the application: imported, and the first new item shown on every screen unless the
    // screens' content, assignments or playlists changed since the import began.
    void openFiles(const QList<QString>& paths);
    // Files handed over that have come in, or were refused in words (the repackaging's, once its copies
    // landed or its failures were told): crossed off the list.
    void handedOverLanded(const QList<QString>& paths);
    // importAll with the looking and staging on the import's threads, several files at once; `done` gets
    // importAll's answer once every file has moved in. `handedAs` names, by position, the files the user
    // handed over when `paths` are copies made of them.
    void importInBackground(const QList<QString>& paths, bool showFirst,
                            std::function<void(const std::optional<LibraryItem>&)> done = {},
                            const QList<QString>& handedAs = {});
    // Shows `item` on every screen when the screens are as they were when `waiting` began (or as an earlier
    // import's own show left them); otherwise only logs that it was added. Nothing without an item.
    void showIfUnchanged(const std::shared_ptr<PendingShow>& waiting, const std::optional<LibraryItem>& item);
    // Imports still looking, staging or moving in.
    int preparing() const { return m_preparing; }

    // A file downloaded for a link, with what the link said of it: looked at and staged on the import's
    // threads as any file, then moved in on the main thread under that origin, unless `cancel` was set
    // meanwhile. `done` gets the item (new, or the one that held those bytes already) or why not; it
    // posts no notice and publishes nothing, which the caller does in its own words.
    struct Landed
    {
        std::optional<LibraryItem> item;
        bool isNew = false;
        bool cancelled = false;
        QString refusal;
    };
    void importDownloaded(const QString& path, const WallpaperLibrary::Origin& origin,
                          const std::shared_ptr<CancelToken>& cancel,
                          std::function<void(const Landed&)> done);

    void show(const QString& itemID);
    void show(const LibraryItem& item);

    Repackaging& repackaging() { return *m_repackaging; }

    // What a file is: its first look (opened without blocking, so a pipe or a device is seen for what it
    // is; a video's track measured, a picture's header read, with the library's size readers) and the
    // import rules' verdict on it. Any thread; a video's measurement may take a few seconds.
    struct Look
    {
        LibraryRules::FirstLook facts;
        LibraryRules::FileVerdict verdict;
        // A regular file as the look found it: its copy must end with the file still so.
        std::optional<WallpaperLibrary::FileStamp> stamp;
    };
    static Look firstLook(const QString& path, const WallpaperLibrary::SizeReader& readImage,
                          const WallpaperLibrary::SizeReader& readVideo);

private:
    std::shared_ptr<PendingShow> waitToShow();
    // `handedOver`: the files are on the list of those handed over, crossed off once the batch has told.
    void importInBackground(const QList<QString>& paths, std::shared_ptr<PendingShow> show,
                            std::function<void(const std::optional<LibraryItem>&)> done,
                            const QList<QString>& handedAs = {}, bool handedOver = false);
    // At the quit: notes in the library every file handed over that has not come in, and every refusal not
    // told yet, with its reason.
    void noteCutShort();
    struct Prepared;
    struct Batch;
    struct Context;
    Context context() const;
    static Prepared prepare(const QString& path, const Context& context);
    // Moves prepared files in, in order, until `budgetMs` is spent (no limit when negative) or the next
    // file is not ready yet; true when every file has moved in. The index's write is held meanwhile.
    bool moveIn(Batch& batch, qint64 budgetMs);
    // Lets the index be written: once per batch, after its bytes were flushed to disk; `then` runs once
    // the index holds the batch's rows (or its write failed and said so).
    void releaseIndex(Batch& batch, std::function<void()> then);
    std::optional<LibraryItem> finish(Batch& batch);
    // Queues the batch's next turn of moving in (one at a time); the last turn, once every file has moved
    // in and the flush is done, releases the index and finishes.
    void advance(const std::shared_ptr<Batch>& batch);
    // Removes what the import's threads staged and no move-in took; for a quit, once they stopped.
    void discardStaged(const QString& root);
    // Removes the staging folders the move-in is done with, on the import's threads.
    void removeUsedLater(const std::shared_ptr<Batch>& batch);
    // Flushes the staged bytes on a thread of its own: along a large batch (`last` false), or once all are
    // staged, after which the batch may finish.
    void flushLater(const std::shared_ptr<Batch>& batch, const QString& root, bool last);
    static void flushStaged(const QString& root);
    QThreadPool& flushing();
    // Writes a batch's index on the road's own thread; a failure comes back here as the library's problem.
    void writeIndexLater(std::optional<WallpaperLibrary::IndexWrite> write, std::function<void()> then = {});
    Landed landDownloaded(const Prepared& prepared, const WallpaperLibrary::Origin& origin,
                          const std::shared_ptr<CancelToken>& cancel);
    void stopPlaylistsForApply();
    bool canRepackage() const;

    AppDelegate& m_delegate;
    std::unique_ptr<Repackaging> m_repackaging;
    QThreadPool* m_bytes = nullptr;
    QThreadPool* m_index = nullptr;
    QThreadPool* m_flush = nullptr;
    // Set as the road goes: the import's threads take no further file and stop hashing and copying the
    // ones they hold within a chunk.
    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    int m_preparing = 0;
    // The imports that may show their first item, oldest first.
    QList<std::weak_ptr<PendingShow>> m_waiting;
    // The batches in the background, until they have told what came in.
    QList<std::weak_ptr<Batch>> m_batches;
    // The holds of the batches moving in, each on its own rows' index write.
    QList<WallpaperLibrary::SaveHold> m_holds;
    // The staging folders made on the import's threads that no move-in has taken or removed yet: what a
    // quit leaves staged is removed with them.
    struct Staged;
    std::shared_ptr<Staged> m_staged;
    HandedOverFiles m_handed;
    // The files the quit's note named at this launch, and what it said of them.
    QList<std::pair<QString, QString>> m_namedAtLaunch;
};

}
