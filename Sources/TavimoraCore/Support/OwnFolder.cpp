#include "Support/OwnFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Removes everything inside the open folder `fd` (which it closes), never following a link.
bool emptyAndClose(int fd)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (::unlinkat(fd, name, 0) == 0)
            continue;
        if (errno != EISDIR && errno != EPERM) {
            ok = ok && errno == ENOENT;
            continue;
        }
        const int inner = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0 || !emptyAndClose(inner) || ::unlinkat(fd, name, AT_REMOVEDIR) != 0)
            ok = false;
    }
    ::closedir(dir);
    return ok;
}

}

bool entryExists(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

OwnFolder::~OwnFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept : m_fd(other.m_fd)
{
    other.m_fd = -1;
}

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

Result<OwnFolder> OwnFolder::open(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Result<OwnFolder>::failure(path + QStringLiteral(" could not be opened: ") + systemError(errno));
    return OwnFolder(fd);
}

Result<OwnFolder> OwnFolder::openInside(const OwnFolder& parent, const QString& name, bool create,
                                        const QString& shownAs, mode_t mode)
{
    const QByteArray encoded = QFile::encodeName(name);
    if (create && ::mkdirat(parent.m_fd, encoded.constData(), mode) != 0 && errno != EEXIST)
        return Result<OwnFolder>::failure(shownAs + QStringLiteral(" could not be made: ") + systemError(errno));
    const int fd = ::openat(parent.m_fd, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return OwnFolder(fd);
    const int error = errno;
    struct stat st
    {
    };
    if (::fstatat(parent.m_fd, encoded.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return Result<OwnFolder>::failure(shownAs + QStringLiteral(" is a link, not a folder of its own"));
        if (!S_ISDIR(st.st_mode))
            return Result<OwnFolder>::failure(shownAs + QStringLiteral(" is a file, not a folder"));
    }
    return Result<OwnFolder>::failure(shownAs + QStringLiteral(" could not be opened: ") + systemError(error));
}

QString OwnFolder::path() const
{
    return QStringLiteral("/proc/self/fd/%1").arg(m_fd);
}

bool OwnFolder::remove(const QString& name) const
{
    const QByteArray encoded = QFile::encodeName(name);
    if (::unlinkat(m_fd, encoded.constData(), 0) == 0)
        return true;
    if (errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    const int inner = ::openat(m_fd, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return false;
    const bool emptied = emptyAndClose(inner);
    return ::unlinkat(m_fd, encoded.constData(), AT_REMOVEDIR) == 0 && emptied;
}

bool OwnFolder::makeFolder(const QString& name, mode_t mode) const
{
    return ::mkdirat(m_fd, QFile::encodeName(name).constData(), mode) == 0;
}

int OwnFolder::moveTo(const QString& name, const OwnFolder& target, const QString& to) const
{
    if (::renameat2(m_fd, QFile::encodeName(name).constData(), target.m_fd, QFile::encodeName(to).constData(),
                    RENAME_NOREPLACE) != 0)
        return errno;
    return 0;
}

}
