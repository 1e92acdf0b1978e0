#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace tavimora {

// The session-bus line between two launches on one settings document. The running instance owns a bus
// name made from its settings path and answers two calls there: open the window, and open files. It
// answers only callers that run as its own user (asked of the bus itself), and only for its own settings
// document. The call waits for the answer, so the caller is still on the bus while it is checked.
class InstanceChannel : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.pelno.tavimora")
public:
    // The bus name and object of the instance running on `settingsPath` (standardized).
    static QString serviceName(const QString& settingsPath);
    static QString objectPath();
    static QString interfaceName();

    // The name an instance on `settingsPath` holds on the bus while it quits.
    static QString quittingName(const QString& settingsPath);

    // The second launch: asks the instance on `settingsPath` to open its window, then, when there are any,
    // to open `files`. Answers the bus's error text, empty when the running instance answered.
    static QString ask(const QString& settingsPath, const QList<QString>& files,
                       QDBusConnection bus = QDBusConnection::sessionBus());
    // Whether an instance on `settingsPath` holds its bus name now.
    static bool answering(const QString& settingsPath, QDBusConnection bus = QDBusConnection::sessionBus());
    // Whether an instance on `settingsPath` says it is quitting.
    static bool quitting(const QString& settingsPath, QDBusConnection bus = QDBusConnection::sessionBus());
    // A launch that found the settings document's lock held. An instance that answers is asked, and this
    // launch hands over and quits (true). One that says it is quitting is waited for as long as it does,
    // and once its lock is let go this launch holds it and starts as the first (false); so is one that
    // neither answers nor says so (it is starting, or cannot be asked), for a start's time, or without a
    // bus for the longest a quit takes. Only the lock let go counts as proof that it ended: while it stays
    // held, this launch never starts, so two instances never share one settings document and library. A
    // launch that gives up says so, and names the files it was given.
    static bool handOverOrClaim(const QString& settingsPath, const QList<QString>& files,
                                QDBusConnection bus = QDBusConnection::sessionBus());

    explicit InstanceChannel(const QString& settingsPath, QDBusConnection bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Whether the bus name was had; without it a second launch cannot reach this instance.
    bool listening() const { return m_listening; }
    // Lets go of the bus name: a launch from then on finds nobody answering.
    void stopListening();
    // The first step of a quit: says so on the bus, then lets go of the name, so that a launch from then
    // on waits for this process to end instead of asking it. The bus lets go of the quitting name as the
    // process ends.
    void startQuitting();

    // Answers whether a window was shown; a second launch that asked is told of a failure otherwise.
    std::function<bool()> onOpenWindow;
    std::function<void(const QList<QString>&)> onOpenFiles;
    // Refused calls, one line each.
    std::function<void(const QString&)> onNote;

public Q_SLOTS:
    void openWindow(const QString& settingsPath);
    void openFiles(const QString& settingsPath, const QStringList& paths);

private:
    // Whether the call comes from this user and names this settings document; refuses it otherwise.
    bool accept(const QString& settingsPath);

    QString m_settingsPath;
    QDBusConnection m_bus;
    bool m_listening = false;
};

}
