#pragma once

#include "Processes/CancelToken.h"
#include "Processes/ProcessRunner.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Whether a file a tool wrote counts. ffmpeg ends with 0 when the end of its file could not be written
// (a disk that fills as it writes its index), leaving a file that begins well and breaks off; so a tool's
// output counts only when it is whole: the tool ended well, said no write of its failed, and the file reads
// to the length it should have. Every road that keeps what a tool wrote asks here before it lets go of an
// earlier copy.
namespace tavimora::ToolOutput {

struct Verdict
{
    enum class Kind { whole, diskFull, broken };
    Kind kind = Kind::broken;
    // For the log: the system's words of a failed write, or what was found wrong with the file.
    QString detail;

    bool whole() const { return kind == Kind::whole; }
    bool diskFull() const { return kind == Kind::diskFull; }
    bool operator==(const Verdict&) const = default;
};

// The system's words for a write that failed in what a tool said ("No space left on device", "Disk quota
// exceeded", "File too large", "Read-only file system", "Input/output error" after a name), the names of
// `files` taken out first; empty when it said none.
QString writeFailure(const QString& said, const QStringList& files);

// Whether the volume that holds `path` (or would hold it) has next to no room left: a file that broke off
// there was cut short by a full disk, whatever the tool said.
bool volumeIsFull(const QString& path);

// What the run's end and words say of `output`: whole when it ended with 0, said no failed write (`files`
// are the names it was handed, taken out of its words first) and left a file that is not empty. A run that
// failed on a full volume is told as a full disk.
Verdict ended(const RunResult& run, const QString& output, const QStringList& files);

// The video or sound file `output` that `run` wrote: whole when the run ended with 0, said no failed write
// (`files` are the names it was handed, taken out of its words), and the file reads through with `ffmpeg`
// (its own words of a cut-short file, "partial file", count against it) to within a second or 2 % of
// `expectedSeconds` (none is asked for at 0 or less). A full disk, said or found, is told as such.
Verdict video(const RunResult& run, const QString& output, const QStringList& files, double expectedSeconds,
              const QString& ffmpeg, const std::shared_ptr<CancelToken>& cancel = {}, int limitMs = 0);

// The video file `output` that `run` wrote, judged by its frames rather than its length (a clip of few
// frames a second, or whose last picture is held, reads through to well short of its length): whole when
// the run ended well, said no failed write, and the file reads through with `ffmpeg` holding at least
// `expectedFrames` video frames. A full disk, said or found, is told as such.
Verdict videoFrames(const RunResult& run, const QString& output, const QStringList& files,
                    qint64 expectedFrames, const QString& ffmpeg,
                    const std::shared_ptr<CancelToken>& cancel = {}, int limitMs = 0);

// The frames an ffmpeg run with "-progress pipe:1" said it wrote, from its standard output; none when it
// said no count.
std::optional<qint64> encodedFrames(const QString& progress);

// The PNG picture `output` that `run` wrote: whole when the run ended with 0, said no failed write, and the
// file holds every chunk its lengths promise, up to its end chunk, and nothing after it.
Verdict picture(const RunResult& run, const QString& output, const QStringList& files);

// Whether the PNG file at `path` is complete (signature, chunks, end chunk, no bytes missing or after).
bool pngIsComplete(const QString& path);

// A file this process wrote or copied that is not there whole: told as a full disk when its volume is
// full, else broken with `detail`.
Verdict failedWrite(const QString& path, const QString& detail);

}
