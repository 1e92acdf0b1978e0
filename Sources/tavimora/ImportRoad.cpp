#include "ImportRoad.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"
#include "PlaylistRunner.h"
#include "QuitWaits.h"
#include "Repackaging.h"

#include "App/SettingsDiff.h"
#include "Diagnostics/Redact.h"
#include "Library/LibraryRules.h"
#include "Library/Playable.h"
#include "Media/LibraryThumbnails.h"
#include "Processes/CancelToken.h"
#include "Processes/ToolLocator.h"
#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/OwnFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora {

namespace {

// The import's threads hash and copy at a lower priority than the main thread, which draws the
// wallpaper: with every core busy hashing, the picture would otherwise stutter. Linux keeps a nice value
// per thread, and these threads belong to the import's own pool.
void yieldToTheWallpaper()
{
    thread_local bool done = false;
    if (done)
        return;
    done = true;
    (void)::setpriority(PRIO_PROCESS, pid_t(::gettid()), 10);
}

// How long one turn of moving files in may hold the main thread.
constexpr qint64 kTurnMs = 8;
// A large drop flushes what it has staged every so many files, on a thread of its own, so that the last
// flush, which the index waits for, finds little left to write.
constexpr int kFlushEvery = 1000;
// How long the first look may wait for ffprobe: off the main thread, and a busy machine must not turn a
// slow answer into a refusal.
constexpr int kLookLimitMs = 60000;
// How long a quit waits for the import's threads to stop copying before it writes what moved in.
constexpr int kStopWaitMs = QuitWaits::kImportThreadsMs;
// How long the quit waits for the index writes; a library on storage that stopped answering is not waited
// for past it.
constexpr int kIndexWaitMs = QuitWaits::kImportIndexMs;

}

// What the import's threads found and made for one file.
struct ImportRoad::Prepared
{
    QString path;
    std::optional<QString> refusal;
    bool repackage = false;
    WallpaperLibrary::PreparedImport bytes;
};

// What the import's threads need to know, taken on the main thread when a batch starts.
struct ImportRoad::Context
{
    QString root;
    QSet<QString> held;
    bool stage = true; // false while the library cannot take anything
    bool ffmpegThere = false;
    WallpaperLibrary::SizeReader readImage;
    WallpaperLibrary::SizeReader readVideo;
    WallpaperLibrary::ThumbnailWriter writeThumbnail;
    // The library's own picture readers: a picture's first look also decodes it for its thumbnail.
    bool lookOnce = false;
    // The staging folder, opened once for the whole batch (or why it could not be).
    std::shared_ptr<const Result<OwnFolder>> staging;
    // Asked between chunks of hashing and copying.
    WallpaperLibrary::StopFlag stop;
    std::shared_ptr<Staged> staged;
};

struct ImportRoad::Staged
{
    void add(const QString& folder)
    {
        if (folder.isEmpty())
            return;
        const std::lock_guard guard(lock);
        folders.insert(folder);
    }
    void drop(const QString& folder)
    {
        if (folder.isEmpty())
            return;
        const std::lock_guard guard(lock);
        folders.remove(folder);
    }
    QSet<QString> take()
    {
        const std::lock_guard guard(lock);
        return std::exchange(folders, {});
    }
    std::mutex lock;
    QSet<QString> folders;
};

struct ImportRoad::Batch
{
    QList<QString> paths;
    // The files the user handed over, by position, when `paths` are copies of them.
    QList<QString> handedAs;
    // Set when the first item may be shown: what the repackaging may show later.
    std::shared_ptr<PendingShow> show;
    std::function<void(const std::optional<LibraryItem>&)> done;
    QList<Prepared> prepared; // by position in `paths`
    QList<bool> ready;        // prepared and back on the main thread, by position
    int pending = 0;
    // The staged bytes reach the disk in one flush once all are staged, before the index names them;
    // earlier flushes along the way leave it less to do.
    bool flushed = false;
    int stagedSinceFlush = 0;
    // The folders moved into items/, which a quit flushes when the batch's own flush has not come.
    QList<QString> movedIn;
    bool flushingEarly = false;
    // Moving in, in order, as soon as the next file is ready.
    qsizetype next = 0;
    bool turnQueued = false;
    bool finished = false;
    // Staging folders the move-in is done with, removed on the import's threads: removing thousands of
    // them on the main thread made it wait on the staging folder's lock while the threads staged more.
    QList<WallpaperLibrary::PreparedImport> used;
    int removing = 0;
    // Each refused file's position and why.
    QList<std::pair<qsizetype, QString>> refusals;
    // Set once what came in and what was refused has been told.
    bool told = false;
    QList<QString> repackage;
    std::optional<LibraryItem> first;
    int imported = 0;
    // The batch's hold on its own rows' index write, while it moves in (0: none).
    WallpaperLibrary::SaveHold hold = 0;
    // The index is written on the road's own thread rather than the caller's.
    bool inBackground = false;
    // The files are on the list of those handed over.
    bool handedOver = false;
};

ImportRoad::ImportRoad(AppDelegate& delegate)
    : m_delegate(delegate), m_repackaging(std::make_unique<Repackaging>(delegate, *this)),
      m_staged(std::make_shared<Staged>()), m_handed(HandedOverFiles::pathFor(delegate.settingsPath()))
{
}

ImportRoad::~ImportRoad()
{
    endAtQuit();
    const QString root = m_delegate.library().root();
    // A first look still waiting on ffprobe ends at its limit.
    if (m_bytes)
        m_bytes->waitForDone();
    discardStaged(root);
    if (m_flush)
        m_flush->waitForDone();
    if (m_index)
        m_index->waitForDone();
}

void ImportRoad::endAtQuit()
{
    // A quit ends promptly and keeps what moved in: the import's threads stop hashing and copying within
    // a chunk and remove their half-made copies, and the rows already moved in are written before
    // anything else is waited for, so a session's end that kills the process loses none of them.
    // Asked again (the menu's quit ends the roads before the application's), it waits for nothing more.
    const bool first = !m_stopping->exchange(true);
    const QString root = m_delegate.library().root();
    // Nothing handed over goes without a word: what will not come in now is said at the next launch.
    if (first)
        noteCutShort();
    if (m_bytes && first)
        m_bytes->waitForDone(kStopWaitMs);
    discardStaged(root);
    // Their bytes reach the disk before the index names them: those of the batches still moving in, not
    // the whole file system, whose other writers could hold the quit for seconds.
    if (!m_holds.isEmpty()) {
        QList<QString> movedIn;
        qsizetype holdsKnown = 0;
        for (const std::weak_ptr<Batch>& held : std::as_const(m_batches)) {
            const std::shared_ptr<Batch> batch = held.lock();
            if (!batch || batch->hold == 0)
                continue;
            ++holdsKnown;
            if (!batch->flushed)
                movedIn += batch->movedIn;
        }
        // A hold no batch here accounts for: what it names is not known, so everything is flushed. A flush
        // to a slow disk is waited for only so long: the system goes on writing the bytes after the quit.
        const bool whole = holdsKnown != m_holds.size();
        const bool flushed = QuitWaits::runWithin(QuitWaits::kImportFlushMs, [root, movedIn, whole] {
            const std::optional<QString> failure =
                whole ? WallpaperLibrary::flushToDisk(root) : WallpaperLibrary::flushToDisk(root, movedIn);
            if (failure)
                log(QStringLiteral("library: the imported files could not be flushed to disk: ") + *failure);
        });
        if (!flushed)
            log(QStringLiteral("library: the imported files were still being written to disk after %1 s; the "
                               "system goes on writing them")
                    .arg(QuitWaits::kImportFlushMs / 1000.0));
    }
    // Index writes land before the run ends, those under way and the rows held alike, within one wait: a
    // library on a disk that stopped answering is not waited for past it.
    const QDeadlineTimer indexWait(kIndexWaitMs);
    auto owed = std::make_shared<std::vector<WallpaperLibrary::IndexWrite>>();
    for (const WallpaperLibrary::SaveHold hold : std::exchange(m_holds, {}))
        if (std::optional<WallpaperLibrary::IndexWrite> write = m_delegate.library().releaseSavesLater(hold))
            owed->push_back(std::move(*write));
    if (!owed->empty() && !QuitWaits::runWithin(int(indexWait.remainingTime()), [owed] {
            for (WallpaperLibrary::IndexWrite& write : *owed)
                if (const std::optional<QString> failure = write.run())
                    log(QStringLiteral("open: ") + *failure);
        }))
        log(QStringLiteral("library: the index was still being written at the quit"));
    if (m_index && first)
        m_index->waitForDone(int(indexWait.remainingTime()));
}

const QString& ImportRoad::cutShortNoteName()
{
    static const QString name = QStringLiteral("imports-cut-short.json");
    return name;
}

namespace {

// The most of the note that is read: a few thousand files' paths.
constexpr qint64 kCutShortNoteLargest = 4 * 1024 * 1024;

QJsonArray cutShortEntries(const QString& note)
{
    const AtomicFile::ReadResult read = AtomicFile::read(note, kCutShortNoteLargest);
    if (read.status != AtomicFile::ReadStatus::ok)
        return {};
    return QJsonDocument::fromJson(read.bytes).object().value(QStringLiteral("files")).toArray();
}

}

void ImportRoad::noteCutShort()
{
    WallpaperLibrary& library = m_delegate.library();
    if (!library.writable())
        return;
    QList<std::pair<QString, QString>> cut = m_repackaging->unfinished();
    for (const std::weak_ptr<Batch>& held : std::as_const(m_batches)) {
        const std::shared_ptr<Batch> batch = held.lock();
        if (!batch || batch->told)
            continue;
        const auto handed = [&](qsizetype at) { return batch->handedAs.value(at, batch->paths.at(at)); };
        for (const auto& [at, reason] : std::as_const(batch->refusals))
            cut.append({handed(at), reason});
        // Set aside for repackaging, which the batch's end would have started.
        for (const QString& path : std::as_const(batch->repackage))
            cut.append({handed(batch->paths.indexOf(path)), LibraryRules::cutShortByQuit()});
        for (qsizetype at = batch->next; at < batch->paths.size(); ++at)
            cut.append({handed(at), LibraryRules::cutShortByQuit()});
    }
    if (cut.isEmpty())
        return;
    const QString note = library.root() + u'/' + cutShortNoteName();
    // A note no launch has read yet (the library was in use elsewhere) keeps its files.
    QJsonArray files = cutShortEntries(note);
    for (const auto& [path, reason] : std::as_const(cut))
        files.append(QJsonObject{{QStringLiteral("file"), path}, {QStringLiteral("reason"), reason}});
    const Result<QByteArray> bytes = Json::writePretty(QJsonObject{{QStringLiteral("files"), files}});
    const QString failure = bytes ? AtomicFile::writeNoFollow(note, bytes.value()) : bytes.error();
    if (!failure.isEmpty())
        log(QStringLiteral("open: the files this quit leaves unimported could not be noted: ") + failure);
}

void ImportRoad::tellWhatAQuitCutShort()
{
    WallpaperLibrary& library = m_delegate.library();
    if (!library.writable())
        return;
    const QString note = library.root() + u'/' + cutShortNoteName();
    if (!entryExists(note))
        return;
    const QJsonArray files = cutShortEntries(note);
    if (!QFile::remove(note)) {
        log(QStringLiteral("open: ") + cutShortNoteName() + QStringLiteral(" could not be removed"));
        return;
    }
    QList<std::pair<QString, QString>> cut;
    for (const QJsonValue& entry : files) {
        const QJsonObject file = entry.toObject();
        const QString path = file.value(QStringLiteral("file")).toString();
        const QString reason = file.value(QStringLiteral("reason")).toString();
        if (path.isEmpty())
            continue;
        m_namedAtLaunch.append({path, reason.isEmpty() ? LibraryRules::cutShortByQuit() : reason});
        cut.append({Redact::fileName(path), m_namedAtLaunch.last().second});
    }
    if (cut.isEmpty())
        return;
    const QString said = LibraryRules::refusedFiles(cut);
    log(QStringLiteral("open: not imported at the last quit \u2014 ") + said);
    m_delegate.model().setNotice(AppModel::Notice::problem(QStringLiteral("Not imported \u2014 ") + said));
}

void ImportRoad::tellWhatEarlierRunsLeft(std::function<void()> done)
{
    QStringList earlier = m_handed.earlier();
    earlier.removeDuplicates();
    if (earlier.isEmpty() || *m_stopping) {
        if (done)
            done();
        return;
    }
    const qsizetype listed = earlier.size();
    // The quit's note named these already.
    for (const auto& [path, reason] : std::as_const(m_namedAtLaunch))
        earlier.removeAll(path);
    const qsizetype byNote = listed - earlier.size();
    // A file is in when the library holds its content: it is read only when an item has its size.
    WallpaperLibrary& library = m_delegate.library();
    QSet<qint64> sizes;
    for (const LibraryItem& item : library.items())
        sizes.insert(item.sizeBytes);
    if (!m_bytes) {
        m_bytes = new QThreadPool(this);
        m_bytes->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    }
    QPointer<ImportRoad> self(this);
    m_bytes->start([self, earlier, listed, byNote, sizes, held = library.heldHashes(), stopping = m_stopping,
                    done = std::move(done)]() mutable {
        yieldToTheWallpaper();
        const WallpaperLibrary::StopFlag stop = [stopping] { return stopping->load(); };
        QStringList absent;
        for (const QString& path : std::as_const(earlier)) {
            const QFileInfo file(path);
            std::optional<QString> hash;
            if (file.isFile() && sizes.contains(file.size()))
                hash = WallpaperLibrary::hashFile(path, stop);
            if (!hash || !held.contains(hash->toLower()))
                absent.append(path);
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, absent, listed, byNote, done = std::move(done)] {
                // A quit meanwhile leaves them on the list for the next launch.
                if (!self || *self->m_stopping)
                    return;
                QList<std::pair<QString, QString>> cut;
                for (const QString& path : absent)
                    cut.append({Redact::fileName(path), LibraryRules::cutShortByEnd()});
                if (!cut.isEmpty()) {
                    log(QStringLiteral("open: not imported when Tavimora last ended \u2014 ") +
                        LibraryRules::refusedFiles(cut));
                    // One notice, beside what the quit's note named.
                    QList<std::pair<QString, QString>> all;
                    for (const auto& [path, reason] : std::as_const(self->m_namedAtLaunch))
                        all.append({Redact::fileName(path), reason});
                    self->m_delegate.model().setNotice(AppModel::Notice::problem(
                        QStringLiteral("Not imported \u2014 ") + LibraryRules::refusedFiles(all + cut)));
                }
                self->m_handed.told();
                // Last: by this line everything about them is said.
                log(QStringLiteral(
                        "open: %1 file(s) handed to an earlier run were not crossed off: %2 in the "
                        "library, %3 named by its quit, %4 named now")
                        .arg(listed)
                        .arg(listed - byNote - absent.size())
                        .arg(byNote)
                        .arg(absent.size()));
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
}

void ImportRoad::handedOverLanded(const QList<QString>& paths)
{
    m_handed.crossOff(paths);
}

void ImportRoad::discardStaged(const QString& root)
{
    for (const QString& folder : m_staged->take()) {
        WallpaperLibrary::PreparedImport prepared;
        prepared.stagingFolder = folder;
        WallpaperLibrary::discardPrepared(prepared, root);
    }
}

const QSet<QString>& ImportRoad::repackagedExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("mkv"), QStringLiteral("webm")};
    return extensions;
}

ImportRoad::Look ImportRoad::firstLook(const QString& path, const WallpaperLibrary::SizeReader& readImage,
                                       const WallpaperLibrary::SizeReader& readVideo)
{
    using Entry = LibraryRules::FirstLook::Entry;
    Look look;
    // Opened without blocking, so a named pipe or a device is seen for what it is instead of holding the
    // import (or ffmpeg) until something writes to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        look.facts.entry = error == ENOENT || error == ENOTDIR ? Entry::missing : Entry::unreadable;
        // A file that will not open cannot be hashed: said as the import's hash says it.
        if (look.facts.entry == Entry::unreadable)
            look.facts.unreadable = LibraryRules::couldNotHash(WallpaperLibrary::couldNotOpen(path, error));
    } else {
        struct stat st
        {
        };
        if (::fstat(fd, &st) != 0) {
            look.facts.entry = Entry::unreadable;
            look.facts.unreadable = LibraryRules::couldNotRead(errno);
        } else if (S_ISDIR(st.st_mode)) {
            look.facts.entry = Entry::folder;
        } else if (S_ISREG(st.st_mode)) {
            look.facts.entry = Entry::file;
            look.stamp = WallpaperLibrary::stampOf(fd);
        } else {
            look.facts.entry = Entry::unreadable;
            look.facts.unreadable = LibraryRules::couldNotRead(0, st.st_mode);
        }
        look.facts.bytes = look.facts.entry == Entry::file ? qint64(st.st_size) : 0;
        if (look.facts.entry == Entry::folder) {
            const int page = ::openat(fd, "index.html", O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            struct stat pageStat
            {
            };
            look.facts.hasIndexHTML = page >= 0 && ::fstat(page, &pageStat) == 0 && S_ISREG(pageStat.st_mode);
            if (page >= 0)
                ::close(page);
        }
        ::close(fd);
    }

    // The extension says what to look for in the bytes; the rules then judge what was found.
    const LibraryRules::FileVerdict byName = LibraryRules::whatItIs(path);
    if (look.facts.entry == Entry::file && byName.playsAsIs && look.facts.bytes > 0) {
        WallpaperLibrary::SizeAnswer answer;
        if (byName.kind == WallpaperKind::video)
            answer = readVideo ? readVideo(path) : LibraryThumbnails::measureVideo(path);
        else if (byName.kind == WallpaperKind::image)
            answer = readImage ? readImage(path) : LibraryThumbnails::readImageSize(path);
        look.facts.measured = answer.size;
        look.facts.unmeasured = !answer.answered;
        look.facts.picture = answer.picture;
        look.facts.cutShort = answer.cutShort;
    }
    look.verdict = LibraryRules::whatItIs(path, look.facts);
    return look;
}

bool ImportRoad::canRepackage() const
{
    return ToolLocator::find(QStringLiteral("ffmpeg")).has_value();
}

ImportRoad::Context ImportRoad::context() const
{
    WallpaperLibrary& library = m_delegate.library();
    Context context;
    context.root = library.root();
    context.stage = library.writable();
    context.held = context.stage ? library.heldHashes() : QSet<QString>();
    context.ffmpegThere = canRepackage();
    context.readImage = library.readImageSize;
    context.readVideo = [](const QString& path) {
        return LibraryThumbnails::measureVideo(path, kLookLimitMs);
    };
    context.writeThumbnail = library.writeImageThumbnail;
    context.lookOnce = LibraryThumbnails::ownReadersIn(library);
    if (context.stage)
        context.staging =
            std::make_shared<const Result<OwnFolder>>(WallpaperLibrary::openStagingFolder(context.root));
    context.stop = [stopping = m_stopping] { return stopping->load(); };
    context.staged = m_staged;
    return context;
}

ImportRoad::Prepared ImportRoad::prepare(const QString& path, const Context& context)
{
    Prepared prepared;
    prepared.path = path;
    prepared.bytes.from = path;
    // Look.
    const LibraryRules::FileVerdict byName = LibraryRules::whatItIs(path);
    if (context.ffmpegThere && byName.kind == WallpaperKind::video &&
        repackagedExtensions().contains(LibraryRules::extensionOf(path))) {
        const Look look = firstLook(path, {}, {});
        prepared.repackage = look.facts.entry == LibraryRules::FirstLook::Entry::file;
        if (!prepared.repackage)
            prepared.refusal = look.verdict.refusal;
        return prepared;
    }
    // A picture is read once: the look that measures it also decodes it for its thumbnail, where two
    // readers a picture queued on Qt's image plugins with every core importing.
    WallpaperLibrary::SizeReader readImage = context.readImage;
    WallpaperLibrary::ThumbnailWriter writeThumbnail = context.writeThumbnail;
    std::optional<QImage> decoded;
    if (context.lookOnce && byName.kind == WallpaperKind::image) {
        readImage = [&decoded](const QString& picture) -> WallpaperLibrary::SizeAnswer {
            std::optional<ImageWallpaper::UprightLook> look = LibraryThumbnails::lookAtPicture(picture);
            WallpaperLibrary::SizeAnswer answer = look ? look->size : std::optional<QSize>();
            answer.cutShort = ImageWallpaper::cutShort(picture);
            if (!look || answer.cutShort)
                return answer;
            if (!look->picture.isNull())
                decoded = std::move(look->picture);
            answer.picture = look->header;
            return answer;
        };
        writeThumbnail = [&decoded, fallback = context.writeThumbnail](const QString& picture,
                                                                       const QString& destination) {
            if (decoded)
                LibraryThumbnails::writeStaged(*decoded, destination);
            else if (fallback)
                fallback(picture, destination);
        };
    }
    const Look look = firstLook(path, readImage, context.readVideo);
    // Refuse, or stage.
    if (look.verdict.refusal) {
        prepared.refusal = look.verdict.refusal;
        return prepared;
    }
    if (context.stage)
        prepared.bytes =
            WallpaperLibrary::prepareImport(path, context.root, context.held, look.facts.measured,
                                            writeThumbnail, context.staging.get(), look.stamp, context.stop);
    // Until a move-in takes it, a quit removes it.
    if (context.staged)
        context.staged->add(prepared.bytes.stagingFolder);
    return prepared;
}

void ImportRoad::flushStaged(const QString& root)
{
    if (const std::optional<QString> failure = WallpaperLibrary::flushToDisk(root))
        log(QStringLiteral("library: the imported files could not be flushed to disk: ") + *failure);
}

void ImportRoad::importFiles(const QList<QString>& paths)
{
    log(QStringLiteral("action: import %1 file(s)").arg(paths.size()));
    importInBackground(paths, false);
}

void ImportRoad::importInBackground(const QList<QString>& paths, bool showFirst,
                                    std::function<void(const std::optional<LibraryItem>&)> done,
                                    const QList<QString>& handedAs)
{
    importInBackground(paths, showFirst ? waitToShow() : nullptr, std::move(done), handedAs);
}

void ImportRoad::importInBackground(const QList<QString>& paths, std::shared_ptr<PendingShow> show,
                                    std::function<void(const std::optional<LibraryItem>&)> done,
                                    const QList<QString>& handedAs, bool handedOver)
{
    auto batch = std::make_shared<Batch>();
    batch->paths = paths;
    batch->handedAs = handedAs;
    batch->handedOver = handedOver;
    // Until it has told what came in, a quit notes what it has not.
    m_batches.removeIf([](const std::weak_ptr<Batch>& held) {
        const std::shared_ptr<Batch> alive = held.lock();
        return !alive || alive->told;
    });
    m_batches.append(batch);
    batch->show = std::move(show);
    batch->done = std::move(done);
    batch->prepared.resize(paths.size());
    batch->ready.resize(paths.size(), false);
    batch->pending = int(paths.size());
    batch->inBackground = true;
    ++m_preparing;
    if (paths.isEmpty()) {
        batch->flushed = true;
        advance(batch);
        return;
    }
    if (!m_bytes) {
        m_bytes = new QThreadPool(this);
        m_bytes->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    }
    auto shared = std::make_shared<const Context>(context());
    // A few workers that each take the next file until none is left: handing the pool one task per file
    // would cost the main thread a moment per file at the drop.
    QPointer<ImportRoad> self(this);
    auto next = std::make_shared<std::atomic<qsizetype>>(0);
    const qsizetype workers = std::min<qsizetype>(m_bytes->maxThreadCount(), paths.size());
    for (qsizetype w = 0; w < workers; ++w) {
        m_bytes->start([self, batch, shared, next, paths, stopping = m_stopping] {
            yieldToTheWallpaper();
            for (qsizetype i = (*next)++; i < paths.size() && !*stopping; i = (*next)++) {
                Prepared prepared = prepare(paths.at(i), *shared);
                QMetaObject::invokeMethod(
                    qApp,
                    [self, batch, shared, i, prepared = std::move(prepared)]() mutable {
                        if (!self) {
                            shared->staged->drop(prepared.bytes.stagingFolder);
                            WallpaperLibrary::discardPrepared(prepared.bytes, shared->root);
                            return;
                        }
                        batch->prepared[i] = std::move(prepared);
                        batch->ready[i] = true;
                        ++batch->stagedSinceFlush;
                        if (--batch->pending == 0)
                            self->flushLater(batch, shared->root, true);
                        else if (batch->stagedSinceFlush >= kFlushEvery && !batch->flushingEarly)
                            self->flushLater(batch, shared->root, false);
                        if (batch->next < batch->ready.size() && batch->ready[batch->next])
                            self->advance(batch);
                    },
                    Qt::QueuedConnection);
            }
        });
    }
}

void ImportRoad::writeIndexLater(std::optional<WallpaperLibrary::IndexWrite> write,
                                 std::function<void()> then)
{
    if (!write) {
        if (then)
            then();
        return;
    }
    if (!m_index) {
        // One thread of its own: the writes land in order and never wait behind a batch's staging.
        m_index = new QThreadPool(this);
        m_index->setMaxThreadCount(1);
    }
    auto owed = std::make_shared<WallpaperLibrary::IndexWrite>(std::move(*write));
    QPointer<ImportRoad> self(this);
    m_index->start([self, owed, then = std::move(then)]() mutable {
        std::optional<QString> failure = owed->run();
        if (!failure && !then)
            return;
        QMetaObject::invokeMethod(
            qApp,
            [self, failure, then = std::move(then)] {
                if (!self)
                    return;
                if (failure) {
                    log(QStringLiteral("open: ") + *failure);
                    WallpaperLibrary& library = self->m_delegate.library();
                    library.indexWriteFailed(*failure);
                    self->m_delegate.model().setLibraryProblem(library.lastError());
                }
                if (then)
                    then();
            },
            Qt::QueuedConnection);
    });
}

void ImportRoad::importDownloaded(const QString& path, const WallpaperLibrary::Origin& origin,
                                  const std::shared_ptr<CancelToken>& cancel,
                                  std::function<void(const Landed&)> done)
{
    Context taken = context();
    // A download comes in as it is or not at all: nothing is handed to the repackaging, which would
    // import it again as a local file.
    taken.ffmpegThere = false;
    taken.stop = [stopping = m_stopping, cancel] { return *stopping || (cancel && cancel->isCancelled()); };
    auto shared = std::make_shared<const Context>(std::move(taken));
    ++m_preparing;
    if (!m_bytes) {
        m_bytes = new QThreadPool(this);
        m_bytes->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    }
    QPointer<ImportRoad> self(this);
    m_bytes->start([self, shared, path, origin, cancel, done = std::move(done)]() mutable {
        yieldToTheWallpaper();
        Prepared prepared;
        if (!cancel || !cancel->isCancelled())
            prepared = prepare(path, *shared);
        // On the disk before the index names it, as a batch's staged bytes are.
        if (!prepared.bytes.staged.isEmpty())
            flushStaged(shared->root);
        QMetaObject::invokeMethod(
            qApp,
            [self, shared, origin, cancel, done = std::move(done), prepared = std::move(prepared)] {
                shared->staged->drop(prepared.bytes.stagingFolder);
                if (!self) {
                    WallpaperLibrary::discardPrepared(prepared.bytes, shared->root);
                    return;
                }
                const Landed landed = self->landDownloaded(prepared, origin, cancel);
                --self->m_preparing;
                if (done)
                    done(landed);
            },
            Qt::QueuedConnection);
    });
}

ImportRoad::Landed ImportRoad::landDownloaded(const Prepared& prepared,
                                              const WallpaperLibrary::Origin& origin,
                                              const std::shared_ptr<CancelToken>& cancel)
{
    WallpaperLibrary& library = m_delegate.library();
    Landed landed;
    if (cancel && cancel->isCancelled()) {
        WallpaperLibrary::discardPrepared(prepared.bytes, library.root());
        landed.cancelled = true;
        return landed;
    }
    if (prepared.refusal) {
        WallpaperLibrary::discardPrepared(prepared.bytes, library.root());
        landed.refusal = *prepared.refusal;
        return landed;
    }
    // A rename into items/, never a copy: the bytes were staged on the import's threads.
    const qsizetype before = library.items().size();
    landed.item = library.importPrepared(prepared.bytes, origin);
    if (!landed.item)
        landed.refusal = library.lastError().value_or(QString());
    landed.isNew = landed.item && library.items().size() != before;
    return landed;
}

QThreadPool& ImportRoad::flushing()
{
    if (!m_flush) {
        // One at a time, and never waiting behind the files being staged.
        m_flush = new QThreadPool(this);
        m_flush->setMaxThreadCount(1);
    }
    return *m_flush;
}

void ImportRoad::flushLater(const std::shared_ptr<Batch>& batch, const QString& root, bool last)
{
    if (!last) {
        batch->flushingEarly = true;
        batch->stagedSinceFlush = 0;
    }
    QPointer<ImportRoad> self(this);
    // One at a time: the last one starts after any earlier one and sees every staged file.
    flushing().start([self, batch, root, last] {
        flushStaged(root);
        QMetaObject::invokeMethod(
            qApp,
            [self, batch, last] {
                if (!self)
                    return;
                if (!last) {
                    batch->flushingEarly = false;
                    return;
                }
                batch->flushed = true;
                self->advance(batch);
            },
            Qt::QueuedConnection);
    });
}

void ImportRoad::removeUsedLater(const std::shared_ptr<Batch>& batch)
{
    if (batch->used.isEmpty())
        return;
    ++batch->removing;
    QPointer<ImportRoad> self(this);
    const QString root = m_delegate.library().root();
    m_bytes->start([self, batch, root, used = std::exchange(batch->used, {})] {
        for (const WallpaperLibrary::PreparedImport& prepared : used)
            WallpaperLibrary::discardPrepared(prepared, root);
        QMetaObject::invokeMethod(
            qApp,
            [self, batch] {
                if (!self)
                    return;
                --batch->removing;
                self->advance(batch);
            },
            Qt::QueuedConnection);
    });
}

void ImportRoad::advance(const std::shared_ptr<Batch>& batch)
{
    // A short turn at a time: input and painting go on between turns, however many files came. Files
    // move in while later ones are still being looked at and staged.
    if (batch->turnQueued || batch->finished)
        return;
    batch->turnQueued = true;
    QPointer<ImportRoad> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, batch] {
            if (!self)
                return;
            batch->turnQueued = false;
            const bool movedIn = self->moveIn(*batch, kTurnMs);
            self->removeUsedLater(batch);
            if (!movedIn) {
                // The next file is ready (the turn's time ran out), or its arrival brings the next turn.
                if (batch->ready[batch->next])
                    self->advance(batch);
                return;
            }
            // The flush's end, or the last removal's, brings the last turn.
            if (!batch->flushed || batch->removing > 0 || batch->finished)
                return;
            batch->finished = true;
            // What moved in is told once the index holds it.
            self->releaseIndex(*batch, [self, batch] {
                if (!self)
                    return;
                --self->m_preparing;
                const std::optional<LibraryItem> first = self->finish(*batch);
                if (batch->done)
                    batch->done(first);
            });
        },
        Qt::QueuedConnection);
}

std::optional<LibraryItem> ImportRoad::importAll(const QList<QString>& paths, bool showFirst)
{
    Batch batch;
    batch.paths = paths;
    if (showFirst)
        batch.show = waitToShow();
    const Context here = context();
    for (const QString& path : paths)
        batch.prepared.append(prepare(path, here));
    batch.ready.fill(true, batch.prepared.size());
    moveIn(batch, -1);
    for (const WallpaperLibrary::PreparedImport& used : std::as_const(batch.used))
        WallpaperLibrary::discardPrepared(used, here.root);
    flushStaged(here.root);
    std::optional<LibraryItem> first;
    releaseIndex(batch, [&] { first = finish(batch); });
    return first;
}

void ImportRoad::releaseIndex(Batch& batch, std::function<void()> then)
{
    if (batch.hold == 0) {
        then();
        return;
    }
    const WallpaperLibrary::SaveHold hold = std::exchange(batch.hold, 0);
    m_holds.removeOne(hold);
    if (batch.inBackground) {
        writeIndexLater(m_delegate.library().releaseSavesLater(hold), std::move(then));
        return;
    }
    m_delegate.library().releaseSaves(hold);
    then();
}

bool ImportRoad::moveIn(Batch& batch, qint64 budgetMs)
{
    WallpaperLibrary& library = m_delegate.library();
    if (batch.hold == 0) {
        // One index write for the batch's own rows, when it has moved in.
        batch.hold = library.holdSaves();
        m_holds.append(batch.hold);
    }
    QElapsedTimer turn;
    turn.start();
    // A line per file, written together at the end of the turn.
    QStringList lines;
    const auto logged = [&lines](bool done) {
        log(lines);
        return done;
    };
    while (batch.next < batch.prepared.size()) {
        if (!batch.ready[batch.next] || (budgetMs >= 0 && turn.elapsed() >= budgetMs))
            return logged(false);
        Prepared& prepared = batch.prepared[batch.next++];
        const QString name = Redact::fileName(prepared.path);
        if (prepared.repackage) {
            batch.repackage.append(prepared.path);
            continue;
        }
        std::optional<QString> reason = prepared.refusal;
        std::optional<LibraryItem> item;
        // Moved in now, or removed with the batch's used folders.
        m_staged->drop(prepared.bytes.stagingFolder);
        if (!reason) {
            item = library.importPrepared(prepared.bytes, WallpaperLibrary::StagingAfter::leftToCaller,
                                          batch.hold);
            // A new item took the staged item/ folder as its own and leaves the staging folder behind, as
            // held content does.
            if (!prepared.bytes.stagingFolder.isEmpty())
                batch.used.append(prepared.bytes);
            if (!item) {
                const QString given = library.lastError().value_or(QString());
                reason = given.isEmpty() ? QStringLiteral("no reason given") : given;
            }
        }
        if (reason) {
            batch.refusals.append({batch.next - 1, *reason});
            lines.append(QStringLiteral("open: refused ") + name + QStringLiteral(" \u2014 ") + *reason);
            continue;
        }
        lines.append(QStringLiteral("open: ") + name + QStringLiteral(" -> ") + item->id +
                     QStringLiteral(" (") + item->title + u')');
        ++batch.imported;
        batch.movedIn.append(library.itemsFolder() + u'/' + item->id);
        if (!batch.first)
            batch.first = item;
    }
    return logged(true);
}

std::optional<LibraryItem> ImportRoad::finish(Batch& batch)
{
    batch.told = true;
    const qsizetype taken = batch.paths.size() - batch.repackage.size();
    if (taken > 0 || batch.repackage.isEmpty()) {
        log(QStringLiteral("open: %1 file(s), %2 imported, %3 refused")
                .arg(taken)
                .arg(batch.imported)
                .arg(batch.refusals.size()));

        m_delegate.publishLibrary();
        m_delegate.refreshMenu();
        m_delegate.publishPlayback();

        AppModel& model = m_delegate.model();
        QList<std::pair<QString, QString>> refused;
        for (const auto& [at, reason] : std::as_const(batch.refusals))
            refused.append({Redact::fileName(batch.paths.at(at)), reason});
        if (!refused.isEmpty())
            model.setNotice(AppModel::Notice::problem(QStringLiteral("Not imported \u2014 ") +
                                                      LibraryRules::refusedFiles(refused)));
        else if (batch.imported == 1)
            model.setNotice(AppModel::Notice::info(QStringLiteral("Added ") + batch.first->title));
        else if (batch.imported > 1)
            model.setNotice(
                AppModel::Notice::info(QStringLiteral("Added %1 wallpapers").arg(batch.imported)));
    }
    // What came in or was refused in words leaves the list of files handed over; the Matroska and WebM
    // files stay on it until their copies land.
    if (batch.handedOver) {
        QList<QString> landed = batch.paths;
        for (const QString& path : std::as_const(batch.repackage))
            landed.removeOne(path);
        m_handed.crossOff(landed);
    }
    // Matroska and WebM files come back later, through the import again, as MP4 copies.
    if (!batch.repackage.isEmpty())
        m_repackaging->importRepackaged(batch.repackage, batch.first ? nullptr : batch.show,
                                        batch.handedOver);
    return batch.first;
}

void ImportRoad::openFiles(const QList<QString>& paths)
{
    // Written down before anything of their import starts: however the run ends, the next launch names
    // those that did not come in.
    m_handed.add(paths);
    // The files land seconds later: what the user chose for the screens meanwhile stands.
    const std::shared_ptr<PendingShow> waiting = waitToShow();
    QPointer<ImportRoad> self(this);
    importInBackground(
        paths, waiting,
        [self, waiting](const std::optional<LibraryItem>& item) {
            if (self)
                self->showIfUnchanged(waiting, item);
        },
        {}, true);
}

std::shared_ptr<PendingShow> ImportRoad::waitToShow()
{
    auto waiting = std::make_shared<PendingShow>(PendingShow{m_repackaging->snapshot()});
    m_waiting.removeIf([](const std::weak_ptr<PendingShow>& held) { return held.expired(); });
    m_waiting.append(waiting);
    return waiting;
}

void ImportRoad::showIfUnchanged(const std::shared_ptr<PendingShow>& waiting,
                                 const std::optional<LibraryItem>& item)
{
    if (!waiting || !item)
        return;
    qsizetype at = 0;
    while (at < m_waiting.size() && m_waiting[at].lock() != waiting)
        ++at;
    if (at < m_waiting.size())
        m_waiting.removeAt(at);
    const Repackaging::Snapshot now = m_repackaging->snapshot();
    if (now != waiting->before) {
        log(QStringLiteral("open: ") + item->title +
            QStringLiteral(" is added, not shown: the screens were changed meanwhile"));
        return;
    }
    show(item->id);
    // Had the imports run one after another, a later one would have begun after this show: this show is
    // no change the user made since it began.
    const Repackaging::Snapshot after = m_repackaging->snapshot();
    if (after == now)
        return;
    for (qsizetype later = at; later < m_waiting.size(); ++later)
        if (const std::shared_ptr<PendingShow> held = m_waiting[later].lock(); held && held->before == now)
            held->before = after;
}

void ImportRoad::show(const QString& itemID)
{
    WallpaperLibrary& library = m_delegate.library();
    if (library.verify().indexWritten)
        m_delegate.publishLibrary();
    const std::optional<LibraryItem> item = library.find(itemID);
    if (!item)
        return;
    AppModel& model = m_delegate.model();
    if (item->missing) {
        model.setNotice(AppModel::Notice::problem(
            item->title + QStringLiteral(" is missing \u2014 its file is not where the library left it.")));
        return;
    }
    if (!playableHere(*item)) {
        model.setNotice(
            AppModel::Notice::problem(item->title + QStringLiteral(" cannot be played on this computer.")));
        return;
    }
    log(QStringLiteral("action: show ") + item->id);
    stopPlaylistsForApply();
    show(*item);
}

void ImportRoad::stopPlaylistsForApply()
{
    AppModel& model = m_delegate.model();
    const MonitorAssignmentMap old = model.assignments();
    MonitorAssignmentMap changed = old;
    int screens = 0;
    for (auto it = old.begin(); it != old.end(); ++it) {
        if (!it->playlistName)
            continue;
        MonitorAssignment kept = *it;
        kept.playlistName.reset();
        changed = MonitorAssignments::with(changed, it.key(), kept);
        ++screens;
    }
    if (screens == 0)
        return;
    model.setAssignments(changed);
    TavimoraSettings& settings = m_delegate.settings();
    settings.monitorWallpapers = SettingsDiff::applyByEquality(settings.monitorWallpapers, old, changed);
    m_delegate.playlistRunner().playlistStates.clear();
    log(QStringLiteral("action: %1 screen(s) taken off their playlist").arg(screens));
    m_delegate.persist(QStringLiteral("screens taken off their playlists"));
}

void ImportRoad::show(const LibraryItem& item)
{
    const QString path = m_delegate.library().path(item);
    log(QStringLiteral("library ") + item.id + QStringLiteral(" -> ") + path);
    m_delegate.setContent(path);
    // After the action returns, as every other load: a tray handler or an open request ends first.
    m_delegate.queueLoad(true);
}

}
