#include "Media/MediaTools.h"

#include "Media/LibavMemory.h"
#include "Processes/ProcessRunner.h"
#include "Processes/ToolLocator.h"
#include "Support/AtomicFile.h"
#include "Support/Json.h"
#include "Support/Paths.h"
#include "Support/Rfc3339.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora::MediaTools {

namespace {

QString formatSeconds(double seconds)
{
    return QString::number(std::max(seconds, 0.0), 'f', 6);
}

// A clip is measured by whoever needs it first (placing it, opening its decoder, importing it); the
// answer is kept for the same file unchanged and the same ffprobe, so a launch runs the tool once.
struct KeptProbe
{
    FileStamp stamp;
    VideoTrack track;
};

constexpr qsizetype kKeptProbes = 64;

// The words of a failed allocation: errno's text (ffmpeg sets no locale), x264's, C++'s.
const QStringList kOutOfMemory{QStringLiteral("Cannot allocate memory"), QStringLiteral("Out of memory"),
                               QStringLiteral("malloc of size"), QStringLiteral("std::bad_alloc")};

// Signals a tool raises on itself: a crash or an abort on what it read (an allocation the bound refused and
// the tool did not check). Any other signal came from outside.
constexpr int kOwnSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// ffmpeg's exit status after a signal it caught (SIGINT, SIGTERM, SIGQUIT): stopped, not answered.
constexpr int kCaughtSignalExit = 255;

// The system's words for a read that failed with the storage or the file's permissions, not with its
// bytes; the tools print errno's text in the C locale.
const QByteArrayList kStorageFailures{
    "Input/output error",  "Stale file handle",    "No medium found",   "Transport endpoint is not connected",
    "Remote I/O error",    "No such device",       "Permission denied", "Operation not permitted",
    "Too many open files", "Connection timed out", "Host is down",      "Structure needs cleaning"};

// Shared by every run, so that the quit reaches the ones under way.
const std::shared_ptr<CancelToken>& quitToken()
{
    static const std::shared_ptr<CancelToken> token = CancelToken::make();
    return token;
}

QMutex keptLock;
QHash<QString, KeptProbe>& keptProbes()
{
    static QHash<QString, KeptProbe> kept;
    return kept;
}

}

std::optional<FileStamp> fileStamp(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

void setToolFolder(const QString& folder)
{
    ToolLocator::setSearchFolders(folder.isEmpty() ? QStringList() : QStringList{folder});
}

QString locate(const QString& tool)
{
    return ToolLocator::path(tool);
}

QStringList toolArguments(const QString& program, const QStringList& arguments)
{
    const QString name = QFileInfo(program).fileName();
    const QString threads = QString::number(kToolThreads);
    const QStringList allocation{QStringLiteral("-max_alloc"),
                                 QString::number(LibavMemory::kLargestAllocation)};
    if (name == u"ffprobe")
        return allocation + QStringList{QStringLiteral("-threads"), threads} + arguments;
    if (name != u"ffmpeg")
        return arguments;
    // A frame thread holds pictures of its own and a filter thread its slices, so the defaults (one a
    // processor) take more memory the more processors there are. "-threads" belongs to the input after it,
    // so each input gets its own; a caller's own count for one comes before it and is overruled.
    QStringList capped = allocation + QStringList{QStringLiteral("-filter_threads"), threads,
                                                  QStringLiteral("-filter_complex_threads"), threads};
    for (const QString& argument : arguments) {
        if (argument == u"-i")
            capped << QStringLiteral("-threads") << threads;
        capped << argument;
    }
    return capped;
}

namespace {

RunOptions capped(qint64 bound)
{
    RunOptions options;
    options.addressSpaceLimitBytes = bound;
    options.argumentsFor = toolArguments;
    return options;
}

}

RunOptions toolOptions()
{
    return capped(kReadBound);
}

qint64 encodeBound(QSize picture, qint64 heldBytes)
{
    const qint64 pictureBytes = qint64(std::max(picture.width(), 1)) * std::max(picture.height(), 1) * 3 / 2;
    const qint64 threads = qint64(std::max(QThread::idealThreadCount(), 1)) * 3 / 2 + 1;
    return kReadBound + std::max<qint64>(heldBytes, 0) + 128 * pictureBytes +
           threads * ((qint64(64) << 20) + 10 * pictureBytes);
}

RunOptions encodeOptions(QSize picture, qint64 heldBytes)
{
    return capped(encodeBound(picture, heldBytes));
}

qint64 upscaleBound(QSize output)
{
    return kReadBound + 16 * qint64(std::max(output.width(), 1)) * std::max(output.height(), 1);
}

RunOptions upscaleOptions(QSize output)
{
    return capped(upscaleBound(output));
}

QByteArray withoutNames(const QByteArray& words, const QStringList& files)
{
    QList<QByteArray> forms;
    const auto add = [&forms](const QByteArray& form) {
        // Only a path is looked for: a bare short name ("e") would take letters out of the words themselves.
        if (form.contains('/') && !forms.contains(form))
            forms.append(form);
    };
    for (const QString& file : files) {
        if (file.isEmpty())
            continue;
        for (const QString& spelled : {file, QFileInfo(file).absoluteFilePath(), toolInput(file)}) {
            const QByteArray raw = QFile::encodeName(spelled);
            add(raw);
            // The tools' log shows a control character other than a line break, tab or return as '?'.
            QByteArray shown = raw;
            for (char& c : shown)
                if ((uchar(c) < 0x08) || (uchar(c) > 0x0D && uchar(c) < 0x20))
                    c = '?';
            add(shown);
            QByteArray escaped;
            for (const char c : raw) {
                switch (c) {
                case '\n':
                    escaped += "\\n";
                    break;
                case '\r':
                    escaped += "\\r";
                    break;
                case '\t':
                    escaped += "\\t";
                    break;
                case '\\':
                    escaped += "\\\\";
                    break;
                case '\'':
                    escaped += "\\'";
                    break;
                case '"':
                    escaped += "\\\"";
                    break;
                default:
                    escaped += c;
                }
            }
            add(escaped);
        }
    }
    // The longest first, so that a shorter form inside a longer one does not leave the rest behind.
    std::sort(forms.begin(), forms.end(),
              [](const QByteArray& a, const QByteArray& b) { return a.size() > b.size(); });
    QByteArray text = words;
    for (const QByteArray& form : std::as_const(forms))
        text.replace(form, "<file>");
    return text;
}

bool ranOutOfMemory(const tavimora::RunResult& ran, const QStringList& files)
{
    if (ran.exitCode == 0 || ran.exitCode == -1 || ran.cancelled || ran.timedOut)
        return false;
    // Only a signal the tool raised on itself (an allocation refused under the bound, unchecked) near its
    // cap is the bound's; a SIGKILL or SIGTERM came from another program, the system's out-of-memory killer
    // included, and a crash far under the cap is the tool's own.
    if (ran.signalled)
        return std::find(std::begin(kOwnSignals), std::end(kOwnSignals), ran.exitCode) !=
                   std::end(kOwnSignals) &&
               ran.cameNearAddressSpaceLimit();
    const QByteArray said = withoutNames(ran.error.toUtf8(), files);
    for (const QString& words : kOutOfMemory)
        if (said.contains(words.toUtf8()))
            return true;
    return false;
}

QString outOfMemorySentence(const QString& tool)
{
    return tool +
           QStringLiteral(" needed more memory than Tavimora lets it take for one file and was stopped.");
}

RunResult run(const QString& tool, const QStringList& arguments, int timeoutMs)
{
    if (quitToken()->isCancelled()) {
        RunResult none;
        none.ended = true;
        return none;
    }
    RunOptions options = toolOptions();
    options.timeLimitMs = std::max(timeoutMs, 1);
    options.binaryOutput = true;
    options.cancel = quitToken();
    const tavimora::RunResult ran = ProcessRunner::run(locate(tool), arguments, options);
    RunResult result;
    result.ended = ran.cancelled;
    result.finished = ran.exitCode != -1 && !ran.timedOut && !ran.cancelled;
    result.exitCode = ran.exitCode;
    result.signalled = ran.signalled;
    result.output = ran.rawOutput;
    result.error = ran.error.toUtf8();
    return result;
}

void endRuns()
{
    quitToken()->cancel();
}

namespace {

// Whether the tool said a read failed with the storage: the system's words end a line of its own words, once
// the file's name is taken out of them, so a file named "Permission denied.mp4" says nothing of its disk.
bool saysStorageFailed(const QByteArray& error, const QString& input)
{
    const QByteArray said = withoutNames(error, input.isEmpty() ? QStringList() : QStringList{input});
    for (QByteArray line : said.split('\n')) {
        line = line.trimmed();
        if (line.endsWith('.'))
            line.chop(1);
        for (const QByteArray& words : kStorageFailures)
            if (line == words || line.endsWith(QByteArray(QByteArray(": ") + words)))
                return true;
    }
    return false;
}

}

bool failureIsTheFiles(const RunResult& result, const QString& input)
{
    if (!result.finished || result.ended)
        return false;
    if (result.signalled)
        return std::find(std::begin(kOwnSignals), std::end(kOwnSignals), result.exitCode) !=
               std::end(kOwnSignals);
    if (result.exitCode == kCaughtSignalExit)
        return false;
    return !saysStorageFailed(result.error, input);
}

namespace {

// The words of a failed allocation in what the tool said, the file it read taken out.
bool outOfMemory(const RunResult& result, const QString& input)
{
    const QByteArray said = withoutNames(result.error, {input});
    for (const QString& words : kOutOfMemory)
        if (said.contains(words.toUtf8()))
            return true;
    return false;
}

}

QString toolInput(const QString& path)
{
    // An absolute path with the file protocol named: ffmpeg never takes it for a URL or an option.
    return QStringLiteral("file:") + QFileInfo(path).absoluteFilePath();
}

QString errorText(int error)
{
    const char* text = strerrordesc_np(error);
    return text ? QString::fromUtf8(text) : QStringLiteral("error %1").arg(error);
}

QString openError(const QString& path)
{
    // Without waiting for a writer: a pipe is not a file that could not be opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errorText(errno);
    ::close(fd);
    return {};
}

namespace {

// The errors a read of a file meets that say nothing of what the file holds.
constexpr int kReadErrors[] = {EIO,   EACCES, EPERM,  ENOENT,    ENOTDIR,  ELOOP,
                               ENXIO, ENODEV, ESTALE, ENOMEDIUM, EREMOTEIO};

// The tools name the file and the system's error when opening or reading it failed
// ("file:/a/b.avi: Input/output error"); their own words ("Invalid data found…") are no such error.
QString readErrorOf(const QByteArray& error, const QString& path)
{
    const QByteArray named = (toolInput(path) + QStringLiteral(": ")).toUtf8();
    for (const QByteArray& line : error.split('\n')) {
        if (!line.startsWith(named))
            continue;
        const QString said = QString::fromUtf8(line.mid(named.size())).trimmed();
        for (const int known : kReadErrors)
            if (said == errorText(known))
                return said;
    }
    return {};
}

}

namespace {

// ffprobe's "30000/1001"; none for "0/0" and the like.
std::optional<double> frameRate(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() > 2)
        return std::nullopt;
    bool ok = false;
    const double numerator = parts.value(0).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    double denominator = 1;
    if (parts.size() == 2) {
        denominator = parts[1].toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    const double rate = numerator / denominator;
    if (!std::isfinite(rate) || rate <= 0 || rate > 1000)
        return std::nullopt;
    return rate;
}

}

std::optional<VideoTrack> parseProbe(const QByteArray& json)
{
    const Result<QJsonValue> parsed = Json::parse(json);
    if (!parsed.ok() || !parsed->isObject())
        return std::nullopt;
    const QJsonObject root = parsed->toObject();
    for (const QJsonValue& streamValue : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = streamValue.toObject();
        if (stream.value(QStringLiteral("codec_type")).toString() != QLatin1String("video"))
            continue;
        // Cover art inside audio or video files is a still, not a track that plays.
        if (Json::readWholeInt64(stream.value(QStringLiteral("disposition")).toObject(),
                                 QStringLiteral("attached_pic"))
                .value_or(0) != 0)
            continue;
        const qint64 width = Json::readWholeInt64(stream, QStringLiteral("width")).value_or(0);
        const qint64 height = Json::readWholeInt64(stream, QStringLiteral("height")).value_or(0);
        if (width < 1 || height < 1 || width > 1 << 16 || height > 1 << 16)
            return std::nullopt;

        // ffprobe reports the display matrix as a counter-clockwise angle; old files carry a clockwise tag.
        double counterClockwise = 0;
        bool haveRotation = false;
        for (const QJsonValue& side : stream.value(QStringLiteral("side_data_list")).toArray()) {
            if (const auto angle = Json::readDouble(side.toObject(), QStringLiteral("rotation"))) {
                counterClockwise = *angle;
                haveRotation = true;
                break;
            }
        }
        if (!haveRotation) {
            bool ok = false;
            const double tag = stream.value(QStringLiteral("tags"))
                                   .toObject()
                                   .value(QStringLiteral("rotate"))
                                   .toString()
                                   .toDouble(&ok);
            if (ok)
                counterClockwise = -tag;
        }
        VideoTrack track;
        track.storedSize = QSize(int(width), int(height));
        if (std::isfinite(counterClockwise) && counterClockwise != 0)
            track.transform.rotate(-counterClockwise); // y grows downward: a negative angle turns left
        const QRectF shown = track.transform.mapRect(QRectF(0, 0, double(width), double(height)));
        track.displaySize =
            QSize(int(std::lround(std::abs(shown.width()))), int(std::lround(std::abs(shown.height()))));

        bool ok = false;
        double duration = root.value(QStringLiteral("format"))
                              .toObject()
                              .value(QStringLiteral("duration"))
                              .toString()
                              .toDouble(&ok);
        if (!ok || !std::isfinite(duration) || duration <= 0)
            duration = stream.value(QStringLiteral("duration")).toString().toDouble(&ok);
        track.duration = ok && std::isfinite(duration) && duration > 0 ? duration : -1;
        const double pictureLength = stream.value(QStringLiteral("duration")).toString().toDouble(&ok);
        if (ok && std::isfinite(pictureLength) && pictureLength > 0) {
            // A track that starts after the clip does ends that much later.
            bool streamStartOk = false;
            bool clipStartOk = false;
            const double streamStart =
                stream.value(QStringLiteral("start_time")).toString().toDouble(&streamStartOk);
            const double clipStart = root.value(QStringLiteral("format"))
                                         .toObject()
                                         .value(QStringLiteral("start_time"))
                                         .toString()
                                         .toDouble(&clipStartOk);
            const double offset = streamStartOk && clipStartOk && std::isfinite(streamStart - clipStart)
                                      ? std::max(streamStart - clipStart, 0.0)
                                      : 0.0;
            track.pictureEnd = pictureLength + offset;
        }
        track.frameRate =
            frameRate(stream.value(QStringLiteral("avg_frame_rate")).toString())
                .value_or(frameRate(stream.value(QStringLiteral("r_frame_rate")).toString()).value_or(0));
        track.fullRange =
            stream.value(QStringLiteral("color_range")).toString() == QLatin1String("pc") ||
            stream.value(QStringLiteral("pix_fmt")).toString().startsWith(QLatin1String("yuvj"));
        return track;
    }
    return std::nullopt;
}

std::optional<VideoTrack> probeVideo(const QString& path, int timeoutMs)
{
    return askVideo(path, timeoutMs).track;
}

VideoProbe askVideo(const QString& path, int timeoutMs)
{
    const std::optional<FileStamp> before = fileStamp(path);
    // Nothing there to measure is an answer; a path that is not there, or cannot be opened, says why.
    if (!before)
        return {std::nullopt, true, openError(path)};
    const QString key = locate(QStringLiteral("ffprobe")) + u'\n' + path;
    {
        QMutexLocker locker(&keptLock);
        const auto kept = keptProbes().constFind(key);
        if (kept != keptProbes().constEnd() && kept->stamp == *before)
            return {kept->track, true};
    }
    if (const QString refused = openError(path); !refused.isEmpty())
        return {std::nullopt, true, refused};
    const RunResult result =
        run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
             QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), toolInput(path)},
            timeoutMs);
    // Not started (no ffprobe), stopped at its time limit or by the quit, ended by a signal (a crash, the
    // kernel's out-of-memory killer), out of memory, or failed with the storage: no answer, the file may
    // well hold a video. Ended with any other failure: it read the file and found no media in it.
    if (!result.finished || result.signalled || !failureIsTheFiles(result, path) ||
        (result.exitCode != 0 && outOfMemory(result, path)))
        return {std::nullopt, false, readErrorOf(result.error, path)};
    if (result.exitCode != 0)
        return {std::nullopt, true, readErrorOf(result.error, path)};
    const std::optional<VideoTrack> track = parseProbe(result.output);
    // Only an answer about the file as it still is; a failure is asked again next time.
    if (track && fileStamp(path) == before) {
        QMutexLocker locker(&keptLock);
        if (keptProbes().size() >= kKeptProbes)
            keptProbes().clear();
        keptProbes().insert(key, {*before, *track});
    }
    return {track, true};
}

namespace {

// One frame read: the picture, or why there is none.
struct FrameRead
{
    std::optional<QImage> image;
    bool aboutTheFile = false; // ffmpeg ran to its end and its failure, if any, is the file's
    bool again = true;         // another read may answer otherwise (not the bound's, not the quit)
};

FrameRead readFrame(const QString& path, double seconds, QSize maxSize, int timeoutMs)
{
    if (!QFileInfo(path).isFile() || !std::isfinite(seconds))
        return {};
    QStringList arguments{QStringLiteral("-nostdin"),  QStringLiteral("-hide_banner"),
                          QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-ss"),       formatSeconds(seconds),
                          QStringLiteral("-i"),        toolInput(path),
                          QStringLiteral("-map"),      QStringLiteral("0:V:0"),
                          QStringLiteral("-frames:v"), QStringLiteral("1")};
    if (maxSize.width() > 0 && maxSize.height() > 0) {
        arguments << QStringLiteral("-vf")
                  << QStringLiteral("scale='min(iw,%1)':'min(ih,%2)':force_original_aspect_ratio=decrease")
                         .arg(maxSize.width())
                         .arg(maxSize.height());
    }
    arguments << QStringLiteral("-f") << QStringLiteral("image2pipe") << QStringLiteral("-c:v")
              << QStringLiteral("bmp") << QStringLiteral("-");
    const RunResult result = run(QStringLiteral("ffmpeg"), arguments, timeoutMs);
    FrameRead read;
    read.aboutTheFile = failureIsTheFiles(result, path);
    // A signal (the bound's, or memory short for the whole machine) or the bound's words come again at
    // any time in the clip.
    read.again = !result.ended && !(result.finished && result.exitCode != 0 &&
                                    (result.signalled || outOfMemory(result, path)));
    if (!result.finished || result.exitCode != 0 || result.output.isEmpty())
        return read;
    QImage image;
    if (image.loadFromData(result.output, "BMP") && !image.isNull())
        read.image = std::move(image);
    return read;
}

// The files no frame could be read from: newest last, at most this many, in a file read no larger than this.
constexpr qsizetype kUnreadableEntries = 256;
constexpr qint64 kUnreadableFileBytes = 256 * 1024;

QMutex unreadableLock;

// The file as remembered: its size and modification time, and the ffmpeg that read it (a new one may read
// what the old could not). When it was remembered is added by rememberUnreadable.
QJsonObject unreadableEntry(const QString& path, const FileStamp& stamp)
{
    const QString tool = locate(QStringLiteral("ffmpeg"));
    const std::optional<FileStamp> toolStamp = fileStamp(tool);
    const auto nanoseconds = [](const timespec& time) {
        return QString::number(qint64(time.tv_sec) * 1000000000 + time.tv_nsec);
    };
    const QString toolText = tool + u' ' + QString::number(toolStamp ? qint64(toolStamp->size) : -1) + u' ' +
                             (toolStamp ? nanoseconds(toolStamp->modified) : QString());
    return {{QStringLiteral("path"), path},
            {QStringLiteral("bytes"), qint64(stamp.size)},
            {QStringLiteral("modifiedNs"), nanoseconds(stamp.modified)},
            {QStringLiteral("tool"), toolText}};
}

// Read again only when the file changed (another launch, another thread's write): the backfill asks once
// for each clip that lacks a thumbnail, on the main thread. Under unreadableLock.
QJsonArray readUnreadable()
{
    static std::optional<FileStamp> readStamp;
    static QJsonArray files;
    const std::optional<FileStamp> stamp = fileStamp(unreadableFile());
    if (stamp == readStamp)
        return files;
    readStamp = stamp;
    files = {};
    const AtomicFile::ReadResult read = AtomicFile::read(unreadableFile(), kUnreadableFileBytes);
    if (read.status != AtomicFile::ReadStatus::ok)
        return files;
    const Result<QJsonValue> parsed = Json::parse(read.bytes);
    if (parsed.ok() && parsed->isObject())
        files = parsed->toObject().value(QStringLiteral("files")).toArray();
    return files;
}

void rememberUnreadable(const QString& path, const FileStamp& stamp)
{
    QJsonObject entry = unreadableEntry(path, stamp);
    entry.insert(QStringLiteral("rememberedAt"), Rfc3339::format(QDateTime::currentDateTimeUtc()));
    QMutexLocker locker(&unreadableLock);
    QJsonArray files;
    for (const QJsonValue& value : readUnreadable())
        if (value.toObject().value(QStringLiteral("path")).toString() != path)
            files.append(value);
    files.append(entry);
    while (files.size() > kUnreadableEntries)
        files.removeFirst();
    Result<QByteArray> bytes = Json::writePretty(QJsonObject{{QStringLiteral("files"), files}});
    // Kept within what is read back: the oldest go first.
    while (bytes.ok() && bytes->size() > kUnreadableFileBytes && !files.isEmpty()) {
        files.removeFirst();
        bytes = Json::writePretty(QJsonObject{{QStringLiteral("files"), files}});
    }
    if (!bytes.ok() || !QDir().mkpath(QFileInfo(unreadableFile()).path()))
        return;
    AtomicFile::writeNoFollow(unreadableFile(), *bytes);
}

}

QString unreadableFile()
{
    return Paths::cacheFolder() + QStringLiteral("/unreadable-videos.json");
}

bool knownUnreadable(const QString& path)
{
    const std::optional<FileStamp> stamp = fileStamp(path);
    if (!stamp)
        return false;
    const QJsonObject now = unreadableEntry(QFileInfo(path).absoluteFilePath(), *stamp);
    const QDateTime clock = QDateTime::currentDateTimeUtc();
    QMutexLocker locker(&unreadableLock);
    const auto same = [&](const QJsonObject& entry, const QString& key) {
        return entry.value(key).toVariant() == now.value(key).toVariant();
    };
    for (const QJsonValue& value : readUnreadable()) {
        const QJsonObject entry = value.toObject();
        if (!same(entry, QStringLiteral("path")) || !same(entry, QStringLiteral("modifiedNs")) ||
            !same(entry, QStringLiteral("tool")) ||
            entry.value(QStringLiteral("bytes")).toInteger(-1) != qint64(stamp->size))
            continue;
        // An entry of an older form, undated, or dated ahead of the clock is due; so is one a day old, so
        // that a verdict given wrongly (a run cut short in a way not told apart) does not last.
        const std::optional<QDateTime> remembered =
            Rfc3339::parse(entry.value(QStringLiteral("rememberedAt")).toString());
        return remembered && *remembered <= clock && remembered->secsTo(clock) < kUnreadableRetrySeconds;
    }
    return false;
}

std::optional<QImage> frameOrFirst(const QString& path, double seconds, QSize maxSize, int timeoutMs)
{
    const std::optional<FileStamp> before = fileStamp(path);
    if (!before || knownUnreadable(path))
        return std::nullopt;
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    FrameRead read = readFrame(path, seconds, maxSize, timeoutMs);
    bool aboutTheFile = read.aboutTheFile;
    if (!read.image && seconds > 0 && read.again) {
        read = readFrame(path, 0, maxSize, timeoutMs);
        aboutTheFile = aboutTheFile && read.aboutTheFile;
    }
    if (read.image)
        return read.image;
    // Only an answer about the file as it still is, from every read made of it.
    if (aboutTheFile && fileStamp(path) == before)
        rememberUnreadable(QFileInfo(path).absoluteFilePath(), *before);
    return std::nullopt;
}

}
