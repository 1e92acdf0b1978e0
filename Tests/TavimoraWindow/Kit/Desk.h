#pragma once

#include <QProcess>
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
// itself, as a desktop's panel does; the window manager leaves it out of the work area.
class DockPanel
{
public:
    explicit DockPanel(int height = 40);
    ~DockPanel();
    DockPanel(const DockPanel&) = delete;
    DockPanel& operator=(const DockPanel&) = delete;

private:
    xcb_connection_t* m_c = nullptr;
    std::uint32_t m_window = 0;
};

}
