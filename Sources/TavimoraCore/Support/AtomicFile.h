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
