#include "Media/MediaTools.h"

#include "Processes/ProcessRunner.h"
#include "Processes/ToolLocator.h"
#include "Support/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>

#include <cmath>
#include <sys/stat.h>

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

// A file whose boxes claim millions of samples can make ffprobe index them all: gigabytes before its time
// runs out. Measuring a real clip, even a long 4K one, takes a small part of this.
constexpr qint64 kProbeAddressSpace = qint64(2) << 30;

// ffmpeg's words for a failed allocation (errno's text, ffmpeg sets no locale).
constexpr QByteArrayView kOutOfMemory = "Cannot allocate memory";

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

RunResult run(const QString& tool, const QStringList& arguments, int timeoutMs, qint64 addressSpaceLimitBytes)
{
    RunOptions options;
    options.timeLimitMs = std::max(timeoutMs, 1);
    options.addressSpaceLimitBytes = addressSpaceLimitBytes;
    options.binaryOutput = true;
    const tavimora::RunResult ran = ProcessRunner::run(locate(tool), arguments, options);
    RunResult result;
    result.finished = ran.exitCode != -1 && !ran.timedOut;
    result.exitCode = ran.exitCode;
    result.signalled = ran.signalled;
    result.output = ran.rawOutput;
    result.error = ran.error.toUtf8();
    return result;
}

QString toolInput(const QString& path)
{
    // An absolute path with the file protocol named: ffmpeg never takes it for a URL or an option.
    return QStringLiteral("file:") + QFileInfo(path).absoluteFilePath();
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
    // Nothing there to measure is an answer.
    if (!before)
        return {std::nullopt, true};
    const QString key = locate(QStringLiteral("ffprobe")) + u'\n' + path;
    {
        QMutexLocker locker(&keptLock);
        const auto kept = keptProbes().constFind(key);
        if (kept != keptProbes().constEnd() && kept->stamp == *before)
            return {kept->track, true};
    }
    const RunResult result =
        run(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"),
             QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), toolInput(path)},
            timeoutMs, kProbeAddressSpace);
    // Not started (no ffprobe), stopped at its time limit, ended by a signal (a crash, the kernel's
    // out-of-memory killer) or out of memory: no answer, the file may well hold a video. Ended with any
    // other failure: it read the file and found no media in it.
    if (!result.finished || result.signalled || (result.exitCode != 0 && result.error.contains(kOutOfMemory)))
        return {};
    if (result.exitCode != 0)
        return {std::nullopt, true};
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

std::optional<QImage> frameAt(const QString& path, double seconds, QSize maxSize, int timeoutMs)
{
    if (!QFileInfo(path).isFile() || !std::isfinite(seconds))
        return std::nullopt;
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
    if (!result.finished || result.exitCode != 0 || result.output.isEmpty())
        return std::nullopt;
    QImage image;
    if (!image.loadFromData(result.output, "BMP") || image.isNull())
        return std::nullopt;
    return image;
}

}
