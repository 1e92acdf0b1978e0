// The delegate's launch sequence, the rebuild callback, the main window's opening, the media report and
// the quit: everything that brings the running application up in order and takes it down.

#include "AppDelegate.h"

#include "AppLog.h"
#include "FilesAndFoldersPanel.h"
#include "ImportRoad.h"
#include "StatusItemImage.h"
#include "StatusMenu.h"
#include "Shell/MainWindow.h"
#include "Model/YouTubeBrowser.h"
#include "App/Settings.h"
#include "DesktopTransitions.h"
#include "DiagnosticLog.h"
#include "DiagnosticsBundle.h"
#include "InstanceChannel.h"
#include "LaunchAtLogin.h"
#include "PlacementController.h"
#include "PlaylistRunner.h"
#include "SignalPipe.h"
#include "TakeBackRoad.h"
#include "TavimoraApplication.h"
#include "UpscaleJobs.h"

#include "Library/Playable.h"
#include "Media/DecoderProbe.h"
#include "Media/FirstPicture.h"
#include "Media/MediaTools.h"
#include "Media/VideoWallpaper.h"
#include "Playback/PowerRuleParser.h"
#include "Support/AtomicFile.h"
#include "Surfaces/DisplayInfo.h"
#include "Surfaces/RenderPath.h"
#include "Surfaces/ScreenSurface.h"
#include "Surfaces/WallpaperWindow.h"
#include "System/PlaybackController.h"
#include "Web/WebGate.h"
#include "Web/WebWallpaper.h"

#include <QApplication>
#include <QCoreApplication>
#include <QUrl>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>
#include <QSet>
#include <QTimer>

#include <optional>
#include <utility>

namespace tavimora {

namespace {

// The launch work starts this long after the launch at the latest, whatever the first load is waiting for.
constexpr int kLaunchWorkLatestMs = 4000;

bool thumbnailWanted(const LibraryItem& item)
{
    if (item.missing)
        return false;
    return playableHere(item);
}

}

void AppDelegate::applicationDidFinishLaunching(const QList<QString>& files)
{
    if (browseStart)
        m_model->browser()->setStartURL(QUrl::fromUserInput(*browseStart));
    QPointer<AppDelegate> self(this);
    // The session, the screens' publishing and the policy's first look all name the screens; the X
    // server is asked about each once. Given back before the window, whose dialogs may run a loop.
    std::optional<DisplayReadBatch> screensReadOnce(std::in_place);
    const QString version = QStringLiteral(TAVIMORA_VERSION);
    const QString build = QStringLiteral(TAVIMORA_BUILD_NUMBER);
    log(QStringLiteral("launched. screens=") + QString::number(QGuiApplication::screens().size()) +
        QStringLiteral(" content=") + (m_content ? *m_content : QStringLiteral("none")) +
        QStringLiteral(" version=") + (version.isEmpty() ? QStringLiteral("?") : version) +
        QStringLiteral(" build=") + (build.isEmpty() ? QStringLiteral("?") : build) + QStringLiteral(" at ") +
        QCoreApplication::applicationFilePath());
    log(QStringLiteral("library: ") + QString::number(m_library.items().size()) +
        QStringLiteral(" item(s) at ") + m_library.root());
    if (m_library.loadProblem())
        log(QStringLiteral("library: ") + *m_library.loadProblem());

    // Remembers the file's bytes and polls it for outside edits.
    watchSettingsFile();
    log(QStringLiteral("settings: ") + m_settingsPath +
        (m_settingsWritable
             ? QString()
             : QStringLiteral(" (read-only: the file could not be read and will not be replaced)")));

    const QList<Playlist> playlists = m_placement->playlists().values();
    for (const Playlist& playlist : playlists) {
        QString line = QStringLiteral("playlist ") + playlist.name + QStringLiteral(": ") +
                       QString::number(playlist.itemIDs.size()) + QStringLiteral(" item(s), ");
        if (playlist.isScheduled())
            line += QStringLiteral("scheduled, ") + QString::number(playlist.schedule.size()) +
                    QStringLiteral(" entries");
        else
            line += QStringLiteral("every ") + QString::number(playlist.intervalMinutes) + u'm' +
                    (playlist.shuffle ? QStringLiteral(", shuffled") : QString());
        log(line);
    }

    DecoderProbe::registerSupplementalDecoders();
    // The measuring and the downloader's verification start after the first picture; a link import
    // before then waits for them instead of offering H.264 alone with an unverified downloader.
    prepareDecoderProbe();
    prepareDownloaderCheck();
    // Work folders that an earlier run left behind (repackaging, link downloads, builds).
    sweepStaleLinkFolders();
    // Copies of imports that a run ended while it was making them.
    if (const QString refused = m_library.sweepStaging(); !refused.isEmpty())
        log(QStringLiteral("library: ") + refused);
    m_upscaleJobs->startUpscaleHousekeeping();

    // SIGUSR1 reports; SIGTERM, SIGINT and SIGHUP quit the way the menu does.
    m_signalPipe = std::make_unique<SignalPipe>();
    m_signalPipe->onReport = [self] {
        if (self)
            self->reportMedia();
    };
    m_signalPipe->onQuit = [] {
        if (TavimoraApplication* application = TavimoraApplication::instance())
            application->terminate();
        else
            QCoreApplication::quit();
    };

    // Cheap: reads a small state file; its network check waits for its own first delay. Before the
    // status item, so that the first menu already carries its item.
    startAppUpdates();
    // The status item (reading its artwork loads every image plugin) and the rest of the launch work come
    // once every screen has its picture, and by the clock at the latest: the first load may wait a long
    // time for a clip on slow storage.
    QTimer::singleShot(kLaunchWorkLatestMs, this, [self] {
        if (self)
            self->startLaunchWork();
    });

    publishLibrary();
    publishScreens();
    LaunchAtLogin::refresh(*m_model);

    m_session->onRebuild = [self](const QList<ScreenSurface*>& surfaces) {
        if (!self)
            return;
        const DisplayReadBatch screensReadOnce;
        log(QStringLiteral("rebuilt: ") + QString::number(surfaces.size()) + QStringLiteral(" surface(s)"));
        // A transition's old picture belongs to a surface that is gone.
        self->m_transitions->endAllHandovers(QStringLiteral("the screens changed"));
        self->m_playlistRunner->carryPlaylistsAcrossNewIDs();
        self->publishScreens();
        if (self->m_playbackController && self->m_playbackController->onDecision)
            self->m_playbackController->evaluate();
        QTimer::singleShot(0, self.data(), [self] {
            // At launch the screens' first rebuild comes just before the launch's own load, which places
            // the same screens: one pass, not two, before the first picture.
            if (self && !self->m_launchLoadPending)
                self->m_placement->loadEverything(false);
        });
    };
    m_session->onNote = [](const QString& line) { log(line); };
    // Once per destination and a few a minute, the rest counted: a page that keeps dialling out, or a
    // local program flooding the gate, fills no log.
    WebGate::setOnRefused([](const QStringList& lines) { log(lines); });
    // The screens stay unmapped until the launch's load places them: each is painted once, with its
    // picture, instead of black first.
    m_session->start(WallpaperSession::StartSurfaces::leftForContent);

    m_instanceChannel = std::make_unique<InstanceChannel>(m_settingsPath);
    m_instanceChannel->onNote = [](const QString& line) { log(line); };
    m_instanceChannel->onOpenWindow = [self] {
        log(QStringLiteral(
            "window: another Tavimora was started on these settings; opening this one's window"));
        return self && self->openWindow();
    };
    m_instanceChannel->onOpenFiles = [self](const QList<QString>& paths) {
        if (self)
            self->openFiles(paths);
    };

    for (const QString& note : std::as_const(m_ruleErrors))
        log(QStringLiteral("startup: ") + note);
    // The user waits for the file a quit cut short.
    if (const std::optional<QString> unsaved = DiagnosticsBundle::takeUnsaved(DiagnosticLog::directory())) {
        log(QStringLiteral("diagnostics: ") + *unsaved +
            QStringLiteral(" was not saved: Tavimora quit while saving it"));
        m_model->setNotice(AppModel::Notice::problem(
            QStringLiteral("Diagnostics were not saved: Tavimora quit while saving them. Save them again "
                           "from the settings page.")));
    }
    // A file that exists but does not read is the user's to mend: say so where it is seen, not only in
    // the log, since nothing they change now is kept.
    if (!m_settingsWritable)
        tellSettingsReadOnly(!m_readOnlyNotice.isEmpty()
                                 ? m_readOnlyNotice
                                 : QStringLiteral("The settings file could not be read, so it is left as it "
                                                  "is and changes are not saved until it reads again: ") +
                                       m_settingsPath);
    // Another Tavimora writes this library, or its lock cannot be taken: said where it is seen, as nothing
    // done here is kept in it.
    if (m_library.inUseElsewhere())
        m_model->setNotice(AppModel::Notice::problem(m_library.loadProblem().value_or(QString())));
    if (restoreRefused) {
        log(*restoreRefused);
        QString text = *restoreRefused;
        if (!text.isEmpty())
            text[0] = text[0].toUpper();
        m_model->setNotice(AppModel::Notice::problem(text));
    }
    // Files handed over that the last quit cut short are named, so none goes without a word.
    m_importRoad->tellWhatAQuitCutShort();

    m_playbackController =
        playbackControllerFactory ? playbackControllerFactory() : std::make_unique<PlaybackController>();
    PlaybackController* controller = m_playbackController.get();
    controller->settings = m_model->power();
    controller->accessibility = m_model->accessibility();
    manualPause = [controller] { return controller->manuallyPaused(); };
    setContentFlashes = [controller](bool flashes) { controller->setContentFlashes(flashes); };
    const AccessibilitySettings& accessibility = m_model->accessibility();
    if (accessibility.motionScale < 1.0)
        log(QString::asprintf("motion scale: %.2f", accessibility.motionScale));
    if (accessibility.dim > 0.0 || accessibility.saturation < 1.0)
        log(QString::asprintf("appearance: dim %.2f, saturation %.2f", accessibility.dim,
                              accessibility.saturation));
    log(QStringLiteral("power rules: ") + PowerRuleParser::describe(m_model->power()));
    controller->onNote = [](const QString& line) { log(line); };
    controller->onDecision = [self](const PlaybackDecision& decision) {
        if (self)
            self->applyDecision(decision);
    };
    controller->start();

    m_launchLoadPending = true;
    // The first picture does not wait for the saver's plan or the settings' save (an fsync each).
    m_placement->holdWrites();
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->m_launchLoadPending = false;
        self->m_placement->loadEverything(false, [self] {
            if (self)
                self->startAfterFirstPlacement();
        });
    });

    m_playlistRunner->start();
    screensReadOnce.reset();

    if (m_openWindowAtLaunch && !launchedAsLoginItem())
        openWindow();
    if (!files.isEmpty())
        openFiles(files);
}

void AppDelegate::startAfterFirstPlacement()
{
    // The decoder probe, thumbnails and the downloader's tool runs all compete with the first frame
    // for the CPU and the disk, so they wait until every screen has its picture: a video's first frame
    // comes a while after it is placed, and a probe that plays four clips of its own beside it would
    // hold it back by a second or more. The launch's clock ends the wait in any case.
    if (m_launchWorkStarted)
        return;
    QPointer<AppDelegate> self(this);
    auto start = [self] {
        if (self)
            self->startLaunchWork();
    };
    // A video's screen waits for its first frame, any other shown screen for its window's next frame,
    // which is the first one with the picture just placed.
    auto waiting = std::make_shared<QSet<QObject*>>();
    QList<QQuickWindow*> windows;
    for (ScreenSurface* surface : m_session->surfaces()) {
        if (!surface->screen() || !surface->window()->isVisible())
            continue;
        const QPointer<VideoWallpaper> video =
            m_placement->videosByScreen.value(ScreenIdentity::stableID(surface->screen()));
        if (video && video->frameCount() == 0)
            waiting->insert(video.data());
        else if (!video)
            windows.append(surface->window());
    }
    for (QQuickWindow* window : std::as_const(windows))
        waiting->insert(window);
    if (waiting->isEmpty()) {
        start();
        return;
    }
    for (QObject* object : std::as_const(*waiting)) {
        auto shown = [waiting, object, start] {
            if (waiting->remove(object) && waiting->isEmpty())
                start();
        };
        if (auto* video = qobject_cast<VideoWallpaper*>(object))
            connect(video, &VideoWallpaper::frameShown, this, shown, Qt::SingleShotConnection);
        else
            connect(static_cast<QQuickWindow*>(object), &QQuickWindow::frameSwapped, this, shown,
                    Qt::SingleShotConnection);
        connect(object, &QObject::destroyed, this, shown, Qt::SingleShotConnection);
    }
}

void AppDelegate::startLaunchWork()
{
    // A video or window waited for may go at the quit, or while the delegate is taken apart (its
    // placement is gone first): nothing is started then.
    if (m_ending || !m_placement || std::exchange(m_launchWorkStarted, true))
        return;
    installStatusItem();
    m_placement->releaseWrites();
    FirstPicture::forget();
    RenderPath::confirm([](const QString& line) { log(line); });
    probeDecoders();
    startDownloaderUpdates(updateDownloaderAtLaunch);
    backfillThumbnails();
    // Folders moved in by a run that ended before the index named them, or left by an index moved
    // aside: read on a thread of their own, which the first picture does not wait for.
    m_takeBack->start();
    // Files handed to an earlier run that did not arrive are named once what it moved in is back.
    if (m_takeBack->running())
        connect(
            m_takeBack.get(), &TakeBackRoad::finished, this,
            [this] { m_importRoad->tellWhatEarlierRunsLeft(); }, Qt::SingleShotConnection);
    else
        m_importRoad->tellWhatEarlierRunsLeft();
}

bool AppDelegate::openWindow()
{
    if (!showMainWindow && !makeWindow())
        return false;
    if (m_library.verify().indexWritten)
        publishLibrary();
    if (showMainWindow)
        showMainWindow();
    else
        m_window->bringToFront();
    log(QStringLiteral("window: opened"));
    return true;
}

bool AppDelegate::makeWindow()
{
    if (m_window)
        return true;
    // Widgets need a widget application; a run without one has no window to show.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    m_windowServices.log = [](const QString& line) { log(line); };
    // Web addresses take the same road as files: the user hears when nothing opens them.
    QPointer<AppDelegate> self(this);
    m_windowServices.openUrl = [self](const QUrl& url) {
        if (self)
            self->openOrTell(url.toString());
    };
    m_windowServices.pickFilesAndFolders = [](QWidget* parent,
                                              std::function<void(const QList<QString>&)> done) {
        FilesAndFoldersPanel::askForMedia(parent, std::move(done));
    };
    m_windowServices.artworkPath = [] { return StatusItemImage::artworkURL(); };
    // Only a run on the default settings file keeps the window's frame between runs.
    m_window =
        std::make_unique<MainWindow>(*m_model, m_windowServices, m_settingsPath == Settings::defaultPath());
    connect(m_window.get(), &MainWindow::settingsRequested, this,
            [this] { m_statusMenu->showSettingsPage(); });
    connect(m_window.get(), &MainWindow::importRequested, this, [this] { m_statusMenu->importFromMenu(); });
    connect(m_window.get(), &MainWindow::quitRequested, this, [this] { m_statusMenu->quit(); });
    return true;
}

void AppDelegate::stopAnswering()
{
    if (m_instanceChannel)
        m_instanceChannel->startQuitting();
}

void AppDelegate::applicationWillTerminate()
{
    m_playlistRunner->stop();
    quit();
    // The last line: the application leaves right after it, waiting for no read still under way.
    log(QStringLiteral("--- app exiting ---"));
}

void AppDelegate::reportMedia()
{
    const auto& videos = m_placement->videosByScreen;
    const auto& pages = m_placement->webByScreen;
    log(QStringLiteral("media report: ") + QString::number(videos.size()) + QStringLiteral(" video(s), ") +
        QString::number(pages.size()) + QStringLiteral(" page(s)"));
    for (auto it = videos.cbegin(); it != videos.cend(); ++it)
        if (it.value())
            log(QStringLiteral("media report: video on ") + it.key() + QStringLiteral(": ") +
                it.value()->mediaReport());
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        if (!it->page)
            continue;
        const QString stableID = it.key();
        it->page->reportMedia([stableID](const QString& text) {
            log(QStringLiteral("media report: page on ") + stableID + QStringLiteral(": ") + text);
        });
    }
}

void AppDelegate::backfillThumbnails()
{
    if (!m_library.writable())
        return;
    m_library.forgetOrphanThumbnails();
    const QDir thumbs(QDir(m_library.root()).filePath(QStringLiteral("thumbs")));
    int count = 0;
    for (const LibraryItem& item : m_library.items()) {
        if (!thumbnailWanted(item))
            continue;
        const QString place = thumbs.filePath(item.id + QStringLiteral(".jpg"));
        if (QFileInfo::exists(place))
            continue;
        // A clip no frame came from at an earlier try, unchanged since, is not tried again.
        if (item.kind == WallpaperKind::video && MediaTools::knownUnreadable(m_library.path(item)))
            continue;
        if (m_library.makeThumbnail)
            m_library.makeThumbnail(item, place);
        ++count;
    }
    if (count >= 1)
        log(QStringLiteral("library: making ") + QString::number(count) +
            QStringLiteral(" missing thumbnail(s)"));
}

}
