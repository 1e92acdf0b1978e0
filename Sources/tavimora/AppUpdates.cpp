/*
 * Runs the application's side of an update service: a factory makes the service, and its delegate
 * callbacks become log lines, a published status, menu refreshes and the answer to a check the
 * user asked for. Everything waits on startAppUpdates, since checks, the automatic switch and the
 * menu item do nothing until a started service is held. An item found during a cycle is kept until
 * the cycle ends, when the failure state is settled first, then published, then the user is
 * answered. An update left waiting is separate state that outlives the cycle and is cleared by the
 * user's attention or the session's end.
 */
#include "AppUpdates.h"

#include "Support/Paths.h"
#include "Updates/FeedAppUpdater.h"

#include <QAction>

#include <utility>

namespace tavimora {

AppUpdates::AppUpdates(Setup setup, Hooks hooks, Factory factory, QObject* parent)
    : QObject(parent), m_setup(std::move(setup)), m_hooks(std::move(hooks)), m_factory(std::move(factory))
{
    // startAppUpdates calls the factory unchecked, and calling an empty std::function throws, so
    // the default is filled in here.
    if (!m_factory)
        m_factory = &AppUpdates::feedUpdater;
}

AppUpdates::~AppUpdates() = default;

std::unique_ptr<AppUpdater> AppUpdates::feedUpdater(AppUpdaterDelegate* delegate)
{
    FeedAppUpdater::Options options;
    options.stateFile = Paths::stateFolder() + QStringLiteral("/app-updates.json");
    const QString builtIn = QStringLiteral(TAVIMORA_UPDATE_FEED);
    if (!builtIn.isEmpty())
        options.builtInFeed = QUrl(builtIn);
    options.runningVersion = QStringLiteral(TAVIMORA_BUILD_NUMBER);
    return std::make_unique<FeedAppUpdater>(options, delegate);
}

void AppUpdates::log(const QString& line)
{
    if (m_hooks.log)
        m_hooks.log(line);
}

void AppUpdates::refreshMenu()
{
    if (m_hooks.refreshMenu)
        m_hooks.refreshMenu();
}

bool AppUpdates::translocated() const
{
    return m_setup.bundlePath.contains(u"/AppTranslocation/");
}

void AppUpdates::startAppUpdates()
{
    // Comes before the early return below, so a run with its own screen savers folder but no feed
    // still refreshes the saver and only then logs that updates are off.
    if ((m_setup.defaultSettings || m_setup.screenSaversFolder) && m_hooks.refreshInstalledSaver)
        m_hooks.refreshInstalledSaver();
    if (!m_setup.defaultSettings && !m_setup.updateFeed) {
        log(QStringLiteral("app update: off (a check's own settings)"));
        return;
    }

    // Held locally until start() succeeds: a service that fails to start is destroyed on return,
    // and m_updater stays null, which the other methods read as "not running".
    std::unique_ptr<AppUpdater> updater = m_factory(this);
    if (const auto failed = updater->start()) {
        m_problem = failed->description;
        log(QStringLiteral("app update: could not start: ") + failed->description);
    } else {
        m_updater = std::move(updater);
        const auto feed = m_updater->feedUrl();
        log(QStringLiteral("app update: started, feed %1, checks automatically %2")
                .arg(feed ? feed->toString() : QStringLiteral("none"),
                     m_updater->automaticallyChecksForUpdates() ? QStringLiteral("true")
                                                                : QStringLiteral("false")));
    }
    // Checked whether or not the service started, and before publishing, so the first status
    // already carries the message.
    if (translocated()) {
        m_failure = translocationMessage;
        log(QStringLiteral(
                "app update: running from where it was downloaded (%1); it cannot update itself there")
                .arg(m_setup.bundlePath));
    }
    publishAppUpdates();
    // The launch check takes the user's path, so it brings the window forward and gets an answer;
    // the background check below leaves m_userCheck alone and by itself ends without one.
    if (m_setup.checkAtLaunch && m_updater)
        checkForAppUpdates();
    if (m_setup.checkInBackgroundAtLaunch && m_updater) {
        log(QStringLiteral("action: check for updates in the background"));
        m_updater->checkForUpdatesInBackground();
    }
}

void AppUpdates::checkForAppUpdates()
{
    if (!m_updater)
        return;
    log(QStringLiteral("action: check for updates"));
    if (m_hooks.bringToFront)
        m_hooks.bringToFront();
    // A click while a check already runs (a scheduled one, say) is answered when that check ends.
    m_userCheck = true;
    // Called after the flag is set: if the cycle ended inside this call, didFinishUpdateCycle
    // would otherwise find no user check and say nothing.
    m_updater->checkForUpdates();
}

void AppUpdates::setAutoCheckAppUpdates(bool on)
{
    if (!m_updater || on == m_updater->automaticallyChecksForUpdates())
        return;
    m_updater->setAutomaticallyChecksForUpdates(on);
    log(QStringLiteral("action: check for updates automatically ") + (on ? u"on" : u"off"));
    publishAppUpdates();
}

// Builds the whole status afresh from the current members, so callers change their state first.
// Without a service it reports not running, not automatic and no last check, but still carries the
// start problem.
void AppUpdates::publishAppUpdates()
{
    AppUpdateStatus status;
    status.running = m_updater != nullptr;
    status.automatic = m_updater && m_updater->automaticallyChecksForUpdates();
    status.lastCheck = m_updater ? m_updater->lastUpdateCheckDate() : std::nullopt;
    status.waiting = m_waitingUpdate;
    status.problem = m_problem;
    status.failure = m_failure;
    if (m_hooks.publish)
        m_hooks.publish(status);
}

QAction* AppUpdates::appUpdateMenuItem(QObject* parent)
{
    if (!m_updater)
        return nullptr;
    // A waiting update outranks a failed check: with "2.1" waiting the title is "Update to
    // Tavimora 2.1…" even if m_failure is set. The text is fixed when the item is made, so a later
    // change needs a new item.
    QString title = QStringLiteral("Check for Updates…");
    if (m_waitingUpdate)
        title = QStringLiteral("Update to Tavimora ") + *m_waitingUpdate + QStringLiteral("…");
    else if (m_failure)
        title = QStringLiteral("Check for Updates… (the last check failed)");
    auto* action = new QAction(title, parent);
    // A waiting update keeps the item clickable even while the service cannot begin another check.
    action->setEnabled(m_updater->canCheckForUpdates() || m_waitingUpdate.has_value());
    connect(action, &QAction::triggered, this, [this] { checkForAppUpdates(); });
    return action;
}

// Returns only a feed set for this run; the built-in one reaches the service through the options
// in feedUpdater.
std::optional<QString> AppUpdates::feedUrlString()
{
    if (!m_setup.updateFeed)
        return std::nullopt;
    return m_setup.updateFeed->toString();
}

void AppUpdates::didFindValidUpdate(const AppUpdateItem& item)
{
    m_found = item;
    log(QStringLiteral("app update: found %1 (build %2)").arg(item.displayVersion, item.version));
}

void AppUpdates::didNotFindUpdate(const AppUpdateError& error)
{
    log(QStringLiteral("app update: nothing newer (%1)").arg(error.description));
}

void AppUpdates::willInstallUpdate(const AppUpdateItem& item)
{
    log(QStringLiteral("app update: installing %1 (build %2)").arg(item.displayVersion, item.version));
}

void AppUpdates::didAbort(const AppUpdateError& error)
{
    log(QStringLiteral("app update: stopped: ") + error.description);
}

void AppUpdates::willRelaunchApplication()
{
    log(QStringLiteral("app update: relaunching"));
}

void AppUpdates::didFinishUpdateCycle(const std::optional<AppUpdateError>& error)
{
    if (error && error->code != AppUpdateError::noUpdateFound) {
        QString line = QStringLiteral("app update: stopped: ") + error->description;
        if (error->underlying)
            line += QStringLiteral(" (") + *error->underlying + u')';
        log(line);
    }
    noteCheck(error);
    publishAppUpdates();
    // Emptied even when nobody asked, so an item found by a background check cannot turn up in the
    // answer to a later one.
    const std::optional<AppUpdateItem> found = std::exchange(m_found, std::nullopt);
    if (std::exchange(m_userCheck, false) && m_hooks.answer)
        m_hooks.answer(answerText(found, error));
}

// An error outranks a found item: if 2.1 was found and the cycle then failed, the answer is the
// failure. With neither item nor error it reads "no answer".
QString AppUpdates::answerText(const std::optional<AppUpdateItem>& found,
                               const std::optional<AppUpdateError>& error)
{
    if (!error && found)
        return QStringLiteral("Tavimora ") + found->displayVersion + QStringLiteral(" is available.");
    if (error && error->code == AppUpdateError::noUpdateFound)
        return error->description;
    return QStringLiteral("The last check for updates failed: ") +
           (error ? error->description : QStringLiteral("no answer"));
}

bool AppUpdates::shouldHandleShowingScheduledUpdate(const AppUpdateItem&, bool)
{
    // The service has no window of its own, in focus or not: what it finds waits in the updates row and
    // the menu.
    return false;
}

void AppUpdates::willHandleShowingUpdate(bool handleShowingUpdate, const AppUpdateItem& item)
{
    if (handleShowingUpdate)
        return;
    m_waitingUpdate = item.displayVersion;
    log(QStringLiteral("app update: %1 waits in the menu").arg(item.displayVersion));
    refreshMenu();
    publishAppUpdates();
}

void AppUpdates::didReceiveUserAttention(const AppUpdateItem&)
{
    clearWaitingUpdate();
}

void AppUpdates::willFinishUpdateSession()
{
    clearWaitingUpdate();
}

// Finding nothing newer counts as success and clears an earlier failure, but a translocated run
// keeps its message whatever the check returned. The menu is refreshed only on a change, and
// publishing is left to the caller.
void AppUpdates::noteCheck(const std::optional<AppUpdateError>& failed)
{
    std::optional<QString> failure;
    if (translocated())
        failure = translocationMessage;
    else if (failed && failed->code != AppUpdateError::noUpdateFound)
        failure = failed->description;
    if (failure == m_failure)
        return;
    m_failure = failure;
    refreshMenu();
}

void AppUpdates::clearWaitingUpdate()
{
    // Attention and session end may both arrive for one update; the second finds nothing waiting
    // and causes no further refresh.
    if (!m_waitingUpdate)
        return;
    m_waitingUpdate.reset();
    refreshMenu();
    publishAppUpdates();
}

}
