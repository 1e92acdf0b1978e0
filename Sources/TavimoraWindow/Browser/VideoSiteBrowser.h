#pragma once

#include "Model/YouTubeBrowser.h"
#include "Web/WebGate.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QTimer;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace tavimora {

class BrowserPage;

// The real in-app browser: while open, one web view on a persistent profile of its own (never the
// wallpaper pages' profiles, never the wallpaper scheme), kept on the video site.
class VideoSiteBrowser : public YouTubeBrowser
{
    Q_OBJECT
public:
    using LogLine = std::function<void(const QString&)>;
    using Clock = std::function<QDateTime()>;

    // The profile's fixed name: cookies and site data live under it between runs.
    static const QString kStoreID;

    // `log` is the application's redacting log function; `now` times the crash reloads.
    explicit VideoSiteBrowser(LogLine log, Clock now = {}, QObject* parent = nullptr);
    ~VideoSiteBrowser() override;

    QWebEngineView* webView() const override;
    void open() override;
    void close(const QString& reason) override;
    void endAtQuit(int waitMs) override;
    void pauseMedia() override;
    void goBack() override;
    void goHome() override;

    // How long a page the browser asks for may take to load before it is stopped: 60 seconds (tests
    // shorten it).
    void setLoadTimeout(int milliseconds) { m_loadTimeoutMs = milliseconds; }

    // While open: the page and its profile (tests look at them).
    QWebEnginePage* page() const;
    QWebEngineProfile* profile() const { return m_profile; }

private:
    friend class BrowserPage;

    bool allowNavigation(const QUrl& url, bool isMainFrame);
    void openNewWindow(const QUrl& url);
    void refuse(const QString& address);
    void updateForCurrentPage();
    void pageProcessEnded();
    void load(const QUrl& url);
    void tearDown();

    LogLine m_log;
    Clock m_now;
    QWebEngineProfile* m_profile = nullptr;
    // The profile's folder on disk, once it was opened in this run.
    QString m_storePath;
    WebGate::Key m_gateKey;
    BrowserPage* m_page = nullptr;
    QPointer<QWebEngineView> m_view;
    std::optional<QString> m_refusal;
    QList<QDateTime> m_reloads;
    int m_loadTimeoutMs = 60 * 1000;
    QTimer* m_loadTimer = nullptr;
};

}
