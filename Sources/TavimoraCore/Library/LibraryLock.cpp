#include "Library/LibraryLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavimora {

namespace {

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

std::shared_ptr<LibraryLock> LibraryLock::take(const QString& root, int waitMs)
{
    // The folder itself, however it is reached: a link to it locks the same library.
    const QString canonical = QFileInfo(root).canonicalFilePath();
    const QString key = canonical.isEmpty() ? root : canonical;
    const std::lock_guard guard(registryLock());
    if (std::shared_ptr<LibraryLock> held = registry().value(key).lock())
        return held;

    const QByteArray path = QFile::encodeName(key + u'/' + fileName());
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const QDeadlineTimer deadline(waitMs);
    while (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK && !deadline.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const int error = errno;
        ::close(fd);
        fd = -1;
        // Only a lock another process holds keeps this store from writing; a file system without locks
        // does not.
        if (error == EWOULDBLOCK)
            return nullptr;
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
    // Closing the descriptor lets the lock go.
    if (m_fd >= 0)
        ::close(m_fd);
}

}
