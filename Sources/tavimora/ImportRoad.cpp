#include "ImportRoad.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "PlacementController.h"
#include "PlaylistRunner.h"
#include "Repackaging.h"

#include "App/SettingsDiff.h"
#include "Library/LibraryRules.h"
#include "Library/Playable.h"
#include "Processes/ToolLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora {

namespace {

// The library's own words for a file it cannot read.
const QString kUnreadable = QStringLiteral("could not be read to hash it");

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

}

ImportRoad::ImportRoad(AppDelegate& delegate)
    : m_delegate(delegate), m_repackaging(std::make_unique<Repackaging>(delegate, *this))
{
}

ImportRoad::~ImportRoad() = default;

const QSet<QString>& ImportRoad::repackagedExtensions()
{
    static const QSet<QString> extensions{QStringLiteral("mkv"), QStringLiteral("webm")};
    return extensions;
}

bool ImportRoad::firstLook(const QString& path)
{
    // Opened without blocking, so a named pipe or a device is seen for what it is instead of holding the
    // import (or ffmpeg) until something writes to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    const bool ok = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    ::close(fd);
    return ok;
}

bool ImportRoad::canRepackage() const
{
    return ToolLocator::find(QStringLiteral("ffmpeg")).has_value();
}

void ImportRoad::importFiles(const QList<QString>& paths)
{
    log(QStringLiteral("action: import %1 file(s)").arg(paths.size()));
    importInBackground(paths, false);
}

void ImportRoad::importInBackground(const QList<QString>& paths, bool showFirst,
                                    std::function<void(const std::optional<LibraryItem>&)> done)
{
    WallpaperLibrary& library = m_delegate.library();
    const bool ffmpegThere = canRepackage();
    QList<QString> toPrepare;
    for (const QString& path : paths) {
        const QString extension = LibraryRules::extensionOf(path);
        // Nothing but a regular file or a folder goes to the pool: a pipe would hold a thread for good.
        // The import below refuses it.
        if (QFileInfo::exists(path) && !firstLook(path))
            continue;
        if (ffmpegThere && repackagedExtensions().contains(extension))
            continue;
        if (LibraryRules::kindOf(path) == WallpaperKind::video &&
            !PlacementController::videoExtensions().contains(extension))
            continue;
        if (!toPrepare.contains(path))
            toPrepare.append(path);
    }
    if (toPrepare.isEmpty() || library.indexUnreadable()) {
        const std::optional<LibraryItem> first = importAll(paths, showFirst);
        if (done)
            done(first);
        return;
    }

    if (!m_bytes) {
        m_bytes = new QThreadPool(this);
        m_bytes->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    }
    struct Batch
    {
        QList<QString> paths;
        bool showFirst = false;
        std::function<void(const std::optional<LibraryItem>&)> done;
        QHash<QString, WallpaperLibrary::PreparedImport> prepared;
        int pending = 0;
    };
    auto batch = std::make_shared<Batch>();
    batch->paths = paths;
    batch->showFirst = showFirst;
    batch->done = std::move(done);
    batch->pending = int(toPrepare.size());
    ++m_preparing;

    const QString root = library.root();
    const QSet<QString> held = library.heldHashes();
    const WallpaperLibrary::SizeReader readImage = library.readImageSize;
    const WallpaperLibrary::SizeReader readVideo = library.readVideoSize;
    const WallpaperLibrary::ThumbnailWriter writeThumbnail = library.writeImageThumbnail;
    QPointer<ImportRoad> self(this);
    for (const QString& path : toPrepare) {
        m_bytes->start([self, batch, path, root, held, readImage, readVideo, writeThumbnail] {
            yieldToTheWallpaper();
            WallpaperLibrary::PreparedImport prepared =
                WallpaperLibrary::prepareImport(path, root, held, readImage, readVideo, writeThumbnail);
            QMetaObject::invokeMethod(
                qApp,
                [self, batch, path, prepared = std::move(prepared)] {
                    batch->prepared.insert(path, prepared);
                    if (--batch->pending > 0)
                        return;
                    if (!self) {
                        for (const auto& made : std::as_const(batch->prepared))
                            if (!made.stagingFolder.isEmpty())
                                QDir(made.stagingFolder).removeRecursively();
                        return;
                    }
                    --self->m_preparing;
                    self->m_prepared = batch->prepared;
                    const std::optional<LibraryItem> first = self->importAll(batch->paths, batch->showFirst);
                    // A file that importAll did not take leaves no copy behind.
                    for (const auto& made : std::as_const(self->m_prepared))
                        if (!made.stagingFolder.isEmpty())
                            QDir(made.stagingFolder).removeRecursively();
                    self->m_prepared.clear();
                    if (batch->done)
                        batch->done(first);
                },
                Qt::QueuedConnection);
        });
    }
}

std::optional<LibraryItem> ImportRoad::importAll(const QList<QString>& paths, bool showFirst)
{
    QList<QString> repackage;
    QList<QString> remaining;
    const bool ffmpegThere = canRepackage();
    for (const QString& path : paths) {
        if (ffmpegThere && repackagedExtensions().contains(LibraryRules::extensionOf(path)) &&
            firstLook(path))
            repackage.append(path);
        else
            remaining.append(path);
    }
    if (!repackage.isEmpty()) {
        std::optional<LibraryItem> first;
        if (!remaining.isEmpty())
            first = importAll(remaining, false);
        m_repackaging->importRepackaged(repackage, showFirst && !first);
        return first;
    }

    WallpaperLibrary& library = m_delegate.library();
    QStringList refusals;
    std::optional<LibraryItem> first;
    int imported = 0;
    for (const QString& path : paths) {
        const QString name = LibraryRules::lastComponent(path);
        std::optional<QString> reason;
        std::optional<LibraryItem> item;
        const QString extension = LibraryRules::extensionOf(path);
        // A missing file is the library's to name.
        if (QFileInfo::exists(path) && !firstLook(path)) {
            reason = kUnreadable;
        } else if (LibraryRules::kindOf(path) == WallpaperKind::video &&
                   !PlacementController::videoExtensions().contains(extension)) {
            reason = QStringLiteral("this computer cannot play .") + extension +
                     QStringLiteral(" videos; convert it to MP4 first");
        } else {
            if (m_prepared.contains(path))
                item = library.importPrepared(m_prepared.take(path));
            else
                item = library.importItem(path);
            if (!item) {
                const QString given = library.lastError().value_or(QString());
                reason = given.isEmpty() ? QStringLiteral("no reason given") : given;
            }
        }
        if (reason) {
            refusals.append(name + QStringLiteral(": ") + *reason);
            log(QStringLiteral("open: refused ") + name + QStringLiteral(" \u2014 ") + *reason);
            continue;
        }
        log(QStringLiteral("open: ") + name + QStringLiteral(" -> ") + item->id + QStringLiteral(" (") +
            item->title + u')');
        ++imported;
        if (!first)
            first = item;
    }
    log(QStringLiteral("open: %1 file(s), %2 imported, %3 refused")
            .arg(paths.size())
            .arg(imported)
            .arg(refusals.size()));

    m_delegate.publishLibrary();
    m_delegate.refreshMenu();
    m_delegate.publishPlayback();

    AppModel& model = m_delegate.model();
    if (!refusals.isEmpty())
        model.setNotice(AppModel::Notice::problem(QStringLiteral("Not imported \u2014 ") +
                                                  refusals.join(QStringLiteral("; "))));
    else if (imported == 1)
        model.setNotice(AppModel::Notice::info(QStringLiteral("Added ") + first->title));
    else if (imported > 1)
        model.setNotice(AppModel::Notice::info(QStringLiteral("Added %1 wallpapers").arg(imported)));
    return first;
}

void ImportRoad::openFiles(const QList<QString>& paths)
{
    QPointer<ImportRoad> self(this);
    importInBackground(paths, true, [self](const std::optional<LibraryItem>& item) {
        if (self && item)
            self->show(item->id);
    });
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
