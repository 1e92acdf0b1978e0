/*
 * Forks a child that takes an exclusive flock on the file, reports over one pipe whether it got
 * it, and keeps it by staying alive. The constructor blocks for that report, so holding() is
 * settled once it returns. letGo() writes to the second pipe to end the child and then reaps it.
 */
#include "LockHolder.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavimora::test {

LockHolder::LockHolder(const QString& lockFile, int holdMs)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    if (::pipe(m_release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    const QByteArray path = QFile::encodeName(lockFile);
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only calls that are safe after fork in a threaded process.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // LOCK_NB makes a lock held elsewhere answer 'n' at once instead of blocking.
        const char taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)::write(ready[1], &taken, 1);
        if (holdMs >= 0) {
            ::usleep(useconds_t(holdMs) * 1000);
        } else {
            char nothing;
            (void)::read(m_release[0], &nothing, 1);
        }
        ::_exit(0);
    }
    char taken = 'n';
    if (m_pid > 0)
        (void)::read(ready[0], &taken, 1);
    m_holding = taken == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
}

LockHolder::~LockHolder()
{
    letGo();
    if (m_release[0] >= 0) {
        ::close(m_release[0]);
        ::close(m_release[1]);
    }
}

void LockHolder::letGo()
{
    // The destructor after an explicit letGo() finds m_pid at -1 and stops here.
    if (m_pid <= 0)
        return;
    (void)::write(m_release[1], "x", 1);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

}
