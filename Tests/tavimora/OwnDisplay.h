#pragma once

#include "AppTestSupport.h"

#include <QImage>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>

struct xcb_connection_t;

namespace tavimora::apptest {

// Xvfb with one 1920×1080 screen and its framebuffer file, openbox and (unless asked not to) trayer, in a
// folder of their own; the application's folders (HOME and XDG) are there too, fresh.
class OwnDisplay
{
public:
    explicit OwnDisplay(bool withTrayHost = true);
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    // Empty when everything started.
    const QByteArray& problem() const { return m_problem; }
    const TempFolder& folder() const { return m_folder; }
    const QProcessEnvironment& environment() const { return m_environment; }

    // Starts trayer and waits until it holds the tray's selection; the sentence of what failed, else empty.
    QByteArray startTrayHost();
    // Ends trayer and waits until the tray's selection is free.
    void stopTrayHost();
    bool trayHostRunning() const;

    // The screen as a root-window capture reads it (xwd -root), and as the screen shows it.
    QImage rootCapture() const;
    QImage screen() const;

    struct Window
    {
        QString name;
        QRect area;
    };
    // The windows the window manager lists that belong to process `pid`, with their titles and areas;
    // the desktop windows (the wallpaper's) are left out.
    QList<Window> clientWindows(qint64 pid) const;
    // The windows of process `pid` embedded in the tray host: its tray icons.
    QList<Window> trayIcons(qint64 pid) const;

private:
    void start(QProcess& process, const QString& program, const QStringList& arguments);
    uint32_t root() const;
    uint32_t atom(const char* name) const;
    QList<quint32> property(uint32_t window, const char* name) const;
    QString title(uint32_t window) const;
    QRect area(uint32_t window) const;
    bool isViewable(uint32_t window) const;
    bool isClient(uint32_t window) const;
    uint32_t parentOf(uint32_t window) const;
    QList<uint32_t> descendants(uint32_t window) const;
    bool managerRunning() const;
    uint32_t trayOwner() const;

    TempFolder m_folder;
    QProcess m_xvfb;
    QProcess m_openbox;
    QProcess m_trayer;
    QString m_display;
    xcb_connection_t* m_connection = nullptr;
    QProcessEnvironment m_environment;
    QByteArray m_problem;
};

// One run of the built application on the display; ended when dropped.
class AppOnDisplay
{
public:
    AppOnDisplay(const OwnDisplay& display, const QStringList& arguments);
    ~AppOnDisplay();
    qint64 pid() const { return m_process.processId(); }
    QString output() const { return QString::fromUtf8(m_output); }
    bool waitFor(const QString& text, int milliseconds = 60000);
    bool waitForExit(int milliseconds = 30000);

private:
    QProcess m_process;
    QByteArray m_output;
};

}
