#include "Loops/PingPongBuilder.h"

#include "Library/LibraryRules.h"
#include "Media/MediaTools.h"
#include "Media/ToolOutput.h"
#include "Processes/Locked.h"
#include "Processes/ProcessRunner.h"
#include "Processes/ToolLocator.h"
#include "Processes/WorkFolder.h"
#include "Support/AtomicFile.h"
#include "Support/Json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStorageInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tavimora::PingPongBuilder {

namespace {

const QString kCancelled = QStringLiteral("The reversed copy was cancelled.");

Result failed(const QString& problem)
{
    return Result{.problem = problem};
}

QString diskFullSentence()
{
    return PingPong::explain(MediaTools::errorText(ENOSPC));
}

// A failed ffmpeg run's sentence: a full disk's when it wrote onto one, its bound's when the bound stopped
// it, else what its words tell once the names of `files` are taken out of them.
QString explainRun(const RunResult& run, const QString& output, const QStringList& files)
{
    if (ToolOutput::ended(run, output, files).diskFull())
        return diskFullSentence();
    if (MediaTools::ranOutOfMemory(run, files + QStringList{output}))
        return MediaTools::outOfMemorySentence(QStringLiteral("ffmpeg")) +
               QStringLiteral(" Tavimora will keep playing the original.");
    return PingPong::explain(
        QString::fromUtf8(MediaTools::withoutNames(run.error.toUtf8(), files + QStringList{output})));
}

bool isCancelled(const std::shared_ptr<CancelToken>& cancel)
{
    return cancel && cancel->isCancelled();
}

// The free space of the volume that holds (or will hold) the folder.
qint64 freeSpace(const QString& folder)
{
    QString existing = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo(existing).exists()) {
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    if (!storage.isValid() || !storage.isReady())
        return std::numeric_limits<qint64>::max();
    return storage.bytesAvailable();
}

std::optional<qint64> sourceSize(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return info.size();
}

QString systemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Moves the joined copy in. The copy and its manifest are first made whole under temporary names on the
// cache's volume, so that nothing of an earlier copy is touched until the new one is there whole (a disk
// that fills on the way leaves the earlier copy and its manifest as they were). Then the earlier manifest
// goes, so that no manifest ever vouches for a file that is being replaced, the copy is renamed over its
// place and its manifest last. Answers the failure, whole when there is none.
ToolOutput::Verdict store(const QString& joined, const QString& cachePath, const PingPongManifest& manifest)
{
    using ToolOutput::Verdict;
    const QString manifestPath = PingPong::manifestPath(cachePath);
    const QString partial = cachePath + u".part";
    const QString manifestPartial = manifestPath + u".part";
    const auto fail = [&](const QString& path, const QString& detail) {
        const Verdict verdict = ToolOutput::failedWrite(path, detail);
        QFile::remove(partial);
        QFile::remove(manifestPartial);
        return verdict;
    };
    QFile::remove(partial);
    QFile::remove(manifestPartial);
    const qint64 bytes = size(joined);
    if (!QFile::rename(joined, partial)) {
        // Another volume: copy next to the destination, then rename in place.
        if (!QFile::copy(joined, partial) || size(partial) != bytes)
            return fail(partial, QStringLiteral("the copy could not be moved into %1")
                                     .arg(QFileInfo(cachePath).absolutePath()));
    }
    PingPongManifest written = manifest;
    written.outputBytes = bytes;
    const tavimora::Result<QByteArray> text = Json::writePretty(written.toJson());
    if (!text)
        return fail(partial, text.error());
    if (const QString error = AtomicFile::writeNoFollow(manifestPartial, *text); !error.isEmpty())
        return fail(manifestPartial, error);

    if (QFileInfo::exists(manifestPath) && !QFile::remove(manifestPath))
        return fail(manifestPath,
                    QStringLiteral("the old manifest %1 could not be removed").arg(manifestPath));
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(cachePath).constData()) != 0)
        return fail(cachePath,
                    QStringLiteral("the copy could not be renamed into place: %1").arg(systemReason()));
    if (std::rename(QFile::encodeName(manifestPartial).constData(),
                    QFile::encodeName(manifestPath).constData()) != 0)
        return fail(manifestPath,
                    QStringLiteral("its manifest could not be renamed into place: %1").arg(systemReason()));
    return {ToolOutput::Verdict::Kind::whole, {}};
}

struct EncoderTests
{
    QMap<QString, QStringList> working;
};

Locked<EncoderTests>& encoderTests()
{
    static Locked<EncoderTests> tests;
    return tests;
}

}

QStringList encoderChain()
{
    return {"h264_nvenc", "h264_qsv", "h264_vaapi", "libx264"};
}

QStringList workingEncoders(const QString& ffmpeg, const QString& scratchFolder,
                            const std::shared_ptr<CancelToken>& cancel, QString* lastError)
{
    const QString key = QFileInfo(ffmpeg).absoluteFilePath();
    if (auto known = encoderTests().with([&](EncoderTests& t) -> std::optional<QStringList> {
            if (t.working.contains(key))
                return t.working.value(key);
            return std::nullopt;
        })) {
        return *known;
    }
    QStringList working;
    QString error;
    for (const QString& encoder : encoderChain()) {
        if (isCancelled(cancel))
            return working; // not remembered: the answer is incomplete
        const QString clip = QDir(scratchFolder).filePath(u"encoder-test-" + encoder + u".mp4");
        // The test clip's size, as encoderTestArguments makes it.
        RunOptions options = MediaTools::encodeOptions(QSize(320, 180));
        options.cancel = cancel;
        const RunResult run =
            ProcessRunner::run(ffmpeg, PingPong::encoderTestArguments(encoder, clip), options);
        if (run.cancelled)
            return working;
        if (run.exitCode == 0 && size(clip) > 0)
            working.append(encoder);
        else
            error = run.error;
        QFile::remove(clip);
    }
    if (lastError)
        *lastError = error;
    // A run that found nothing (a broken or missing ffmpeg) is asked again next time.
    if (!working.isEmpty())
        encoderTests().with([&](EncoderTests& t) { t.working.insert(key, working); });
    return working;
}

static bool isExecutableFile(const QString& path)
{
    const QFileInfo tool(path);
    return !path.isEmpty() && tool.isFile() && tool.isExecutable();
}

static QString ffprobeBeside(const QString& ffmpeg)
{
    // The ffprobe of the same installation; the tool locator's when that folder has none. Without the
    // ffmpeg itself there is nothing to build with, and nothing is measured.
    if (!isExecutableFile(ffmpeg))
        return {};
    return ToolLocator::findBeside(QStringLiteral("ffprobe"), ffmpeg).value_or(QString());
}

namespace {

// The pictures of a window that starts at `from` and ends before `before` (seconds from the file's start):
// when the first starts (the one a seek half a frame before `from` lands on), when the last starts, and
// when the last ends, by its own duration where the file gives one, else a frame at `fps` after it. None
// when the packets cannot be listed or none lies in the window.
struct Pictures
{
    double first = 0;
    double lastStart = 0;
    double lastEnd = 0;
};

std::optional<Pictures> picturesWithin(const QString& source, const QString& ffprobe, double from,
                                       double before, double fps, const std::shared_ptr<CancelToken>& cancel)
{
    RunOptions options = MediaTools::toolOptions();
    options.cancel = cancel;
    options.binaryOutput = true;
    const RunResult run = ProcessRunner::run(ffprobe,
                                             {"-v", "error", "-select_streams", "V:0", "-show_entries",
                                              "packet=pts_time,duration_time:format=start_time", "-of",
                                              "csv=p=1", MediaTools::toolInput(source)},
                                             options);
    if (run.exitCode != 0 || run.cancelled || run.timedOut)
        return std::nullopt;
    double origin = 0;
    QList<std::pair<double, double>> packets;
    for (const QByteArray& line : run.rawOutput.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool ok = false;
        if (fields.size() == 2 && fields[0] == "format") {
            const double at = fields[1].toDouble(&ok);
            if (ok && std::isfinite(at))
                origin = at;
        } else if (fields.size() == 3 && fields[0] == "packet") {
            const double at = fields[1].toDouble(&ok);
            if (!ok || !std::isfinite(at))
                continue;
            const double length = fields[2].toDouble(&ok);
            packets.append({at, ok && std::isfinite(length) && length > 0 ? length : 1 / fps});
        }
    }
    // Never before the file's start, where the first seek does not reach.
    const double earliest = std::max(from - 0.5 / fps, 0.0);
    std::optional<Pictures> found;
    for (const auto& [at, length] : std::as_const(packets)) {
        const double start = at - origin;
        if (start < earliest || start >= before)
            continue;
        if (!found) {
            found = Pictures{start, start, start + length};
            continue;
        }
        found->first = std::min(found->first, start);
        if (start > found->lastStart) {
            found->lastStart = start;
            found->lastEnd = start + length;
        }
    }
    return found;
}

}

PingPongProbe probe(const QString& source, const QString& ffmpeg, const std::shared_ptr<CancelToken>& cancel)
{
    // Measured from ffprobe's JSON only: ffmpeg's description prints the file's name and its metadata
    // as they are, where a line break followed by "Duration: 10:00:00" reads like a length.
    const QString ffprobe = ffprobeBeside(ffmpeg);
    if (ffprobe.isEmpty())
        return {};
    RunOptions options = MediaTools::toolOptions();
    options.cancel = cancel;
    options.binaryOutput = true;
    const RunResult run = ProcessRunner::run(ffprobe, PingPong::probeArguments(source), options);
    if (run.exitCode != 0 || run.cancelled || run.timedOut)
        return {};
    return PingPong::parseProbe(run.rawOutput);
}

Result build(const Request& request, const std::function<void(const QString&)>& log,
             const std::function<void(double)>& progress, const std::shared_ptr<CancelToken>& cancel)
{
    const auto say = [&](const QString& line) {
        if (log)
            log(line);
    };
    const auto report = [&](double value) {
        if (progress)
            progress(std::clamp(value, 0.0, 1.0));
    };

    // The digest names the copy in the cache: without a real one there is no place to keep it.
    if (!LibraryRules::isSha256(request.sha256))
        return failed(PingPong::explain(std::nullopt));

    const std::optional<qint64> bytes = sourceSize(request.source);
    if (!bytes)
        return failed(QStringLiteral("That clip is no longer on disk."));

    // Without ffprobe nothing can be measured: say which program is missing, not only that it failed.
    if (isExecutableFile(request.ffmpeg) && ffprobeBeside(request.ffmpeg).isEmpty())
        return failed(QStringLiteral("The forwards-and-backwards copy could not be built: ffprobe, which "
                                     "measures the clip, is not on this computer. Tavimora will keep playing "
                                     "the original."));

    const PingPongProbe measured = probe(request.source, request.ffmpeg, cancel);
    // A stop while measuring is a cancel, not a clip without a length.
    if (isCancelled(cancel))
        return failed(kCancelled);
    if (!measured.seconds)
        return failed(PingPong::explain(std::nullopt));

    const double duration = *measured.seconds;
    const bool whole = PingPong::forwardIsWholeSource(request.trimStart, request.trimEnd, duration);
    const double trimmedFrom = whole ? 0 : std::clamp(request.trimStart, 0.0, duration);
    const double end =
        std::isinf(request.trimEnd) ? duration : std::clamp(request.trimEnd, trimmedFrom, duration);
    const double windowEnd = whole ? duration : end;
    double start = trimmedFrom;
    double length = windowEnd - start;

    const double fps = measured.fps.value_or(0);
    // The file's times are no measure of its pictures: the first may start a fraction of a frame after
    // the file does (an MPEG-TS recording copied into MP4), sound may run on past the last one, and a
    // slideshow's last picture may be held for seconds. Every piece is cut from the first picture's own
    // time, so where two pieces meet each frame is in one of them only; the backwards run covers the
    // pictures through the last one's own frame, so the turn shows once; the forwards run keeps the last
    // one for as long as it is held.
    std::optional<double> heldSeconds;
    if (fps > 0) {
        if (const std::optional<Pictures> pictures = picturesWithin(
                request.source, ffprobeBeside(request.ffmpeg), start, windowEnd, fps, cancel)) {
            const double span = std::min(pictures->lastStart + 1 / fps, windowEnd) - pictures->first;
            const double shown = std::min(pictures->lastEnd, windowEnd) - pictures->first;
            if (span > 0) {
                start = pictures->first;
                length = span;
                if (shown > span + 0.5 / fps)
                    heldSeconds = shown;
            }
        }
        if (isCancelled(cancel))
            return failed(kCancelled);
    }
    const PingPongPlan plan =
        PingPong::assess(length, measured.width.value_or(0), measured.height.value_or(0), fps,
                         request.memoryBudgetBytes, freeSpace(request.cacheRoot), *bytes, start);
    if (!plan.allowed)
        return failed(plan.reason.value_or(PingPong::explain(std::nullopt)));

    const int count = plan.segmentCount();
    say(QString::asprintf("pingpong: %.3f s at %.3f fps, %d segment(s) of %.3f s", plan.alignedSeconds(), fps,
                          count, plan.segmentSeconds) +
        (whole ? QString() : QString::asprintf(", window from %.3f s", start)));

    const QString cachePath =
        PingPong::cachePath(request.cacheRoot, request.sha256, request.trimStart, request.trimEnd);
    const auto notMade = [](const QString& why) {
        return failed(LibraryRules::saysDiskFull(why) ? diskFullSentence() : PingPong::explain(std::nullopt));
    };
    if (const QString why = WorkFolder::makePath(QFileInfo(cachePath).absolutePath()); !why.isEmpty())
        return notMade(why);
    tavimora::Result<WorkFolder> work = WorkFolder::make(WorkFolder::kPingPongPrefix);
    if (!work)
        return notMade(work.error());
    // From here on the work folder goes with the WorkFolder object, whatever the outcome.
    const WorkFolder& folder = work.value();

    const qint64 bitrate =
        qint64(std::clamp(double(*bytes) * 8 / std::max(duration, 1.0) * 1.1, 400000.0, 40000000.0));
    const int steps = count + 2;

    QString testError;
    const QStringList chain = workingEncoders(request.ffmpeg, folder.path(), cancel, &testError);
    if (isCancelled(cancel))
        return failed(kCancelled);
    if (chain.isEmpty())
        return failed(PingPong::explain(testError));

    const auto progressFor = [&](int stage, double stageLength) {
        return [&report, stage, stageLength, steps](const QString& line) {
            const std::optional<double> t = PingPong::parseProgressSeconds(line);
            if (!t || stageLength <= 0)
                return;
            report((stage + std::min(*t / stageLength, 1.0)) / steps);
        };
    };

    // Each encode is bounded by the picture it encodes and, for a reversed segment, the frames it holds.
    const QSize picture(measured.width.value_or(PingPong::unknownWidth),
                        measured.height.value_or(PingPong::unknownHeight));
    std::optional<QString> chosen;
    QStringList reversed;
    // The frames each piece was encoded with: what the joined copy must hold. Its length is no measure: a
    // clip whose sound outlasts its picture, of a few frames a second or holding its last picture reads
    // through to well short of twice the file's length.
    std::optional<qint64> encoded = 0;
    const auto countFrames = [&encoded](const RunResult& run) {
        const std::optional<qint64> frames = ToolOutput::encodedFrames(run.output);
        encoded = encoded && frames ? std::optional<qint64>(*encoded + *frames) : std::nullopt;
    };
    for (int i = 0; i < count; ++i) {
        if (isCancelled(cancel))
            return failed(kCancelled);
        const QString rev = folder.filePath(QString::asprintf("rev%03d.mp4", i));
        const double len = plan.segmentLength(i);
        const QStringList encoders = chosen ? QStringList{*chosen} : chain;
        QString lastError;
        bool built = false;
        for (const QString& encoder : encoders) {
            RunOptions options = MediaTools::encodeOptions(picture, plan.peakBytesPerSegment);
            options.cancel = cancel;
            options.onLine = progressFor(i, len);
            const RunResult run =
                ProcessRunner::run(request.ffmpeg,
                                   PingPong::segmentArguments(request.source, plan.seekSeconds(i), len,
                                                              encoder, bitrate, rev, plan.dropsTurnFrame(i)),
                                   options);
            if (run.cancelled)
                return failed(kCancelled);
            const ToolOutput::Verdict written = ToolOutput::ended(run, rev, {request.source});
            if (written.whole()) {
                if (!chosen)
                    chosen = encoder;
                countFrames(run);
                reversed.append(rev);
                built = true;
                break;
            }
            QFile::remove(rev);
            // Another encoder finds no more room.
            if (written.diskFull()) {
                say(QStringLiteral("pingpong: a reversed segment could not be written: ") + written.detail);
                return failed(diskFullSentence());
            }
            lastError = explainRun(run, rev, {request.source});
        }
        if (!built)
            return failed(lastError);
    }

    report(double(count) / steps);
    const QString fwd = folder.filePath(QStringLiteral("fwd.mp4"));
    {
        RunOptions options = MediaTools::encodeOptions(picture);
        options.cancel = cancel;
        options.onLine = progressFor(count, heldSeconds.value_or(plan.alignedSeconds()));
        const RunResult run = ProcessRunner::run(
            request.ffmpeg,
            PingPong::forwardArguments(request.source, plan.seekSeconds(0),
                                       heldSeconds.value_or(plan.alignedSeconds()),
                                       chosen.value_or(QStringLiteral("libx264")), bitrate, fwd),
            options);
        if (run.cancelled)
            return failed(kCancelled);
        if (!ToolOutput::ended(run, fwd, {request.source}).whole())
            return failed(explainRun(run, fwd, {request.source}));
        countFrames(run);
    }

    const QString list = folder.filePath(QStringLiteral("join.txt"));
    const QString joined = folder.filePath(QStringLiteral("pingpong.mp4"));
    QStringList pieces = reversed;
    pieces.append(fwd);
    for (const QString& piece : pieces) {
        if (!PingPong::isListablePath(piece))
            return failed(
                PingPong::explain(QStringLiteral("a work file's path holds a line break: ") + piece));
    }
    QStringList lines = PingPong::concatListLines({fwd}, reversed);
    // The encoder gives the held last picture a frame's length; the join starts the way back when the
    // hold ends.
    if (heldSeconds)
        lines.insert(1, QStringLiteral("duration ") + PingPong::number(*heldSeconds, 6));
    const QString listError = AtomicFile::write(list, lines.join(u'\n').toUtf8() + '\n');
    if (!listError.isEmpty())
        return failed(LibraryRules::saysDiskFull(listError) ? diskFullSentence()
                                                            : PingPong::explain(listError));
    {
        RunOptions options = MediaTools::toolOptions();
        options.cancel = cancel;
        const RunResult run =
            ProcessRunner::run(request.ffmpeg, PingPong::concatArguments(list, joined), options);
        if (run.cancelled)
            return failed(kCancelled);
        // The copy counts only read through holding every frame its pieces were encoded with: the
        // concatenation ends well even when the end of its file could not be written.
        const ToolOutput::Verdict whole = ToolOutput::videoFrames(
            run, joined, pieces + QStringList{list}, encoded.value_or(1), request.ffmpeg, cancel);
        if (isCancelled(cancel))
            return failed(kCancelled);
        if (!whole.whole()) {
            say(QStringLiteral("pingpong: the joined copy is not whole: ") + whole.detail);
            if (whole.diskFull())
                return failed(diskFullSentence());
            return failed(run.exitCode != 0 ? explainRun(run, joined, pieces + QStringList{list})
                                            : PingPong::explain(std::nullopt));
        }
    }
    // The last moment a cancel can still keep the earlier copy.
    if (isCancelled(cancel))
        return failed(kCancelled);

    const PingPongManifest manifest{.schemaVersion = PingPong::schemaVersion,
                                    .sourceSha256 = request.sha256,
                                    .sourceLengthBytes = *bytes,
                                    .encoder = chosen.value_or(QStringLiteral("unknown")),
                                    .builtUtc = QDateTime::currentDateTimeUtc()};
    const ToolOutput::Verdict stored = store(joined, cachePath, manifest);
    if (!stored.whole()) {
        say(QStringLiteral("pingpong: the copy could not be kept: ") + stored.detail);
        return failed(stored.diskFull() ? diskFullSentence() : PingPong::explain(stored.detail));
    }

    report(1.0);
    return Result{.output = cachePath, .encoder = chosen, .segments = count};
}

std::optional<QString> findUsable(const QString& cacheRoot, const QString& source, const QString& sha256,
                                  double trimStart, double trimEnd)
{
    if (!LibraryRules::isSha256(sha256))
        return std::nullopt;
    const QString candidate = PingPong::cachePath(cacheRoot, sha256, trimStart, trimEnd);
    if (!QFileInfo(candidate).isFile())
        return std::nullopt;
    const std::optional<qint64> bytes = sourceSize(source);
    if (!bytes)
        return std::nullopt;
    if (!PingPong::isValid(readManifest(candidate), sha256, *bytes))
        return std::nullopt;
    return candidate;
}

QStringList trimCache(const QString& cacheRoot, qint64 budgetBytes, const std::optional<QString>& keep)
{
    const QDir folder(QDir(cacheRoot).filePath(QString::fromLatin1(PingPong::cacheDirectory)));
    const QString kept = keep ? QFileInfo(*keep).absoluteFilePath() : QString();
    QList<PingPongCacheEntry> entries;
    for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (info.suffix() != u"mp4" || info.absoluteFilePath() == kept)
            continue;
        QDateTime used = info.lastRead();
        if (!used.isValid())
            used = info.lastModified();
        if (!used.isValid())
            used = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        entries.append(PingPongCacheEntry{info.absoluteFilePath(), info.size(), used});
    }
    const qint64 keepBytes = keep ? size(*keep) : 0;
    const QStringList victims = PingPong::evict(entries, std::max<qint64>(budgetBytes - keepBytes, 0));
    for (const QString& victim : victims) {
        QFile::remove(victim);
        QFile::remove(PingPong::manifestPath(victim));
    }
    return victims;
}

qint64 size(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

QString manifestURL(const QString& copyPath)
{
    return PingPong::manifestPath(copyPath);
}

std::optional<PingPongManifest> readManifest(const QString& copyPath)
{
    const AtomicFile::ReadResult read = AtomicFile::read(manifestURL(copyPath), 1 << 20);
    if (read.status != AtomicFile::ReadStatus::ok)
        return std::nullopt;
    const tavimora::Result<QJsonValue> parsed = Json::parse(read.bytes);
    if (!parsed)
        return std::nullopt;
    return PingPongManifest::fromJson(*parsed);
}

}
