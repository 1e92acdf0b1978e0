#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

namespace updatefixtures {

struct ZipEntry
{
    enum class Type { file, folder, link };
    QString name;
    QByteArray content; // a link's target for links
    Type type = Type::file;
    mode_t mode = 0644;
};

// A zip written by libarchive; false when it could not be written.
bool makeZip(const QString& path, const QList<ZipEntry>& entries);
QByteArray zipBytes(const QList<ZipEntry>& entries);

// Turns the named entry of a zip into a character device in its central directory, which no zip
// writer will do.
QByteArray markAsDevice(QByteArray zip, const QString& name);

// A shell script that prints `version` (and whatever `body` adds before), padded past the smallest
// plausible size of the downloader.
QByteArray versionScript(const QString& version, const QByteArray& body = {});

}
