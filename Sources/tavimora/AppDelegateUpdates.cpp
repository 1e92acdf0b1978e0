// The application delegate's update members: it builds the downloader upkeep and the application's
// updates once and hands them the settings, the model and the log.
#include "AppDelegate.h"

#include "AppLog.h"
#include "AppUpdates.h"
#include "OffMainThread.h"
#include "Signing.h"
#include "ToolUpkeep.h"

#include "App/Settings.h"
#include "Processes/ToolLocator.h"
#include "Shell/UpdateAnswer.h"
#include "Support/AtomicFile.h"
#include "Updates/OpenPGPKey.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace tavimora {

namespace {

QString shippedYtDlp()
{
    return ToolLocator::path(QStringLiteral("yt-dlp"));
}

}

std::optional<QString> AppDelegate::bundledYtDlpVersion() const
{
    if (!bundledYtDlpVersionFile.isEmpty())
        return ToolUpkeep::readBundledVersion(bundledYtDlpVersionFile);
    // The shipped copy is the system's package: only the program itself knows which release it is.
    return ToolUpkeep::askVersion(bundledYtDlp.isEmpty() ? shippedYtDlp() : bundledYtDlp);
}

ToolUpkeep& AppDelegate::toolUpkeep()
{
    if (m_toolUpkeep)
        return *m_toolUpkeep;
    if (bundledYtDlp.isEmpty())
        bundledYtDlp = shippedYtDlp();

    QUrl releases = ToolUpdater::defaultReleases();
    OpenPGPKey key = OpenPGPKey::ytDlp();
    if (!Signing::isDeveloperIDRelease()) {
        if (downloaderReleases)
            releases = QUrl(*downloaderReleases);
        // A key of one's own only for a releases page on this machine: a public key is no secret, but
        // no option may make a real release trust another signer.
        if (downloaderKey && ToolUpkeep::isLoopback(releases)) {
            const auto read = AtomicFile::read(*downloaderKey, 1 << 20);
            if (read.status == AtomicFile::ReadStatus::ok) {
                if (auto parsed = OpenPGPKey::fromArmored(QString::fromUtf8(read.bytes)))
                    key = *parsed;
            }
        }
    }
    // The update folder sits beside the library: "Tools" in the library root's parent.
    const QString directory = QFileInfo(m_library.root()).absoluteDir().filePath(QStringLiteral("Tools"));
    ToolUpdater updater(directory, releases, bundledYtDlpVersion(), key, [](const QString& line) {
        QMetaObject::invokeMethod(
            qApp, [line] { log(line); }, Qt::QueuedConnection);
    });

    ToolUpkeep::Hooks hooks;
    hooks.log = [](const QString& line) { log(line); };
    hooks.autoUpdate = [this] { return m_settings.tools.autoUpdateDownloader; };
    hooks.setAutoUpdate = [this](bool on) { m_settings.tools.autoUpdateDownloader = on; };
    hooks.persist = [this](const QString& reason) { persist(reason); };
    hooks.publish = [this](const ToolUpkeep::Published& p) {
        m_model->setAutoUpdateDownloader(p.autoUpdateDownloader);
        m_model->setDownloaderVersion(p.downloaderVersion);
        m_model->setDownloaderIsUpdated(p.downloaderIsUpdated);
        m_model->setDownloaderCopy(p.downloaderIsUpdated   ? DownloaderCopy::updated
                                   : p.downloaderIsShipped ? DownloaderCopy::shipped
                                                           : DownloaderCopy::system);
        m_model->setDownloaderLastCheck(p.downloaderLastCheck);
    };
    m_toolUpkeep = std::make_unique<ToolUpkeep>(std::move(updater), bundledYtDlp, m_launchedAt,
                                                m_settingsPath == Settings::defaultPath(), std::move(hooks));
    connect(m_toolUpkeep.get(), &ToolUpkeep::verificationFinished, this, [this] {
        m_downloaderCheckComing = false;
        settleDownloaderWaiters();
    });
    return *m_toolUpkeep;
}

void AppDelegate::withToolUpkeep(std::function<void(ToolUpkeep&)> then)
{
    // Only the shipped program knows its version, and asking it runs Python for about half a second.
    if (m_toolUpkeep || !bundledYtDlpVersionFile.isEmpty()) {
        then(toolUpkeep());
        return;
    }
    m_upkeepWaiters.append(std::move(then));
    if (m_upkeepWaiters.size() > 1)
        return;
    const QString program = bundledYtDlp.isEmpty() ? shippedYtDlp() : bundledYtDlp;
    // The answer is kept for the program's file, so building the upkeep then runs nothing.
    offMainThread(
        this, [program] { return ToolUpkeep::askVersion(program); },
        [this](const std::optional<QString>&) {
            ToolUpkeep& upkeep = toolUpkeep();
            for (const auto& waiter : std::exchange(m_upkeepWaiters, {}))
                waiter(upkeep);
        });
}

void AppDelegate::prepareDownloaderCheck()
{
    m_downloaderCheckComing = true;
}

void AppDelegate::awaitDownloader(QObject* context, std::function<void()> then)
{
    m_downloaderWaiters.append({context, std::move(then)});
    settleDownloaderWaiters();
}

void AppDelegate::settleDownloaderWaiters()
{
    if (m_downloaderWaiters.isEmpty() || m_downloaderCheckComing ||
        (m_toolUpkeep && m_toolUpkeep->isVerifying()))
        return;
    if (!m_toolUpkeep) {
        withToolUpkeep([this](ToolUpkeep&) { settleDownloaderWaiters(); });
        return;
    }
    for (auto& [context, then] : std::exchange(m_downloaderWaiters, {}))
        if (context)
            QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
}

const ToolUpdater& AppDelegate::toolUpdater()
{
    return toolUpkeep().toolUpdater();
}

void AppDelegate::startDownloaderUpdates(bool now)
{
    withToolUpkeep([now](ToolUpkeep& upkeep) { upkeep.startDownloaderUpdates(now); });
}

std::pair<QString, std::optional<QString>> AppDelegate::currentYtDlp()
{
    return toolUpkeep().currentYtDlp();
}

void AppDelegate::setAutoUpdateDownloader(bool on)
{
    withToolUpkeep([on](ToolUpkeep& upkeep) { upkeep.setAutoUpdateDownloader(on); });
}

AppUpdates& AppDelegate::appUpdates()
{
    if (m_appUpdates)
        return *m_appUpdates;
    AppUpdates::Setup setup;
    setup.defaultSettings = m_settingsPath == Settings::defaultPath();
    setup.screenSaversFolder = screenSaversFolder;
    if (updateFeed)
        setup.updateFeed = QUrl(*updateFeed);
    setup.checkAtLaunch = checkForAppUpdatesAtLaunch;
    setup.checkInBackgroundAtLaunch = checkForAppUpdatesInBackgroundAtLaunch;
    setup.bundlePath = QCoreApplication::applicationDirPath();
    AppUpdates::Hooks hooks;
    hooks.log = [](const QString& line) { log(line); };
    hooks.publish = [this](const AppUpdateStatus& status) { m_model->setAppUpdates(status); };
    hooks.refreshInstalledSaver = [this] { refreshInstalledSaver(); };
    // The menu's update item follows the service's events.
    hooks.refreshMenu = [this] { refreshMenu(); };
    // A check the user starts, from the tray too, opens the window its answer is shown on.
    hooks.bringToFront = [this] { openWindow(); };
    hooks.answer = [this](const QString& text) { showUpdateAnswer(text); };
    m_appUpdates = std::make_unique<AppUpdates>(setup, std::move(hooks), appUpdaterFactory);
    return *m_appUpdates;
}

void AppDelegate::showUpdateAnswer(const QString& text)
{
    log(QStringLiteral("app update: told the user: ") + text);
    QWidget* window = mainWindow ? mainWindow() : nullptr;
    // Closed while the check ran: opened again, or the answer would sit on a hidden window.
    if (!window || !window->isVisible()) {
        openWindow();
        window = mainWindow ? mainWindow() : nullptr;
    }
    if (window)
        UpdateAnswer::show(window, text);
}

void AppDelegate::startAppUpdates()
{
    appUpdates().startAppUpdates();
}

QAction* AppDelegate::appUpdateMenuItem(QObject* parent)
{
    // The menu is built before and without the update service; asking must not make it.
    if (!m_appUpdates)
        return nullptr;
    return m_appUpdates->appUpdateMenuItem(parent);
}

void AppDelegate::checkForAppUpdates()
{
    appUpdates().checkForAppUpdates();
}

void AppDelegate::setAutoCheckAppUpdates(bool on)
{
    appUpdates().setAutoCheckAppUpdates(on);
}

}
