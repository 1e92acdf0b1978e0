#pragma once

#include "Support/Result.h"
#include "Updates/AppUpdater.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace tavimora {

// Tavimora's update service on Linux: reads a small JSON feed, {"version": "140", "displayVersion":
// "1.4.0"}, compares its build with this one and tells the delegate what it found. It fetches the feed
// and nothing else, with a time limit and a size cap, and keeps its automatic flag and last check in a
// file of its own. It has no windows: every update it finds, whoever asked, is the application's to show.
class FeedAppUpdater : public QObject, public AppUpdater
{
    Q_OBJECT
public:
    struct Options
    {
        QString stateFile;               // {"automatic": true, "lastCheck": "…Z"}
        std::optional<QUrl> builtInFeed; // used when the delegate names none
        QString runningVersion;          // this build, compared with the feed's "version"
        int timeoutMs = 15000;
        qint64 maxFeedBytes = 64 * 1024;
        qint64 checkIntervalMs = 24LL * 3600 * 1000;
        qint64 firstCheckDelayMs = 60 * 1000;
    };

    FeedAppUpdater(Options options, AppUpdaterDelegate* delegate, QObject* parent = nullptr);
    ~FeedAppUpdater() override;

    std::optional<AppUpdateError> start() override;
    std::optional<QUrl> feedUrl() const override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    std::optional<QDateTime> lastUpdateCheckDate() const override;
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;

    static Result<AppUpdateItem> parseFeed(const QByteArray& bytes);
    // -1, 0 or 1 for dotted build numbers; none when either is not one.
    static std::optional<int> compareVersions(const QString& a, const QString& b);

Q_SIGNALS:
    void checkFinished();

private:
    void check();
    void finishCheck(const Result<AppUpdateItem>& found, std::optional<AppUpdateError> error);
    void saveState() const;
    void schedule();

    Options m_options;
    AppUpdaterDelegate* m_delegate;
    bool m_started = false;
    std::optional<QUrl> m_feed;
    bool m_automatic = true;
    std::optional<QDateTime> m_lastCheck;
    std::optional<AppUpdateItem> m_waiting;
    QNetworkAccessManager m_network;
    QPointer<class QNetworkReply> m_reply;
    QTimer m_schedule;
};

}
