#include "AppDelegate.h"

#include "AppLog.h"
#include "FileManagerReveal.h"
#include "Shell/MainWindow.h"
#include "DelegateFlashHost.h"
#include "DesktopTransitions.h"
#include "DesktopOpener.h"
#include "DiagnosticLog.h"
#include "DiagnosticsBundle.h"
#include "FlashGuard.h"
#include "InstanceChannel.h"
#include "ImportRoad.h"
#include "TakeBackRoad.h"
#include "LinkImportFlow.h"
#include "PingPongJobs.h"
#include "PlacementController.h"
#include "PlaybackModes.h"
#include "SignalPipe.h"
#include "SaverHandOff.h"
#include "PlaylistRunner.h"
#include "QuitWaits.h"
#include "StatusMenu.h"
#include "AppUpdates.h"
#include "ToolUpkeep.h"
#include "UpscaleJobs.h"

#include "App/Settings.h"
#include "Browser/VideoSiteBrowser.h"
#include "Media/LibraryThumbnails.h"
#include "Support/AtomicFile.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/ScreenSurface.h"
#include "System/PlaybackController.h"

#include <QAction>
#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tavimora {

namespace {

// An instance started again by one that is quitting waits for it to let the library go, past the longest a
// quit takes; any other start finds the library free or in use at once.
int libraryLockWaitMs()
{
    const bool again = qEnvironmentVariableIsSet(AppDelegate::startedAgainVariable());
    qunsetenv(AppDelegate::startedAgainVariable());
    return again ? QuitWaits::kLongestMs + 5000 : 0;
}

}

const char* AppDelegate::startedAgainVariable()
{
    return "TAVIMORA_STARTED_AGAIN";
}

AppDelegate::AppDelegate(const Setup& setup, WallpaperSession::ScreenList screens, QObject* parent)
    : QObject(parent), m_model(std::make_unique<AppModel>()), m_settings(setup.settings),
      m_settingsPath(setup.settingsPath), m_settingsWritable(setup.settingsWritable),
      m_library(setup.libraryRoot, libraryLockWaitMs()),
      m_session(std::make_unique<WallpaperSession>(std::move(screens))), m_content(setup.content),
      m_statePath(setup.statePath), m_openWindowAtLaunch(setup.openWindowAtLaunch),
      m_ruleErrors(setup.ruleErrors), m_readOnlyNotice(setup.readOnlyNotice),
      m_launchedAt(QDateTime::currentDateTimeUtc())
{
    browserHome = QDir::homePath();
    mainWindow = [this]() -> QWidget* { return m_window.get(); };
    m_placement = std::make_unique<PlacementController>(*this);
    m_playbackModes = std::make_unique<PlaybackModes>(*this);
    m_flashHost = std::make_unique<DelegateFlashHost>(*this);
    m_flashGuard = std::make_unique<FlashGuard>(*m_flashHost);
    m_placement->refreshFlashGuard = [guard = m_flashGuard.get()] { guard->refresh(); };
    m_placement->framesJudged = [guard = m_flashGuard.get()](const QString& stableID,
                                                             const WallpaperContent& content,
                                                             const LearnedFrames& learned) {
        return guard->framesJudged(stableID, content, learned);
    };
    m_diagnostics = std::make_unique<DiagnosticsBundle>();
    m_diagnostics->log = [](const QString& line) { log(line); };
    m_diagnostics->notify = [model = m_model.get()](const QString& text, bool isProblem) {
        model->setNotice(isProblem ? AppModel::Notice::problem(text) : AppModel::Notice::info(text));
    };
    m_pingPongJobs = std::make_unique<PingPongJobs>(*this);
    m_upscaleJobs = std::make_unique<UpscaleJobs>(*this);
    m_saverHandOff = std::make_unique<SaverHandOff>(*this);
    m_placement->writeSaverPlan = [saver = m_saverHandOff.get()] { saver->writeSaverPlan(); };
    m_linkImport = std::make_unique<LinkImportFlow>(*this);
    m_placement->usablePingPongCopy = [jobs = m_pingPongJobs.get()](const LibraryItem& item) {
        return jobs->usablePingPongCopy(item);
    };
    m_placement->builtUpscaledCopy = [jobs = m_upscaleJobs.get()](const LibraryItem& item) {
        return jobs->shownCopy(item);
    };
    upscaleOfferFor = [jobs = m_upscaleJobs.get()](const LibraryItem& item) {
        return jobs->upscaleOffer(item);
    };
    m_model->setActions(this);
    // The in-app browser logs through the one redacting log; it makes its web view only when opened.
    m_model->setBrowser(new VideoSiteBrowser([](const QString& line) { log(line); }));

    m_importRoad = std::make_unique<ImportRoad>(*this);
    m_takeBack = std::make_unique<TakeBackRoad>(*this);

    // ---- Status menu, playlist tick, transitions.
    m_transitions = std::make_unique<DesktopTransitions>(*this);
    m_placement->transitions = m_transitions.get();
    m_transitions->reducedMotion = [this] {
        return m_playbackController && m_playbackController->watcher().reducedMotion();
    };
    m_playlistRunner = std::make_unique<PlaylistRunner>(*this);
    m_statusMenu = std::make_unique<StatusMenu>(*this);

    AppModel* model = m_model.get();
    // A video's thumbnail may be written after the delegate is gone: the callback must not outlive it.
    m_lateThumbnails = [self = QPointer<AppDelegate>(this)] {
        if (!self)
            return;
        self->m_library.forgetOrphanThumbnails();
        self->m_model->editThumbnailGeneration([](qint64& generation) { ++generation; });
    };
    LibraryThumbnails::attach(m_library, m_lateThumbnails);

    model->setFit(setup.fit);
    model->setSoundMuted(setup.soundMuted);
    model->setVolume(std::isnan(setup.volume) ? 0.0 : std::clamp(setup.volume, 0.0, 1.0));
    model->setPower(setup.power);
    model->setAccessibility(setup.accessibility.sanitised());
    model->setAssignments(setup.assignments);
    QList<Playlist> playlists = setup.playlists.values();
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(playlists.begin(), playlists.end(), [&collator](const Playlist& a, const Playlist& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    model->setPlaylists(playlists);
    model->setLibraryRoot(setup.libraryRoot);
    model->setSettingsPath(setup.settingsPath);
    model->setSettingsWritable(setup.settingsWritable);
    model->setShowWelcome(!m_settings.firstRunShown);
    QList<QString> flashing;
    for (const FlashingPath& entry : std::as_const(m_settings.flashingPaths))
        flashing.append(entry.path);
    model->setFlashingPaths(flashing);
    model->setScreensaver(m_settings.screensaver);
    model->setImportSettings(m_settings.import);
    model->setTransitions(m_settings.transitions.sanitised());
    model->setEnhance(m_settings.enhance.sanitised());

    QPointer<AppDelegate> self(this);
    model->resolvePath = [self](const LibraryItem& item) {
        return self ? self->m_library.path(item) : QStringLiteral("/");
    };
    model->resolveThumbnail = [self](const LibraryItem& item) {
        return self ? QDir(self->m_library.root())
                          .filePath(QStringLiteral("thumbs/") + item.id + QStringLiteral(".jpg"))
                    : QStringLiteral("/");
    };
    model->hasPingPongCopy = [self](const LibraryItem& item) {
        return self && self->m_placement->usablePingPongCopy && self->m_placement->usablePingPongCopy(item);
    };
    model->upscaleOffer = [self](const LibraryItem& item) {
        return self && self->upscaleOfferFor ? self->upscaleOfferFor(item) : AppModel::UpscaleOffer{};
    };

    openExternally = [](const QString& target, std::function<void(bool)> done) {
        DesktopOpener::open(target, std::move(done));
    };
    revealExternally = [self](const QString& path) {
        FileManagerReveal::show(path, [self](const QString& folder) {
            if (self)
                self->openOrTell(folder);
        });
    };
    // Showing a saved bundle: selected in its folder in the file manager. The user asked for the save, not
    // for the showing: when nothing can show it, the log says so and the success notice stays.
    m_diagnostics->reveal = [self](const QString& path) {
        FileManagerReveal::show(path, [self](const QString& folder) {
            if (!self || !self->openExternally)
                return;
            self->openExternally(folder, [folder](bool opened) {
                if (!opened)
                    log(QStringLiteral("diagnostics: nothing here shows the folder ") + folder +
                        QStringLiteral("; the bundle is saved there"));
            });
        });
    };
}

AppDelegate::~AppDelegate()
{
    m_ending = true;
    // The window reads the model and calls the actions: it goes first.
    m_window.reset();
    // The model outlives nothing of ours: no page may call into a half-destroyed delegate.
    m_model->setActions(nullptr);
    // No decision, signal or second launch may reach a delegate being taken apart.
    m_instanceChannel.reset();
    m_signalPipe.reset();
    manualPause = {};
    setContentFlashes = {};
    m_playbackController.reset();
    m_statusMenu.reset();
    m_placement->transitions = nullptr;
    m_transitions.reset();
    // The guard's sampler reads the placement's videos: it goes first.
    m_flashGuard.reset();
    // The jobs wait for their background work, which reports to the model and the library.
    m_pingPongJobs.reset();
    m_upscaleJobs.reset();
    // Stops looking and writes what it took back.
    m_takeBack.reset();
    // Repackaging stops its ffmpeg runs and drops their copies.
    m_importRoad.reset();
    m_linkImport.reset();
    m_placement.reset();
    m_playbackModes.reset();
}

// ---- Settings.

void AppDelegate::setSettingsWritable(bool writable)
{
    m_settingsWritable = writable;
    if (writable)
        m_readOnlyForFile = false;
    m_model->setSettingsWritable(writable);
}

// ---- Playback.

void AppDelegate::applyDecision(const PlaybackDecision& decision)
{
    m_decision = decision;
    m_playbackModes->apply(decision);
}

// ---- Launch and quit.

void AppDelegate::quit()
{
    m_ending = true;
    // The process ends promptly whatever thumbnails are queued: their reads are dropped or stopped, and
    // nothing is written after this.
    LibraryThumbnails::endAtQuit();
    // A diagnostics save under way stops and leaves no scrubbed copy behind; the next launch tells it.
    m_diagnostics->endAtQuit(QuitWaits::kDiagnosticsMs);
    // What the in-app browser stored (a site's consent, a sign-in) is on disk before the process ends.
    if (YouTubeBrowser* browser = m_model->browser())
        browser->endAtQuit(QuitWaits::kBrowserStoreMs);
    if (m_settingsFileTimer)
        m_settingsFileTimer->stop();
    savePendingSound();
    // What the launch's first picture left owed is on disk before the run ends.
    m_placement->releaseWrites();
    // The process leaves without taking the window down: its frame is kept now, as its closing keeps it.
    if (m_window && m_window->isVisible())
        m_window->saveFrame();
    // The hand-overs end first, while the policy still holds the screens as they were; then the policy
    // stops, so that nothing it decides reaches screens being let go; then the screens are released.
    m_transitions->endAllHandovers(QStringLiteral("quitting"));
    if (m_playbackController)
        m_playbackController->stop();
    m_placement->releaseAll();
    // What the import moved in and the take-back took back reaches the index; reads stuck on slow files
    // are not waited for.
    m_importRoad->endAtQuit();
    m_takeBack->endAtQuit();
}

// ---- Publication.

void AppDelegate::publishScreens()
{
    const DisplayReadBatch screensReadOnce;
    const QList<ScreenSurface*> surfaces = m_session->surfaces();
    QList<QScreen*> screens;
    for (ScreenSurface* surface : surfaces)
        if (surface->screen())
            screens.append(surface->screen());
    QList<ScreenFacts> facts;
    for (QScreen* screen : screens)
        facts.append(DisplayInfo::facts(screen));
    const QList<QString> names = screenNames(facts);
    QList<AppModel::ScreenInfo> infos;
    for (qsizetype i = 0; i < screens.size(); ++i)
        infos.append(PlacementController::screenInfo(screens[i], screens.value(0), names.value(i)));
    m_model->setScreens(infos);
}

void AppDelegate::publishPlayback()
{
    m_model->setManuallyPaused(manualPause ? manualPause() : false);
    m_model->setStoppedBecause(m_decision ? m_decision->stoppedBecause() : std::nullopt);
    m_model->setStoppedScreens(m_decision ? m_decision->stoppedMonitors() : QList<QString>{});
}

// ---- Status menu.

void AppDelegate::installStatusItem()
{
    if (m_statusMenu)
        m_statusMenu->install();
}

void AppDelegate::refreshMenu()
{
    // Jobs finishing while the delegate goes away find no menu any more.
    if (m_statusMenu)
        m_statusMenu->refresh();
}

QString AppDelegate::loginLaunchArgument()
{
    return QStringLiteral("--launched-at-login");
}

bool AppDelegate::launchedAsLoginItem() const
{
    return QCoreApplication::arguments().contains(loginLaunchArgument());
}

// ---- Actions this object answers itself; the others belong to their roads.

void AppDelegate::openOrTell(const QString& pathOrUrl)
{
    QPointer<AppDelegate> self(this);
    const auto told = [self, pathOrUrl](bool opened) {
        if (opened || !self)
            return;
        log(QStringLiteral("open: nothing here opens ") + pathOrUrl);
        QString text =
            QStringLiteral("Could not open %1: no program on this computer opens files of its kind.");
        if (pathOrUrl.contains(QStringLiteral("://")))
            text = QStringLiteral("Could not open %1: there is no web browser on this computer to open it.");
        else if (QFileInfo(pathOrUrl).isDir())
            text = QStringLiteral(
                "Could not show the folder %1: there is no file manager on this computer to open it.");
        self->m_model->setNotice(AppModel::Notice::problem(text.arg(pathOrUrl)));
    };
    if (openExternally)
        openExternally(pathOrUrl, told);
    else
        told(false);
}

void AppDelegate::openLibraryFolder()
{
    openOrTell(m_library.root());
}

void AppDelegate::openSettingsFile()
{
    if (m_settingsWritable && !QFileInfo::exists(m_settingsPath))
        persist(QStringLiteral("created for editing"));
    // A read-only run never writes one; the red label above the panels already says why.
    if (!QFileInfo::exists(m_settingsPath)) {
        log(QStringLiteral("open: there is no settings.json to open at ") + m_settingsPath);
        return;
    }
    openOrTell(m_settingsPath);
}

void AppDelegate::dismissFlashWarning()
{
    if (!m_model->flashWarning())
        return;
    m_model->editFlashWarning([](AppModel::OptionalFlashWarning& warning) { warning->dismissed = true; });
}

void AppDelegate::openWallpaperSettings()
{
    // The screen saver here is xscreensaver's; its settings program is the system's screen-saver pane.
    for (const QString& program :
         {QStringLiteral("xscreensaver-settings"), QStringLiteral("xscreensaver-demo")}) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty() && QProcess::startDetached(found, {}))
            return;
    }
    log(QStringLiteral("open: nothing here opens the screen saver's settings"));
    m_model->setNotice(AppModel::Notice::problem(
        QStringLiteral("Could not open the screen saver's settings: xscreensaver's settings program is not "
                       "on this computer.")));
}

void AppDelegate::revealInFinder(const std::optional<QString>& itemID)
{
    const auto item = itemID ? m_library.find(*itemID) : std::nullopt;
    if (!item) {
        openOrTell(m_library.root());
        return;
    }
    revealExternally(m_library.path(*item));
}

void AppDelegate::setTransitions(const TransitionSettings& transitions)
{
    m_transitions->setTransitions(transitions);
}
void AppDelegate::cancelPingPong()
{
    m_pingPongJobs->cancelPingPong();
}
void AppDelegate::setPingPong(const QString& itemID, bool enabled)
{
    m_pingPongJobs->setPingPong(itemID, enabled);
}
void AppDelegate::rebuildPingPong(const QString& itemID)
{
    m_pingPongJobs->rebuildPingPong(itemID);
}
void AppDelegate::cancelUpscale()
{
    m_upscaleJobs->cancelUpscale();
}
void AppDelegate::setUpscale(const QString& itemID, bool enabled)
{
    m_upscaleJobs->setUpscale(itemID, enabled);
}
void AppDelegate::rebuildUpscale(const QString& itemID)
{
    m_upscaleJobs->rebuildUpscale(itemID);
}

// ---- Flash guard.

QSet<QString> AppDelegate::knownFlashingIDs() const
{
    return m_flashGuard->knownFlashingIDs();
}

void AppDelegate::playFlashingAnyway()
{
    m_flashGuard->playFlashingAnyway();
}

void AppDelegate::checkAgain(const QString& itemID)
{
    m_flashGuard->checkAgain(itemID);
}

void AppDelegate::forgetFlashingPath(const QString& path)
{
    m_flashGuard->forgetFlashingPath(path);
}

// ---- Diagnostics.

void AppDelegate::saveDiagnostics()
{
    DiagnosticsSnapshot s;
    s.diagnosticsTo = diagnosticsTo;
    s.crashReportsFrom = crashReportsFrom;
    s.settingsPath = m_settingsPath;
    s.settingsWritable = m_settingsWritable;
    s.libraryRoot = m_library.root();
    s.libraryItems = m_library.items().size();
    s.logFolder = DiagnosticLog::directory();
    for (ScreenSurface* surface : m_session->surfaces()) {
        QScreen* screen = surface->screen();
        DiagnosticsSnapshot::Screen entry;
        entry.name = screen ? screen->name() : QString();
        entry.stableID = screen ? ScreenIdentity::stableID(screen) : QString();
        entry.scale = screen ? screen->devicePixelRatio() : 1.0;
        const auto shown = m_placement->shownByScreen.constFind(entry.stableID);
        if (shown != m_placement->shownByScreen.cend())
            entry.showing = shown->path;
        if (const auto playlist = m_placement->playlistFor(entry.stableID))
            entry.playlist = playlist->name;
        s.screens.append(entry);
    }
    s.decision = m_decision;
    s.manuallyPaused = manualPause ? manualPause() : false;
    s.flashVerdicts = m_flashGuard->verdicts();
    s.powerRules = m_model->power();
    s.soundMuted = m_model->soundMuted();
    s.volume = m_model->volume();
    s.downloaderVersion = m_model->downloaderVersion();
    s.downloaderUpdated = m_model->downloaderIsUpdated();
    s.decoders = m_model->codecSupport();
    m_diagnostics->save(s);
}

void AppDelegate::showLogs()
{
    QDir().mkpath(DiagnosticLog::directory());
    openOrTell(DiagnosticLog::directory());
}

}
