/*
 * Ties the settings document to one process through flock on a file beside it. claim parks the
 * locked descriptor in g_descriptor, which holdsLock tests and release closes. When the open or
 * the lock fails for a reason other than a rival holder, claim still answers true but leaves
 * g_descriptor as it was, so holdsLock can be false after it.
 */
#include "SingleInstance.h"

#include "AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavimora::SingleInstance {

namespace {

int g_descriptor = -1;

}

QString openWindowNotification()
{
    static const QString name = QStringLiteral("com.pelno.tavimora.openWindow");
    return name;
}

QString lockPath(const QString& settingsPath)
{
    return settingsPath + QStringLiteral(".lock");
}

bool claim(const QString& settingsPath)
{
    const QString path = lockPath(settingsPath);
    QDir().mkpath(QFileInfo(settingsPath).absolutePath());
    // Close-on-exec keeps a program started from here from inheriting the descriptor, and the lock
    // with it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR)
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    if (locked != 0) {
        // close may overwrite errno, so the reason is saved first.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return false;
        // Locks that fail (a network home without a lock daemon) say nothing of another instance.
        log(QStringLiteral("settings: the lock on ") + path + QStringLiteral(" could not be taken (") +
            QString::fromLocal8Bit(std::strerror(error)) +
            QStringLiteral("), so this Tavimora runs without it"));
        return true;
    }
    if (g_descriptor >= 0 && g_descriptor != fd) {
        ::flock(g_descriptor, LOCK_UN);
        ::close(g_descriptor);
    }
    g_descriptor = fd;
    return true;
}

void release()
{
    if (g_descriptor < 0)
        return;
    ::flock(g_descriptor, LOCK_UN);
    ::close(g_descriptor);
    g_descriptor = -1;
}

bool holdsLock()
{
    return g_descriptor >= 0;
}

}
