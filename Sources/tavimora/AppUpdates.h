#pragma once

#include "Model/AppModel.h"

#include "Updates/AppUpdater.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QAction;

namespace tavimora {

// The application's side of its own updates: when the update service starts and on which feed, what
// it answers to the service's questions, the lines it logs, the state it publishes for the settings
// page, the status menu's update item, and the switch for automatic checks. Main thread only.
class AppUpdates : public QObject, public AppUpdaterDelegate
{
    Q_OBJECT
public:
    struct Setup
    {
        bool defaultSettings = true; // the run is on the default settings document
        std::optional<QString> screenSaversFolder;
        std::optional<QUrl> updateFeed;
        bool checkAtLaunch = false;
        bool checkInBackgroundAtLaunch = false;
        QString bundlePath; // where the application runs from
    };
    struct Hooks
    {
        std::function<void(const QString&)> log;
        std::function<void(const AppUpdateStatus&)> publish;
        std::function<void()> refreshMenu;
        std::function<void()> refreshInstalledSaver;
        std::function<void()> bringToFront;
        // Tells the user what a check they asked for found; the service has no window of its own.
        std::function<void(const QString&)> answer;
    };
    // Makes the (not yet started) update service for a delegate.
    using Factory = std::function<std::unique_ptr<AppUpdater>(AppUpdaterDelegate*)>;

    // What a check the user asked for found: an update, nothing newer (the service's own sentence), or a
    // failure.
    static QString answerText(const std::optional<AppUpdateItem>& found,
                              const std::optional<AppUpdateError>& error);

    static inline const QString translocationMessage =
        QStringLiteral("Move Tavimora to your Applications folder to get updates.");

    AppUpdates(Setup setup, Hooks hooks, Factory factory = {}, QObject* parent = nullptr);
    ~AppUpdates() override;

    // The service Tavimora ships: the feed built in, its state beside the other state files.
    static std::unique_ptr<AppUpdater> feedUpdater(AppUpdaterDelegate* delegate);

    void startAppUpdates();
    void checkForAppUpdates();
    void setAutoCheckAppUpdates(bool on);
    void publishAppUpdates();
    // The status menu's update item, owned by `parent`; none while the service does not run.
    QAction* appUpdateMenuItem(QObject* parent);
    AppUpdater* updater() const { return m_updater.get(); }

    // What the service asks and tells.
    std::optional<QString> feedUrlString() override;
    void didFindValidUpdate(const AppUpdateItem& item) override;
    void didNotFindUpdate(const AppUpdateError& error) override;
    void willInstallUpdate(const AppUpdateItem& item) override;
    void didAbort(const AppUpdateError& error) override;
    void willRelaunchApplication() override;
    void didFinishUpdateCycle(const std::optional<AppUpdateError>& error) override;
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool shouldHandleShowingScheduledUpdate(const AppUpdateItem& item, bool immediateFocus) override;
    void willHandleShowingUpdate(bool handleShowingUpdate, const AppUpdateItem& item) override;
    void didReceiveUserAttention(const AppUpdateItem& item) override;
    void willFinishUpdateSession() override;

private:
    bool translocated() const;
    void noteCheck(const std::optional<AppUpdateError>& failed);
    void clearWaitingUpdate();
    void refreshMenu();
    void log(const QString& line);

    Setup m_setup;
    Hooks m_hooks;
    Factory m_factory;
    std::unique_ptr<AppUpdater> m_updater;
    std::optional<QString> m_waitingUpdate;
    std::optional<QString> m_problem;
    std::optional<QString> m_failure;
    // The user asked for a check, or clicked while one ran: the end of the running check is answered.
    bool m_userCheck = false;
    std::optional<AppUpdateItem> m_found;
};

}
