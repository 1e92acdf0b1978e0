#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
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
