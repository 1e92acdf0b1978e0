/*
 * Builds a larger copy of an image wallpaper in the background and records in the library that the
 * item shows it. setUpscale() and rebuildUpscale() lead to build(), which makes its checks on the
 * main thread, enters a job in the model and hands the work to a single pool thread. The result
 * comes back queued to finish(), which clears the job, trims the cache and saves the item. The
 * model's job is what keeps builds to one at a time, and m_task is the token through which the
 * running one is cancelled.
 */
#include "UpscaleJobs.h"

#include "AppDelegate.h"
#include "CopyJobs.h"
#include "AppLog.h"

#include "Library/PingPongManifest.h"
#include "Library/Upscale.h"
#include "Support/Paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <cmath>

namespace tavimora {

namespace {

// Used both to build a copy and to look one up, so the two agree on the model.
const QString kModel = QString::fromLatin1(Upscale::defaultModel);

}

UpscaleJobs::UpscaleJobs(AppDelegate& delegate) : cacheRoot(Paths::cacheFolder()), m_delegate(delegate)
{
    m_pool.setMaxThreadCount(1);
    // Qt gives the geometry in device-independent pixels, so it is multiplied by the screen's
    // ratio: 1920x1080 at 2 becomes 3840x2160. Rounding matters for fractional ratios: 1707 at 1.5
    // is 2560.5 and becomes 2561, where a bare cast would give 2560.
    screenPixelSizes = [] {
        QList<QSize> sizes;
        for (QScreen* screen : QGuiApplication::screens()) {
            const double scale = screen->devicePixelRatio();
            sizes.append(QSize(int(std::round(screen->geometry().width() * scale)),
                               int(std::round(screen->geometry().height() * scale))));
        }
        return sizes;
    };
}

UpscaleJobs::~UpscaleJobs()
{
    // Cancelled first, or the wait below could last as long as the whole upscale. The wait itself
    // is needed because the worker uses this object and the model.
    if (m_task)
        m_task->cancel();
    m_pool.waitForDone();
}

bool UpscaleJobs::upscalerInstalled() const
{
    return findTool().has_value();
}

std::optional<QString> UpscaleJobs::usableUpscaleCopy(const LibraryItem& item) const
{
    // Passes true in place of the item's own switch, so a copy is found even while upscaling is
    // off; setUpscale() relies on this to switch on without a build. shownCopy() passes the item's
    // switch instead.
    return Upscaler::builtCopy(item.kind, true, cacheRoot, m_delegate.library().path(item), item.sha256,
                               kModel);
}

std::optional<QString> UpscaleJobs::shownCopy(const LibraryItem& item) const
{
    return Upscaler::builtCopy(item.kind, item.upscaleEnabled, cacheRoot, m_delegate.library().path(item),
                               item.sha256, kModel);
}

QSize UpscaleJobs::sourceSize(const LibraryItem& item) const
{
    // The recorded size spares opening the picture; it is used only when both sides are known.
    if (item.width >= 1 && item.height >= 1)
        return QSize(int(item.width), int(item.height));
    return Upscaler::imageSize(m_delegate.library().path(item));
}

void UpscaleJobs::setNote(const QString& itemID, const std::optional<QString>& note)
{
    CopyJobs::setNote(m_delegate.model(), &AppModel::editUpscaleNotes, itemID, note);
}

AppModel::UpscaleOffer UpscaleJobs::upscaleOffer(const LibraryItem& item) const
{
    // Asked before anything else, so a missing upscaler is reported even for an item whose copy is
    // already built.
    if (!upscalerInstalled())
        return {false, false,
                QStringLiteral("Tavimora's copy of the upscaler is missing, so this cannot be done.")};
    // For an item already switched on, the screens are not weighed: the offer stays even if a
    // change of screens means an upscale would no longer be worth doing.
    if (item.upscaleEnabled) {
        if (usableUpscaleCopy(item))
            return {true, false, QStringLiteral("Playing the larger copy.")};
        return {true, true,
                QStringLiteral("The larger copy is missing or out of date, so the original is showing.")};
    }
    const QSize size = sourceSize(item);
    const QList<QSize> screens = screenPixelSizes();
    const UpscaleWorth worth = Upscale::isWorthDoing(size.width(), size.height(), screens);
    if (!worth.worth)
        return {false, false, worth.reason};
    const int scale = Upscale::scaleForScreens(size.width(), size.height(), screens);
    return {true, false,
            QStringLiteral("Rebuilds this wallpaper once, at ") +
                Upscale::estimate(size.width(), size.height(), scale, kOutputPixelsPerSecond)};
}

void UpscaleJobs::setUpscale(const QString& itemID, bool enabled)
{
    std::optional<LibraryItem> item = m_delegate.library().find(itemID);
    if (!item || item->kind != WallpaperKind::image)
        return;
    log(QStringLiteral("action: upscale ") + itemID +
        (enabled ? QStringLiteral(" on") : QStringLiteral(" off")));
    setNote(itemID, std::nullopt);
    if (enabled) {
        // A copy left from an earlier time is reused: the item is switched on and saved at once,
        // with no job.
        if (usableUpscaleCopy(*item)) {
            log(QStringLiteral("upscale: ") + itemID + QStringLiteral(" already has a copy"));
            item->upscaleEnabled = true;
            saveAndReplay(*item);
        } else {
            // The switch is not saved here; finish() does that once there is a copy to show.
            build(*item);
        }
        return;
    }
    // Only this item's own build is cancelled; one running for another wallpaper goes on.
    const auto& job = m_delegate.model().upscaleJob();
    if (job && job->itemID == itemID)
        cancelUpscale();
    // Saved without waiting for the worker to stop. finish() then finds the token cancelled and
    // does not switch the item on again.
    item->upscaleEnabled = false;
    saveAndReplay(*item);
}

void UpscaleJobs::rebuildUpscale(const QString& itemID)
{
    const std::optional<LibraryItem> item = m_delegate.library().find(itemID);
    if (!item || item->kind != WallpaperKind::image)
        return;
    log(QStringLiteral("action: upscale rebuild ") + itemID);
    setNote(itemID, std::nullopt);
    // Unlike setUpscale(), this does not look for a usable copy first.
    build(*item);
}

void UpscaleJobs::cancelUpscale()
{
    const auto& job = m_delegate.model().upscaleJob();
    if (!job)
        return;
    log(QStringLiteral("action: upscale cancel ") + job->itemID);
    // This only signals the worker. The job stays in the model until finish() clears it, so a
    // build asked for in between is turned down.
    if (m_task)
        m_task->cancel();
}

void UpscaleJobs::build(const LibraryItem& item)
{
    AppModel& model = m_delegate.model();
    // The job is entered below and cleared in finish(), both on the main thread, so two builds
    // cannot pass this check together.
    if (model.upscaleJob()) {
        setNote(item.id, QStringLiteral("Another wallpaper is being upscaled. Try again when it is done."));
        return;
    }
    const std::optional<Upscaler::Tool> tool = findTool();
    if (!tool) {
        setNote(item.id, Upscale::notInstalledMessage());
        return;
    }
    const QSize size = sourceSize(item);
    const QList<QSize> screens = screenPixelSizes();
    // Checked here because neither setUpscale() nor rebuildUpscale() consults upscaleOffer().
    const UpscaleWorth worth = Upscale::isWorthDoing(size.width(), size.height(), screens);
    if (!worth.worth) {
        setNote(item.id, worth.reason);
        return;
    }
    const int scale = Upscale::scaleForScreens(size.width(), size.height(), screens);
    // Entered before the work starts: progress is written into this job, and it closes the door to
    // a second build.
    model.setUpscaleJob(AppModel::PingPongJob{
        item.id, 0.0,
        QStringLiteral("Building a larger copy: ") +
            Upscale::estimate(size.width(), size.height(), scale, kOutputPixelsPerSecond)});
    QStringList sizes;
    for (const QSize& screen : screens)
        sizes.append(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()));
    log(QStringLiteral("upscale: building %1 x%2 for ").arg(item.id).arg(scale) + sizes.join(u','));

    // Shared between m_task, for cancelling from the main thread, and the worker, whose own share
    // keeps the token alive whatever happens to m_task.
    const auto cancel = CancelToken::make();
    m_task = cancel;
    const Upscaler::Request request{.cacheRoot = cacheRoot,
                                    .source = m_delegate.library().path(item),
                                    .sha256 = item.sha256,
                                    .scale = scale,
                                    .model = kModel,
                                    .executable = tool->executable,
                                    .modelDirectory = tool->modelDirectory};
    m_pool.start([this, request, cancel, id = item.id, sha = item.sha256] {
        QElapsedTimer clock;
        clock.start();
        const Upscaler::Result result =
            Upscaler::build(request, CopyJobs::logLater(this),
                            CopyJobs::progressLater(this, m_delegate.model(), &AppModel::upscaleJob,
                                                    &AppModel::editUpscaleJob),
                            cancel);
        const double seconds = double(clock.elapsed()) / 1000;
        const bool cancelled = cancel->isCancelled();
        // Queued to this object's thread, since finish() changes the model and the library.
        QMetaObject::invokeMethod(
            this,
            [this, id, sha, cancelled, result, seconds] { finish(id, sha, cancelled, result, seconds); },
            Qt::QueuedConnection);
    });
}

void UpscaleJobs::finish(const QString& itemID, const QString& sha256, bool cancelled,
                         const Upscaler::Result& result, double seconds)
{
    // Asked now, on the main thread: an "off" that came after the worker had finished still counts.
    cancelled = cancelled || (m_task && m_task->isCancelled());
    // Cleared whatever the outcome, so the next build can start. The token is dropped only after
    // it was read above.
    m_delegate.model().setUpscaleJob(std::nullopt);
    m_task.reset();

    // A copy finished as the job was cancelled stays cached but is not switched on: "off" wins.
    if (!result.output || cancelled) {
        // A finished copy that was cancelled has no failure of its own to report, so it gets the
        // cancelled message.
        const QString message = result.output ? Upscale::cancelledMessage() : result.message;
        log(QStringLiteral("upscale: ") + itemID + QStringLiteral(" not built — ") + message);
        setNote(itemID, message);
        return;
    }
    log(QStringLiteral("upscale: ") + itemID + QStringLiteral(" built ") +
        QFileInfo(*result.output).fileName() + QStringLiteral(" in ") + QString::number(seconds, 'f', 1) +
        QStringLiteral(" s"));
    // The cache has just grown, so it is trimmed to its budget of 2^32 bytes, 4 GiB. The new
    // copy's path is passed along; the launch's trim has none to pass.
    const QStringList removed = Upscaler::trimCache(cacheRoot, kCacheBudgetBytes, *result.output);
    if (!removed.isEmpty())
        log(QStringLiteral("upscale: removed %1 older cop(ies) to keep the cache small").arg(removed.size()));

    // Looked up again because the item may have been edited or removed during the build; saving
    // the state from before it would undo such an edit.
    std::optional<LibraryItem> item = m_delegate.library().find(itemID);
    if (!item) {
        // Removed while it was being built: the copy stays only for another item of the same file.
        if (!CopyJobs::holdsFile(m_delegate.library(), sha256)) {
            QFile::remove(*result.output);
            QFile::remove(Upscale::manifestPath(*result.output));
        }
        return;
    }
    item->upscaleEnabled = true;
    // A copy the library did not record is never shown: nothing of a success is said.
    if (!saveAndReplay(*item))
        return;
    setNote(itemID, result.message);
    m_delegate.model().setNotice(
        AppModel::Notice::info(item->title + QStringLiteral(" now shows a larger copy")));
}

bool UpscaleJobs::saveAndReplay(const LibraryItem& item)
{
    return CopyJobs::saveAndReplay(m_delegate, item, QStringLiteral("upscale"));
}

void UpscaleJobs::startUpscaleHousekeeping()
{
    // The hook is held by the library and may be called after this object is gone; the pointer is
    // then null and the call does nothing.
    QPointer<UpscaleJobs> self(this);
    m_delegate.library().forgetDerivedCache = [self](const QString& sha256) {
        if (self)
            self->forgetDerivedCopies(sha256);
    };
    const QStringList removed = Upscaler::trimCache(cacheRoot, kCacheBudgetBytes, std::nullopt);
    if (!removed.isEmpty())
        log(QStringLiteral("upscale: removed %1 cop(ies) to keep the cache small").arg(removed.size()));
}

void UpscaleJobs::forgetDerivedCopies(const QString& sha256)
{
    const int upscaled = Upscaler::forgetSource(cacheRoot, sha256);
    // Ping-pong files are matched by the first 16 characters of the hash and a dash, so a hash
    // starting 0123456789abcdef matches names starting "0123456789abcdef-".
    const QString prefix = sha256.left(16) + u'-';
    const QDir loops(QDir(cacheRoot).filePath(QString::fromLatin1(PingPong::cacheDirectory)));
    int pingPong = 0;
    for (const QFileInfo& info : loops.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!info.fileName().startsWith(prefix))
            continue;
        QFile::remove(info.absoluteFilePath());
        // Each matching file is removed, but only videos are counted: a loop and its manifest
        // count as one copy in the log.
        if (info.suffix() == u"mp4")
            ++pingPong;
    }
    log(QStringLiteral("library: forgot %1 upscaled and %2 ping-pong cop(ies) of ")
            .arg(upscaled)
            .arg(pingPong) +
        sha256.left(16));
}

}
