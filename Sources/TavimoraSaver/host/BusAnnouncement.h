#pragma once

#include <QObject>

namespace tavimora {

// Tells the session that the screen saver runs, the way the desktop's own screen saver does: while it
// runs, the host owns org.freedesktop.ScreenSaver, answers GetActive and sends ActiveChanged(true) at
// the start and ActiveChanged(false) at the stop. When another program owns the name, nothing is sent:
// listeners trust only the name's owner.
class BusAnnouncement : public QObject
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

public Q_SLOTS:
    bool GetActive() const { return m_holding; }

private:
    void send(bool active);

    bool m_holding = false;
};

}
