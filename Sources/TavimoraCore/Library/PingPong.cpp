/*
 * Plans and describes the building of a copy of a clip that plays forwards and then backwards,
 * without starting a process or touching a file itself. The path runs from ffprobe's JSON through
 * parseProbe to assess, which either refuses with a reason or returns a plan whose segments fit a
 * memory budget. The plan's methods turn a segment index into times on frame boundaries, and those
 * times go into the ffmpeg argument lists for each reversed piece. The pieces are then joined by a
 * concat list that names the reversed ones last to first. The rest reads ffmpeg's progress and
 * errors and words the cost for the user.
 */
#include "Library/PingPong.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// Counts the source in whole frames, at least one, so every segment boundary can be worked out in
// integers. At 29.97 fps, 10 seconds is 299.7 frames and counts as 300.
qint64 totalFrames(const PingPongPlan& plan)
{
    return std::max<qint64>(nearest(plan.fps * plan.sourceSeconds), 1);
}

// Rounding recovers the whole number of frames that assess put into the segment, which a division
// and multiplication by fps may leave a hair off.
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

// Adding half a mebibyte first makes the integer division round to the nearest, so 1.5 MiB gives
// "2". Sizes under half a mebibyte give "1" and not "0".
QString mebibytes(qint64 bytes)
{
    const qint64 rounded = bytes + 524288;
    return QString::number(rounded < 1048576 ? 1 : rounded / 1048576);
}

// Both the device arguments and the filter chain ask this, so an encoder gets the device and the
// upload together or neither.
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
    // The upload has to end the chain, because reverse and trim work on frames in ordinary memory.
    // With no filter the chain is just "format=nv12,hwupload".
    if (uploads(encoder))
        arguments +=
            QStringList{"-vf", (filter.isEmpty() ? QString() : filter + u',') + u"format=nv12,hwupload"};
    else if (!filter.isEmpty())
        arguments += QStringList{"-vf", filter};
    arguments += QStringList{"-c:v", encoder};
    arguments += PingPong::rateControlArguments(encoder, bitrate);
    if (!uploads(encoder))
        arguments += QStringList{"-pix_fmt", "yuv420p"};
    // ffmpeg applies output options to the file named after them, so the destination stays last.
    arguments += QStringList{"-movflags", "+faststart", destination};
    return arguments;
}

QStringList encodeArguments(const QString& source, double seekSeconds, double lengthSeconds,
                            const QString& filter, const QString& encoder, qint64 bitrate,
                            const QString& destination)
{
    // The progress goes to standard output as key=value lines, the form parseProgressSeconds
    // reads.
    QStringList arguments{"-y", "-loglevel", "error", "-progress", "pipe:1"};
    arguments += deviceArguments(encoder);
    // Placed before "-i", the seek and length limit what is read from the source, so a reverse
    // filter holds only this segment and not the whole clip.
    arguments += QStringList{
        "-ss", PingPong::number(seekSeconds, 6), "-t", PingPong::number(lengthSeconds, 6), "-i", source};
    arguments += filterAndEncoder(filter, encoder, bitrate, destination);
    return arguments;
}

}

int PingPongPlan::segmentCount() const
{
    // Also keeps the divisions below from meeting a zero length.
    if (segmentSeconds <= 0)
        return 0;
    if (fps > 0) {
        const qint64 total = totalFrames(*this);
        const qint64 perSegment = segmentFrames(*this);
        // Division rounded up: 300 frames in segments of 90 give (300 + 89) / 90 = 4, the last one
        // short.
        return int((total + perSegment - 1) / perSegment);
    }
    // The small subtraction keeps a quotient that lands a hair above a whole number from adding an
    // empty segment.
    return int(std::ceil(sourceSeconds / segmentSeconds - 0.000000001));
}

// The source length rounded to whole frames, which is what the segments add up to: 10.01 seconds
// at 30 fps is 300 frames, so 10 seconds.
double PingPongPlan::alignedSeconds() const
{
    return fps > 0 ? double(totalFrames(*this)) / fps : sourceSeconds;
}

// Computed from the frame count and not by adding up lengths, so rounding errors do not grow with
// the index. The source's own start time is included.
double PingPongPlan::segmentStart(int index) const
{
    if (fps > 0)
        return double(index * segmentFrames(*this)) / fps + sourceStartSeconds;
    return segmentSeconds * index + sourceStartSeconds;
}

// The last segment takes what is left: with 300 frames in segments of 90, index 3 gets 30. The
// index must be below segmentCount, or the length comes out zero or negative.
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
    // The first segment of a source starting at zero is not moved, since half a frame earlier
    // would be a negative time.
    if (fps <= 0 || (index == 0 && sourceStartSeconds <= 0))
        return start;
    // Half a frame early, so the seek lands on the segment's first frame and not the one after it.
    return start - 0.5 / fps;
}

// Reversed, the last segment plays right after the forward part and would open with the frame just
// shown. Dropping that frame keeps it from showing twice at the turn; expectedSeconds subtracts
// the same frame.
bool PingPongPlan::dropsTurnFrame(int index) const
{
    return index == segmentCount() - 1;
}

QString PingPongCost::span(double seconds)
{
    // Under a minute rounds to the nearest second, at least 1; from there minutes round up, so 61
    // seconds reads "2 minutes".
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

// Compares against toString, so each spelling is kept in one place. A new decision must be added
// to this list as well as to the switch.
std::optional<AfterEdit> afterEditFromString(const QString& text)
{
    for (AfterEdit decision :
         {AfterEdit::nothing, AfterEdit::rebuildNow, AfterEdit::offerRebuild, AfterEdit::askLater}) {
        if (toString(decision) == text)
            return decision;
    }
    return std::nullopt;
}

// Counts 1.5 bytes a pixel, the size of an 8-bit 4:2:0 frame: 1920x1080 at 30 fps is 3110400 bytes
// a frame and 93312000 a second. An unknown side takes its fallback constant, and a rate below 1
// or not finite counts as 1.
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
    // Three times the source, the same figure cost gives for the space used while building.
    const qint64 need = 3 * std::max<qint64>(sourceBytes, 1);
    if (freeDiskBytes < need) {
        return refused(u"There is not enough disk space: about " + QString::number(need / 1048576) +
                           u" MB is needed while it builds.",
                       durationSeconds);
    }
    const qint64 bps = bytesPerSecond(width, height, fps);
    double segment = double(std::max<qint64>(memoryBudgetBytes, 1)) * memoryHeadroom / double(bps);
    // The minimum wins over the budget, so peakBytesPerSegment can exceed the memory asked for.
    segment = std::max(segment, minSegmentSeconds);
    // Cut down to whole frames, at least one, so segments meet without a shared or lost frame:
    // 2.99 seconds at 30 fps becomes 89 frames.
    if (fps > 0)
        segment = std::max(std::floor(fps * segment), 1.0) / fps;
    // Comes last so that a short clip becomes a single segment no longer than itself.
    segment = std::min(segment, durationSeconds);

    PingPongPlan plan;
    plan.allowed = true;
    plan.sourceSeconds = durationSeconds;
    plan.segmentSeconds = segment;
    plan.peakBytesPerSegment = qint64(segment * double(bps));
    // Kept as given: a rate of zero or less sends the plan's methods down their branches in plain
    // seconds.
    plan.fps = fps;
    plan.sourceStartSeconds = startSeconds < 0 ? 0 : startSeconds;
    return plan;
}

// Allows 1 ms at the start and 50 ms at the end: for a 10 second clip an end of 9.96 still counts
// as whole, 9.9 does not. An infinite end means no trim there.
bool forwardIsWholeSource(double trimStart, double trimEnd, double durationSeconds)
{
    if (std::isnan(trimStart) || trimStart > 0.001)
        return false;
    if (std::isinf(trimEnd) || durationSeconds <= 0)
        return true;
    return durationSeconds - 0.05 <= trimEnd;
}

// Both directions less the one frame dropped at the turn: 10 seconds at 25 fps gives 19.96.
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
    // The limit is compared with the length of the finished copy, twice what is kept: with a limit
    // of 60, 30 kept seconds rebuild at once and 31 only offer it.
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
    // Zeros are stripped only after a point, so "0.500000" becomes "0.5" while "100" stays whole.
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    // A tiny negative value rounds to "-0.000000", which the stripping leaves as "-0".
    if (text == u"-0")
        return QStringLiteral("0");
    return text;
}

// Asks for the members parseProbe reads, so the two must change together.
QStringList probeArguments(const QString& source)
{
    return {"-v",
            "error",
            "-show_entries",
            "format=duration:stream=codec_type,width,height,r_frame_rate,avg_frame_rate,duration:"
            "stream_disposition=attached_pic",
            "-of",
            "json",
            source};
}

// The trim comes after the reverse, so it drops the segment's last source frame. setpts then
// restarts the times at zero, closing the gap the trim leaves.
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

// Encodes with the same settings as the reversed pieces, because concatArguments joins streams
// without encoding them again and needs them to match.
QStringList forwardArguments(const QString& source, double seekSeconds, double lengthSeconds,
                             const QString& encoder, qint64 bitrate, const QString& destination)
{
    return encodeArguments(source, seekSeconds, lengthSeconds, QStringLiteral("setpts=PTS-STARTPTS"), encoder,
                           bitrate, destination);
}

// The three encoders named here work to a quality level and ignore the bitrate; any other,
// h264_vaapi included, gets the bitrate.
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
        // A quote inside a path closes the quoted text, adds an escaped quote and opens it again:
        // it's becomes 'it'\''s'.
        return u"file '" + path.replace(QStringLiteral("'"), QStringLiteral("'\\''")) + u"'";
    };
    for (const QString& path : forward)
        lines.append(line(path));
    // Each piece is already reversed inside, so the pieces must also run backwards: r0, r1, r2 are
    // listed as r2, r1, r0.
    for (auto it = reversed.crbegin(); it != reversed.crend(); ++it)
        lines.append(line(*it));
    return lines;
}

// "-safe 0" lets the list name absolute paths, which the concat demuxer otherwise refuses.
QStringList concatArguments(const QString& list, const QString& destination)
{
    return {"-y", "-loglevel", "error", "-f",  "concat",    "-safe",      "0",        "-i",
            list, "-c",        "copy",  "-an", "-movflags", "+faststart", destination};
}

// Encodes a tenth of a second of black through the same device, filter and rate arguments as a
// real build, so it fails where those options are not accepted.
QStringList encoderTestArguments(const QString& encoder, const QString& destination)
{
    QStringList arguments{"-y", "-loglevel", "error"};
    arguments += deviceArguments(encoder);
    arguments += QStringList{"-f", "lavfi", "-i", "color=c=black:size=320x180:rate=30", "-t", "0.1"};
    arguments += filterAndEncoder({}, encoder, 400000, destination);
    return arguments;
}

// The concat list holds one entry a line, and concatListLines escapes only quotes, so a path with
// a line break must be turned away beforehand.
bool isListablePath(const QString& path)
{
    return !path.contains(u'\n') && !path.contains(u'\r');
}

namespace {

// ffprobe's "30000/1001" or "25"; none for "0/0", negatives and rates no clip plays at.
std::optional<double> probedRate(const QString& text)
{
    const QStringList parts = text.split(u'/');
    if (parts.isEmpty() || parts.size() > 2)
        return std::nullopt;
    bool ok = false;
    const double numerator = parts[0].toDouble(&ok);
    if (!ok)
        return std::nullopt;
    double denominator = 1;
    if (parts.size() == 2) {
        denominator = parts[1].toDouble(&ok);
        if (!ok || denominator == 0)
            return std::nullopt;
    }
    const double rate = numerator / denominator;
    // A time base reported as a rate, such as "90000/1", fails here, and parseProbe then tries the
    // average rate.
    if (!std::isfinite(rate) || rate <= 0 || rate > 240)
        return std::nullopt;
    return rate;
}

std::optional<double> positiveSeconds(const QJsonValue& value)
{
    bool ok = false;
    const double seconds = value.isDouble() ? value.toDouble() : value.toString().toDouble(&ok);
    // `ok` is set only when a string was parsed, so a JSON number has to be let through
    // separately.
    if ((!ok && !value.isDouble()) || !std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    return seconds;
}

}

PingPongProbe parseProbe(const QByteArray& json)
{
    PingPongProbe probe;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return probe;
    const QJsonObject root = document.object();

    // Every number comes from its own member: the file's name and its metadata are strings ffprobe
    // quotes, never lines that could pass for a length.
    QJsonObject stream;
    for (const QJsonValue& value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject candidate = value.toObject();
        if (candidate.value(QStringLiteral("codec_type")).toString() != u"video")
            continue;
        // Cover art is listed as a video stream too; without this its size and rate could be taken
        // for the clip's.
        if (candidate.value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic")).toInt() !=
            0)
            continue;
        stream = candidate;
        break;
    }

    // The container's length comes first, and the stream's own only when that is absent or
    // unusable.
    probe.seconds = positiveSeconds(root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")));
    if (!probe.seconds && !stream.isEmpty())
        probe.seconds = positiveSeconds(stream.value(QStringLiteral("duration")));
    if (stream.isEmpty())
        return probe;

    probe.fps = probedRate(stream.value(QStringLiteral("r_frame_rate")).toString());
    if (!probe.fps)
        probe.fps = probedRate(stream.value(QStringLiteral("avg_frame_rate")).toString());

    const int width = stream.value(QStringLiteral("width")).toInt();
    const int height = stream.value(QStringLiteral("height")).toInt();
    // Both sides are taken or neither, each at most 65536, so a half-known size never reaches the
    // probe.
    if (width > 0 && height > 0 && width <= 1 << 16 && height <= 1 << 16) {
        probe.width = width;
        probe.height = height;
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
    // Despite its name, ffmpeg's out_time_ms counts microseconds: 1500000 is 1.5 seconds. "N/A"
    // fails the pattern above, and a number too large for 64 bits fails the conversion.
    const qint64 microseconds = rest.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return double(microseconds) / 1000000;
}

// Looks for known phrases in ffmpeg's error text, whatever their case; the first match decides,
// and anything else gets the general sentence.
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
