#pragma once

#include "TestSupport.h"

#include "System/SystemWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QRect>
#include <QThread>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavimora::systemtest {

using test::pump;
using test::waitUntil;

// One object of a stand-in service: properties per interface and methods answered by functions. It
// lives on the bus's own thread, so the watcher may wait for its answers on the main thread.
class FakeObject : public QDBusVirtualObject
{
public:
    using Method = std::function<std::optional<QVariantList>(const QDBusMessage&)>;

    void setProperty(const QString& interface, const QString& name, const QVariant& value);
    void setMethod(const QString& interface, const QString& name, Method method);
    int calls(const QString& name) const;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    mutable QMutex m_mutex;
    QHash<QString, QVariantMap> m_properties;
    QHash<QString, Method> m_methods;
    QHash<QString, int> m_calls;
};

// A service on the private bus: its own connection owning `name`, with objects at paths.
class FakeService
{
public:
    FakeService(QDBusConnection connection, QString name, QThread* thread);
    ~FakeService();
    FakeObject* object(const QString& path);
    // Emits a signal from this service's connection.
    void emitSignal(const QString& path, const QString& interface, const QString& name,
                    const QVariantList& args);
    // Sets a property and announces it with PropertiesChanged.
    void change(const QString& path, const QString& interface, const QString& property,
                const QVariant& value);
    // Gives up the name, as a service that quits.
    void quit();
    QDBusConnection connection() const { return m_connection; }

private:
    QDBusConnection m_connection;
    QString m_name;
    QThread* m_thread;
    std::vector<std::unique_ptr<FakeObject>> m_objects;
    QHash<QString, FakeObject*> m_byPath;
};

// A dbus-daemon of the test's own, standing in for both the system and the session bus.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    bool ok() const { return !m_address.isEmpty(); }
    // A new connection to the bus.
    QDBusConnection connect();
    std::unique_ptr<FakeService> service(const QString& name);
    // Sources reading this bus as both buses, the given display power and an empty thermal folder.
    SystemWatcher::Sources sources();

    std::optional<bool> displaysAsleep = false;

private:
    QProcess m_daemon;
    QString m_address;
    QThread m_thread;
    QStringList m_connections;
    test::TempFolder m_folder;
};

// Windows of another X client (not this process's), made with a connection of their own.
class ForeignWindows
{
public:
    ForeignWindows();
    ~ForeignWindows();
    bool ok() const;
    // A window on the X screen `screen` at the given place, with the given _NET_WM_STATE atoms (without
    // the prefix, such as "FULLSCREEN"), naming `pid` as its process when it is not 0, with the given
    // opacity when set. It is mapped at once.
    quint32 create(int screen, const QRect& rect, const QStringList& states = {}, quint32 pid = 0,
                   std::optional<double> opacity = std::nullopt);
    void destroy(quint32 window);
    // The root window of an X screen.
    quint32 root(int screen) const;

private:
    quint32 atom(const char* name);
    xcb_connection_t* m_connection = nullptr;
    QList<quint32> m_windows;
};

// Starts openbox on every X screen of the test display that has no window manager, and ends those it
// started when it goes.
class ScreenManagers
{
public:
    ScreenManagers();
    ~ScreenManagers();

private:
    std::vector<std::unique_ptr<QProcess>> m_managers;
    QList<quint32> m_roots;
    xcb_connection_t* m_connection = nullptr;
    quint32 m_check = 0;
};

// Stand-ins shaped as logind (with our session), UPower, power-profiles-daemon, the screen saver and the
// settings portal.
inline const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
std::unique_ptr<FakeService> fakeLogind(PrivateBus& bus, bool locked, bool remote = false,
                                        const QString& type = QStringLiteral("x11"));
std::unique_ptr<FakeService> fakeUPower(PrivateBus& bus, bool onBattery);
std::unique_ptr<FakeService> fakeProfiles(PrivateBus& bus, const QString& profile);
std::unique_ptr<FakeService> fakeScreenSaver(PrivateBus& bus, bool active);
// Answers the two animation settings; a missing value answers "not found".
std::unique_ptr<FakeService> fakePortal(PrivateBus& bus, std::optional<bool> gnomeAnimations,
                                        std::optional<double> kdeFactor);

}
