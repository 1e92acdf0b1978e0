#include "Browser/VideoSiteBrowser.h"

#include "Browser/BrowserRules.h"
#include "Library/YouTubeLinks.h"
#include "Web/WebGate.h"
#include "Web/WebWallpaper.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <malloc.h>

namespace tavimora {

const QString VideoSiteBrowser::kStoreID = QStringLiteral("browser-6f1d2c4e-8a0b-4d57-9e43-2b7f5c1a9d08");

namespace {

// Chromium gives a new window no address before its first navigation: this page only catches that
// address, hands it over and goes.
class NewWindowCatcher : public QWebEnginePage
{
public:
    // Held by the page that asked for it, so it goes with that page, before their profile.
    NewWindowCatcher(QWebEnginePage* opener, std::function<void(const QUrl&)> caught)
        : QWebEnginePage(opener->profile(), opener), m_caught(std::move(caught))
    {
        // A window that never navigates anywhere is dropped all the same.
        QTimer::singleShot(10000, this, [this] { deleteLater(); });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame || (url.scheme() == u"about" && url.path() == u"blank"))
            return false;
        if (m_caught) {
            auto caught = std::move(m_caught);
            m_caught = nullptr;
            caught(url);
        }
        deleteLater();
        return false;
    }

private:
    std::function<void(const QUrl&)> m_caught;
};

}

class BrowserPage : public QWebEnginePage
{
public:
    BrowserPage(QWebEngineProfile* profile, VideoSiteBrowser* browser)
        : QWebEnginePage(profile), m_browser(browser)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return m_browser->allowNavigation(url, isMainFrame);
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        QPointer<VideoSiteBrowser> browser = m_browser;
        auto* catcher = new NewWindowCatcher(this, [browser](const QUrl& url) {
            // Handled after the engine is done asking, never inside its call.
            QTimer::singleShot(0, browser, [browser, url] {
                if (browser)
                    browser->openNewWindow(url);
            });
        });
        WebGate::answerCredentials(catcher, m_browser->m_gateKey);
        return catcher;
    }

private:
    VideoSiteBrowser* m_browser;
};

VideoSiteBrowser::VideoSiteBrowser(LogLine log, Clock now, QObject* parent)
    : YouTubeBrowser(parent), m_log(std::move(log)),
      m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
    setStartURL(QUrl(YouTubeLinks::kHome));
    // A request of ours that has not loaded in time is given up, as a network request's time-out would.
    m_loadTimer = new QTimer(this);
    m_loadTimer->setSingleShot(true);
    connect(m_loadTimer, &QTimer::timeout, this, [this] {
        if (!m_page)
            return;
        m_log(QStringLiteral("browser: ") + BrowserRules::logAddress(m_page->requestedUrl()) +
              QStringLiteral(" did not load within ") + QString::number(m_loadTimeoutMs / 1000) +
              QStringLiteral(" seconds; stopped"));
        m_page->triggerAction(QWebEnginePage::Stop);
    });
}

VideoSiteBrowser::~VideoSiteBrowser()
{
    tearDown();
}

QWebEngineView* VideoSiteBrowser::webView() const
{
    return m_view.data();
}

QWebEnginePage* VideoSiteBrowser::page() const
{
    return m_page;
}

void VideoSiteBrowser::open()
{
    if (m_view)
        return;
    // Its profile would start the engine, which as root with its sandbox on ends the whole application.
    if (const auto refused = WebWallpaper::engineRefusal()) {
        m_log(QStringLiteral("browser: not opened: ") + *refused);
        setStatus(QStringLiteral("The browser cannot open: ") + *refused + u'.');
        return;
    }
    m_profile = new QWebEngineProfile(kStoreID, this);
    m_storePath = m_profile->persistentStoragePath();
    m_profile->setHttpUserAgent(BrowserRules::userAgent(m_profile->httpUserAgent()));
    m_profile->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    m_profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    // The engine reaches the network only through the gate, which opens only what this profile lets
    // through with its own key, for connections that present that key.
    m_gateKey = WebGate::issue();
    m_profile->setUrlRequestInterceptor(WebGate::admittingInterceptor(m_gateKey, m_profile));

    m_page = new BrowserPage(m_profile, this);
    WebGate::answerCredentials(m_page, m_gateKey);
    m_view = new QWebEngineView();
    m_view->setObjectName(QStringLiteral("browser.page"));
    m_view->setAccessibleName(QStringLiteral("YouTube"));
    m_view->setPage(m_page);

    connect(m_page, &QWebEnginePage::urlChanged, this, [this] { updateForCurrentPage(); });
    QAction* back = m_page->action(QWebEnginePage::Back);
    connect(back, &QAction::changed, this, [this, back] { setCanGoBack(back->isEnabled()); });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] { pageProcessEnded(); });
    connect(m_page, &QWebEnginePage::loadFinished, m_loadTimer, &QTimer::stop);

    setOpen(true);
    m_log(QStringLiteral("browser: opened"));

    const QUrl start = startURL().value_or(QUrl(YouTubeLinks::kHome));
    if (BrowserRules::mainFrameAllowed(start)) {
        load(start);
    } else {
        refuse(start.toString());
        load(QUrl(YouTubeLinks::kHome));
    }
    updateForCurrentPage();
}

void VideoSiteBrowser::load(const QUrl& url)
{
    if (!m_page)
        return;
    m_page->load(url);
    m_loadTimer->start(m_loadTimeoutMs);
}

void VideoSiteBrowser::close(const QString& reason)
{
    if (!m_view)
        return;
    tearDown();
    setOpen(false);
    setVideoURL(std::nullopt);
    setCanGoBack(false);
    setStatus(QString());
    m_log(QStringLiteral("browser: closed (") + reason + QLatin1Char(')'));
    // The engine frees the page's memory over the next moments, and the C library keeps freed heap
    // for later; hand it back to the system once the page is gone.
    QTimer::singleShot(1500, [] { ::malloc_trim(0); });
}

namespace {

// Whether this process has a file under `folder` open: the engine closes a profile's stores (its cookie
// database, its site storage) on threads of its own, after writing what they still held.
bool holdsFilesUnder(const QString& folder)
{
    const QString prefix = folder + u'/';
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(fd));
        if (target == folder || target.startsWith(prefix))
            return true;
    }
    return false;
}

}

void VideoSiteBrowser::endAtQuit(int waitMs)
{
    close(QStringLiteral("quitting"));
    // Cookies and site data are written lazily, seconds after a page set them; the engine writes them
    // when it closes the profile, which the process's end without the toolkit's shutdown would cut short.
    const QString folder = QFileInfo(m_storePath).canonicalFilePath();
    if (folder.isEmpty())
        return;
    const QDeadlineTimer deadline(waitMs);
    while (holdsFilesUnder(folder)) {
        if (deadline.hasExpired()) {
            m_log(QStringLiteral("browser: its cookies and site data were still being written at the quit"));
            return;
        }
        QThread::msleep(10);
    }
}

void VideoSiteBrowser::tearDown()
{
    m_refusal.reset();
    m_reloads.clear();
    m_loadTimer->stop();
    if (m_page) {
        m_page->disconnect(this);
        m_page->action(QWebEnginePage::Back)->disconnect(this);
        m_page->triggerAction(QWebEnginePage::Stop);
    }
    // The view and its page go before their profile, or the engine keeps the profile's data alive.
    if (m_view) {
        m_view->setParent(nullptr);
        delete m_view.data();
    }
    delete m_page;
    m_page = nullptr;
    delete m_profile;
    m_profile = nullptr;
    WebGate::retire(m_gateKey);
    m_gateKey = {};
}

void VideoSiteBrowser::pauseMedia()
{
    if (!m_page)
        return;
    QPointer<VideoSiteBrowser> self = this;
    m_page->runJavaScript(
        QStringLiteral(
            "document.querySelectorAll('video, audio').forEach(function (m) { m.pause(); }); true"),
        QWebEngineScript::ApplicationWorld, [self](const QVariant&) {
            if (self && self->m_page)
                self->m_log(QStringLiteral("browser: paused its media"));
        });
}

void VideoSiteBrowser::goBack()
{
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Back);
}

void VideoSiteBrowser::goHome()
{
    load(QUrl(YouTubeLinks::kHome));
}

bool VideoSiteBrowser::allowNavigation(const QUrl& url, bool isMainFrame)
{
    if (!isMainFrame) {
        if (BrowserRules::subFrameAllowed(url))
            return true;
        m_log(QStringLiteral("browser: refused a frame at ") + BrowserRules::logAddress(url));
        return false;
    }
    if (BrowserRules::mainFrameAllowed(url))
        return true;
    refuse(url.toString());
    return false;
}

void VideoSiteBrowser::openNewWindow(const QUrl& url)
{
    if (!m_page)
        return;
    if (!BrowserRules::mainFrameAllowed(url)) {
        refuse(url.toString());
        return;
    }
    m_log(QStringLiteral("browser: a new window asked for ") + BrowserRules::logAddress(url) +
          QStringLiteral(", opened here instead"));
    load(url);
}

void VideoSiteBrowser::refuse(const QString& address)
{
    m_log(BrowserRules::refusalLogLine(address));
    const QString message = BrowserRules::refusalMessage(address);
    setStatus(message);
    m_refusal = message;
}

void VideoSiteBrowser::updateForCurrentPage()
{
    const QUrl url = m_page ? m_page->url() : QUrl();
    const std::optional<QString> page =
        url.isEmpty() ? std::nullopt : std::optional<QString>(url.toString(QUrl::FullyEncoded));
    const std::optional<QString> video = YouTubeLinks::videoURL(page);
    if (!(m_refusal && video == videoURL()))
        m_log(QStringLiteral("browser: at ") +
              (page ? BrowserRules::logAddress(url) : QStringLiteral("nothing")) + QStringLiteral(" video=") +
              video.value_or(QStringLiteral("none")));
    setVideoURL(video);
    if (m_refusal && page) {
        setStatus(*m_refusal);
        m_refusal.reset();
        return;
    }
    setStatus(video ? BrowserRules::kReadyStatus : BrowserRules::kFindStatus);
}

void VideoSiteBrowser::pageProcessEnded()
{
    if (!m_page)
        return;
    const QDateTime now = m_now();
    if (!BrowserRules::mayReload(m_reloads, now)) {
        m_log(QStringLiteral("browser: the page's process ended again; not reloading it"));
        m_refusal.reset();
        setStatus(BrowserRules::kKeepsFailingStatus);
        return;
    }
    m_reloads.append(now);
    while (m_reloads.size() > BrowserRules::kReloadsPerMinute)
        m_reloads.removeFirst();
    m_log(QStringLiteral("browser: the page's process ended; reloading"));
    m_page->triggerAction(QWebEnginePage::Reload);
}

}
