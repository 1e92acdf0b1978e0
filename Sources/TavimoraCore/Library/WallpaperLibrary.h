#pragma once

#include "Library/LibraryItem.h"
#include "Library/LibraryLock.h"
#include "Library/LibraryRules.h"
#include "Support/OwnFolder.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavimora {

// The store of the user's wallpapers: a folder per item under items/, thumbnails under thumbs/ and the
// index library.json. Main thread only; failures come back as results and a sentence in lastError().
//
// Ids and relative paths in library.json are outside input: an item whose id is not the library's own
// form, or whose file would lie outside items/<id>/ (".." or absolute parts, links that lead out), has
// no path here (path() is empty), counts as missing, and no file is ever read, written, put back or
// deleted through it.
class WallpaperLibrary
{
public:
    struct VerifyResult
    {
        QList<LibraryItem> missing;
        // True when a flag changed and the store is not frozen: the change is to be shown, whether the
        // save went through or not (a failed one leaves its sentence in lastError()).
        bool indexWritten = false;
        bool operator==(const VerifyResult&) const = default;
    };

    // One regular file of a folder's tree: its path as listed, and the key it is sorted and hashed by.
    struct RelativeFile
    {
        QString path;
        QString key;
        bool operator==(const RelativeFile&) const = default;
    };

    // A failed file operation: the kind of failure and the system's description.
    struct FileError
    {
        QString kind;
        QString description;
        // As the person reads it: the kind in words, then what went wrong.
        QString sentence() const
        {
            return LibraryRules::failureKindName(kind) + QStringLiteral(": ") + description;
        }
    };

    // A batch's hold on the index write of its own rows (see holdSaves); 0 is none.
    using SaveHold = quint64;

    // What a size reader said of a file: its pixel size, or none when the file holds nothing to measure
    // (no video track, no readable picture). `answered` is false when the reader could not look at all (no
    // program to read it, or it ran out of time), which says nothing of the file.
    struct SizeAnswer
    {
        std::optional<QSize> size;
        bool answered = true;
        // A picture's header as its reader told it, for the picture ceilings.
        std::optional<LibraryRules::PictureHeader> picture;
        // A picture file that ends before its header says it does.
        bool cutShort = false;

        SizeAnswer() = default;
        // A reader's answer, as a plain size or none.
        SizeAnswer(std::optional<QSize> measured) : size(measured) {}
        SizeAnswer(std::nullopt_t) {}
        SizeAnswer(QSize measured) : size(measured) {}
        static SizeAnswer noAnswer()
        {
            SizeAnswer answer;
            answer.answered = false;
            return answer;
        }
        bool operator==(const SizeAnswer&) const = default;
    };
    using SizeReader = std::function<SizeAnswer(const QString& path)>;
    // Asked between chunks of hashing and copying: true when the work is to stop now (a quit, a cancel).
    using StopFlag = std::function<bool()>;
    // Which file an open file is and how it was: a file cut, rewritten or replaced meanwhile has another.
    struct FileStamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // The stamp of an open file; none when it cannot be read.
    static std::optional<FileStamp> stampOf(int fd);
    // The refusal of a path that would not open with `error`: a socket or a device without its driver
    // answers ENXIO, and is named for what it is.
    static QString couldNotOpen(const QString& path, int error);
    // Writes a picture's thumbnail to `destination` now, on the calling thread; any thread.
    using ThumbnailWriter = std::function<void(const QString& picture, const QString& destination)>;

    // The byte work of one import, done before the store is touched: the content's hash and, unless that
    // content is held already, a copy in the library's staging folder with an image's thumbnail beside it.
    // Made by prepareImport on any thread; handed to importPrepared on the main thread, which never
    // copies bytes itself. The copy is not flushed to disk one file at a time: whoever stages a batch
    // calls flushToDisk once, before the index names any of it.
    struct PreparedImport
    {
        QString from;
        std::optional<QString> hash;
        // <root>/.incoming/<16 hex digits>, whose item/ is renamed into items/ as it is.
        QString stagingFolder;
        QString staged; // the copy in it: <staging>/item/<name>, or a web folder's tree <staging>/item

        std::optional<QSize> size;
        qint64 sizeBytes = 0; // the content's size in bytes, as the item records it
        // An image's thumbnail, <staging>/thumbnail.jpg: beside the folder that moves in, never in it, and
        // moved out to thumbs/ once that folder is in.
        QString thumbnail;
        // Why no copy could be staged (the staging folder could not be had, the copy failed).
        std::optional<QString> refusal;
    };

    // The staging folder's name under the root, and the form of the folders an import makes in it.
    static const QString& stagingName();
    static bool isStagingEntry(const QString& name);

    static QString defaultRoot();

    // Takes the library's lock (waiting up to `waitForLockMs` for another process to let it go), creates
    // items/ and thumbs/ when missing and loads the index. Always usable; problems are in loadProblem() and
    // lastError(). A library another process holds is read and shown, and nothing is ever written to it.
    explicit WallpaperLibrary(const QString& root, int waitForLockMs = 0);

    void reload();

    const QString& root() const { return m_root; }
    const QList<LibraryItem>& items() const { return m_items; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    // True while the index exists but cannot be read: nothing is written until a reload succeeds.
    bool indexUnreadable() const { return m_indexUnreadable; }
    // True when another process held the library's lock at creation, or the lock could not be taken at
    // all: this store never writes to it.
    bool inUseElsewhere() const { return !m_lock; }
    // Why the library's lock could not be taken (its file a folder or a link, not writable, refused by the
    // file system); none when it is held here or by another process.
    const std::optional<QString>& lockFailure() const { return m_lockFailure; }
    // Neither frozen nor in use elsewhere: the store may write.
    bool writable() const { return !m_indexUnreadable && m_lock; }
    // Why nothing may be written now (frozen, or in use elsewhere), in the user's words; none when the store
    // may write.
    std::optional<QString> whyReadOnly() const;
    const std::optional<QString>& loadProblem() const { return m_loadProblem; }
    QString indexPath() const;

    // Installed once by the application; each step is skipped while its callback is empty.
    std::function<void(const LibraryItem& item, const QString& destination)> makeThumbnail;
    std::function<void(const QString& sha256)> forgetDerivedCache;
    SizeReader readImageSize;
    SizeReader readVideoSize;
    // An image's thumbnail for prepareImport, made beside the bytes instead of on the main thread.
    ThumbnailWriter writeImageThumbnail;

    // The item's file (it need not exist), or an empty text when the index names a place outside the item's
    // folder.
    QString path(const LibraryItem& item) const;
    // <root>/items, where each item has a folder named by its ID.
    QString itemsFolder() const;
    // thumbs/<id>.jpg, or an empty text for an id that is not the library's own form.
    QString thumbnailPath(const LibraryItem& item) const;
    std::optional<LibraryItem> find(const QString& id) const;
    // Compares standardised, lower-cased paths; takes plain paths and file URLs.
    std::optional<LibraryItem> findByAbsolutePath(const std::optional<QString>& path) const;

    // Copies a file or a web folder (one with index.html) into the library. Gives the new item, the held
    // item when the content is already there (putting its file back when it went missing), or none with
    // the reason in lastError(). A video or picture whose size reader, when one is installed, measures
    // nothing is refused, as the import road refuses it; one whose reader gives no answer comes in
    // unmeasured. Hashes and copies on the calling thread: the
    // application's roads go through prepareImport and importPrepared instead.
    std::optional<LibraryItem> importItem(const QString& from,
                                          const QString& source = QStringLiteral("local"),
                                          const std::optional<QString>& title = std::nullopt,
                                          const std::optional<QString>& sourceURL = std::nullopt,
                                          const std::optional<QString>& author = std::nullopt,
                                          const std::optional<QString>& authorURL = std::nullopt,
                                          const std::optional<QString>& licence = std::nullopt,
                                          const QList<QString>& tags = {}, bool aiGenerated = false);

    // Where an item came from, as the index records it: "local" for the user's own files, or a link's
    // provider with what the link said of the video.
    struct Origin
    {
        QString source = QStringLiteral("local");
        std::optional<QString> title;
        std::optional<QString> sourceURL;
        std::optional<QString> author;
        std::optional<QString> authorURL;
        std::optional<QString> licence;
    };

    // Hashes and stages what importItem would copy, without the store: safe on any thread, given the
    // library's root, the hashes held at the time (their content is not copied again) and the measured
    // size. The staging folder is opened without following links (or given, held open by a batch); when it
    // cannot be had, nothing is staged and `refusal` says why. A file's hash is of exactly the bytes
    // staged, and a file that is not as `seen` (its first look's stamp) from the start to the end of its
    // copy is refused; `stop` ends the work within a chunk, leaving nothing staged.
    static PreparedImport prepareImport(const QString& from, const QString& root,
                                        const QSet<QString>& heldHashes, const std::optional<QSize>& size,
                                        const ThumbnailWriter& writeImageThumbnail = {},
                                        const Result<OwnFolder>* staging = nullptr,
                                        const std::optional<FileStamp>& seen = std::nullopt,
                                        const StopFlag& stop = {});
    // The staging folder, made when missing, for a batch to hold open and hand to prepareImport.
    static Result<OwnFolder> openStagingFolder(const QString& root);
    // What importPrepared does with the prepared import's staging folder once it is done with it: removes
    // it, or leaves it for the caller to remove with discardPrepared, on a thread of its own.
    enum class StagingAfter { removed, leftToCaller };
    // importItem for a local file whose bytes were prepared: the staged copy is moved into place by
    // renaming, never copied here; without one only held content comes back. The staging folder is
    // removed whatever happens, unless left to the caller. Without an origin the item is "local".
    // Under a hold (not 0) the new row waits for the hold's release; without one it is written now.
    std::optional<LibraryItem> importPrepared(const PreparedImport& prepared,
                                              StagingAfter after = StagingAfter::removed, SaveHold hold = 0);
    std::optional<LibraryItem> importPrepared(const PreparedImport& prepared, const Origin& origin,
                                              StagingAfter after = StagingAfter::removed, SaveHold hold = 0);
    // Flushes everything written to the library's file system so far (staged copies and thumbnails
    // included) to the disk; any thread. The system's description when the flush failed.
    static std::optional<QString> flushToDisk(const QString& root);
    // Flushes the items' folders (their files, not following links) and the items folder that names them,
    // rather than the whole file system, whose other writers a quit must not wait on; the whole file
    // system where they hold more than a few hundred files. Any thread.
    static std::optional<QString> flushToDisk(const QString& root, const QList<QString>& itemFolders);
    // Removes a prepared import's staging folder, through the library's own folders only.
    static void discardPrepared(const PreparedImport& prepared, const QString& root);
    // The hashes of the content held now, lower-cased: the first row of each with a place of its own in its
    // folder has its file there.
    QSet<QString> heldHashes() const;
    // Removes staging folders an hour old that an earlier run left behind: only entries of the form the
    // import makes, inside a staging folder that is the library's own (never through a link). Empty, or
    // a sentence saying what was refused.
    QString sweepStaging();

    // A batch's hold on its own rows: the items it imports under the hold (importPrepared given the hold)
    // reach library.json once, when the hold is released, after their bytes reached the disk. Every other
    // change, made meanwhile or not, is written when it is made, without the rows still held.
    SaveHold holdSaves();
    void releaseSaves(SaveHold hold);
    // How many times the index was written in this run (a write handed out by releaseSavesLater counts
    // when it is handed out).
    int indexWrites() const { return m_indexWrites; }

    // An index write owed by a released hold, to run away from the main thread: the rows as they were when
    // the hold was released, serialised and put in place of library.json atomically by run(), on any
    // thread. Writes land in the order they were taken: one that a later write has overtaken does nothing.
    // One dropped without running writes as it goes, so the rows are never lost.
    class IndexWrite
    {
    public:
        IndexWrite(IndexWrite&& other) noexcept;
        IndexWrite& operator=(IndexWrite&&) = delete;
        IndexWrite(const IndexWrite&) = delete;
        ~IndexWrite();
        // None when written (or overtaken), else the sentence for lastError().
        std::optional<QString> run();

    private:
        friend class WallpaperLibrary;
        struct Rows;
        explicit IndexWrite(std::unique_ptr<Rows> rows);
        std::unique_ptr<Rows> m_rows;
    };
    // releaseSaves whose write does not hold the calling thread: when the hold's rows are owed, the write
    // to run elsewhere; none when nothing is owed or the index cannot be written (lastError() says why).
    std::optional<IndexWrite> releaseSavesLater(SaveHold hold);
    // A write run elsewhere failed: its sentence becomes lastError().
    void indexWriteFailed(const QString& sentence) { m_lastError = sentence; }

    // Replaces the stored record with the same id; true when it was replaced and the index saved.
    bool update(const LibraryItem& item);
    // Removes every row with the id and, for a library id, its folder and thumbnail. False, with the reason
    // in lastError(), when the index cannot be written: the item then stays, and nothing is deleted.
    bool remove(const QString& id);
    // Flags items whose file is gone (and clears the flag of those that came back).
    VerifyResult verify();
    // Deletes thumbnails that belong to no item, and leftovers of interrupted writes; a thumbnail being
    // written now is left to finish, and one named after a folder in items/ stays, as that folder may
    // be taken back. Does nothing while rows are held or the store is frozen.
    void forgetOrphanThumbnails();
    // Item folders that no row names (a run ended between moving a folder in and writing the index, or the
    // index was moved aside or restored from an older copy): one holding one wallpaper that the import
    // would let in is taken back as an item, whatever its name; anything else is left as it is, named in
    // the log, and remembered by its size and time so that it is not read again while it stays so. Only an
    // import's own second copy of content held elsewhere is removed. Content whose row lost its file goes
    // back into that row's place, as the import puts it back. Nothing while the store may not write or rows
    // are held.
    //
    // The survey is taken on the main thread, each folder is looked at on any thread (the reading: hashes,
    // measures), and what a look found is applied on the main thread, where the rows are.
    struct TreeStamp
    {
        qint64 entries = 0;
        qint64 bytes = 0;
        qint64 newestNs = 0; // the latest change or modification of any entry, the folder's own included
        bool operator==(const TreeStamp&) const = default;
    };
    // A folder's or file's stamp without reading any file, links not followed; none when it is gone.
    static std::optional<TreeStamp> stampTree(const QString& path);
    struct OrphanSurvey
    {
        QString root;
        QStringList names; // the entries of items/ that no row names
        // Content held in a file that is there: lower-cased hash to the first item holding it. Whether the
        // file holds that content is read only when a folder's content matches it.
        QHash<QString, QString> held;
        QSet<QString> holders;
        // Where each such row keeps its content (its file, or its folder for a page), and where each row
        // whose place holds a link has it.
        QHash<QString, QString> places;
        // Rows whose place holds a link rather than a file: lower-cased hash to the first such row's id.
        QHash<QString, QString> linked;
        // The rows sharing one file by hard links, by "device:inode".
        QHash<QString, QStringList> sameFile;
        // What each row reaches on its way from its folder to its file, links followed (its folder, the
        // folders on the way, its file, a page's whole tree and what its links lead to), by "device:inode",
        // to the first such row's id: a folder holding any of it is that row's, whatever its name, and is
        // never removed.
        QHash<QString, QString> reached;
        // Rows whose way to their file (or a page's to its files) passes a link, and those where a link on
        // the way to the row's own file leads out of its folder (which have no place here).
        QSet<QString> throughLink;
        QSet<QString> outside;
        // Content held by none but a row whose file is gone (items/<id>/<name>): lower-cased hash to the
        // first such row's id and file name.
        struct Lost
        {
            QString id;
            QString file;
        };
        QHash<QString, Lost> lost;
        // The folders left as they were at earlier looks (leftFoldersName()), by name.
        QJsonObject remembered;
        // A note that could not be read, and where it was set aside: the log's line; empty when none.
        QString noteSetAside;
        // False when such a note could not be set aside: it is then not written over.
        bool noteWritable = true;
    };
    struct Orphan
    {
        enum class Verdict { notLooked, takeBack, putBack, secondCopy, left, leftBefore };
        QString name;
        Verdict verdict = Verdict::notLooked;
        QString why;                     // left, leftBefore: in the log's words
        std::optional<LibraryItem> item; // takeBack: the row to be
        QString hash;                    // takeBack, putBack, secondCopy
        QString heldBy;                  // putBack, secondCopy, or left as content held by that item
        QString file;                    // putBack: the wallpaper's file in the folder; empty for a page
        // An earlier import's thumbnail, staged beside the file and proven not to be it.
        QString stagedThumbnail;
        std::optional<TreeStamp> stamp; // as it was when looked at
        // secondCopy: the place of heldBy as it was when it was read and found to hold the content.
        std::optional<TreeStamp> heldStamp;
    };
    // The library's own note of the folders it left, in the root, and the most of it that is read.
    static const QString& leftFoldersName();
    static constexpr qint64 kLeftFoldersLargest = 4 * 1024 * 1024;
    // None while nothing may be taken back.
    std::optional<OrphanSurvey> surveyOrphans() const;
    // Any thread: what one entry of the survey is, judged as the import judges a file or a web folder.
    // Readers left empty give no answer, which lets a wallpaper in unmeasured as the import does.
    static Orphan lookAtOrphan(const OrphanSurvey& survey, const QString& name, const SizeReader& readImage,
                               const SizeReader& readVideo, const StopFlag& stop = {});
    // What applying a look did: the line to log (empty: nothing to say, or left as it was at an earlier
    // look) and, for a row taken back or put back, its id.
    struct TakenBack
    {
        enum class Outcome { nothing, taken, putBack, removed, left };
        Outcome outcome = Outcome::nothing;
        QString line;
        QString itemID;
    };
    // Main thread: applies a look, a row taken back or put back under `hold` when one is given. A row
    // taken back or put back without a thumbnail has one made.
    TakenBack takeBack(const Orphan& orphan, SaveHold hold = 0);
    // Any thread: writes the note of the folders left as they are; the system's description on failure.
    static std::optional<QString> rememberLeft(const OrphanSurvey& survey, const QList<Orphan>& looked);
    // The log line for folders left as they were at an earlier look; empty for none.
    static QString leftBeforeLine(qsizetype count);
    // All of it on the calling thread, with the store's own size readers; the lines to log.
    QStringList takeBackOrphans();

    // Content identity. None when a file cannot be opened or read to the end, is not a regular file, or
    // `stop` said so; `why` then gets the refusal in the user's words.
    static std::optional<QString> hashFile(const QString& path, const StopFlag& stop = {},
                                           QString* why = nullptr);
    static std::optional<QString> hashFolder(const QString& folder, const StopFlag& stop = {},
                                             QString* why = nullptr);
    // A web folder's identity as the library keeps it: hashFolder of the tree copyTree would copy in.
    static std::optional<QString> hashKeptFiles(const QString& folder, const StopFlag& stop = {},
                                                QString* why = nullptr);
    // Copies a folder's regular files that may enter the library (no programs, no blocked types).
    static std::optional<FileError> copyTree(const QString& from, const QString& to,
                                             const StopFlag& stop = {});
    // A script's "#!" line, or the magic number of a Mach-O, universal or ELF executable.
    static bool isProgram(const QString& path);
    static qint64 fileSize(const QString& path);
    static qint64 treeSize(const QString& folder);
    // Every regular file at any depth, hidden ones included; links are neither listed nor followed.
    static QList<RelativeFile> relativeFiles(const QString& folder);
    // Sorted by key (Unicode scalar values after canonical normalisation), stable for equal keys.
    static QList<RelativeFile> sortedByKey(QList<RelativeFile> files);

private:
    static std::optional<QString> hashTree(const QString& folder, const StopFlag& stop, bool keptOnly,
                                           QString* why);
    // Copies one regular file to a place where nothing exists, streaming in the kernel when it can, a
    // bounded chunk at a time so that `stop` is heard.
    static std::optional<FileError> copyFile(const QString& from, const QString& to,
                                             const StopFlag& stop = {});
    // Copies beside the target and renames over it, so the target is never left half-written or gone;
    // a link at the target is replaced, not followed.
    static std::optional<FileError> replaceWithCopy(const QString& from, const QString& to,
                                                    const StopFlag& stop = {});
    void load();
    void loadIndex();
    bool save();
    // The rows to write now (without those a hold still keeps back), with the next place in the order of
    // writes.
    std::unique_ptr<IndexWrite::Rows> rowsToWrite();
    std::optional<QString> keepBrokenCopy();
    static std::optional<QString> localFullPath(const std::optional<QString>& text);
    std::optional<LibraryItem> restore(qsizetype index, const QString& from, bool isFolder,
                                       bool staged = false);
    std::optional<qsizetype> indexOf(const QString& id) const;
    // Moves a folder's content into the place of the row whose file is gone, renaming only, never over
    // anything; the reason when it could not.
    std::optional<QString> putBack(const Orphan& orphan, const OwnFolder& items);
    // A row taken back (new) or put back is written, under the hold when one is given, and has its
    // thumbnail made when it has none.
    TakenBack rowIn(const LibraryItem& item, SaveHold hold, bool isNew, QString line);
    std::optional<LibraryItem>
    importItem(const QString& from, const PreparedImport* prepared, const QString& source,
               const std::optional<QString>& title, const std::optional<QString>& sourceURL,
               const std::optional<QString>& author, const std::optional<QString>& authorURL,
               const std::optional<QString>& licence, const QList<QString>& tags, bool aiGenerated);
    QString lexicalPath(const LibraryItem& item) const;
    // Where a row stands: its file there in its own folder (and not flagged missing), a place in its folder
    // without it, or no place of its own (a path that is not an item's, or a link leading out of the folder).
    enum class Place { holds, empty, none };
    Place placeOf(const LibraryItem& item) const;
    // Where a row keeps its content: its file, or its folder for a page.
    QString contentPlace(const LibraryItem& item) const;
    std::optional<qsizetype> firstWithHash(const QString& hash) const;
    QString thumbsFolder() const;

    QString m_root;
    QList<LibraryItem> m_items;
    std::optional<QString> m_lastError;
    bool m_indexUnreadable = false;
    std::optional<QString> m_loadProblem;
    QList<QJsonValue> m_unreadRows;
    // The holds of batches moving in, with whether each owes a write, and the new rows each holds back.
    QHash<SaveHold, bool> m_holds;
    SaveHold m_lastHold = 0;
    QHash<QString, SaveHold> m_heldRows;
    // The hold the import running now belongs to (0: none).
    SaveHold m_importingUnder = 0;
    std::shared_ptr<LibraryLock> m_lock;
    std::optional<QString> m_lockFailure;
    int m_indexWrites = 0;
    // Shared with the writes handed out: they land one at a time, in the order they were taken.
    struct IndexFile;
    std::shared_ptr<IndexFile> m_indexFile;
    quint64 m_writesTaken = 0;
    // The first item holding each content (lower-cased hash), built when first asked for.
    mutable QHash<QString, qsizetype> m_byHash;
    mutable bool m_byHashValid = false;
    // items/, thumbs/ and the staging folder, opened without following a link in their place. While saves
    // are held (a batch moving in) each is opened once and kept, not opened again for every file.
    enum class Own { items, thumbs, staging };
    const Result<OwnFolder>& own(Own which);
    void letGoOfOwnFolders();
    std::optional<Result<OwnFolder>> m_own[3];
};

}
