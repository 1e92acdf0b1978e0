#pragma once

#include "Processes/ProcessRunner.h"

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
    // false when it could not start, ran out of time or was ended by the quit (then its tree was stopped)
    bool finished = false;
    int exitCode = -1;
    bool signalled = false; // a signal ended it: a crash, or a kill from outside
    bool ended = false;     // the quit ended it, or it was not started because of the quit
    QByteArray output;
    QByteArray error; // standard error as bytes
};

// Every ffmpeg and ffprobe the application starts on a file takes its RunOptions from here, so that each
// runs within an address-space bound (RLIMIT_AS): a 32 KB file whose tables claim millions of samples makes
// the tools index them all, gigabytes before their time runs out.
//
// The bound alone does not stop a claim that fits under it (a 40 KB clip claiming 60,000,000 samples took
// 1.7 GB of ffprobe and 12 s), and a tool sizes its thread pools from the machine's processors, each thread
// with stacks and buffers of its own, so that at 96 processors even a 1080p frame read failed under it. The
// options therefore also give every ffmpeg and ffprobe run (by its program's name) the arguments of
// `toolArguments`: no single allocation larger than the in-process libraries' cap, and at most
// kToolThreads decoder and filter threads.
//
// Measuring, reading one frame and copying streams: 2 GiB; measured at most 1.0 GB for a 4K 10-bit HEVC
// frame and 1.8 GB for an 8K one, 0.33 GB for a 4K repackaging.
constexpr qint64 kReadBound = qint64(2) << 30;
constexpr int kToolThreads = 4;
RunOptions toolOptions();
// Encoding grows with the picture and with the encoder's threads (x264 takes one and a half a core), and a
// reversing filter holds `heldBytes` of frames on top: measured for libx264 4.2 GB at 4K on 8 cores (12
// threads), 8.5 GB with 48 threads, 2.1 GB at 1080p on 8 cores, and a 2 s 4K reversed segment 4.8 GB.
// The bound is the read bound, the frames held, and per encoder thread 64 MiB and ten pictures, plus a
// hundred and twenty-eight pictures, of `picture`'s size at 1.5 bytes a pixel.
qint64 encodeBound(QSize picture, qint64 heldBytes);
RunOptions encodeOptions(QSize picture, qint64 heldBytes = 0);
// The upscaler reads the PNG we wrote and holds its input and output pictures: measured for the stand-in
// 0.9 GB making 7680x4320 and 1.8 GB making 15360x8640. The read bound and 16 bytes an output pixel.
qint64 upscaleBound(QSize output);
RunOptions upscaleOptions(QSize output);
// `arguments` for `program` with the caps every run of ffmpeg or ffprobe takes: ffprobe's before them,
// ffmpeg's global ones before them and its decoder threads before each input. A program of another name
// gets them unchanged.
QStringList toolArguments(const QString& program, const QStringList& arguments);
// A bounded run that ended as one its bound stopped does: ended by a signal it raised on itself (an
// allocation refused and not checked) after coming near its cap, or saying an allocation failed. A crash
// far under the cap is the tool's own, and a signal from another program (the system's out-of-memory
// killer) is not ours either. Many runs the bound stops say nothing of it: a demuxer that cannot allocate
// its index goes on without one and fails later in words of its own, so a failed run is not known to be
// the bound's unless this says so. The tool's words are read without `files`, the files it was handed,
// whose names may hold any words.
bool ranOutOfMemory(const tavimora::RunResult& ran, const QStringList& files);
// A tool's words with every file of `files` taken out, in each form a tool writes a name: as given, as its
// absolute path, with the file protocol named, with its control characters shown as the tools' log does
// ('?'), and with its line breaks, quotes and backslashes escaped. A name that holds a line break is taken
// out whole, across the lines it spans. Each is left as "<file>".
QByteArray withoutNames(const QByteArray& words, const QStringList& files);
// What a road tells the user of such a run of `tool`.
QString outOfMemorySentence(const QString& tool);

// Runs ffmpeg or ffprobe (through locate) with toolOptions and `timeoutMs`; safe on any thread.
RunResult run(const QString& tool, const QStringList& arguments, int timeoutMs);
// The quit: every run started through `run` has its tree stopped as for a cancel, and none starts after;
// their answers are no answers. For the rest of the process.
void endRuns();

// Whether a finished run's failure says something about the file it read: not a kill from outside (a
// signal the tool did not raise itself, such as the kernel's out-of-memory killer's SIGKILL, or one
// ffmpeg caught and exited 255 on), not a read that failed with the storage (an input/output error, a
// mount gone). A failed decode, or an allocation the bound refused, is about the file. The tool's words are
// judged without `input`, the file it read, whose name may hold any words.
bool failureIsTheFiles(const RunResult& result, const QString& input);

// How a file path is handed to the tools, so that a name can never be read as a protocol or an option.
QString toolInput(const QString& path);

// The system's words for `error` ("Input/output error"), in English whatever the locale, as the tools and
// every log line say them.
QString errorText(int error);
// Why `path` cannot be opened for reading, in the system's words ("No such file or directory", "Permission
// denied"); empty when it opens.
QString openError(const QString& path);

struct VideoTrack
{
    QSize storedSize;     // the frame as encoded
    QTransform transform; // the track's display rotation
    QSize displaySize;    // after the rotation, both sides positive
    double duration = -1; // seconds, -1 when not known
    // When the picture ends, in seconds from the clip's start: the video track's own end, which sound
    // running longer leaves before `duration`; -1 when not known.
    double pictureEnd = -1;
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
    // Why there is no track when the file could not be opened or read: the system's error ("Input/output
    // error", "Permission denied", "No such file or directory"), whichever reader met it. A track was
    // looked for and not found only when this is empty.
    QString error;
};
VideoProbe askVideo(const QString& path, int timeoutMs);

// Reads ffprobe's JSON answer; exposed for tests.
std::optional<VideoTrack> parseProbe(const QByteArray& json);

// The frame at `seconds` exactly, else the first frame (the preferred rotation applied, scaled down to fit
// within `maxSize` when that is valid); none when neither can be read. Every frame the application
// takes with ffmpeg (thumbnails, previews, a player's fallback) comes through here. A file that gave neither
// (the tool failed, within its bound, or found no frame) is remembered with its size, modification time and
// the ffmpeg that read it, in the cache folder, and is not read again while all stay the same, for a day
// at most: the thumbnail backfill would otherwise start the same runs at every launch. Only a failure
// failureIsTheFiles counts; running out of time, the quit, or no ffmpeg is not remembered either.
std::optional<QImage> frameOrFirst(const QString& path, double seconds, QSize maxSize, int timeoutMs);
// Whether frameOrFirst remembers `path` as it stands now as giving no frame, less than
// kUnreadableRetrySeconds ago.
bool knownUnreadable(const QString& path);
// After this long a remembered file is read again, so that a wrong verdict does not last.
constexpr qint64 kUnreadableRetrySeconds = 24 * 60 * 60;
// Where that is remembered: a small JSON file in the cache folder. Each entry of its "files" holds "path",
// "bytes", "modifiedNs", "tool" and, since the retry, "rememberedAt" (RFC 3339); one without it is due.
QString unreadableFile();

}
