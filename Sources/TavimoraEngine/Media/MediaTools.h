#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <optional>

#include <sys/types.h>
#include <time.h>

// ffmpeg and ffprobe as time-limited child processes: measuring a video's first track and taking one
// frame of it as an image. Every call blocks its thread until the tool answers or its time runs out,
// so the main thread only uses the short ones.
namespace tavimora::MediaTools {

// ffmpeg or ffprobe through the tool locator; setToolFolder (tests) makes one folder the only place
// searched, an empty folder restores the usual search.
QString locate(const QString& tool);
void setToolFolder(const QString& folder);

struct RunResult
{
    bool finished = false; // false when it could not start or ran out of time (then its tree was stopped)
    int exitCode = -1;
    bool signalled = false; // a signal ended it: a crash, or a kill from outside
    QByteArray output;
    QByteArray error; // standard error as bytes
};

// Runs a tool through the process runner (no shell, cleaned environment); safe on any thread. Above 0,
// `addressSpaceLimitBytes` caps the tool's memory, so an allocation past it fails in the tool.
RunResult run(const QString& tool, const QStringList& arguments, int timeoutMs,
              qint64 addressSpaceLimitBytes = 0);

// How a file path is handed to the tools, so that a name can never be read as a protocol or an option.
QString toolInput(const QString& path);

struct VideoTrack
{
    QSize storedSize;     // the frame as encoded
    QTransform transform; // the track's display rotation
    QSize displaySize;    // after the rotation, both sides positive
    double duration = -1; // seconds, -1 when not known
    double frameRate = 0; // frames a second (the average, else the stream's base rate); 0 when not known
    // Samples span 0-255 ("pc" range, or a "yuvj" format): Qt's GStreamer frames report such clips as
    // limited range.
    bool fullRange = false;
};

// A file as it stands (device, inode, size, times): a measurement is kept while its file's stamp stays
// the same. None for anything but a regular file that can be looked at.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileStamp& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};
std::optional<FileStamp> fileStamp(const QString& path);

// The first video track that is not cover art; none when there is none, the file is not media, or the
// time runs out. An answer is kept while the file (device, inode, size, times) and the ffprobe found stay
// the same, so the same clip is measured once however many callers ask.
std::optional<VideoTrack> probeVideo(const QString& path, int timeoutMs);
// probeVideo's answer, telling a file ffprobe read and found no video track in from no answer at all: no
// ffprobe to run, or it ran out of time or memory, or a signal ended it (`answered` false).
// DirectDecode::measure answers in the same form.
struct VideoProbe
{
    std::optional<VideoTrack> track;
    bool answered = false;
    // Why there is no track when a read of the file failed: the system's error ("Input/output error").
    QString error;
};
VideoProbe askVideo(const QString& path, int timeoutMs);

// Reads ffprobe's JSON answer; exposed for tests.
std::optional<VideoTrack> parseProbe(const QByteArray& json);

// The frame at `seconds` exactly (the preferred rotation applied, scaled down to fit within `maxSize`
// when that is valid); none when there is no frame at that time.
std::optional<QImage> frameAt(const QString& path, double seconds, QSize maxSize, int timeoutMs);

}
