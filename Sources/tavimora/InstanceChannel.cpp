#include "InstanceChannel.h"

#include "AppLog.h"
#include "SingleInstance.h"

#include "Support/Paths.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <utility>

#include <unistd.h>

namespace tavimora {

namespace {

constexpr int kCallTimeoutMs = 5000;
// How long a launch waits for an instance on its way out: its quit takes two seconds at most.
constexpr int kLeavingWaitMs = 6000;
constexpr int kPollMs = 25;

// Takes the settings lock as soon as it is let go, until the deadline.
bool claimBy(const QString& settingsPath, const QDeadlineTimer& deadline)
{
    for (;;) {
        if (SingleInstance::claim(settingsPath))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kPollMs);
    }
}

}

QString InstanceChannel::serviceName(const QString& settingsPath)
{
    // Bus names allow only a few characters: the path goes in as a digest.
    const QByteArray digest =
        QCryptographicHash::hash(Paths::standardized(settingsPath).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    return SingleInstance::openWindowNotification() + QStringLiteral(".s") + QString::fromLatin1(digest);
}

QString InstanceChannel::objectPath()
{
    return QStringLiteral("/com/pelno/tavimora");
}

QString InstanceChannel::interfaceName()
{
    return QStringLiteral("com.pelno.tavimora");
}

QString InstanceChannel::ask(const QString& settingsPath, const QList<QString>& files, QDBusConnection bus)
{
    if (!bus.isConnected())
        return QStringLiteral("no session bus");
    const QString standardized = Paths::standardized(settingsPath);
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName(settingsPath), objectPath(),
                                                       interfaceName(), QStringLiteral("openWindow"));
    call << standardized;
    QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorMessage();
    if (files.isEmpty())
        return {};
    call = QDBusMessage::createMethodCall(serviceName(settingsPath), objectPath(), interfaceName(),
                                          QStringLiteral("openFiles"));
    call << standardized << QStringList(files);
    reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
}

bool InstanceChannel::answering(const QString& settingsPath, QDBusConnection bus)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(serviceName(settingsPath));
    return owned.isValid() && owned.value();
}

bool InstanceChannel::handOverOrClaim(const QString& settingsPath, const QList<QString>& files,
                                      QDBusConnection bus)
{
    const QString started = QStringLiteral("another Tavimora on ") + settingsPath +
                            QStringLiteral(" was quitting; started once it had ended");
    // Nobody answering: the holder let go of its name to quit, or is starting and has not taken it yet.
    const QDeadlineTimer leaving(kLeavingWaitMs);
    bool waited = false;
    while (bus.isConnected() && !answering(settingsPath, bus)) {
        waited = true;
        if (SingleInstance::claim(settingsPath)) {
            log(started);
            return false;
        }
        if (leaving.hasExpired())
            break;
        QThread::msleep(kPollMs);
    }
    const QString problem = ask(settingsPath, files, bus);
    // A holder that did not answer may be ending (a call to a process that ends fails at once); only its
    // lock let go proves it gone. The wait is one, however it began.
    if (!problem.isEmpty() && bus.isConnected() &&
        claimBy(settingsPath, waited ? leaving : QDeadlineTimer(kLeavingWaitMs))) {
        log(started);
        return false;
    }
    log(QStringLiteral("another Tavimora is running on ") + settingsPath +
        QStringLiteral("; asked it to open its window, and quitting"));
    if (!problem.isEmpty())
        log(QStringLiteral("window: the running Tavimora did not answer: ") + problem);
    return true;
}

InstanceChannel::InstanceChannel(const QString& settingsPath, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_settingsPath(Paths::standardized(settingsPath)), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    if (!m_bus.registerObject(objectPath(), this,
                              QDBusConnection::ExportScriptableSlots |
                                  QDBusConnection::ExportNonScriptableSlots))
        return;
    m_listening = m_bus.registerService(serviceName(settingsPath));
    if (!m_listening)
        m_bus.unregisterObject(objectPath());
}

InstanceChannel::~InstanceChannel()
{
    stopListening();
}

void InstanceChannel::stopListening()
{
    if (!std::exchange(m_listening, false))
        return;
    m_bus.unregisterService(serviceName(m_settingsPath));
    m_bus.unregisterObject(objectPath());
}

bool InstanceChannel::accept(const QString& settingsPath)
{
    if (!calledFromDBus())
        return false;
    const QString sender = message().service();
    const QDBusReply<uint> uid = m_bus.interface()->serviceUid(sender);
    if (!uid.isValid() || uid.value() != ::getuid()) {
        if (onNote)
            onNote(QStringLiteral("window: refused a request from ") + sender +
                   QStringLiteral(", which does not run as this user"));
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not the same user"));
        return false;
    }
    if (Paths::standardized(settingsPath) != m_settingsPath) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("another settings document"));
        return false;
    }
    return true;
}

void InstanceChannel::openWindow(const QString& settingsPath)
{
    if (!accept(settingsPath) || !onOpenWindow)
        return;
    if (!onOpenWindow())
        sendErrorReply(QDBusError::Failed, QStringLiteral("no window could be shown"));
}

void InstanceChannel::openFiles(const QString& settingsPath, const QStringList& paths)
{
    if (!accept(settingsPath))
        return;
    // A relative path would be read against this process's folder, not the caller's.
    for (const QString& path : paths) {
        if (!QDir::isAbsolutePath(path)) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("not an absolute path: ") + path);
            return;
        }
    }
    if (onOpenFiles)
        onOpenFiles(paths);
}

}
