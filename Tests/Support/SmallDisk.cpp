/*
 * Mounts a tmpfs with a byte limit and, if asked, an inode limit, then uses it up on demand.
 * fillLeaving() appends to one filler file until little space is left, and fillEntries() creates
 * empty files until no entry is left. Both need mounted() to be true, since they would otherwise
 * write to the file system the folder lies on. empty() removes what both made.
 */
#include "SmallDisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tavimora::test {

namespace {

const QString kFiller = QStringLiteral(".filler");
const QString kEntries = QStringLiteral(".entries");

}

SmallDisk::SmallDisk(const QString& folder, qint64 bytes, qint64 entries) : m_path(folder)
{
    if (!QDir().mkpath(folder)) {
        m_why = QStringLiteral("the folder %1 could not be made").arg(folder);
        return;
    }
    QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (entries > 0)
        options += ",nr_inodes=" + QByteArray::number(entries);
    if (::mount("tavimora-test", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0) {
        m_why = QStringLiteral("a small file system could not be mounted here (%1); the test needs the right "
                               "to mount one, as root has")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH takes the mount out of the tree at once, even while a file on it is still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

qint64 SmallDisk::freeBytes() const
{
    struct statvfs st
    {
    };
    if (::statvfs(QFile::encodeName(m_path).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

bool SmallDisk::fillLeaving(qint64 room) const
{
    const int fd =
        ::open(QFile::encodeName(file(kFiller)).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    bool ok = true;
    while (ok && freeBytes() > room) {
        // The last write is cut to what lies above `room`. With 8192 bytes free and room for 5000
        // it asks for 3192, which on 4096-byte pages leaves 4096.
        const qint64 want = std::min<qint64>(block.size(), freeBytes() - room);
        ok = ::write(fd, block.constData(), size_t(std::max<qint64>(want, 1))) > 0;
    }
    ::close(fd);
    return freeBytes() <= room;
}

bool SmallDisk::fillEntries() const
{
    // When no entry is left, making the folder already fails with ENOSPC, which counts as success.
    if (::mkdir(QFile::encodeName(file(kEntries)).constData(), 0700) != 0 && errno != EEXIST)
        return errno == ENOSPC;
    for (int n = 0;; ++n) {
        const int fd = ::open(QFile::encodeName(file(kEntries + u'/' + QString::number(n))).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno == ENOSPC;
        ::close(fd);
    }
}

void SmallDisk::empty() const
{
    QFile::remove(file(kFiller));
    QDir(file(kEntries)).removeRecursively();
}

}
