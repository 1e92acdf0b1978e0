#pragma once

#include <QObject>
#include <QString>

class QDBusMessage;

namespace tavimora {

// What logind says of locking on the system bus: a lock of this session or the system about to sleep, each
// a moment for a directly started saver to leave the screen to the session's locker. It also passes a lock
// asked of the saver on to logind, which every locker of the session listens to.
class LockRequests : public QObject
{
    Q_OBJECT
public:
    // Subscribes to this session's Lock and to PrepareForSleep; empty when watching, else why not.
    QString watch();
    // Asks logind to lock this session; empty when it took the request, else why not.
    QString lockSession();

Q_SIGNALS:
    // With the reason, in the words the views log when they stop.
    void requested(const QString& reason);

private Q_SLOTS:
    void onLock(const QDBusMessage& message);
    void onPrepareForSleep(const QDBusMessage& message);

private:
    QString findSession();

    QString m_sessionPath;
    bool m_watching = false;
};

}
