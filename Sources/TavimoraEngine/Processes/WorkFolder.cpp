/*
 * Creates, locks, fills and removes scratch folders, and clears out those whose owner is gone.
 * make finds the root through placeFolder and hands over to makeIn, which creates the folder and
 * locks it; the object then owns the path and the lock's descriptor until remove ends both. The
 * sweep and isHeld rest on the same lock: if it can be taken, no live object holds the folder.
 */
#include "Processes/WorkFolder.h"

#include "Library/LibraryRules.h"
#include "Support/AtomicFile.h"
#include "Support/Paths.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavimora {

namespace {

// The system's words, a full disk said as every road says it.
QString reason(int error = errno)
{
    return LibraryRules::systemWords(error);
}

// The folders above get ordinary permissions from makePath; this last one is created, or brought
// back, to 0700.
Result<QString> privateFolder(const QString& folder)
{
    if (const QString failure = WorkFolder::makePath(QFileInfo(folder).absolutePath()); !failure.isEmpty())
        return Result<QString>::failure(failure);
    const QByteArray native = QFile::encodeName(folder);
    // An existing entry is accepted here because the check that follows decides whether it will
    // do.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return Result<QString>::failure(
            QStringLiteral("the folder %1 could not be created: %2").arg(folder, reason()));
    struct stat st
    {
    };
    // lstat looks at the entry itself, so a link standing in the folder's place fails the
    // directory test even if it points to a folder.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return Result<QString>::failure(
            QStringLiteral("the folder %1 is not a private folder of this user").arg(folder));
    // The mask picks out the group and other bits: 0755 leaves 0055 and is reset, 0700 leaves 0
    // and needs no change.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return Result<QString>::failure(
            QStringLiteral("the folder %1 could not be made private").arg(folder));
    return folder;
}

// An exclusive lock on the folder itself, without waiting; -1 when someone holds it or it cannot be opened.
int lockFolder(const QString& folder, bool* heldByOther = nullptr)
{
    // The lock belongs to this opening of the folder, so a second open conflicts even within the
    // same process. Close-on-exec keeps the descriptor out of programs started meanwhile, which
    // would otherwise keep the lock alive after we close ours.
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only a refused lock sets this to true. When the open itself fails it is not written at
        // all, so callers start it at false.
        if (heldByOther)
            *heldByOther = errno == EWOULDBLOCK;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isSafeName(const QString& name)
{
    return Paths::isSafeRelative(name) && !name.contains(u'/');
}

}

QString WorkFolder::makePath(const QString& folder)
{
    std::error_code failed;
    // The overload with an error code reports through it instead of throwing for file system
    // errors, and a folder that already exists is no error.
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), failed);
    if (!failed)
        return {};
    return QStringLiteral("the folder %1 could not be created: %2").arg(folder, reason(failed.value()));
}

QStringList WorkFolder::knownPrefixes()
{
    return {kLinkPrefix, kPingPongPrefix, kRepackPrefix, kCookiesPrefix, kUpscalePrefix};
}

Result<QString> WorkFolder::placeFolder(Place place)
{
    if (place == Place::small)
        return Paths::privateTempFolder();
    return privateFolder(Paths::cacheFolder() + QStringLiteral("/jobs"));
}

Result<WorkFolder> WorkFolder::make(const QString& prefix, Place place)
{
    const Result<QString> root = placeFolder(place);
    if (!root)
        return Result<WorkFolder>::failure(root.error());
    return makeIn(*root, prefix);
}

Result<WorkFolder> WorkFolder::makeIn(const QString& parent, const QString& prefix)
{
    // Checked with the suffix on, in the shape the final name will have.
    if (!isSafeName(prefix + QStringLiteral("XXXXXX")))
        return Result<WorkFolder>::failure(QStringLiteral("a work folder cannot be named %1").arg(prefix));
    // mkdtemp writes the chosen letters over the six X in place, so the buffer must be writable
    // and the real path is read back from it.
    QByteArray pattern = QFile::encodeName(parent + u'/' + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return Result<WorkFolder>::failure(
            QStringLiteral("a work folder could not be made in %1: %2").arg(parent, reason()));
    const QString path = QFile::decodeName(pattern);
    const int fd = lockFolder(path);
    if (fd < 0) {
        // An unlocked folder would look like a leftover to a sweep, so it is not handed out.
        QDir(path).removeRecursively();
        return Result<WorkFolder>::failure(
            QStringLiteral("the work folder %1 could not be locked").arg(path));
    }
    return WorkFolder(path, fd);
}

// The source is left with an empty path and -1, which makes its destructor's remove do nothing.
WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, QString())), m_lockFd(std::exchange(other.m_lockFd, -1))
{
}

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept
{
    if (this != &other) {
        // The folder held so far goes first; overwriting its path and descriptor would leave it on
        // disk and locked.
        remove();
        m_path = std::exchange(other.m_path, QString());
        m_lockFd = std::exchange(other.m_lockFd, -1);
    }
    return *this;
}

WorkFolder::~WorkFolder()
{
    remove();
}

QString WorkFolder::filePath(const QString& name) const
{
    return m_path + u'/' + name;
}

bool WorkFolder::writeFile(const QString& name, const QByteArray& bytes) const
{
    // After remove or a move the path is empty, and filePath would then name a file directly under
    // the root.
    if (m_path.isEmpty() || !isSafeName(name))
        return false;
    // O_EXCL makes a taken name fail, a link included, rather than overwrite what is there.
    const int fd = ::open(QFile::encodeName(filePath(name)).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = AtomicFile::writeAll(fd, bytes) == 0;
    // close stands first so that it runs even after a failed write; its own failure counts too.
    return ::close(fd) == 0 && written;
}

bool WorkFolder::copyIn(const QString& source, const QString& name) const
{
    if (m_path.isEmpty() || !isSafeName(name))
        return false;
    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly))
        return false;
    const int fd = ::open(QFile::encodeName(filePath(name)).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Straight to the descriptor: Qt would hold a short last piece until the close, whose failure on a full
    // disk it never tells.
    bool ok = true;
    // An empty source skips the loop and gives an empty copy, which is a success.
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            ok = false;
        else if (AtomicFile::writeAll(fd, chunk) != 0)
            ok = false;
    }
    if (::close(fd) != 0)
        ok = false;
    // A partial copy is taken away, so no caller finds it and the name is free again.
    if (!ok)
        QFile::remove(filePath(name));
    return ok;
}

void WorkFolder::remove()
{
    // The lock is still held while the contents go, so a sweep keeps off until the end. The check
    // matters because QDir takes an empty path for the current folder.
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_path.clear();
    m_lockFd = -1;
}

bool WorkFolder::isHeld(const QString& folder)
{
    bool held = false;
    // Asking takes the lock for a moment when it is free, hence the close. A folder that cannot be
    // opened answers false.
    const int fd = lockFolder(folder, &held);
    if (fd >= 0)
        ::close(fd);
    return held;
}

int WorkFolder::sweep(const QStringList& prefixes)
{
    int leftovers = 0;
    for (Place place : {Place::media, Place::small}) {
        const Result<QString> root = placeFolder(place);
        if (root)
            leftovers += sweepIn(*root, prefixes);
    }
    return leftovers;
}

int WorkFolder::sweepIn(const QString& root, const QStringList& prefixes)
{
    int leftovers = 0;
    const QStringList names =
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // An empty prefix would match every name in the folder, so it matches none.
        if (!std::any_of(prefixes.begin(), prefixes.end(),
                         [&](const QString& prefix) { return !prefix.isEmpty() && name.startsWith(prefix); }))
            continue;
        const QString path = root + u'/' + name;
        const QByteArray native = QFile::encodeName(path);
        struct stat st
        {
        };
        // Only our own real folders are work folders; a link is never followed nor taken for one.
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        bool held = false;
        const int fd = lockFolder(path, &held);
        if (held)
            continue;
        // Reached with the lock taken, or with -1 when the folder could not be opened or locked
        // for another reason; the latter is counted but left in place.
        ++leftovers;
        // Holding the lock while removing keeps a second sweeper out of the way; the lock's open
        // refuses a link, so what is removed is the folder that was looked at.
        if (fd >= 0) {
            QDir(path).removeRecursively();
            ::close(fd);
        }
    }
    return leftovers;
}

}
