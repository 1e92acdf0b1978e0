/*
 * Judges a file that a command-line tool wrote, first by how the run ended and what it said, then
 * by what the file holds. `video`, `videoFrames` and `picture` each start with `ended`, so the
 * costlier read of the file happens only after a run that passed. Failures found in the run's end
 * or in the file go through `failedWrite`, which looks at the volume and turns a plain break into
 * a full disk where room has run out. Nothing is kept between calls.
 */
#include "Media/ToolOutput.h"

#include "Media/MediaTools.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tavimora::ToolOutput {

namespace {

// Below this much free room a volume counts as full: a tool's last write (an index, a trailer) needs more.
constexpr qint64 kFullBelowBytes = 1 << 20;

// The system's words for a write that failed for want of room, then for other reasons.
const QStringList kNoRoom{QStringLiteral("No space left on device"), QStringLiteral("Disk quota exceeded")};
const QStringList kWriteFailed{QStringLiteral("File too large"), QStringLiteral("Read-only file system"),
                               QStringLiteral("Input/output error")};

// ffmpeg's words when a packet's bytes run past the end of the file.
const QByteArray kCutShort = "partial file";

// The last "out_time_us=" of ffmpeg's progress lines, in seconds; none when it gave no number.
std::optional<double> lastProgressSeconds(const QString& output)
{
    std::optional<double> last;
    for (const QString& line : output.split(u'\n')) {
        if (!line.startsWith(u"out_time_us="))
            continue;
        bool ok = false;
        // 12 is the length of the key: "out_time_us=2500000" gives 2.5 seconds. A value that is no
        // number leaves the earlier one standing.
        const qint64 microseconds = line.mid(12).trimmed().toLongLong(&ok);
        if (ok && microseconds >= 0)
            last = double(microseconds) / 1e6;
    }
    return last;
}

// The last "frame=" of ffmpeg's progress lines: the frames of its first video stream so far.
std::optional<qint64> lastProgressFrames(const QString& output)
{
    std::optional<qint64> last;
    for (const QString& line : output.split(u'\n')) {
        if (!line.startsWith(u"frame="))
            continue;
        bool ok = false;
        const qint64 frames = line.mid(6).trimmed().toLongLong(&ok);
        if (ok && frames >= 0)
            last = frames;
    }
    return last;
}

Verdict words(const QString& failure)
{
    for (const QString& full : kNoRoom)
        if (failure.contains(full))
            return {Verdict::Kind::diskFull, failure};
    return {Verdict::Kind::broken, failure};
}

}

// The words are asked before the exit code: a run that ended with 0 but said "No space left on
// device" is a full disk, even if the volume has room again by now.
Verdict ended(const RunResult& run, const QString& output, const QStringList& files)
{
    QStringList named = files;
    named.append(output);
    if (const QString failure = writeFailure(run.error, named); !failure.isEmpty())
        return words(failure);
    if (run.exitCode != 0 || run.cancelled || run.timedOut)
        return failedWrite(output, QStringLiteral("the tool ended with status %1").arg(run.exitCode));
    const QFileInfo written(output);
    if (!written.isFile() || written.size() < 1)
        return failedWrite(output, QStringLiteral("the tool left no file"));
    return {Verdict::Kind::whole, {}};
}

// Only a whole line or its end after ": " counts: "out.mp4: No space left on device." loses its
// full stop and matches, while the same words in mid-line do not. The first line that matches
// decides.
QString writeFailure(const QString& said, const QStringList& files)
{
    const QString text = QString::fromUtf8(MediaTools::withoutNames(said.toUtf8(), files));
    for (QString line : text.split(u'\n')) {
        line = line.trimmed();
        if (line.endsWith(u'.'))
            line.chop(1);
        for (const QString& failure : kNoRoom + kWriteFailed)
            if (line == failure || line.endsWith(QStringLiteral(": ") + failure))
                return failure;
    }
    return {};
}

// The file may never have been made, so the nearest existing folder above it stands in for it.
bool volumeIsFull(const QString& path)
{
    QString existing = QFileInfo(path).absoluteFilePath();
    while (!QFileInfo::exists(existing)) {
        // The root is its own parent; without this test the climb would never end.
        const QString parent = QFileInfo(existing).absolutePath();
        if (parent == existing)
            return false;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    // A volume that cannot be asked counts as not full, so the caller's own detail is kept.
    return storage.isValid() && storage.isReady() && storage.bytesAvailable() < kFullBelowBytes;
}

// Room is measured now, not when the write failed, so call this while the broken file is still
// there: removing it first could free enough to hide a full disk.
Verdict failedWrite(const QString& path, const QString& detail)
{
    if (volumeIsFull(path))
        return {Verdict::Kind::diskFull, MediaTools::errorText(ENOSPC)};
    return {Verdict::Kind::broken, detail};
}

namespace {

// What reading `output` through says: broken or cut short, or how far it reads and how many video
// packets it holds.
struct ReadThrough
{
    // When this is set, the two numbers below stay 0 and mean nothing, so callers test it first.
    std::optional<Verdict> failure;
    double seconds = 0;
    qint64 frames = 0;
};

// Packets are copied, not decoded, so this costs about one read of the file. The errors come on
// standard error, the progress lines on standard output.
ReadThrough readThrough(const QString& output, const QString& ffmpeg,
                        const std::shared_ptr<CancelToken>& cancel, int limitMs)
{
    // Every packet read and copied to nowhere: the index may promise bytes the file no longer holds.
    RunOptions options = MediaTools::toolOptions();
    options.cancel = cancel;
    options.timeLimitMs = limitMs;
    const RunResult read = ProcessRunner::run(
        ffmpeg,
        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
         MediaTools::toolInput(output), QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-c"),
         QStringLiteral("copy"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-progress"),
         QStringLiteral("pipe:1"), QStringLiteral("-")},
        options);
    // Asked before the exit code, so that a cancelled read is not blamed on the file or the disk.
    if (read.cancelled)
        return {Verdict{Verdict::Kind::broken, QStringLiteral("cancelled")}};
    // With its name left in, a file called "partial file" would count as cut short.
    const QByteArray said = MediaTools::withoutNames(read.error.toUtf8(), {output});
    if (read.exitCode != 0 || read.timedOut)
        return {failedWrite(output, QStringLiteral("the file could not be read back: ") +
                                        QString::fromUtf8(said).trimmed().left(300))};
    if (said.contains(kCutShort))
        return {failedWrite(output, QStringLiteral("the file breaks off before its end"))};
    return {std::nullopt, lastProgressSeconds(read.output).value_or(0),
            lastProgressFrames(read.output).value_or(0)};
}

}

Verdict video(const RunResult& run, const QString& output, const QStringList& files, double expectedSeconds,
              const QString& ffmpeg, const std::shared_ptr<CancelToken>& cancel, int limitMs)
{
    if (const Verdict said = ended(run, output, files); !said.whole())
        return said;
    const ReadThrough read = readThrough(output, ffmpeg, cancel, limitMs);
    if (read.failure)
        return *read.failure;
    if (expectedSeconds > 0) {
        // For 10 s expected the slack is 1 s, so 9 s passes; for 100 s it is 2 s, so 98 s passes.
        // Reading longer than expected is no failure.
        const double slack = std::max(1.0, expectedSeconds * 0.02);
        if (!std::isfinite(read.seconds) || read.seconds < expectedSeconds - slack)
            return failedWrite(output, QStringLiteral("the file reads to %1 s of %2 s")
                                           .arg(read.seconds, 0, 'f', 2)
                                           .arg(expectedSeconds, 0, 'f', 2));
    }
    return {Verdict::Kind::whole, {}};
}

Verdict videoFrames(const RunResult& run, const QString& output, const QStringList& files,
                    qint64 expectedFrames, const QString& ffmpeg, const std::shared_ptr<CancelToken>& cancel,
                    int limitMs)
{
    if (const Verdict said = ended(run, output, files); !said.whole())
        return said;
    const ReadThrough read = readThrough(output, ffmpeg, cancel, limitMs);
    if (read.failure)
        return *read.failure;
    // More frames than expected pass; a read that gave no count stands at 0.
    if (read.frames < expectedFrames)
        return failedWrite(
            output, QStringLiteral("the file holds %1 of %2 frames").arg(read.frames).arg(expectedFrames));
    return {Verdict::Kind::whole, {}};
}

std::optional<qint64> encodedFrames(const QString& progress)
{
    return lastProgressFrames(progress);
}

// Hops from chunk to chunk by their lengths, without reading data or checksums.
bool pngIsComplete(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (file.read(8) != signature)
        return false;
    qint64 at = 8;
    // A chunk takes 12 bytes besides its data: length, type and checksum, four each.
    while (at + 12 <= size) {
        if (!file.seek(at))
            return false;
        const QByteArray head = file.read(8);
        if (head.size() != 8)
            return false;
        // The length is big-endian; without `uchar`, a byte above 0x7f could be sign-extended and
        // spoil the sum.
        const quint32 length = (quint32(uchar(head[0])) << 24) | (quint32(uchar(head[1])) << 16) |
                               (quint32(uchar(head[2])) << 8) | quint32(uchar(head[3]));
        if (length > 0x7fffffffU)
            return false;
        // Summed in 64 bits, so a huge length cannot wrap. A first chunk at 8 with 13 data bytes
        // ends at 33.
        const qint64 end = at + 12 + qint64(length);
        if (end > size)
            return false;
        if (head.mid(4) == "IEND")
            return end == size;
        at = end;
    }
    // The bytes ran out before an end chunk came.
    return false;
}

Verdict picture(const RunResult& run, const QString& output, const QStringList& files)
{
    if (const Verdict said = ended(run, output, files); !said.whole())
        return said;
    if (!pngIsComplete(output))
        return failedWrite(output, QStringLiteral("the picture breaks off before its end"));
    return {Verdict::Kind::whole, {}};
}

}
