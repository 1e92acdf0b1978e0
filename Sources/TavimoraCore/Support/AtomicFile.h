#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace tavimora::AtomicFile {

// Writes the bytes into a temporary file beside `path` and moves it over the old file, so a reader
// sees either the old file or the new one whole. Creates missing parent folders. Returns an empty
// text on success, else the system's description of what failed.
QString write(const QString& path, const QByteArray& bytes,
              std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Whether a write waits for its bytes to reach the disk before it returns, or leaves that to one later
// flush of the whole file system by its caller (a batch of imports flushes once, not once per file).
enum class Flush { now, byCaller };

// As `write`, for files inside the library and the caches, where anyone may have left links: the bytes go
// into a file of a fresh name created exclusively beside `path` (never through a link), which is renamed
// over `path`, replacing a link there rather than writing through it. Creates no folders.
QString writeNoFollow(const QString& path, const QByteArray& bytes, Flush flush = Flush::now);

// A new file at `path` with these bytes, for a folder no one reads until it is complete (an import's own
// staging folder): never over anything already there, never through a link; removed again when a write
// fails. Flushing is the caller's. The system's description of a failure, else empty.
QString writeNew(const QString& path, const QByteArray& bytes);

// Held by a writer of a whole file of its own (a zip made under a temporary name and renamed into place)
// for as long as it writes, so that the process's end waits for it as for the writes above.
class WriteUnderWay
{
public:
    WriteUnderWay();
    ~WriteUnderWay();
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;
};

// The process is leaving: waits up to `waitMs` for the writes above (and every WriteUnderWay) to land
// (renamed into place, or removed after a failure), and holds every later one back for good, so that the
// process can end without leaving a file half-way. False when one was still under way at the end of the wait.
bool endWrites(int waitMs);

// Writes every byte to an open descriptor, going on after interrupted calls. Returns 0, else the errno
// of the write that failed.
int writeAll(int fd, const QByteArray& bytes);

enum class ReadStatus { ok, missing, unreadable };

struct ReadResult
{
    ReadStatus status = ReadStatus::missing;
    QByteArray bytes;
    QString error; // the system's description when unreadable
};

// Reads a whole file. Only a path where nothing exists counts as missing: a file that exists but
// cannot be read is "unreadable", so callers never mistake it for a fresh start and overwrite it.
ReadResult read(const QString& path, qint64 maxBytes = -1);

}
