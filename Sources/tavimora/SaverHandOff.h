#pragma once

#include "Model/AppModel.h"

#include "Screensaver/SaverPlan.h"
#include "Screensaver/ScreensaverSettings.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavimora {

class AppDelegate;
struct LibraryItem;
struct WallpaperContent;

// Everything the application does for the screen-saver module: installing and removing it, telling
// whether the installed copy is current and whether xscreensaver runs it, the user's choices, the plan
// file the module reads, and starting the host at once. Main thread only.
class SaverHandOff
{
public:
    explicit SaverHandOff(AppDelegate& delegate);

    void installSaver();
    void removeSaver();
    void refreshSaverStatus();
    void setScreensaver(const ScreensaverSettings& screensaver);
    void startScreenSaver();
    // Builds the plan and writes it when more than its stamp changed.
    void writeSaverPlan();
    // At launch: replaces an installed copy older than the application's own and ends the running hosts.
    void refreshInstalledSaver();

    // The installed module folder: `screenSaversFolder` or the user's default folder, + "Tavimora.saver".
    QString installedSaver() const;
    // The module folder the application carries, found like its other tools; empty when missing.
    QString carriedSaver() const;
    // The host program, found like the other tools.
    QString hostExecutable() const;
    // xscreensaver's preferences: `wallpaperStoreOverride` or ~/.xscreensaver.
    QString wallpaperStore() const;
    QString planPath() const;
    // Where each running host records its pid.
    static QString hostRecordFolder();

    const std::optional<SaverPlan>& lastSaverPlan() const { return m_lastSaverPlan; }

    // Tests point these elsewhere; empty means the located ones.
    QString carriedSaverOverride;
    QString hostExecutableOverride;

private:
    SaverContent saverContent(const WallpaperContent& content, const QString& screen,
                              bool stopsFlashing) const;
    bool knownToFlash(const WallpaperContent& content, const std::optional<LibraryItem>& item) const;
    SaverStatus::Installed installedState() const;
    void notice(const QString& text, bool isProblem);

    AppDelegate& m_delegate;
    std::optional<SaverPlan> m_lastSaverPlan;
    // The host "Start now" last started, known by its pid and its start time (a pid alone may be reused).
    struct StartedHost
    {
        qint64 pid = 0;
        QByteArray startTime;
    };
    std::optional<StartedHost> m_host;
};

}
