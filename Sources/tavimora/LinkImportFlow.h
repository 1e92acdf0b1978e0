#pragma once

#include "ImportRoad.h"
#include "Model/AppModel.h"

#include "App/TavimoraSettings.h"
#include "Import/SignInPlan.h"
#include "Import/VideoFetcher.h"
#include "Library/ResolutionChoice.h"
#include "Library/VideoImport.h"
#include "Processes/CancelToken.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QScreen;

namespace tavimora {

class AppDelegate;
class WorkFolder;

// The application's side of a link import: from the pasted text to a new library item, with the sheets
// for a long video and for the resolution in between. One import at a time; when it fails with an
// updated downloader it runs once more, whole, with the shipped one. Everything the user sees of it is
// `AppModel::link`.
//
// Main thread only. The downloader runs on a pool of the flow's own; its answers come back as queued
// calls, and the waits for the sheets are answers held in a field until the action that gives them.
class LinkImportFlow : public QObject
{
    Q_OBJECT
public:
    using Downloader = std::pair<QString, std::optional<QString>>; // executable, version

    explicit LinkImportFlow(AppDelegate& delegate);
    // Stops the running import and waits for its downloader, so that no late answer reaches a flow
    // that is going.
    ~LinkImportFlow() override;

    // ---- The actions.
    void importLink(const QString& text);
    void cancelLink();
    void chooseResolution(std::optional<qint64> height, bool remember);
    void confirmLongVideo(bool go);
    void setImportSettings(const ImportSettings& settings);

    // Whether an import runs, from `importLink` until its last attempt has ended.
    bool isBusy() const { return m_task != nullptr; }

    // The downloader of the first attempt; empty: the delegate's `currentYtDlp()`.
    std::function<Downloader()> currentYtDlp;
    // The screens' sizes in pixels; empty: `pixelScreens()` of the connected screens.
    std::function<QList<QSize>()> screenSizes;

    // ---- Rules, kept apart so that they are checked without an import.
    // A screen as the pixel sizes see it: its geometry and its pixel ratio.
    struct ScreenFrame
    {
        QSize size;
        double scale = 1;
    };
    // Each screen's geometry times its pixel ratio, halves away from zero, in the platform's order.
    static QList<QSize> pixelScreens(const QList<QScreen*>& screens);
    static QList<QSize> pixelScreens(const QList<ScreenFrame>& screens);
    // "12:34", or "1:06:40" from an hour on.
    static QString runningTime(double seconds);
    static AppModel::Picker picker(const QString& title, const QList<ResolutionOption>& options,
                                   const std::optional<ResolutionOption>& preselect,
                                   const CodecSupport& support, const QList<QSize>& screens, bool incomplete,
                                   const QString& reason);
    // The sign-in to retry a refused description or download with, looked up in `home`'s browsers.
    static SignInPlan planSignIn(const QString& setting, const QString& home, const QString& failure);

private:
    struct Task;

    void startFirstAttempt(const std::shared_ptr<Task>& task);
    void runAttempt(const std::shared_ptr<Task>& task, const Downloader& ytDlp);
    void described(const std::shared_ptr<Task>& task, const VideoFetcher::Description& result);
    void longVideoAnswered(const std::shared_ptr<Task>& task, bool go);
    void supportKnown(const std::shared_ptr<Task>& task, const CodecSupport& support);
    void resolutionAnswered(const std::shared_ptr<Task>& task, const std::optional<ResolutionOption>& option,
                            bool remember);
    void download(const std::shared_ptr<Task>& task, const std::optional<ResolutionOption>& chosen);
    void fetched(const std::shared_ptr<Task>& task, const VideoFetcher::Download& result);
    void addToLibrary(const std::shared_ptr<Task>& task, const QString& file);
    void landed(const std::shared_ptr<Task>& task, const QString& file, const ImportRoad::Landed& landed);
    void cancelled(const std::shared_ptr<Task>& task);
    void linkFailed(const QString& reason);
    // Every way out of an attempt: the staging folder goes, then the retry or the end of the import.
    void attemptEnded(const std::shared_ptr<Task>& task);
    bool isCurrent(const std::shared_ptr<Task>& task) const { return task && task == m_task; }
    QString shippedYtDlp() const;

    AppDelegate& m_delegate;
    QThreadPool m_pool;
    std::shared_ptr<Task> m_task;
    // Present only while the import waits for that sheet; taken out before it is resumed.
    std::function<void(std::optional<ResolutionOption>, bool)> m_pickerAnswer;
    std::function<void(bool)> m_longVideoAnswer;
};

}
