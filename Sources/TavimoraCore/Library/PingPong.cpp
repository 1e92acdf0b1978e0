#include "Library/PingPong.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavimora {

namespace {

// Halves to the even neighbour (the default rounding mode).
qint64 nearest(double value)
{
    return qint64(std::nearbyint(value));
}

qint64 totalFrames(const PingPongPlan& plan)
{
    return std::max<qint64>(nearest(plan.fps * plan.sourceSeconds), 1);
}

qint64 segmentFrames(const PingPongPlan& plan)
{
    return std::max<qint64>(nearest(plan.segmentSeconds * plan.fps), 1);
}

PingPongPlan refused(QString reason, double sourceSeconds)
{
    PingPongPlan plan;
    plan.reason = std::move(reason);
    plan.sourceSeconds = sourceSeconds;
    return plan;
}

QString mebibytes(qint64 bytes)
{
    const qint64 rounded = bytes + 524288;
    return QString::number(rounded < 1048576 ? 1 : rounded / 1048576);
}

// The texts of all groups of the first match, group 0 first; none without a match.
std::optional<QStringList> match(const QString& pattern, const QString& text)
{
    const QRegularExpression expression(pattern);
    if (!expression.isValid())
        return std::nullopt;
    const QRegularExpressionMatch found = expression.match(text);
    if (!found.hasMatch())
        return std::nullopt;
    QStringList groups;
    for (int i = 0; i <= expression.captureCount(); ++i)
        groups.append(found.captured(i));
    return groups;
}

std::optional<double> wholeDouble(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || text.trimmed() != text)
        return std::nullopt;
    return value;
}

std::optional<int> wholeInt(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || text.trimmed() != text)
        return std::nullopt;
    return value;
}

bool uploads(const QString& encoder)
{
    return encoder == u"h264_vaapi";
}

// The device and the upload for an encoder that takes frames in the card's memory, before the inputs.
QStringList deviceArguments(const QString& encoder)
{
    if (uploads(encoder))
        return {"-vaapi_device", QString::fromLatin1(PingPong::vaapiDevice)};
    return {};
}

// The filter, then the upload where the encoder needs one; the pixel format is then the upload's.
QStringList filterAndEncoder(const QString& filter, const QString& encoder, qint64 bitrate,
                             const QString& destination)
{
    QStringList arguments{"-an"};
    if (uploads(encoder))
        arguments +=
            QStringList{"-vf", (filter.isEmpty() ? QString() : filter + u',') + u"format=nv12,hwupload"};
    else if (!filter.isEmpty())
        arguments += QStringList{"-vf", filter};
    arguments += QStringList{"-c:v", encoder};
    arguments += PingPong::rateControlArguments(encoder, bitrate);
    if (!uploads(encoder))
        arguments += QStringList{"-pix_fmt", "yuv420p"};
    arguments += QStringList{"-movflags", "+faststart", destination};
    return arguments;
}

QStringList encodeArguments(const QString& source, double seekSeconds, double lengthSeconds,
                            const QString& filter, const QString& encoder, qint64 bitrate,
                            const QString& destination)
{
    QStringList arguments{"-y", "-loglevel", "error", "-progress", "pipe:1"};
    arguments += deviceArguments(encoder);
    arguments += QStringList{
        "-ss", PingPong::number(seekSeconds, 6), "-t", PingPong::number(lengthSeconds, 6), "-i", source};
    arguments += filterAndEncoder(filter, encoder, bitrate, destination);
    return arguments;
}

}

int PingPongPlan::segmentCount() const
{
    if (segmentSeconds <= 0)
        return 0;
    if (fps > 0) {
        const qint64 total = totalFrames(*this);
        const qint64 perSegment = segmentFrames(*this);
        return int((total + perSegment - 1) / perSegment);
    }
    return int(std::ceil(sourceSeconds / segmentSeconds - 0.000000001));
}

double PingPongPlan::alignedSeconds() const
{
    return fps > 0 ? double(totalFrames(*this)) / fps : sourceSeconds;
}

double PingPongPlan::segmentStart(int index) const
{
    if (fps > 0)
        return double(index * segmentFrames(*this)) / fps + sourceStartSeconds;
    return segmentSeconds * index + sourceStartSeconds;
}

double PingPongPlan::segmentLength(int index) const
{
    if (fps > 0) {
        const qint64 perSegment = segmentFrames(*this);
        return double(std::min(totalFrames(*this) - index * perSegment, perSegment)) / fps;
    }
    return std::min(sourceSeconds - segmentSeconds * index, segmentSeconds);
}

double PingPongPlan::seekSeconds(int index) const
{
    const double start = segmentStart(index);
    if (fps <= 0 || (index == 0 && sourceStartSeconds <= 0))
        return start;
    // Half a frame early, so the seek lands on the segment's first frame and not the one after it.
    return start - 0.5 / fps;
}

bool PingPongPlan::dropsTurnFrame(int index) const
{
    return index == segmentCount() - 1;
}

QString PingPongCost::span(double seconds)
{
    if (seconds < 60) {
        const qint64 n = nearest(seconds);
        return QString::number(std::max<qint64>(n, 1)) + u" second" + (n >= 2 ? u"s" : u"");
    }
    const qint64 minutes = qint64(std::ceil(seconds / 60));
    return QString::number(minutes) + u" minute" + (minutes == 1 ? u"" : u"s");
}

QString PingPongCost::describe() const
{
    QString text = u"About " + mebibytes(diskBytes) + u" MB on disk once built";
    if (diskBytes < diskWhileBuildingBytes)
        text += u" (" + mebibytes(diskWhileBuildingBytes) + u" MB while it builds)";
    text += u", and roughly " + span(fastSeconds) + u" to " + span(slowSeconds) + u" to build, ";
    text += u"depending on whether your graphics card can encode video.";
    return text;
}

namespace PingPong {

QString toString(AfterEdit decision)
{
    switch (decision) {
    case AfterEdit::nothing:
        return QStringLiteral("nothing");
    case AfterEdit::rebuildNow:
        return QStringLiteral("rebuildNow");
    case AfterEdit::offerRebuild:
        return QStringLiteral("offerRebuild");
    case AfterEdit::askLater:
        return QStringLiteral("askLater");
    }
    return {};
}

std::optional<AfterEdit> afterEditFromString(const QString& text)
{
    for (AfterEdit decision :
         {AfterEdit::nothing, AfterEdit::rebuildNow, AfterEdit::offerRebuild, AfterEdit::askLater}) {
        if (toString(decision) == text)
            return decision;
    }
    return std::nullopt;
}

qint64 bytesPerSecond(int width, int height, double fps)
{
    const qint64 w = width < 1 ? unknownWidth : width;
    const qint64 h = height < 1 ? unknownHeight : height;
    const qint64 frameBytes = (w * h * 3) / 2;
    const double rate = std::isfinite(fps) ? std::max(fps, 1.0) : 1.0;
    return qint64(rate * double(frameBytes));
}

PingPongPlan assess(double durationSeconds, int width, int height, double fps, qint64 memoryBudgetBytes,
                    qint64 freeDiskBytes, qint64 sourceBytes, double startSeconds)
{
    if (!std::isfinite(durationSeconds) || durationSeconds <= 0)
        return refused(QStringLiteral("Tavimora does not know how long this clip is yet."), 0);
    if (durationSeconds > maxClipSeconds) {
        return refused(
            u"This clip is too long to reverse (over " + QString::number(qint64(maxClipSeconds / 60)) +
                u" minutes). Ping-pong suits short loops; a clip this long can simply loop as it is.",
            durationSeconds);
    }
    const qint64 need = 3 * std::max<qint64>(sourceBytes, 1);
    if (freeDiskBytes < need) {
        return refused(u"There is not enough disk space: about " + QString::number(need / 1048576) +
                           u" MB is needed while it builds.",
                       durationSeconds);
    }
    const qint64 bps = bytesPerSecond(width, height, fps);
    double segment = double(std::max<qint64>(memoryBudgetBytes, 1)) * memoryHeadroom / double(bps);
    segment = std::max(segment, minSegmentSeconds);
    if (fps > 0)
        segment = std::max(std::floor(fps * segment), 1.0) / fps;
    segment = std::min(segment, durationSeconds);

    PingPongPlan plan;
    plan.allowed = true;
    plan.sourceSeconds = durationSeconds;
    plan.segmentSeconds = segment;
    plan.peakBytesPerSegment = qint64(segment * double(bps));
    plan.fps = fps;
    plan.sourceStartSeconds = startSeconds < 0 ? 0 : startSeconds;
    return plan;
}

bool forwardIsWholeSource(double trimStart, double trimEnd, double durationSeconds)
{
    if (std::isnan(trimStart) || trimStart > 0.001)
        return false;
    if (std::isinf(trimEnd) || durationSeconds <= 0)
        return true;
    return durationSeconds - 0.05 <= trimEnd;
}

double expectedSeconds(double sourceSeconds, double fps)
{
    double seconds = 2 * sourceSeconds;
    if (fps > 0)
        seconds -= 1 / fps;
    return seconds < 0 ? 0 : seconds;
}

AfterEdit whatToDoAfterEdit(bool enabled, bool haveUsableCopy, double keptSeconds, qint64,
                            double rebuildWithoutAsking)
{
    if (!enabled || haveUsableCopy)
        return AfterEdit::nothing;
    if (!std::isfinite(keptSeconds) || keptSeconds <= 0)
        return AfterEdit::askLater;
    if (2 * keptSeconds <= rebuildWithoutAsking)
        return AfterEdit::rebuildNow;
    return AfterEdit::offerRebuild;
}

PingPongCost cost(double durationSeconds, qint64 sourceBytes)
{
    const double d = std::isnan(durationSeconds) || durationSeconds < 0 ? 0 : durationSeconds;
    const qint64 b = std::max<qint64>(sourceBytes, 1);
    return PingPongCost{.diskBytes = 2 * b,
                        .diskWhileBuildingBytes = 3 * b,
                        .fastSeconds = fastBuildSecondsPerClipSecond * d,
                        .slowSeconds = slowBuildSecondsPerClipSecond * d};
}

QString number(double value, int places)
{
    // QString::asprintf ignores the locale: always a point, never grouping.
    QString text = QString::asprintf("%.*f", places, value);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    if (text == u"-0")
        return QStringLiteral("0");
    return text;
}

QStringList probeArguments(const QString& source)
{
    return {"-hide_banner", "-i", source};
}

QStringList segmentArguments(const QString& source, double seekSeconds, double lengthSeconds,
                             const QString& encoder, qint64 bitrate, const QString& destination,
                             bool dropFirstFrame)
{
    // Converted before the reverse, which holds the whole segment: "-pix_fmt" acts only at the graph's
    // end, so a 10-bit or 4:4:4 clip would otherwise be held at two bytes a sample and more, over the
    // 1.5 bytes a pixel the plan counts.
    const QString filter =
        dropFirstFrame ? QStringLiteral("format=yuv420p,reverse,trim=start_frame=1,setpts=PTS-STARTPTS")
                       : QStringLiteral("format=yuv420p,reverse,setpts=PTS-STARTPTS");
    return encodeArguments(source, seekSeconds, lengthSeconds, filter, encoder, bitrate, destination);
}

QStringList forwardArguments(const QString& source, double seekSeconds, double lengthSeconds,
                             const QString& encoder, qint64 bitrate, const QString& destination)
{
    return encodeArguments(source, seekSeconds, lengthSeconds, QStringLiteral("setpts=PTS-STARTPTS"), encoder,
                           bitrate, destination);
}

QStringList rateControlArguments(const QString& encoder, qint64 bitrate)
{
    if (encoder == u"h264_nvenc")
        return {"-rc", "vbr", "-cq", "23"};
    if (encoder == u"h264_qsv")
        return {"-global_quality", "23"};
    if (encoder == u"h264_amf")
        return {"-rc", "cqp", "-qp_i", "23", "-qp_p", "23"};
    return {"-b:v", QString::number(bitrate)};
}

QStringList concatListLines(const QStringList& forward, const QStringList& reversed)
{
    QStringList lines;
    const auto line = [](QString path) -> QString {
        return u"file '" + path.replace(QStringLiteral("'"), QStringLiteral("'\\''")) + u"'";
    };
    for (const QString& path : forward)
        lines.append(line(path));
    for (auto it = reversed.crbegin(); it != reversed.crend(); ++it)
        lines.append(line(*it));
    return lines;
}

QStringList concatArguments(const QString& list, const QString& destination)
{
    return {"-y", "-loglevel", "error", "-f",  "concat",    "-safe",      "0",        "-i",
            list, "-c",        "copy",  "-an", "-movflags", "+faststart", destination};
}

QStringList encoderTestArguments(const QString& encoder, const QString& destination)
{
    QStringList arguments{"-y", "-loglevel", "error"};
    arguments += deviceArguments(encoder);
    arguments += QStringList{"-f", "lavfi", "-i", "color=c=black:size=320x180:rate=30", "-t", "0.1"};
    arguments += filterAndEncoder({}, encoder, 400000, destination);
    return arguments;
}

bool isListablePath(const QString& path)
{
    return !path.contains(u'\n') && !path.contains(u'\r');
}

PingPongProbe parseProbe(const std::optional<QString>& text)
{
    PingPongProbe probe;
    if (!text || text->isEmpty())
        return probe;

    // The input's path and its metadata come first and may hold anything ("sprite-32x32.mp4", a title
    // with "60 fps"): the duration is read only from its own line, the rate and size only from the
    // first video stream's line. ffmpeg indents those by two spaces and every metadata line by four.
    if (auto groups =
            match(QStringLiteral(R"((?m)^ {0,2}Duration:\s*(\d+):(\d\d):(\d\d(?:\.\d+)?))"), *text)) {
        const auto hours = wholeDouble(groups->at(1));
        const auto minutes = wholeDouble(groups->at(2));
        const auto seconds = wholeDouble(groups->at(3));
        if (hours && minutes && seconds) {
            const double total = *hours * 3600 + *minutes * 60 + *seconds;
            if (total > 0)
                probe.seconds = total;
        }
    }

    const auto streamLine =
        match(QStringLiteral(R"((?m)^ {0,2}Stream #\d+:\d+[^\n]*?: Video: [^\n]*)"), *text);
    if (!streamLine)
        return probe;
    const QString& stream = streamLine->at(0);

    for (const QString& word : {QStringLiteral("tbr"), QStringLiteral("fps")}) {
        if (auto groups =
                match(QStringLiteral(R"((\d+(?:\.\d+)?)\s*)") + word + QStringLiteral(R"(\b)"), stream)) {
            const auto value = wholeDouble(groups->at(1));
            if (value && *value > 0 && *value <= 240) {
                probe.fps = *value;
                break;
            }
        }
    }

    if (auto groups = match(QStringLiteral(R"(\b(\d{2,5})x(\d{2,5})\b)"), stream)) {
        probe.width = wholeInt(groups->at(1));
        probe.height = wholeInt(groups->at(2));
    }
    return probe;
}

std::optional<double> parseProgressSeconds(const std::optional<QString>& line)
{
    static const QString key = QStringLiteral("out_time_ms=");
    if (!line)
        return std::nullopt;
    const qsizetype at = line->indexOf(key);
    if (at < 0)
        return std::nullopt;
    const QString rest = line->mid(at + key.size()).trimmed();
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(rest).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 microseconds = rest.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return double(microseconds) / 1000000;
}

QString explain(const std::optional<QString>& detail)
{
    const QString general = QStringLiteral(
        "The forwards-and-backwards copy could not be built. Tavimora will keep playing the original.");
    if (!detail || detail->trimmed().isEmpty())
        return general;
    if (detail->contains(u"Unknown encoder", Qt::CaseInsensitive))
        return QStringLiteral("This computer could not encode the reversed copy with any of the encoders "
                              "available. Tavimora will keep playing the original.");
    if (detail->contains(u"No space left", Qt::CaseInsensitive))
        return QStringLiteral(
            "The disk filled up while building the reversed copy. Tavimora will keep playing the original.");
    if (detail->contains(u"Invalid data", Qt::CaseInsensitive))
        return QStringLiteral("This clip could not be read all the way through, so it could not be reversed. "
                              "Tavimora will keep playing the original.");
    return general;
}

}

}
