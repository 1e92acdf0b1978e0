/*
 * Switches forwards-and-backwards looping on and off for video items and has ffmpeg build the
 * reversed copy it needs. Requests start on the main thread, probing and building run on a small
 * pool, and the outcome comes back as a queued call. One build runs at a time: the job in the
 * model marks it and `m_task` holds its cancel token, both set in `build` and cleared in `finish`.
 * An edited trim goes through `afterEdit`, which measures the clip before it builds or leaves a
 * note.
 */
#include "PingPongJobs.h"

#include "AppDelegate.h"
#include "CopyJobs.h"
#include "AppLog.h"

#include "Library/PingPong.h"
#include "Loops/PingPongBuilder.h"
#include "Processes/ToolLocator.h"
#include "Support/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <limits>

namespace tavimora {

namespace {

// Stands for a trim without an end. Being infinite, it needs no special case in comparisons: the
// smaller of it and the duration is the duration.
constexpr double kEnd = std::numeric_limits<double>::infinity();

}

PingPongJobs::PingPongJobs(AppDelegate& delegate) : cacheRoot(Paths::cacheFolder()), m_delegate(delegate)
{
    // One build and the occasional measuring after an edit; never more ffmpegs than that.
    m_pool.setMaxThreadCount(2);
}

// The pool's work captures `this`, so both tokens are cancelled first, to end it early, and the
// wait keeps the object alive until the work has returned. Afterwards Qt drops queued calls that
// still have this object as their context.
PingPongJobs::~PingPongJobs()
{
    m_shutdown->cancel();
    if (m_task)
        m_task->cancel();
    m_pool.waitForDone();
}

std::optional<QString> PingPongJobs::ffmpeg() const
{
    return ToolLocator::find(QStringLiteral("ffmpeg"));
}

// Both bounds are clamped to the clip: a trim of 2 to 10 in a clip of 8.5 seconds keeps 8.5 - 2 =
// 6.5. With an unknown duration, passed as 0, the result is 0 as well.
double PingPongJobs::keptSeconds(const LibraryItem& item, double duration)
{
    const double start = item.trimStart.value_or(0);
    const double end = item.trimEnd.value_or(kEnd);
    // Tiny differences count as untrimmed: in a clip of 10 seconds, an end of 9.96 still keeps the
    // full 10.
    if (start <= 0.001 && (std::isinf(end) || duration <= 0 || end >= duration - 0.05))
        return duration;
    return std::min(std::max(end, 0.0), duration) - std::min(std::max(start, 0.0), duration);
}

QString PingPongJobs::trimText(double seconds)
{
    // Plain decimals only, however small or large: "0.0005", never "5e-04".
    QString text = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    // A whole number gets a decimal place, so 5 reads "5.0"; infinity and NaN stay as they are.
    if (!text.contains(u'.') && !text.contains(u"inf") && !text.contains(u"nan"))
        text += QStringLiteral(".0");
    return text;
}

// Missing bounds become 0 and infinity, the same values `build` gives the builder, so lookup and
// build speak of the same range.
std::optional<QString> PingPongJobs::usablePingPongCopy(const LibraryItem& item) const
{
    return PingPongBuilder::findUsable(cacheRoot, m_delegate.library().path(item), item.sha256,
                                       item.trimStart.value_or(0), item.trimEnd.value_or(kEnd));
}

void PingPongJobs::setNote(const QString& itemID, const std::optional<QString>& note)
{
    CopyJobs::setNote(m_delegate.model(), &AppModel::editPingPongNotes, itemID, note);
}

// Switching on takes effect at once only if a copy for this trim exists. Otherwise the library
// item stays unchanged until `finish` has the new copy.
void PingPongJobs::setPingPong(const QString& itemID, bool enabled)
{
    std::optional<LibraryItem> item = m_delegate.library().find(itemID);
    if (!item || item->kind != WallpaperKind::video)
        return;
    log(QStringLiteral("action: pingpong ") + itemID +
        (enabled ? QStringLiteral(" on") : QStringLiteral(" off")));
    // An old note goes first, because `build` may leave a new one right away.
    setNote(itemID, std::nullopt);
    if (enabled) {
        if (usablePingPongCopy(*item)) {
            log(QStringLiteral("pingpong: ") + itemID + QStringLiteral(" already has a copy for this trim"));
            item->pingPongEnabled = true;
            saveAndReplay(*item);
        } else {
            build(*item);
        }
        return;
    }
    // Only this item's own build is cancelled; one for another item carries on.
    const auto& job = m_delegate.model().pingPongJob();
    if (job && job->itemID == itemID)
        cancelPingPong();
    item->pingPongEnabled = false;
    saveAndReplay(*item);
}

// Goes straight to `build` without looking for a usable copy, unlike switching on.
void PingPongJobs::rebuildPingPong(const QString& itemID)
{
    const std::optional<LibraryItem> item = m_delegate.library().find(itemID);
    if (!item || item->kind != WallpaperKind::video)
        return;
    log(QStringLiteral("action: pingpong rebuild ") + itemID);
    setNote(itemID, std::nullopt);
    build(*item);
}

// Only raises the token's flag. The job stays in the model until `finish` runs, so a new build is
// refused in the meantime.
void PingPongJobs::cancelPingPong()
{
    const auto& job = m_delegate.model().pingPongJob();
    if (!job)
        return;
    log(QStringLiteral("action: pingpong cancel ") + job->itemID);
    // The job ends through its completion, which the cancelled builder reaches shortly.
    if (m_task)
        m_task->cancel();
}

// Refusals are told as a note on the item that asked, and the running job is left untouched.
void PingPongJobs::build(const LibraryItem& item)
{
    AppModel& model = m_delegate.model();
    if (model.pingPongJob()) {
        setNote(item.id, QStringLiteral(
                             "Another wallpaper's reversed copy is being built. Try again when it is done."));
        return;
    }
    const std::optional<QString> tool = ffmpeg();
    if (!tool) {
        setNote(item.id, QStringLiteral(
                             "Tavimora's copy of ffmpeg is missing, so the reversed copy cannot be built."));
        return;
    }
    // Set before the work is queued, so that a second request already finds the job and is turned
    // away.
    model.setPingPongJob(AppModel::PingPongJob{item.id, 0.0, QStringLiteral("Measuring the clip…")});
    log(QStringLiteral("pingpong: building ") + item.id + QStringLiteral(" trim=") +
        trimText(item.trimStart.value_or(0)) + QStringLiteral("..") +
        (item.trimEnd ? trimText(*item.trimEnd) : QStringLiteral("end")));

    const auto cancel = CancelToken::make();
    m_task = cancel;
    const QString source = m_delegate.library().path(item);
    const QString root = cacheRoot;
    const qint64 budget = m_delegate.pingPongBudgetBytes;
    const QString ffmpegPath = *tool;
    // The worker gets copies of the item, paths and budget, so later changes on the main thread do
    // not reach a running build.
    m_pool.start([this, item, source, root, budget, ffmpegPath, cancel] {
        const PingPongProbe probe = PingPongBuilder::probe(source, ffmpegPath, cancel);
        const double duration = probe.seconds.value_or(0);
        const double kept = keptSeconds(item, duration);
        qint64 bytes = PingPongBuilder::size(source);
        // The size is scaled by the share of time kept: 4 of 10 seconds of a 100 MB file count as
        // 40 MB. With an unknown duration the whole size stands, which also avoids dividing by
        // zero.
        if (duration > 0)
            bytes = qint64(double(bytes) * kept / duration);
        const QString note =
            QStringLiteral("Building the reversed copy… ") + PingPong::cost(kept, bytes).describe();
        // Posted ahead of the call to `finish` from the same thread, so it arrives first and finds
        // this build's job still in place.
        QMetaObject::invokeMethod(
            this,
            [this, note] {
                if (m_delegate.model().pingPongJob())
                    m_delegate.model().editPingPongJob([&](AppModel::OptionalJob& job) { job->note = note; });
            },
            Qt::QueuedConnection);

        const PingPongBuilder::Result result =
            PingPongBuilder::build({.source = source,
                                    .sha256 = item.sha256,
                                    .trimStart = item.trimStart.value_or(0),
                                    .trimEnd = item.trimEnd.value_or(kEnd),
                                    .cacheRoot = root,
                                    .ffmpeg = ffmpegPath,
                                    .memoryBudgetBytes = budget},
                                   CopyJobs::logLater(this),
                                   CopyJobs::progressLater(this, m_delegate.model(), &AppModel::pingPongJob,
                                                           &AppModel::editPingPongJob),
                                   cancel);
        const bool cancelled = cancel->isCancelled();
        // Only the id and the checksum travel back; `finish` looks the item up afresh.
        QMetaObject::invokeMethod(
            this,
            [this, id = item.id, sha = item.sha256, cancelled, result] {
                finish(id, sha, cancelled, result.output, result.problem, result.encoder, result.segments);
            },
            Qt::QueuedConnection);
    });
}

void PingPongJobs::finish(const QString& itemID, const QString& sha256, bool cancelled,
                          const std::optional<QString>& output, const std::optional<QString>& problem,
                          const std::optional<QString>& encoder, int segments)
{
    // Asked now, on the main thread: an "off" that came after the worker had finished still counts.
    cancelled = cancelled || (m_task && m_task->isCancelled());
    // Job and token are cleared ahead of every way out below, so the next build can start whatever
    // the outcome. The token has to be asked before this.
    m_delegate.model().setPingPongJob(std::nullopt);
    m_task.reset();

    // A copy finished just as the job was cancelled (switched off, say) stays in the cache but is not
    // switched on: the user's "off" wins.
    if (!output || cancelled) {
        // Without an output the builder's own problem is the reason; the cancel text is for a copy
        // that was finished all the same.
        const std::optional<QString> reason =
            output ? std::optional(QStringLiteral("The reversed copy was cancelled.")) : problem;
        log(QStringLiteral("pingpong: ") + itemID + QStringLiteral(" not built — ") +
            reason.value_or(QStringLiteral("no reason")));
        setNote(itemID, reason);
        return;
    }

    log(QStringLiteral("pingpong: ") + itemID + QStringLiteral(" built ") + QFileInfo(*output).fileName() +
        QStringLiteral(" (%1 segment(s), ").arg(segments) + encoder.value_or(QStringLiteral("?")) + u')');
    const QStringList removed = PingPongBuilder::trimCache(cacheRoot, kCacheBudgetBytes, *output);
    if (!removed.isEmpty())
        log(QStringLiteral("pingpong: removed %1 older cop(ies) to keep the cache small")
                .arg(removed.size()));

    // Read again instead of using the item from the start of the build, since saving that one
    // would undo edits made meanwhile.
    std::optional<LibraryItem> item = m_delegate.library().find(itemID);
    if (!item) {
        // Removed while it was being built: the copy stays only for another item of the same file.
        if (!CopyJobs::holdsFile(m_delegate.library(), sha256)) {
            // The manifest goes together with the copy it belongs to.
            QFile::remove(*output);
            QFile::remove(PingPongBuilder::manifestURL(*output));
        }
        return;
    }
    item->pingPongEnabled = true;
    item->pingPongPath = *output;
    // A copy the library did not record plays nowhere: nothing of a success is said.
    if (!saveAndReplay(*item))
        return;
    m_delegate.model().setNotice(
        AppModel::Notice::info(item->title + QStringLiteral(" now loops forwards and backwards")));
}

// Does nothing for an item that is not looping, is being built right now or already has a copy for
// the new trim. A missing ffmpeg is passed over without a note here, since the user did not ask
// for a build.
void PingPongJobs::afterEdit(const LibraryItem& item)
{
    const auto& job = m_delegate.model().pingPongJob();
    if (item.kind != WallpaperKind::video || !item.pingPongEnabled || (job && job->itemID == item.id) ||
        usablePingPongCopy(item))
        return;
    const std::optional<QString> tool = ffmpeg();
    if (!tool)
        return;
    const QString source = m_delegate.library().path(item);
    // Measuring listens to the shutdown token rather than `m_task`, so cancelling a build does not
    // stop it. It sets no job either and so blocks no build.
    const auto shutdown = m_shutdown;
    m_pool.start([this, item, source, ffmpegPath = *tool, shutdown] {
        const PingPongProbe probe = PingPongBuilder::probe(source, ffmpegPath, shutdown);
        const double duration = probe.seconds.value_or(0);
        const double kept = keptSeconds(item, duration);
        const qint64 whole = PingPongBuilder::size(source);
        const qint64 keptBytes = duration > 0 ? qint64(double(whole) * kept / duration) : whole;
        QMetaObject::invokeMethod(
            this,
            [this, item, kept, keptBytes, whole] {
                // Switched off, removed or given a copy while it was measured: "off" wins here too.
                const std::optional<LibraryItem> now = m_delegate.library().find(item.id);
                const bool enabled = now && now->pingPongEnabled;
                // `enabled` is tested first, so `now` is dereferenced only when the item was
                // found.
                const PingPong::AfterEdit decision =
                    PingPong::whatToDoAfterEdit(enabled, enabled && usablePingPongCopy(*now).has_value(),
                                                kept, keptBytes, kRebuildWithoutAskingSeconds);
                log(QStringLiteral("pingpong: ") + item.id + QStringLiteral(" after the edit: ") +
                    PingPong::toString(decision) + QStringLiteral(" (") + QString::number(kept, 'f', 2) +
                    QStringLiteral(" s kept)"));
                switch (decision) {
                case PingPong::AfterEdit::nothing:
                    return;
                // Another build may have started during the measuring; then `build` refuses and
                // leaves its note on this item.
                case PingPong::AfterEdit::rebuildNow:
                    build(*now);
                    return;
                // Both cases end in a note with the expected cost; no build starts from here.
                case PingPong::AfterEdit::offerRebuild:
                case PingPong::AfterEdit::askLater:
                    setNote(item.id, QStringLiteral("The new trim needs the reversed copy built again. ") +
                                         PingPong::cost(kept, whole).describe());
                    return;
                }
            },
            Qt::QueuedConnection);
    });
}

bool PingPongJobs::saveAndReplay(const LibraryItem& item)
{
    return CopyJobs::saveAndReplay(m_delegate, item, QStringLiteral("pingpong"));
}

}
