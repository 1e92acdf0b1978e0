#pragma once

#include "Updates/ToolUpdater.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace tavimora {

// Which yt-dlp every run of the downloader uses, the shipped one or a newer copy fetched by the
// updater, verified again at every launch before it is trusted; the daily look for a release and the
// user's switch for automatic downloader updates. Main thread only; the updater's work runs on
// threads of its own and its outcome is applied back here.
class ToolUpkeep : public QObject
{
    Q_OBJECT
public:
    struct Published
    {
        bool autoUpdateDownloader = true;
        std::optional<QString> downloaderVersion;
        bool downloaderIsUpdated = false;
        // The copy in use is the one shipped with the application, not the system's program.
        bool downloaderIsShipped = false;
        std::optional<QDateTime> downloaderLastCheck;

        bool operator==(const Published&) const = default;
    };
    struct Hooks
    {
        std::function<void(const QString&)> log;
        std::function<bool()> autoUpdate;        // the setting
        std::function<void(bool)> setAutoUpdate; // lays it onto the in-memory settings
        std::function<void(const QString& reason)> persist;
        std::function<void(const Published&)> publish;
    };

    ToolUpkeep(ToolUpdater updater, QString bundledExecutable, QDateTime launchedAt, bool defaultSettings,
               Hooks hooks, QObject* parent = nullptr);
    ~ToolUpkeep() override;

    // The shipped copy's version file: its text trimmed, none when it cannot be read.
    static std::optional<QString> readBundledVersion(const QString& versionFile);
    // What the program says its version is, asked as a new download is tried (its "--version", ended
    // after `limitMs`): the output trimmed when it ran cleanly and printed a version, else none. The
    // answer is kept per program file (path, size and time), so the program runs once per launch.
    static std::optional<QString> askVersion(const QString& executable, int limitMs = 60000);

    std::pair<QString, std::optional<QString>> currentYtDlp() const;
    const std::optional<QString>& verifiedYtDlp() const { return m_verified; }
    bool isRunning() const { return m_running; }
    bool isVerifying() const { return m_verifying; }
    const ToolUpdater& toolUpdater() const { return m_updater; }

    void verifyUpdatedYtDlp();
    void publishDownloader();
    void startDownloaderUpdates(bool now);
    void setAutoUpdateDownloader(bool on);
    // What the check timer does every 600 s.
    void considerDownloaderUpdate();
    // Dropped without a trace while a run is under way.
    void runDownloaderUpdate(const QString& because);
    // The downloader options of a command line, as a run may take them: none in a release, and a key
    // only beside a releases page on this machine.
    static bool isLoopback(const QUrl& url);

Q_SIGNALS:
    void verificationFinished();
    void runFinished();

private:
    void startRun();
    void logCopyInUse();

    ToolUpdater m_updater;
    QString m_bundledExecutable;
    QDateTime m_launchedAt;
    bool m_defaultSettings;
    Hooks m_hooks;
    std::optional<QString> m_verified;
    bool m_verifying = false;
    bool m_running = false;
    bool m_runWaits = false;
    QTimer m_timer;
};

}
