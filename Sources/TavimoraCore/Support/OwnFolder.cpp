#include "Support/OwnFolder.h"
#include "Library/LibraryRules.h"
#include "Support/NoReplaceRename.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora {

namespace {

// A full disk in the words every road says it in.
QString systemError(int error)
{
    return LibraryRules::systemWords(error);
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

namespace {

// What renameat2 answers for RENAME_NOREPLACE in place of the kernel, for tests; 0 asks the kernel.
std::atomic<int> noReplaceAnswer{0};

bool noReplaceRefused(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}

void answerNoReplaceRenameWith(int error)
{
    noReplaceAnswer = error;
}

int OwnFolder::moveTo(const QString& name, const OwnFolder& target, const QString& to) const
{
    const QByteArray from = QFile::encodeName(name);
    const QByteArray onto = QFile::encodeName(to);
    const int pretended = noReplaceAnswer;
    if (pretended == 0 &&
        ::renameat2(m_fd, from.constData(), target.m_fd, onto.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = pretended != 0 ? pretended : errno;
    if (!noReplaceRefused(error))
        return error;

    // NFS and several FUSE file systems refuse RENAME_NOREPLACE. The name is then taken first, by an
    // exclusive create that fails when anything is there, and the entry goes onto what we made.
    struct stat st
    {
    };
    if (::fstatat(m_fd, from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode)) {
        if (::mkdirat(target.m_fd, onto.constData(), 0700) != 0)
            return errno;
        // A folder replaces only an empty folder: anything put in ours meanwhile stops the move.
        if (::renameat(m_fd, from.constData(), target.m_fd, onto.constData()) != 0) {
            const int failed = errno;
            ::unlinkat(target.m_fd, onto.constData(), AT_REMOVEDIR);
            return failed;
        }
        return 0;
    }
    // A file is linked in, which never replaces anything, and its old name then goes.
    if (::linkat(m_fd, from.constData(), target.m_fd, onto.constData(), 0) == 0) {
        ::unlinkat(m_fd, from.constData(), 0);
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // No links on this file system either: an empty file of our own takes the name.
    const int placeholder =
        ::openat(target.m_fd, onto.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (placeholder < 0)
        return errno;
    ::close(placeholder);
    if (::renameat(m_fd, from.constData(), target.m_fd, onto.constData()) != 0) {
        const int failed = errno;
        ::unlinkat(target.m_fd, onto.constData(), 0);
        return failed;
    }
    return 0;
}

}
