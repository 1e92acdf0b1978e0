/*
 * Owns a name on the session bus, serves this object under it and reports through a signal whether
 * the saver is active. Starting takes the name, then registers the object, then sends the signal,
 * and stopping goes through the same steps with the signal first. One flag, set only when both
 * registrations worked, makes a second start or stop do nothing and is what callers asking for the
 * state get.
 */
#include "BusAnnouncement.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

namespace tavimora {

BusAnnouncement::~BusAnnouncement()
{
    stopped();
}

QString BusAnnouncement::started()
{
    if (m_holding)
        return {};
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return QStringLiteral("no session bus");
    const QString name = QString::fromLatin1(serviceName);
    if (!bus.registerService(name)) {
        // Asked only to word the refusal: the owner comes back as a unique bus name such as :1.42.
        const QDBusReply<QString> owner = bus.interface()->serviceOwner(name);
        return owner.isValid() ? QStringLiteral("%1 belongs to %2").arg(name, owner.value())
                               : bus.lastError().message();
    }
    if (!bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportAllSlots)) {
        // Without its object the name would draw calls nobody answers, so it is given back.
        bus.unregisterService(name);
        return QStringLiteral("could not serve %1").arg(QString::fromLatin1(objectPath));
    }
    m_holding = true;
    send(true);
    return {};
}

void BusAnnouncement::stopped()
{
    if (!m_holding)
        return;
    // Must go out while the name is still held, since listeners match the sender against its
    // owner.
    send(false);
    m_holding = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromLatin1(objectPath));
    // A blocking call after the signal: the bus has the signal before the host can exit.
    bus.unregisterService(QString::fromLatin1(serviceName));
}

void BusAnnouncement::Lock()
{
    // QtDBus answers a slot that returns normally as a success, so every failure needs an explicit
    // error reply.
    const QString problem = onLock ? onLock() : QStringLiteral("this screen saver cannot lock the screen");
    if (!problem.isEmpty())
        sendErrorReply(QDBusError::Failed, problem);
}

void BusAnnouncement::send(bool active)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(objectPath), QString::fromLatin1(serviceName), QStringLiteral("ActiveChanged"));
    signal << active;
    QDBusConnection::sessionBus().send(signal);
}

}
