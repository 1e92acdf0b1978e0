#include "InstanceChannel.h"

#include "AppLog.h"
#include "QuitWaits.h"
#include "SingleInstance.h"

#include "Diagnostics/Redact.h"
#include "Support/Paths.h"

#include <QCryptographicHash>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <utility>

#include <unistd.h>

namespace tavimora {

namespace {

constexpr int kCallTimeoutMs = 5000;
// How long a launch waits for an instance that holds the settings but neither answers nor says it is
// quitting: one just started takes its bus name within a few seconds.
constexpr int kStartingWaitMs = 10000;
constexpr int kPollMs = 25;

// What the instance holding the settings made of a request.
struct Answer
{
    // The bus's error text; empty when it answered.
    QString problem;
    // It answered, with a refusal of its own (not this user, another document, no window shown): asking
    // again would change nothing.
    bool refused = false;
};

Answer answerOf(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return {};
    const QDBusError::ErrorType type = QDBusError(reply).type();
    return {reply.errorMessage(), type == QDBusError::AccessDenied || type == QDBusError::InvalidArgs ||
                                      type == QDBusError::Failed};
}

Answer askHolder(const QString& settingsPath, const QList<QString>& files, QDBusConnection& bus)
{
    if (!bus.isConnected())
        return {QStringLiteral("no session bus"), false};
    const QString standardized = Paths::standardized(settingsPath);
    QDBusMessage call = QDBusMessage::createMethodCall(
        InstanceChannel::serviceName(settingsPath), InstanceChannel::objectPath(),
        InstanceChannel::interfaceName(), QStringLiteral("openWindow"));
    call << standardized;
    const Answer window = answerOf(bus.call(call, QDBus::Block, kCallTimeoutMs));
    if (!window.problem.isEmpty() || files.isEmpty())
        return window;
    call = QDBusMessage::createMethodCall(InstanceChannel::serviceName(settingsPath),
                                          InstanceChannel::objectPath(), InstanceChannel::interfaceName(),
                                          QStringLiteral("openFiles"));
    call << standardized << QStringList(files);
    return answerOf(bus.call(call, QDBus::Block, kCallTimeoutMs));
}

bool nameOwned(const QString& name, QDBusConnection& bus)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(name);
    return owned.isValid() && owned.value();
}

QString secondsText(qint64 milliseconds)
{
    return QString::number(double(milliseconds) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// The files a launch that gives up could not open, each by its own name as every other line names a file:
// its folders name the person and may hold a key.
void logNotOpened(const QList<QString>& files)
{
    QStringList lines;
    for (const QString& file : files)
        lines.append(QStringLiteral("startup: not opened: ") + Redact::fileName(file));
    if (!lines.isEmpty())
        log(lines);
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

QString InstanceChannel::quittingName(const QString& settingsPath)
{
    return serviceName(settingsPath) + QStringLiteral(".quitting");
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
    return askHolder(settingsPath, files, bus).problem;
}

bool InstanceChannel::answering(const QString& settingsPath, QDBusConnection bus)
{
    return nameOwned(serviceName(settingsPath), bus);
}

bool InstanceChannel::quitting(const QString& settingsPath, QDBusConnection bus)
{
    return nameOwned(quittingName(settingsPath), bus);
}

bool InstanceChannel::handOverOrClaim(const QString& settingsPath, const QList<QString>& files,
                                      QDBusConnection bus)
{
    QElapsedTimer waited;
    waited.start();
    // A holder that cannot be asked may be quitting: without a bus it is waited for as long as a quit takes.
    QDeadlineTimer deadline(bus.isConnected() ? kStartingWaitMs : QuitWaits::kLongestMs + kStartingWaitMs);
    bool sawQuitting = false;
    bool saidLong = false;
    QString problem;
    for (;;) {
        if (SingleInstance::claim(settingsPath)) {
            log(QStringLiteral("startup: waited ") + secondsText(waited.elapsed()) +
                QStringLiteral(" for the last Tavimora on ") + settingsPath +
                QStringLiteral(" to end, and started"));
            return false;
        }
        if (answering(settingsPath, bus)) {
            const Answer answer = askHolder(settingsPath, files, bus);
            if (answer.problem.isEmpty() || answer.refused) {
                log(QStringLiteral("another Tavimora is running on ") + settingsPath +
                    QStringLiteral("; asked it to open its window, and quitting"));
                if (answer.refused) {
                    log(QStringLiteral("window: the running Tavimora refused: ") + answer.problem);
                    logNotOpened(files);
                }
                return true;
            }
            // No answer: it may have begun to quit meanwhile, which the next look tells.
            problem = answer.problem;
        } else if (quitting(settingsPath, bus)) {
            if (!std::exchange(sawQuitting, true))
                log(QStringLiteral("startup: the last Tavimora on ") + settingsPath +
                    QStringLiteral(" is quitting; waiting for it to end"));
            // A quit past its longest is still a quit: the files given here wait for it.
            if (waited.elapsed() > QuitWaits::kLongestMs && !std::exchange(saidLong, true))
                log(QStringLiteral("startup: the last Tavimora on ") + settingsPath +
                    QStringLiteral(" is still quitting after ") + secondsText(waited.elapsed()) +
                    QStringLiteral("; waiting on"));
            // Once it has ended, whoever holds the settings next is given a start's time.
            deadline = QDeadlineTimer(kStartingWaitMs);
            QThread::msleep(kPollMs);
            continue;
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(kPollMs);
    }
    log(QStringLiteral("startup: another Tavimora holds ") + settingsPath +
        QStringLiteral(" and did not answer") +
        (problem.isEmpty() ? QString() : QStringLiteral(" (") + problem + u')') + QStringLiteral(" in ") +
        secondsText(waited.elapsed()) + QStringLiteral("; quitting without starting"));
    logNotOpened(files);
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

void InstanceChannel::startQuitting()
{
    // Said before the name is let go, so that a launch never finds neither.
    if (m_listening)
        m_bus.registerService(quittingName(m_settingsPath));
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
