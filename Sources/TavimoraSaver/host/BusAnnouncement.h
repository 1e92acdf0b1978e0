#pragma once

#include <QDBusContext>
#include <QObject>

#include <functional>

namespace tavimora {

// Tells the session that the screen saver runs, the way the desktop's own screen saver does: while it
// runs, the host owns org.freedesktop.ScreenSaver, answers GetActive and sends ActiveChanged(true) at
// the start and ActiveChanged(false) at the stop. When another program owns the name, nothing is sent:
// listeners trust only the name's owner. A Lock asked of it goes to `onLock`, and the caller hears of
// a failure: the saver is no locker, so it must not answer as if the screen were locked.
class BusAnnouncement : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    static inline const char* const serviceName = "org.freedesktop.ScreenSaver";
    static inline const char* const objectPath = "/org/freedesktop/ScreenSaver";

    ~BusAnnouncement() override;

    // Empty when announced, else why not.
    QString started();
    void stopped();
    bool announced() const { return m_holding; }

    // Answers a Lock: empty when the lock was passed on, else why not.
    std::function<QString()> onLock;

public Q_SLOTS:
    bool GetActive() const { return m_holding; }
    void Lock();

private:
    void send(bool active);

    bool m_holding = false;
};

}
