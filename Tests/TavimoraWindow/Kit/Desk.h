#pragma once

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>

#include <cstdint>

struct xcb_connection_t;

namespace tavimora::test {

// openbox on a display of the test's own (an `OwnXvfb`), while it lives.
class Desk
{
public:
    explicit Desk(const QString& display);
    ~Desk();
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    bool running() const { return m_running; }
    // Sets the desktop's font resolution, as a desktop scaled to 200 % does.
    bool setDpi(int dpi);

private:
    bool m_running = false;
    QProcess m_openbox;
    QProcess m_resources;
    QString m_display;
};

// A panel along the bottom of the first X screen of this process's display that keeps `height` pixels for
// itself, as a desktop's panel does; the window manager leaves it out of the work area. Given a monitor (its
// pixels on that X screen), it stands along that monitor's bottom alone and says so as a real panel does:
// its _NET_WM_STRUT_PARTIAL reserves from the X screen's bottom edge up to the panel's top, over the
// monitor's stretch of that edge only.
class DockPanel
{
public:
    explicit DockPanel(int height = 40, const QRect& monitor = QRect());
    ~DockPanel();
    DockPanel(const DockPanel&) = delete;
    DockPanel& operator=(const DockPanel&) = delete;

    // Whether the window manager manages the panel: it lists it among its windows (_NET_CLIENT_LIST), its
    // strut counted.
    bool managed() const;

private:
    xcb_connection_t* m_c = nullptr;
    std::uint32_t m_window = 0;
};

// Publishes the work-area hint of every desktop (_NET_WORKAREA) as the whole first X screen, as a desktop
// does whose hint is one rectangle for all its monitors, its panels on single monitors reserving their room
// through their struts alone (Qt 6.4 then gives each monitor its whole area as available). The window manager
// goes on placing by the struts; the hint holds until it counts its docks again. False when it could not be
// set.
bool workAreaHintAcrossMonitors();

// A person's drag of a window's title bar through the window manager, from `from` to `to`, in pixels of the
// root (xdotool, in eight steps); false when xdotool failed.
bool dragTitleBar(QPoint from, QPoint to);

}
