#pragma once

#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Shell/WindowServices.h"

#include "App/TavimoraSettings.h"
#include "Library/WallpaperLibrary.h"
#include "Media/DecoderProbe.h"
#include "Playback/PlaybackDecision.h"
#include "Surfaces/WallpaperSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QWidget;
class QTimer;

namespace tavimora {

class DelegateFlashHost;
class DiagnosticsBundle;
class FlashGuard;
class ImportRoad;
class TakeBackRoad;
class LinkImportFlow;
class SharedCodecSupport;
class PingPongJobs;
class PlacementController;
class PlaybackModes;
class SaverHandOff;
class PlaylistRunner;
class DesktopTransitions;
class StatusMenu;
class ToolUpkeep;
class ToolUpdater;
class AppUpdates;
class AppUpdater;
class AppUpdaterDelegate;
class UpscaleJobs;
class InstanceChannel;
class MainWindow;
class PlaybackController;
class SignalPipe;

// The one object that owns the running application: the model, the screens' surfaces, the library, the
// in-memory settings document, and one object per road (placement, playback, …). It implements the
// pages' actions by handing each to its road. Main thread only.
class AppDelegate : public QObject, public AppActions
{
    Q_OBJECT
    Q_INTERFACES(tavimora::AppActions)
public:
    // What start-up hands over: the settings as loaded and the command line's overrides for this run.
    struct Setup
    {
        std::optional<QString> content;
        FitMode fit = FitMode::fill;
        PowerSettings power;
        AccessibilitySettings accessibility;
        MonitorAssignmentMap assignments;
        QMap<QString, Playlist> playlists;
        QString libraryRoot;
        TavimoraSettings settings;
        QString settingsPath;
        bool settingsWritable = true;
        // What the launch tells the user when the run cannot save; empty for the usual sentence.
        QString readOnlyNotice;
        bool openWindowAtLaunch = false;
        std::optional<QString> statePath;
        bool soundMuted = true;
        double volume = 1.0;
        QList<QString> ruleErrors;
    };

    // `screens` stands in for the platform's screen list (tests hand in their own).
    explicit AppDelegate(const Setup& setup, WallpaperSession::ScreenList screens = {},
                         QObject* parent = nullptr);
    ~AppDelegate() override;

    AppModel& model() { return *m_model; }
    WallpaperSession& session() { return *m_session; }
    WallpaperLibrary& library() { return m_library; }
    PlacementController& placement() { return *m_placement; }
    PlaybackModes& playbackModes() { return *m_playbackModes; }
    FlashGuard& flashGuard() { return *m_flashGuard; }
    DiagnosticsBundle& diagnostics() { return *m_diagnostics; }
    // The library items known to flash, which playlists avoid.
    QSet<QString> knownFlashingIDs() const;
    PingPongJobs& pingPongJobs() { return *m_pingPongJobs; }
    UpscaleJobs& upscaleJobs() { return *m_upscaleJobs; }

    // ---- The settings document.
    TavimoraSettings& settings() { return m_settings; }
    const QString& settingsPath() const { return m_settingsPath; }
    bool settingsWritable() const { return m_settingsWritable; }
    void setSettingsWritable(bool writable);
    const std::optional<QByteArray>& settingsFileBytes() const { return m_settingsFileBytes; }
    void setSettingsFileBytes(const std::optional<QByteArray>& bytes) { m_settingsFileBytes = bytes; }
    bool relaunching() const { return m_relaunching; }
    // Whether the document may be written now: only while the file holds exactly the bytes last read or
    // written (or does not exist) and no relaunch is under way. An outside edit that reads starts the
    // application again on it; one that does not makes the settings read-only with a notice.
    bool settingsFileUnchanged();
    // Writes the whole document when `settingsFileUnchanged()` and the settings are writable; logs what
    // happened, and posts a notice when the write fails.
    void persist(const QString& reason);
    // The same road for the remembered wallpaper `name`, shown by no one: logged as "settings: remembered
    // <name>", and a failed write is only logged.
    void persistRemembered(const QString& name);

    // ---- Run facts.
    const std::optional<QString>& content() const { return m_content; }
    void setContent(const std::optional<QString>& content) { m_content = content; }
    const std::optional<QString>& statePath() const { return m_statePath; }
    bool openWindowAtLaunch() const { return m_openWindowAtLaunch; }
    const QList<QString>& ruleErrors() const { return m_ruleErrors; }
    QDateTime launchedAt() const { return m_launchedAt; }
    // The quit (or the teardown) has begun: what a stopped run answers from now on is no verdict.
    bool ending() const { return m_ending; }
    std::optional<double> transitionHold;
    qint64 pingPongBudgetBytes = 1073741824;
    QString browserHome;
    std::optional<QString> diagnosticsTo;
    std::optional<QString> crashReportsFrom;
    std::optional<QString> screenSaversFolder;
    std::optional<QString> wallpaperStoreOverride;
    std::optional<QString> restoreRefused;

    // ---- The playback decision in force: the policy controller reports each new one to
    // `applyDecision`; none before the first.
    const std::optional<PlaybackDecision>& decision() const { return m_decision; }
    void applyDecision(const PlaybackDecision& decision);
    // The user's pause as the playback controller holds it.
    std::function<bool()> manualPause;
    // Tells the playback controller whether shown content flashes; empty while there is none.
    std::function<void(bool)> setContentFlashes;

    // ---- Launch and quit (AppDelegateLaunch.cpp). The whole launch, once the event loop runs: the log's
    // opening lines, the screens and their first load, the policy, the status menu, the playlist tick, the
    // window when a person started the run, then the files the launch was handed.
    void applicationDidFinishLaunching(const QList<QString>& files = {});
    // Writes what is owed (a waiting sound change, the launch's held writes, the window's frame), ends the
    // hand-overs, stops the policy, releases the screens and has the import and the take-back write what
    // they moved in; every quit comes through here. Waits for no read stuck on a slow file.
    void quit();

    // ---- Start-up and lifecycle (AppDelegateLaunch.cpp).
    // The process's own arguments (without the program), for starting it again.
    QStringList launchArguments;
    // The in-app browser's first page.
    std::optional<QString> browseStart;
    // The policy controller, made at launch; none before.
    PlaybackController* playbackController() const { return m_playbackController.get(); }
    // Makes the controller; empty: one on the machine's own buses. Tests hand in their own.
    std::function<std::unique_ptr<PlaybackController>()> playbackControllerFactory;
    // Shows a window in place of the delegate's own main window (tests); empty: the delegate's own.
    std::function<void()> showMainWindow;
    // The main window, which messages that belong to it are shown on; empty or null while there is none.
    // The delegate's own window unless a test hands in another.
    std::function<QWidget*()> mainWindow;
    // Makes the main window at the first call, verifies the library, shows the window and logs
    // "window: opened"; false, with nothing logged, when no window can be shown (no widget application).
    bool openWindow();
    // The main window, made at the first opening and kept until the delegate goes; null before.
    MainWindow* window() const { return m_window.get(); }
    // The clocks, pickers and openers the window's pages use.
    WindowServices& windowServices() { return m_windowServices; }
    // The first step of every quit: says on the bus that this instance is quitting and lets go of the name
    // that other launches ask, so they wait for it to end.
    void stopAnswering();
    // The last step of every quit: quit(), then "--- app exiting ---", the run's last line.
    void applicationWillTerminate();
    // SIGUSR1's report of every video and page to the log.
    void reportMedia();
    void backfillThumbnails();
    // Starts the launch work once the launch's first content load has placed every screen and each
    // placed video has shown its first frame.
    void startAfterFirstPlacement();
    // The launch work that must not delay the first picture (status item, decoder probe, downloader
    // check, thumbnails, take-back); once, after the first picture or 4 s after the launch at the latest.
    void startLaunchWork();

    // ---- Publication to the model.
    void publishLibrary();
    void publishScreens();
    void publishPlayback();

    // ---- Status menu.
    // The tray icon and its menu (StatusMenu), the playlist road (PlaylistRunner: positions, timer, tick)
    // and the transitions between wallpapers (DesktopTransitions).
    StatusMenu& statusMenu() { return *m_statusMenu; }
    PlaylistRunner& playlistRunner() { return *m_playlistRunner; }
    DesktopTransitions& transitions() { return *m_transitions; }
    // Makes the tray icon and its first menu; once (the launch calls it too).
    void installStatusItem();
    // Builds the menu anew, hangs it on the icon, logs it and publishes the playback state: every road
    // that changes what the menu shows calls this.
    void refreshMenu();
    // The command-line marker that the autostart entry passes.
    static QString loginLaunchArgument();
    // Set in the environment of an instance started again by this one on an edited settings file.
    static const char* startedAgainVariable();
    bool launchedAsLoginItem() const;

    // ---- Actions.
    void importFiles(const QList<QString>& paths) override;
    void show(const QString& itemID) override;
    void update(const LibraryItem& item) override;
    void remove(const QString& itemID) override;
    void revealInFinder(const std::optional<QString>& itemID) override;
    void openLibraryFolder() override;
    void togglePause() override;
    void setScreenShareSafe(bool on) override;
    void setSound(bool muted, double volume) override;
    void nextInPlaylist() override;
    void openSettingsFile() override;
    void setPower(const PowerSettings& power) override;
    void setAccessibility(const AccessibilitySettings& accessibility) override;
    void setSharpness(double sharpness) override;
    void setSharpness(std::optional<double> sharpness, const QString& itemID) override;
    void setTransitions(const TransitionSettings& transitions) override;
    void dismissWelcome() override;
    bool savePlaylist(const Playlist& playlist, const std::optional<QString>& originalName) override;
    void deletePlaylist(const QString& name) override;
    void setAssignment(const MonitorAssignment& assignment, const QString& stableID) override;
    void refreshLaunchAtLogin() override;
    void setLaunchAtLogin(bool on) override;
    void playFlashingAnyway() override;
    void checkAgain(const QString& itemID) override;
    void forgetFlashingPath(const QString& path) override;
    void dismissFlashWarning() override;
    void installSaver() override;
    void removeSaver() override;
    void refreshSaverStatus() override;
    void setScreensaver(const ScreensaverSettings& screensaver) override;
    void startScreenSaver() override;
    void openWallpaperSettings() override;
    void importLink(const QString& text) override;
    void cancelLink() override;
    void chooseResolution(std::optional<qint64> height, bool remember) override;
    void confirmLongVideo(bool go) override;
    void setImportSettings(const ImportSettings& settings) override;
    void cancelPingPong() override;
    void setPingPong(const QString& itemID, bool enabled) override;
    void rebuildPingPong(const QString& itemID) override;
    void cancelUpscale() override;
    void setUpscale(const QString& itemID, bool enabled) override;
    void rebuildUpscale(const QString& itemID) override;
    void checkForAppUpdates() override;
    void setAutoCheckAppUpdates(bool on) override;
    void setAutoUpdateDownloader(bool on) override;
    void saveDiagnostics() override;
    void showLogs() override;

    // ---- Opened files
    // Files handed over on the command line or by a second launch.
    void openFiles(const QList<QString>& paths);

    // ---- Settings road: persistence, the settings-file watch, the user's actions, playlists and screens
    // (AppDelegateSettings.cpp, AppDelegateActions.cpp, AppDelegatePlaylists.cpp).
    // The status menu's fit: stored with the shared library item, else for this run only.
    void setFit(FitMode fit);
    // Remembers the file's bytes and polls it every 2 s.
    void watchSettingsFile();
    // Writes a sound change whose deferred save has not run yet (quitting calls it).
    void savePendingSound();
    // Lay the difference between `old` and the model onto the in-memory document; nothing is written.
    void writeAssignments(const MonitorAssignmentMap& old);
    void writePlaylists(const QList<Playlist>& old);
    // Starts a detached process (starting again on an edited settings file, with `launchArguments`); the
    // default is QProcess::startDetached in the current folder. Tests replace it, and `quitApplication`
    // (the default ends the run through the application's one quit path).
    std::function<bool(const QString& program, const QStringList& arguments, QString* problem)>
        launchDetached;
    std::function<void()> quitApplication;

    // ---- The downloader: which copy runs, its verification at launch and the daily look (ToolUpkeep).
    // The command line's checking options; a release build and a releases page off this machine drop
    // what they must when the upkeep is built.
    bool updateDownloaderAtLaunch = false;
    std::optional<QString> downloaderReleases;
    std::optional<QString> downloaderKey;
    // The shipped downloader, whose version is asked of the program itself; tests point it elsewhere, or
    // give a file holding the version instead, before the first use.
    QString bundledYtDlp;
    QString bundledYtDlpVersionFile;
    std::optional<QString> bundledYtDlpVersion() const;
    // Built on first use, then kept. Where the shipped program must be asked its version, the window
    // thread reaches the upkeep through `awaitDownloader` (or after the launch built it), never this.
    ToolUpkeep& toolUpkeep();
    // Marks the downloader's launch verification as coming: an import before it waits for it.
    void prepareDownloaderCheck();
    // Runs `then` (queued, while `context` lives) once the copy every download uses is settled: the
    // launch's verification has ended, or none is coming. The upkeep is built meanwhile, its shipped
    // program asked its version off the window thread.
    void awaitDownloader(QObject* context, std::function<void()> then);
    // The downloader's updater, built with the upkeep.
    const ToolUpdater& toolUpdater();
    void startDownloaderUpdates(bool now);
    // The executable every run of the downloader uses, with its version.
    std::pair<QString, std::optional<QString>> currentYtDlp();

    // ---- Link import (LinkImportFlow) and the launch work that serves it.
    LinkImportFlow& linkImport() { return *m_linkImport; }
    // Makes the probe's one result, still unanswered, so that a reader before the measuring waits for it.
    void prepareDecoderProbe();
    // Starts measuring which codecs decode here, once per run; readers await `decoderProbe()`.
    void probeDecoders();
    // The probe's one result; none before the launch prepares it.
    std::shared_ptr<SharedCodecSupport> decoderProbe() const { return m_decoderProbe; }
    // How the probe measures; empty: the engine's probe on the shipped clips. Tests hand in their own.
    std::function<void(std::function<void(const DecoderProbe::Measurement&)>)> measureDecoders;
    // Removes the work folders an earlier run left behind.
    void sweepStaleLinkFolders();

    // ---- The application's own updates (AppUpdates): the command line's feed and launch checks.
    std::optional<QString> updateFeed;
    bool checkForAppUpdatesAtLaunch = false;
    bool checkForAppUpdatesInBackgroundAtLaunch = false;
    // Makes the update service; empty: the one that reads the built-in feed. Tests hand in their own.
    std::function<std::unique_ptr<AppUpdater>(AppUpdaterDelegate*)> appUpdaterFactory;
    // Built on first use, then kept.
    AppUpdates& appUpdates();
    void startAppUpdates();
    // What a check the user asked for found, in a message on the main window, opened for it when closed
    // (only the log hears when no window can be shown).
    void showUpdateAnswer(const QString& text);
    // The status menu's update item, owned by `parent`; none while updates do not run.
    QAction* appUpdateMenuItem(QObject* parent);

    // ---- Screen-saver hand-off (SaverHandOff, members in AppDelegateSaver.cpp).
    SaverHandOff& saverHandOff() { return *m_saverHandOff; }
    QString installedSaver() const;
    void writeSaverPlan();
    void refreshInstalledSaver();

    // Opens a file, folder or web address in the desktop's default application and calls `done` once,
    // maybe later: false when nothing took it (no program here opens it). Tests replace it.
    std::function<void(const QString& pathOrUrl, std::function<void(bool opened)> done)> openExternally;
    // The one road of every open and show the user asks for: opens through `openExternally`, and when
    // nothing opens it, logs that and tells the user why in a problem notice.
    void openOrTell(const QString& pathOrUrl);
    // Shows a file selected in the desktop's file manager, or opens its folder when no file manager
    // answers; tests replace it.
    std::function<void(const QString& path)> revealExternally;
    // What the item page offers about an upscaled copy; empty while upscaling is not set up.
    std::function<AppModel::UpscaleOffer(const LibraryItem&)> upscaleOfferFor;

    // ---- Import (ImportRoad, AppDelegateImport.cpp): every local file comes in through importAll.
    ImportRoad& importRoad() { return *m_importRoad; }
    // The folders no row names, looked at once the launch's first picture is up.
    TakeBackRoad& takeBackRoad() { return *m_takeBack; }
    std::optional<LibraryItem> importAll(const QList<QString>& paths, bool showFirst);
    void show(const LibraryItem& item);
    // What the thumbnail maker calls when a video's thumbnail came late; it holds the delegate weakly.
    const std::function<void()>& lateThumbnails() const { return m_lateThumbnails; }
    // A content load that runs after the current action has returned.
    void queueLoad(bool handOver);

private:
    // `persist` with its line on success and whether a failed write is a notice.
    void writeSettings(const QString& reason, const QString& savedLine, bool tellFailure);
    std::unique_ptr<AppModel> m_model;
    TavimoraSettings m_settings;
    QString m_settingsPath;
    bool m_settingsWritable = true;
    std::optional<QByteArray> m_settingsFileBytes;
    bool m_relaunching = false;
    // Read-only because settings.json stands there and cannot be read as settings; its deletion lifts it.
    bool m_readOnlyForFile = false;
    // The notice that says so, taken down when the read-only state is lifted while it still shows.
    std::optional<QUuid> m_readOnlyNoticeID;
    WallpaperLibrary m_library;
    std::unique_ptr<WallpaperSession> m_session;
    std::optional<QString> m_content;
    bool m_launchWorkStarted = false;
    // Set by the quit and the teardown: launch work still waiting for the first picture is dropped.
    bool m_ending = false;
    // The launch's own content load is queued and has not begun: a rebuild meanwhile leaves the loading to
    // it.
    bool m_launchLoadPending = false;
    std::optional<QString> m_statePath;
    bool m_openWindowAtLaunch = false;
    QList<QString> m_ruleErrors;
    QString m_readOnlyNotice;
    QDateTime m_launchedAt;
    std::optional<PlaybackDecision> m_decision;
    std::unique_ptr<PlacementController> m_placement;
    std::unique_ptr<PlaybackModes> m_playbackModes;
    std::unique_ptr<ToolUpkeep> m_toolUpkeep;
    // Builds the upkeep, asking the shipped program its version on a thread of its own first.
    void withToolUpkeep(std::function<void(ToolUpkeep&)> then);
    void settleDownloaderWaiters();
    QList<std::function<void(ToolUpkeep&)>> m_upkeepWaiters; // while the version is asked
    bool m_downloaderCheckComing = false;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_downloaderWaiters;
    std::unique_ptr<AppUpdates> m_appUpdates;
    std::unique_ptr<DelegateFlashHost> m_flashHost;
    std::unique_ptr<FlashGuard> m_flashGuard;
    std::unique_ptr<DiagnosticsBundle> m_diagnostics;
    std::unique_ptr<PingPongJobs> m_pingPongJobs;
    std::unique_ptr<UpscaleJobs> m_upscaleJobs;
    // ---- Start-up and lifecycle.
    std::unique_ptr<PlaybackController> m_playbackController;
    std::unique_ptr<SignalPipe> m_signalPipe;
    std::unique_ptr<InstanceChannel> m_instanceChannel;
    // Import.
    std::unique_ptr<ImportRoad> m_importRoad;
    // The folders no row names, taken back after the launch's first picture.
    std::unique_ptr<TakeBackRoad> m_takeBack;
    std::function<void()> m_lateThumbnails;

    // ---- Settings road.
    enum class SettingsFileCheck { unchanged, changed, unreadable };
    SettingsFileCheck checkSettingsFile();
    void settingsFileTurnedUnreadable(const QString& error);
    void tellSettingsReadOnly(const QString& text);
    void startAgain();
    std::optional<LibraryItem> sharedItem() const;
    bool isOnScreen(const QString& itemID) const;
    void forgetEverywhere(const QString& itemID);
    QTimer* m_soundSave = nullptr;
    QTimer* m_settingsFileTimer = nullptr;
    std::unique_ptr<SaverHandOff> m_saverHandOff;
    // ---- Status menu, playlist tick, transitions.
    std::unique_ptr<DesktopTransitions> m_transitions;
    std::unique_ptr<PlaylistRunner> m_playlistRunner;
    std::unique_ptr<StatusMenu> m_statusMenu;
    WindowServices m_windowServices;
    std::unique_ptr<MainWindow> m_window;
    bool makeWindow();
    std::unique_ptr<LinkImportFlow> m_linkImport;
    std::shared_ptr<SharedCodecSupport> m_decoderProbe;
    bool m_decodersMeasured = false;
};

}
