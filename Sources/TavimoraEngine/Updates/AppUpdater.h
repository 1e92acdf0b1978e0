#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavimora {

// The application's own update service, as the application sees it: a controller that can be started
// (and fail to start), checks asked for by the user or in the background, the automatic-check flag,
// the last check, and a delegate that is told what each check found. The one built here only reads
// the update feed and reports; it never downloads or runs anything.

struct AppUpdateItem
{
    QString displayVersion; // "1.4.0"
    QString version;        // the build, "140"

    bool operator==(const AppUpdateItem&) const = default;
};

struct AppUpdateError
{
    // A check that found nothing newer ends with this code; it is no failure.
    static constexpr int noUpdateFound = 1001;

    int code = 0;
    QString description;
    std::optional<QString> underlying;

    bool operator==(const AppUpdateError&) const = default;
};

class AppUpdaterDelegate
{
public:
    virtual ~AppUpdaterDelegate() = default;

    // The feed to read instead of the built-in one, or none.
    virtual std::optional<QString> feedUrlString() { return std::nullopt; }
    virtual void didFindValidUpdate(const AppUpdateItem&) {}
    virtual void didNotFindUpdate(const AppUpdateError&) {}
    virtual void willInstallUpdate(const AppUpdateItem&) {}
    virtual void didAbort(const AppUpdateError&) {}
    virtual void willRelaunchApplication() {}
    virtual void didFinishUpdateCycle(const std::optional<AppUpdateError>&) {}

    // For updates found by a scheduled check: whether the updater's own user interface shows it (given
    // whether the application is in immediate focus); when not, the application is told it must.
    virtual bool supportsGentleScheduledUpdateReminders() { return false; }
    virtual bool shouldHandleShowingScheduledUpdate(const AppUpdateItem&, bool immediateFocus)
    {
        return immediateFocus;
    }
    virtual void willHandleShowingUpdate(bool handleShowingUpdate, const AppUpdateItem&) {}
    virtual void didReceiveUserAttention(const AppUpdateItem&) {}
    virtual void willFinishUpdateSession() {}
};

class AppUpdater
{
public:
    virtual ~AppUpdater() = default;

    // Empty when started, else why not.
    virtual std::optional<AppUpdateError> start() = 0;
    virtual std::optional<QUrl> feedUrl() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual std::optional<QDateTime> lastUpdateCheckDate() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    // Asked for by the user.
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;
};

}
