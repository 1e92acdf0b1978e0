#pragma once

#include "System/WindowSampler.h"

#include "Desktop/MonitorIdentity.h"
#include "Playback/SystemState.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;
class QScreen;

namespace tavimora {

// The platform side of the playback policy: remembers what the system announced (sleep, lock, screen
// saver, displays asleep, power), keeps the controller's three flags, and on every probe reads the
// screens and the windows over them into a fresh SystemState. Main thread only.
class SystemWatcher : public QObject
{
    Q_OBJECT
public:
    using ScreenList = std::function<QList<QScreen*>()>;

    // Where the state comes from. The application takes the defaults; tests point the buses at a private
    // bus and the folders at trees of their own.
    struct Sources
    {
        // logind, UPower and power-profiles-daemon.
        QDBusConnection systemBus = QDBusConnection(QString());
        // The screen saver and the desktop's settings portal.
        QDBusConnection sessionBus = QDBusConnection(QString());
        // Empty: QGuiApplication::screens().
        ScreenList screens;
        // Null: Qt's own X connection.
        xcb_connection_t* x11 = nullptr;
        // Whether the displays are asleep; none when it cannot be told. Empty: the X server's DPMS.
        std::function<std::optional<bool>()> displaysAsleep;
        QString thermalRoot = QStringLiteral("/sys/class/thermal");
        QString procRoot = QStringLiteral("/proc");

        // The machine's own buses and folders.
        static Sources system();
    };

    // The windows of every X screen, front to back, and whether one of them belongs to a meeting or
    // screen-sharing application.
    struct WindowList
    {
        QList<ScreenWindows> screens;
        bool meetingApp = false;
    };

    explicit SystemWatcher(Sources sources = Sources::system(), QObject* parent = nullptr);
    ~SystemWatcher() override;

    bool manuallyPaused() const { return m_manuallyPaused; }
    void setManuallyPaused(bool value) { m_manuallyPaused = value; }
    bool screenShareSafe() const { return m_screenShareSafe; }
    void setScreenShareSafe(bool value) { m_screenShareSafe = value; }
    bool contentFlashes() const { return m_contentFlashes; }
    void setContentFlashes(bool value) { m_contentFlashes = value; }
    // The desktop's reduced-motion setting as last announced, without probing anything.
    bool reducedMotion() const { return m_gnomeNoAnimations || m_kdeNoAnimations; }

    // One line for every announcement handled, and once for every source that is missing.
    std::function<void(const QString&)> onNote;

    // Replaces the screen-share applications (matched without regard to letter case).
    void setScreenShareApps(const QList<QString>& apps);
    // Reads the announced state once and subscribes to its changes; does nothing while observing.
    void start();
    // Ends the subscriptions; the remembered state stays.
    void stop();
    bool observing() const { return m_observing; }

    SystemState probe();
    WindowList snapshotWindows();
    // Every screen, in the platform's order, in X pixels; `deviceName` is the stable screen ID.
    QList<MonitorInfo> monitors();

private:
    struct Screen
    {
        MonitorInfo info;
        quint32 root = 0;
    };
    const QList<Screen>& screens();
    xcb_connection_t* x11() const;
    void note(const QString& text);
    void noteOnce(const QString& key, const QString& text);

    bool fromOwner(const QDBusMessage& message, const QString& service, const QString& path) const;
    void trackOwners();
    void readLogind();
    void readSession();
    void readUPower();
    void readProfiles();
    void readScreenSaver();
    void readPortal();
    void pollDisplays();

private Q_SLOTS:
    void onSystemOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);
    void onSessionOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);
    void onPrepareForSleep(const QDBusMessage& message);
    void onLock(const QDBusMessage& message);
    void onUnlock(const QDBusMessage& message);
    void onSessionProperties(const QDBusMessage& message);
    void onUPowerProperties(const QDBusMessage& message);
    void onProfilesProperties(const QDBusMessage& message);
    void onScreenSaverActive(const QDBusMessage& message);
    void onSettingChanged(const QDBusMessage& message);

private:
    Sources m_sources;
    bool m_manuallyPaused = false;
    bool m_screenShareSafe = false;
    bool m_contentFlashes = false;
    QSet<QString> m_screenShareApps;
    bool m_locked = false;
    bool m_suspended = false;
    bool m_displayOff = false;
    bool m_screensaver = false;
    bool m_observing = false;
    const qint64 m_ownPid;

    // Read from the services and kept current by their signals.
    bool m_onBattery = false;
    bool m_powerSaver = false;
    bool m_remote = false;
    bool m_gnomeNoAnimations = false;
    bool m_kdeNoAnimations = false;
    int m_settingChanges = 0;
    std::optional<bool> m_displaysAsleep;
    QString m_sessionPath;
    QHash<QString, QString> m_owners;
    QSet<QString> m_reported;
    QDBusServiceWatcher* m_systemWatcher = nullptr;
    QDBusServiceWatcher* m_sessionWatcher = nullptr;

    QList<Screen> m_screens;
    QList<QScreen*> m_screensFor;
    QList<QRect> m_geometriesFor;
};

}
