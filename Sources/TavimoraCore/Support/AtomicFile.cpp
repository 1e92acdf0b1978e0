#include "Support/AtomicFile.h"
#include "Library/LibraryRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QReadWriteLock>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora::AtomicFile {

namespace {

// Every whole write holds it shared while it runs; the process's leaving takes it alone and keeps it.
QReadWriteLock& writes()
{
    static auto* gate = new QReadWriteLock(QReadWriteLock::Recursive); // outlives every thread that writes
    return *gate;
}

// Qt gives the system's words; a full disk is said as every road says it.
QString saidOf(const QFileDevice& file)
{
    const QString said = file.errorString();
    for (const int error : {ENOSPC, EDQUOT}) {
        if (said == QString::fromLocal8Bit(std::strerror(error)))
            return LibraryRules::systemWords(error);
    }
    return said;
}

}

WriteUnderWay::WriteUnderWay()
{
    writes().lockForRead();
}

WriteUnderWay::~WriteUnderWay()
{
    writes().unlock();
}

bool endWrites(int waitMs)
{
    return writes().tryLockForWrite(std::max(waitMs, 0));
}

QString write(const QString& path, const QByteArray& bytes,
              std::optional<QFileDevice::Permissions> permissions)
{
    const QReadLocker whole(&writes());
    const QString folder = QFileInfo(path).absolutePath();
    std::error_code notMade;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), notMade);
    if (notMade)
        return LibraryRules::isDiskFull(notMade.value())
                   ? QStringLiteral("the folder %1 could not be created: %2")
                         .arg(folder, LibraryRules::systemWords(notMade.value()))
                   : QStringLiteral("the folder %1 could not be created").arg(folder);
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return saidOf(file);
    if (permissions && !file.setPermissions(*permissions)) {
        file.cancelWriting();
        return saidOf(file);
    }
    // Through the descriptor, not Qt's buffer: Qt holds a small file's bytes until the commit, which does
    // not see its own flush fail, and a short write of a large one comes back without the system's reason.
    // Synced too before the rename, so a full disk is heard here and the old file stays.
    int error = writeAll(file.handle(), bytes);
    if (error == 0 && ::fsync(file.handle()) != 0)
        error = errno;
    if (error != 0) {
        file.cancelWriting();
        return LibraryRules::systemWords(error);
    }
    if (!file.commit())
        return saidOf(file);
    return {};
}

QString writeNoFollow(const QString& path, const QByteArray& bytes, Flush flush)
{
    const QReadLocker whole(&writes());
    const QByteArray target = QFile::encodeName(path);
    // mkostemp opens with O_CREAT | O_EXCL under a random name: never an existing file, never a link.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int error = writeAll(fd, bytes);
    if (error == 0 && ::fchmod(fd, 0644) != 0)
        error = errno;
    if (error == 0 && flush == Flush::now && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return {};
}

QString writeNew(const QString& path, const QByteArray& bytes)
{
    const QReadLocker whole(&writes());
    const QByteArray target = QFile::encodeName(path);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(target.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return {};
}

int writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO; // a write that takes nothing would loop forever
        written += n;
    }
    return 0;
}

ReadResult read(const QString& path, qint64 maxBytes)
{
    ReadResult result;
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            result.status = ReadStatus::missing;
        } else {
            result.status = ReadStatus::unreadable;
            result.error = QString::fromLocal8Bit(std::strerror(errno));
        }
        return result;
    }
    // A pipe would block the read and a device may never end: only a regular file (links followed) is
    // opened. A link that leads nowhere exists, so it is unreadable rather than missing.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        result.status = ReadStatus::unreadable;
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = ReadStatus::unreadable;
        result.error = S_ISDIR(st.st_mode) ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                           : QStringLiteral("not a regular file");
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.status = ReadStatus::unreadable;
        result.error = file.errorString();
        return result;
    }
    if (maxBytes >= 0 && file.size() > maxBytes) {
        result.status = ReadStatus::unreadable;
        result.error = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
        return result;
    }
    result.bytes = maxBytes >= 0 ? file.read(maxBytes + 1) : file.readAll();
    // Grown since it was measured: refused all the same.
    if (maxBytes >= 0 && result.bytes.size() > maxBytes) {
        result.status = ReadStatus::unreadable;
        result.error = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
        result.bytes.clear();
        return result;
    }
    if (file.error() != QFileDevice::NoError) {
        result.status = ReadStatus::unreadable;
        result.error = file.errorString();
        result.bytes.clear();
        return result;
    }
    result.status = ReadStatus::ok;
    return result;
}

}
