#pragma once

#include "App/MonitorAssignment.h"
#include "App/TavimoraSettings.h"
#include "Library/LibraryItem.h"
#include "Library/Playlist.h"
#include "Playback/AccessibilitySettings.h"
#include "Playback/PowerSettings.h"
#include "Screensaver/ScreensaverSettings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tavimora {

// What the main window's pages may ask of the application. The pages read the model and call these,
// never anything else; every call comes on the main thread and returns at once, and results come back
// through the model. The application delegate is the one implementation.
class AppActions
{
public:
    virtual ~AppActions() = default;

    // ---- Library
    virtual void importFiles(const QList<QString>& paths) = 0;
    virtual void show(const QString& itemID) = 0;
    virtual void update(const LibraryItem& item) = 0;
    virtual void remove(const QString& itemID) = 0;
    virtual void revealInFinder(const std::optional<QString>& itemID) = 0;
    virtual void openLibraryFolder() = 0;

    // ---- Playback and sound
    virtual void togglePause() = 0;
    virtual void setScreenShareSafe(bool on) = 0;
    virtual void setSound(bool muted, double volume) = 0;
    virtual void nextInPlaylist() = 0;

    // ---- Settings
    virtual void openSettingsFile() = 0;
    virtual void setPower(const PowerSettings& power) = 0;
    virtual void setAccessibility(const AccessibilitySettings& accessibility) = 0;
    virtual void setSharpness(double sharpness) = 0;
    // None means the item follows the global sharpening.
    virtual void setSharpness(std::optional<double> sharpness, const QString& itemID) = 0;
    virtual void setTransitions(const TransitionSettings& transitions) = 0;
    virtual void dismissWelcome() = 0;

    // ---- Playlists and screens
    // False, with a problem notice, when the playlist cannot be saved as it is.
    virtual bool savePlaylist(const Playlist& playlist, const std::optional<QString>& originalName) = 0;
    virtual void deletePlaylist(const QString& name) = 0;
    virtual void setAssignment(const MonitorAssignment& assignment, const QString& stableID) = 0;

    // ---- Login item
    virtual void refreshLaunchAtLogin() = 0;
    virtual void setLaunchAtLogin(bool on) = 0;

    // ---- Flash guard
    virtual void playFlashingAnyway() = 0;
    virtual void checkAgain(const QString& itemID) = 0;
    virtual void forgetFlashingPath(const QString& path) = 0;
    virtual void dismissFlashWarning() = 0;

    // ---- Screen saver
    virtual void installSaver() = 0;
    virtual void removeSaver() = 0;
    virtual void refreshSaverStatus() = 0;
    virtual void setScreensaver(const ScreensaverSettings& screensaver) = 0;
    virtual void startScreenSaver() = 0;
    virtual void openWallpaperSettings() = 0;

    // ---- Link import
    virtual void importLink(const QString& text) = 0;
    virtual void cancelLink() = 0;
    virtual void chooseResolution(std::optional<qint64> height, bool remember) = 0;
    virtual void confirmLongVideo(bool go) = 0;
    virtual void setImportSettings(const ImportSettings& settings) = 0;

    // ---- Reversed loops and upscaling
    virtual void cancelPingPong() = 0;
    virtual void setPingPong(const QString& itemID, bool enabled) = 0;
    virtual void rebuildPingPong(const QString& itemID) = 0;
    virtual void cancelUpscale() = 0;
    virtual void setUpscale(const QString& itemID, bool enabled) = 0;
    virtual void rebuildUpscale(const QString& itemID) = 0;

    // ---- Updates and diagnostics
    virtual void checkForAppUpdates() = 0;
    virtual void setAutoCheckAppUpdates(bool on) = 0;
    virtual void setAutoUpdateDownloader(bool on) = 0;
    virtual void saveDiagnostics() = 0;
    virtual void showLogs() = 0;
};

}

#define TavimoraAppActions_iid "tavimora.AppActions"
Q_DECLARE_INTERFACE(tavimora::AppActions, TavimoraAppActions_iid)
