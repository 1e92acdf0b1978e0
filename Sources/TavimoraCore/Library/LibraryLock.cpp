#include "Library/LibraryLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavimora {

namespace {

// The system's description, in lower case as it sits inside a sentence.
QString systemError(int error)
{
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (text.size() > 1 && text.at(0).isUpper() && text.at(1).isLower())
        text[0] = text.at(0).toLower();
    return text;
}

// The locks of this process by folder: a second store on a folder this process holds shares the lock, as
// a second flock on a new descriptor would find it taken by ourselves.
std::mutex& registryLock()
{
    static std::mutex lock;
    return lock;
}

QHash<QString, std::weak_ptr<LibraryLock>>& registry()
{
    static QHash<QString, std::weak_ptr<LibraryLock>> locks;
    return locks;
}

}

const QString& LibraryLock::fileName()
{
    static const QString name = QStringLiteral("library.lock");
    return name;
}

std::shared_ptr<LibraryLock> LibraryLock::take(const QString& root, int waitMs, QString* whyNot)
{
    // The folder itself, however it is reached: a link to it locks the same library.
    const QString canonical = QFileInfo(root).canonicalFilePath();
    const QString key = canonical.isEmpty() ? root : canonical;
    const std::lock_guard guard(registryLock());
    if (std::shared_ptr<LibraryLock> held = registry().value(key).lock())
        return held;

    // A lock that cannot be taken decides nothing: two writers would each write their own rows over the
    // other's, so the library is then read and never written.
    const auto cannot = [whyNot](const QString& why) -> std::shared_ptr<LibraryLock> {
        if (whyNot)
            *whyNot = why;
        return nullptr;
    };
    const QByteArray path = QFile::encodeName(key + u'/' + fileName());
    // Without blocking, so a pipe in its place is seen for what it is.
    const int fd =
        ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return cannot(fileName() + QStringLiteral(" is a symbolic link"));
        if (error == EISDIR)
            return cannot(fileName() + QStringLiteral(" is a folder"));
        return cannot(fileName() + QStringLiteral(" cannot be opened for writing: ") + systemError(error));
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return cannot(fileName() + QStringLiteral(" is not a file"));
    }
    const QDeadlineTimer deadline(waitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK && !deadline.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        return cannot(fileName() + QStringLiteral(" cannot be locked here: ") + systemError(error));
    }
    std::shared_ptr<LibraryLock> lock(new LibraryLock(key, fd));
    registry().insert(key, lock);
    return lock;
}

LibraryLock::~LibraryLock()
{
    const std::lock_guard guard(registryLock());
    const auto found = registry().constFind(m_key);
    if (found != registry().constEnd() && found->expired())
        registry().erase(found);
    // Unlocked first: a child forked meanwhile shares the descriptor, and closing ours alone would leave
    // the lock held for as long as that child lives.
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

void LibraryLock::releaseAll()
{
    const std::lock_guard guard(registryLock());
    for (const std::weak_ptr<LibraryLock>& held : std::as_const(registry()))
        if (const std::shared_ptr<LibraryLock> lock = held.lock(); lock && lock->m_fd >= 0)
            ::flock(lock->m_fd, LOCK_UN);
}

}
