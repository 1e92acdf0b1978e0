/*
 * Makes MP4 copies of video files with ffmpeg, keeping the picture stream as it is and converting
 * the sound to AAC, then hands the copies to the import. importRepackaged opens a batch; next
 * sends one source at a time to the thread pool, where playableCopy makes and checks the copy, and
 * the outcome is queued back to this object's thread. Once the paths run out, finish passes the
 * copies on and landed reports failures, removes the temporary folders and closes the batch. The
 * batch's fields are changed only on the object's thread, so they need no lock; the pool's job
 * merely carries the pointer along.
 */
#include "Repackaging.h"

#include "AppDelegate.h"
#include "AppLog.h"
#include "ImportRoad.h"

#include "Diagnostics/Redact.h"
#include "Library/LibraryRules.h"
#include "Media/MediaTools.h"
#include "Media/ToolOutput.h"
#include "Processes/ProcessRunner.h"
#include "Processes/ToolLocator.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tavimora {

namespace {

// Longest failure text, in characters, that playableCopy's fail step lets through.
constexpr int kFailureLength = 400;

// One ffmpeg run, or why it did not run to an answer (it would not start, ran out of time or memory).
struct FfmpegRun
{
    RunResult result;
    // Empty does not mean success: an ordinary non-zero exit code is left in the result for the
    // caller to judge.
    QString failure;
};

FfmpegRun runFfmpeg(const QString& ffmpeg, const QStringList& arguments, const QStringList& files,
                    const std::shared_ptr<CancelToken>& cancel, int limitMs)
{
    RunOptions options = MediaTools::toolOptions();
    options.cancel = cancel;
    options.timeLimitMs = limitMs;
    FfmpegRun run;
    // With "-nostdin" ffmpeg does not read keyboard commands, and "-hide_banner" keeps its version
    // text out of the output.
    run.result = ProcessRunner::run(
        ffmpeg, QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner")} + arguments, options);
    const RunResult& result = run.result;
    // The order matters: with -1 the reason is in the error text, and only a run that got past
    // this is tested for time and memory. A launch failure has its marker at the front replaced by
    // readable words; other reasons pass unchanged.
    if (result.exitCode == -1) {
        QString reason = result.error;
        if (reason.startsWith(ProcessRunner::kLaunchFailure))
            reason =
                QStringLiteral("ffmpeg would not start: ") + reason.mid(ProcessRunner::kLaunchFailure.size());
        run.failure = reason;
    } else if (result.timedOut) {
        run.failure = QStringLiteral("ffmpeg took longer than %1 s and was stopped").arg(limitMs / 1000);
    } else if (MediaTools::ranOutOfMemory(result, files)) {
        run.failure = MediaTools::outOfMemorySentence(QStringLiteral("ffmpeg"));
    }
    return run;
}

// What ffprobe's JSON says of the file's first video stream: never ffmpeg's description, which prints the
// file's name and metadata among the stream lines. None when ffprobe is missing or fails.
std::optional<QByteArray> firstVideoStream(const QString& file, const QString& ffmpeg,
                                           const std::shared_ptr<CancelToken>& cancel, int limitMs)
{
    const std::optional<QString> ffprobe = ToolLocator::findBeside(QStringLiteral("ffprobe"), ffmpeg);
    if (!ffprobe)
        return std::nullopt;
    RunOptions options = MediaTools::toolOptions();
    options.cancel = cancel;
    options.timeLimitMs = limitMs;
    options.binaryOutput = true;
    const RunResult run = ProcessRunner::run(*ffprobe, Repackaging::probeArguments(file), options);
    // Output of a run that failed or was stopped may be partial JSON, so it is thrown away instead
    // of parsed.
    if (run.exitCode != 0 || run.cancelled || run.timedOut)
        return std::nullopt;
    return run.rawOutput;
}

QString nameOf(const QString& path)
{
    return LibraryRules::lastComponent(path);
}

// The name the log and the window give a file, as every other line about an import names it.
QString shownName(const QString& path)
{
    return Redact::fileName(path);
}

}

// State of one importRepackaged call, shared by the queued steps and the import's callback, so it
// lives as long as one of them needs it. The lists pair up by position: copies with copiedFrom,
// and failed with failedNames; an entry added to one needs its partner in the other.
struct Repackaging::Batch
{
    QList<QString> paths;
    std::shared_ptr<PendingShow> show;
    // The next path to prepare. Each path before it has already given a copy or a failure.
    qsizetype index = 0;
    QList<PlayableCopy> copies;
    QList<QString> copiedFrom; // each copy's source, by position
    QList<QString> failed;     // sources that gave no playable copy
    // Their names and why each failed, for the notice.
    QList<std::pair<QString, RepackFailure::Kind>> failedNames;
    bool withTheImport = false; // the copies are handed to the import, which answers for them
    bool handedOver = false;    // the sources are on the list of files handed over
};

Repackaging::Repackaging(AppDelegate& delegate, ImportRoad& road) : m_delegate(delegate), m_road(road) {}

// Cancelling comes first so that a running job can end early; waiting alone could take as long as
// the tools' time limits. The wait keeps the object alive until no job uses it.
Repackaging::~Repackaging()
{
    m_shutdown->cancel();
    m_pool.waitForDone();
}

// For "clip.mkv" the extension has 3 characters, so 8 - 3 - 1 = 4 are kept, the 1 being the dot,
// which gives "clip.mp4". A name without an extension is kept whole and gets ".mp4" added.
QString Repackaging::copyName(const QString& source)
{
    const QString name = nameOf(source);
    const QString extension = LibraryRules::extensionOf(name);
    return (extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1)) +
           QStringLiteral(".mp4");
}

// The largest size in bytes a copy may reach: a multiple of the source's size, a fixed margin, and
// room for the converted sound. The last is needed because AAC may take more space than the
// source's own sound did.
qint64 Repackaging::copyLimit(qint64 sourceBytes, double seconds, int channels)
{
    // A source of size 0 or less leaves only the margin, since the sound's share is bounded by the
    // source's bytes too.
    const qint64 bytes = std::max<qint64>(sourceBytes, 0);
    const qint64 kept = std::clamp(channels, 0, kMostChannels);
    qint64 sound = 0;
    // Without sound or a usable length nothing is added. The test also keeps a zero channel count
    // out of the division and a NaN out of the conversion to an integer.
    if (kept > 0 && std::isfinite(seconds) && seconds > 0) {
        // A file can claim any length, so the seconds are capped at what its bytes could hold at
        // the leanest sound rate.
        const double heard = std::min(seconds, double(bytes) / double(kept * kLeanestSoundBytesPerSecond));
        // Dividing by 8 turns bits into bytes and 5/4 adds a quarter as slack. For 100 seconds of
        // 2 channels this is 100 * 2 / 8 * 5 / 4 = 31.25 times the bits per channel.
        sound = qint64(heard * double(kept) * kSoundBitsPerChannel / 8 * 5 / 4);
    }
    return bytes * kCopyLimitFactor + kCopyLimitMargin + sound;
}

// The order is part of the meaning: ffmpeg applies options to the next file named, so those placed
// after the source belong to the output, which has to come last.
QStringList Repackaging::copyArguments(const QString& source, const QString& output, bool hevc,
                                       qint64 limitBytes, int channels)
{
    // The question mark in "0:a:0?" makes the sound optional, so a silent video does not fail; the
    // video stream has none and must be there.
    QStringList arguments{QStringLiteral("-v"),
                          QStringLiteral("error"),
                          QStringLiteral("-y"),
                          QStringLiteral("-i"),
                          source,
                          QStringLiteral("-map"),
                          QStringLiteral("0:v:0"),
                          QStringLiteral("-map"),
                          QStringLiteral("0:a:0?"),
                          QStringLiteral("-c:v"),
                          QStringLiteral("copy")};
    // Players that read MP4 want HEVC tagged as hvc1, not ffmpeg's default hev1.
    if (hevc)
        arguments << QStringLiteral("-tag:v") << QStringLiteral("hvc1");
    // The sound is converted whatever it was. With no known channel count no rate is given, and
    // ffmpeg uses its own default.
    arguments << QStringLiteral("-c:a") << QStringLiteral("aac");
    // The rate the copy's size limit counts on.
    if (channels > 0)
        arguments << QStringLiteral("-b:a")
                  << QString::number(qint64(std::min(channels, kMostChannels)) * kSoundBitsPerChannel);
    // "+faststart" puts the index at the front of the file, and "-fs" ends the writing at the
    // limit. Reaching it is no error to ffmpeg, so playableCopy compares the sizes itself.
    arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart") << QStringLiteral("-fs")
              << QString::number(limitBytes) << output;
    return arguments;
}

// Asks for just the fields readStreams reads; one that is added there must be requested here as
// well.
QStringList Repackaging::probeArguments(const QString& source)
{
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=codec_type,codec_name,channels:format=duration"),
            QStringLiteral("-of"),
            QStringLiteral("json"),
            source};
}

// Bytes that are not valid JSON give an empty object, so no stream is found and the length is 0.
Repackaging::Streams Repackaging::readStreams(const QByteArray& json)
{
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    Streams streams;
    for (const QJsonValue& value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        // Only the first video stream counts, as it is the one copied: with H.264 first and HEVC
        // second, the HEVC mark stays unset.
        if (type == u"video" && !streams.video) {
            streams.video = true;
            streams.hevc = stream.value(QStringLiteral("codec_name"))
                               .toString()
                               .compare(QStringLiteral("hevc"), Qt::CaseInsensitive) == 0;
        } else if (type == u"audio" && streams.channels == 0) {
            streams.channels = std::max(0, stream.value(QStringLiteral("channels")).toInt());
        }
    }
    bool ok = false;
    // ffprobe writes the duration as a JSON string such as "12.480000", hence the way through
    // text. A missing, unreadable, negative or infinite value becomes 0, which copyLimit takes as
    // unknown.
    const double seconds = root.value(QStringLiteral("format"))
                               .toObject()
                               .value(QStringLiteral("duration"))
                               .toString()
                               .toDouble(&ok);
    streams.seconds = ok && std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    return streams;
}

// Blocks until the copy is made and checked, so next runs it on the pool. The time limit holds for
// each tool run by itself, so the whole can take several times as long. The result carries either
// a copy with its folder or a failure.
Repackaging::PlayableCopy Repackaging::playableCopy(const QString& source, const QString& ffmpeg,
                                                    const std::shared_ptr<CancelToken>& cancel,
                                                    int runLimitMs)
{
    PlayableCopy result;
    Result<WorkFolder> made = WorkFolder::make(WorkFolder::kRepackPrefix);
    if (!made) {
        // A full disk is recognised by the error's text or, failing that, by looking at the volume
        // itself, so that it is not blamed on the video.
        const Result<QString> place = WorkFolder::placeFolder(WorkFolder::Place::media);
        const bool full =
            LibraryRules::saysDiskFull(made.error()) || (place && ToolOutput::volumeIsFull(*place));
        result.failure = {full ? RepackFailure::Kind::diskFull : RepackFailure::Kind::unplayable,
                          QStringLiteral("no temporary folder: ") + made.error()};
        return result;
    }
    // Shared because PlayableCopy is itself copied into the batch, and each of those copies must
    // refer to the same folder.
    auto folder = std::make_shared<WorkFolder>(std::move(made).value());
    const QString output = folder->filePath(copyName(source));

    // The copy takes the first video stream ("-map 0:v:0"); players that read MP4 want HEVC tagged. An
    // ffprobe that is missing or fails counts as no HEVC and no sound; the copy then goes on untagged.
    const std::optional<QByteArray> original = firstVideoStream(source, ffmpeg, cancel, runLimitMs);
    const Streams streams = original ? readStreams(*original) : Streams{};

    const qint64 limit = copyLimit(QFileInfo(source).size(), streams.seconds, streams.channels);
    // Failures from here on go through this step, which removes the folder with the partial copy
    // in it before the reason is returned.
    const auto fail = [&](RepackFailure::Kind kind, const QString& text) {
        folder->remove();
        result.failure = {kind, text.left(kFailureLength)};
        return result;
    };
    const FfmpegRun run =
        runFfmpeg(ffmpeg, copyArguments(source, output, streams.hevc, limit, streams.channels),
                  {source, output}, cancel, runLimitMs);
    if (!run.failure.isEmpty())
        return fail(RepackFailure::Kind::unplayable, run.failure);
    // The kind given here does not reach the user by way of next, which drops the outcome once the
    // token is cancelled.
    if (run.result.cancelled)
        return fail(RepackFailure::Kind::unplayable, QStringLiteral("cancelled"));
    const QFileInfo written(output);
    // ffmpeg ends well when it stops at the size given; a copy that reached it is cut short.
    if (run.result.exitCode == 0 && written.isFile() && written.size() >= limit)
        return fail(
            RepackFailure::Kind::tooLarge,
            QStringLiteral("its MP4 copy grew past %1 MB, more than its video and sound can take "
                           "(%2 times the file's size and %3 MB more, and the sound converted), and was "
                           "stopped")
                .arg(limit / (1024 * 1024))
                .arg(kCopyLimitFactor)
                .arg(kCopyLimitMargin / (1024 * 1024)));
    // Read through to the end of what it holds: a damaged file's copy may rightly be shorter than the file
    // claims to be.
    const ToolOutput::Verdict whole =
        ToolOutput::video(run.result, output, {source}, 0, ffmpeg, cancel, runLimitMs);
    // Tested before wholeness: a copy cut short by a full disk is not whole either and would be
    // reported as unplayable.
    if (whole.diskFull())
        return fail(
            RepackFailure::Kind::diskFull,
            QStringLiteral("the disk filled up while its MP4 copy was written (%1)").arg(whole.detail));
    if (!whole.whole()) {
        // ffmpeg's own words are used only when it exited with an error and said something;
        // otherwise the verdict's detail explains the failure.
        const QString said =
            QString::fromUtf8(MediaTools::withoutNames(run.result.error.toUtf8(), {source, output}))
                .trimmed();
        return fail(RepackFailure::Kind::unplayable,
                    run.result.exitCode != 0 && !said.isEmpty()
                        ? said
                        : QStringLiteral("ffmpeg's copy is not whole: ") + whole.detail);
    }
    // A demuxer that could not build its index (a file whose tables claim more than the bound allows) can
    // leave a copy with no stream in it and still end well.
    const std::optional<QByteArray> copied = firstVideoStream(output, ffmpeg, cancel, runLimitMs);
    // Only an answer that lists no video counts against the copy. If ffprobe gives no answer at
    // all, the copy is accepted on the checks above.
    if (copied && !readStreams(*copied).video)
        return fail(RepackFailure::Kind::unplayable, QStringLiteral("ffmpeg's copy holds no video"));
    result.copy = output;
    // The move leaves the local pointer empty, so the fail step, which removes the folder through
    // it, must not be called after this.
    result.folder = std::move(folder);
    return result;
}

// Names the sources of open batches that are not settled. With paths a, b and c, where a failed, b
// was copied and c is being prepared, a is listed with its reason and b and c as cut short by the
// quit.
QList<std::pair<QString, QString>> Repackaging::unfinished() const
{
    QList<std::pair<QString, QString>> files;
    for (const std::shared_ptr<Batch>& batch : m_batches) {
        for (qsizetype at = 0; at < batch->failed.size(); ++at) {
            const RepackFailure::Kind kind = batch->failedNames.value(at).second;
            files.append(
                {batch->failed.at(at),
                 kind == RepackFailure::Kind::tooLarge
                     ? QStringLiteral("its MP4 copy grew far past its video and sound and was stopped")
                 : kind == RepackFailure::Kind::diskFull
                     ? QStringLiteral("the disk filled up while it was prepared for playback")
                     : QStringLiteral("it has no video this computer can play")});
        }
        // Once the import has the copies it answers for these sources, and listing them here would
        // name them twice.
        if (!batch->withTheImport)
            for (const QString& source : std::as_const(batch->copiedFrom))
                files.append({source, LibraryRules::cutShortByQuit()});
        // Includes the source being worked on, as the index moves only after its outcome is
        // recorded.
        for (qsizetype at = batch->index; at < batch->paths.size(); ++at)
            files.append({batch->paths.at(at), LibraryRules::cutShortByQuit()});
    }
    return files;
}

Repackaging::Snapshot Repackaging::snapshot() const
{
    return {m_delegate.model().assignments(), m_delegate.content(), m_delegate.model().playlists()};
}

void Repackaging::importRepackaged(const QList<QString>& paths, std::shared_ptr<PendingShow> show,
                                   bool handedOver)
{
    // Returning before the batch is counted means an empty call shows no notice and emits no
    // batchFinished.
    if (paths.isEmpty())
        return;
    QStringList names;
    for (const QString& path : paths)
        names.append(shownName(path));
    m_delegate.model().setNotice(AppModel::Notice::info(QStringLiteral("Preparing ") +
                                                        names.join(QStringLiteral(", ")) +
                                                        QStringLiteral(" for playback\u2026")));
    log(QStringLiteral("open: repackaging %1 file(s) in the background").arg(paths.size()));

    auto batch = std::make_shared<Batch>();
    batch->paths = paths;
    batch->handedOver = handedOver;
    // Compared when the copies land: a change the user made since the import began keeps them off the
    // screens.
    batch->show = std::move(show);
    // The count and the list entry made here are undone in landed, which each batch must therefore
    // reach exactly once.
    ++m_running;
    m_batches.append(batch);
    next(batch);
}

// Works through a batch one file at a time: two paths take the index from 0 to 1 to 2, and then
// finish runs. Each round comes back through the event queue, so a long list does not deepen the
// call stack.
void Repackaging::next(const std::shared_ptr<Batch>& batch)
{
    if (batch->index >= batch->paths.size()) {
        finish(batch);
        return;
    }
    const QString source = batch->paths.at(batch->index);
    const QString ffmpeg = ToolLocator::path(QStringLiteral("ffmpeg"));
    const std::shared_ptr<CancelToken> cancel = m_shutdown;
    m_pool.start([this, batch, source, ffmpeg, cancel] {
        PlayableCopy made = playableCopy(source, ffmpeg, cancel);
        // After a cancel nothing is queued back and the index stays, so the source still counts as
        // unsettled.
        if (cancel->isCancelled())
            return;
        // Brings the outcome to this object's thread, where the batch may be changed. Qt drops the
        // queued call if the object is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, batch, source, made = std::move(made)] {
                if (made.copy) {
                    log(QStringLiteral("open: repackaged ") + shownName(source) +
                        QStringLiteral(" as an MP4, streams copied"));
                    batch->copies.append(made);
                    batch->copiedFrom.append(source);
                } else {
                    log(QStringLiteral("open: could not repackage ") + shownName(source) +
                        QStringLiteral(": ") + made.failure.description);
                    batch->failed.append(source);
                    batch->failedNames.append({shownName(source), made.failure.kind});
                }
                ++batch->index;
                next(batch);
            },
            Qt::QueuedConnection);
    });
}

void Repackaging::finish(const std::shared_ptr<Batch>& batch)
{
    // A batch where each file failed skips the import but still goes through landed, for the
    // notice and the closing steps.
    if (batch->copies.isEmpty()) {
        landed(batch, std::nullopt);
        return;
    }
    QList<QString> copies;
    // The pointer-like access is sound because next appends only outcomes that hold a copy.
    for (const PlayableCopy& made : std::as_const(batch->copies))
        copies.append(*made.copy);
    // The copies are read and staged on the import's threads like any other file.
    QPointer<Repackaging> self(this);
    // Set before the call, so there is no moment when both this batch and the import answer for
    // the sources.
    batch->withTheImport = true;
    // The callback holds the batch, and with it the temporary folders, until the import has read
    // the copies. The source list goes along in the same order as the copies.
    m_road.importInBackground(
        copies, false,
        [self, batch](const std::optional<LibraryItem>& item) {
            if (self)
                self->landed(batch, item);
        },
        batch->copiedFrom);
}

// The last step of a batch, with or without copies. The item is none when no copy was made, and
// may be none after an import too.
void Repackaging::landed(const std::shared_ptr<Batch>& batch, const std::optional<LibraryItem>& item)
{
    // If a.mkv and c.avi are unplayable and b.mkv met a full disk, the kinds are those two in that
    // order, and the first sentence reads "a.mkv, c.avi have no video this computer can play."
    if (!batch->failedNames.isEmpty()) {
        // One sentence for each way files failed, in the order first met.
        QList<RepackFailure::Kind> kinds;
        for (const auto& [name, kind] : std::as_const(batch->failedNames))
            if (!kinds.contains(kind))
                kinds.append(kind);
        QStringList sentences;
        for (const RepackFailure::Kind kind : std::as_const(kinds)) {
            QStringList names;
            for (const auto& [name, failedKind] : std::as_const(batch->failedNames))
                if (failedKind == kind)
                    names.append(name);
            const QString listed = names.join(QStringLiteral(", "));
            const bool one = names.size() == 1;
            switch (kind) {
            case RepackFailure::Kind::unplayable:
                sentences.append(listed + (one ? QStringLiteral(" has") : QStringLiteral(" have")) +
                                 QStringLiteral(" no video this computer can play."));
                break;
            case RepackFailure::Kind::tooLarge:
                sentences.append(listed +
                                 (one ? QStringLiteral(" grew far past its video and sound as an MP4 "
                                                       "copy and was stopped.")
                                      : QStringLiteral(" grew far past their video and sound as MP4 "
                                                       "copies and were stopped.")));
                break;
            case RepackFailure::Kind::diskFull:
                sentences.append(QStringLiteral("the disk filled up while ") + listed +
                                 (one ? QStringLiteral(" was") : QStringLiteral(" were")) +
                                 QStringLiteral(" prepared for playback."));
                break;
            }
        }
        m_delegate.model().setNotice(
            AppModel::Notice::problem(QStringLiteral("Not imported \u2014 ") + sentences.join(u' ')));
    }
    // The library holds its own copies now.
    for (PlayableCopy& made : batch->copies)
        if (made.folder)
            made.folder->remove();
    batch->copies.clear();
    // Each source is in the library now, or was named.
    if (batch->handedOver)
        m_road.handedOverLanded(batch->paths);

    m_road.showIfUnchanged(batch->show, item);
    // The batch leaves the list and the count before the signal, so a slot connected directly that
    // asks for unfinished files no longer finds it.
    m_batches.removeOne(batch);
    --m_running;
    Q_EMIT batchFinished();
}

}
