/*
 * Talks to logind in both directions: its signals become requested(), and lockSession() sends it a
 * lock request. Both need the session's object path, which findSession() looks up once and keeps.
 * While watching, a lock asked for here also comes back as the session's Lock signal and so
 * reaches requested() too.
 */
#include "LockRequests.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>

#include <unistd.h>

namespace tavimora {

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
// A lock is asked for while the screen is uncovered: never wait long for an answer.
constexpr int kCallTimeout = 5000;

}

QString LockRequests::findSession()
{
    // Only a success is remembered; after a failure the next call looks again.
    if (!m_sessionPath.isEmpty())
        return {};
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return QStringLiteral("no system bus");
    // A failed query also reads as false, so the method calls below are made only when the name is
    // known to have an owner.
    if (!bus.interface()->isServiceRegistered(kLogin1).value())
        return QStringLiteral("logind is not running");
    QDBusMessage ask =
        QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("GetSessionByPID"));
    ask << quint32(::getpid());
    QDBusReply<QDBusObjectPath> path = bus.call(ask, QDBus::Block, kCallTimeout);
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    // A process started outside the session's own scope, for example by the user's service
    // manager, belongs to no session by its id. The environment may still name one: with
    // XDG_SESSION_ID=3 the second call asks for session "3".
    if ((!path.isValid() || path.value().path().isEmpty()) && !id.isEmpty()) {
        ask = QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("GetSession"));
        ask << id;
        path = bus.call(ask, QDBus::Block, kCallTimeout);
    }
    if (!path.isValid() || path.value().path().isEmpty())
        return QStringLiteral("this process is in no logind session");
    m_sessionPath = path.value().path();
    return {};
}

QString LockRequests::watch()
{
    if (m_watching)
        return {};
    if (const QString problem = findSession(); !problem.isEmpty())
        return problem;
    QDBusConnection bus = QDBusConnection::systemBus();
    // Signals are taken only from the name's owner: QtDBus matches the sender against it.
    const bool lock = bus.connect(kLogin1, m_sessionPath, kSession, QStringLiteral("Lock"), this,
                                  SLOT(onLock(QDBusMessage)));
    const bool sleep = bus.connect(kLogin1, kLogin1Path, kManager, QStringLiteral("PrepareForSleep"), this,
                                   SLOT(onPrepareForSleep(QDBusMessage)));
    // One subscription is enough to count as watching; an error is returned only when both fail.
    m_watching = lock || sleep;
    return m_watching ? QString() : bus.lastError().message();
}

QString LockRequests::lockSession()
{
    if (const QString problem = findSession(); !problem.isEmpty())
        return problem;
    // Blocks the calling thread for up to 5000 ms, and a timeout comes back as an error message
    // like a refusal. Success means logind accepted the request, not that a locker already covers
    // the screen.
    const QDBusMessage answer = QDBusConnection::systemBus().call(
        QDBusMessage::createMethodCall(kLogin1, m_sessionPath, kSession, QStringLiteral("Lock")),
        QDBus::Block, kCallTimeout);
    return answer.type() == QDBusMessage::ReplyMessage ? QString() : answer.errorMessage();
}

void LockRequests::onLock(const QDBusMessage&)
{
    Q_EMIT requested(QStringLiteral("the session locked"));
}

void LockRequests::onPrepareForSleep(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    // logind sends true before the system sleeps and false after it wakes; only the first is a
    // reason to stop. The count and type are checked so that a message of another shape is
    // ignored.
    if (arguments.size() == 1 && arguments.first().metaType().id() == QMetaType::Bool &&
        arguments.first().toBool())
        Q_EMIT requested(QStringLiteral("the system is going to sleep"));
}

}
