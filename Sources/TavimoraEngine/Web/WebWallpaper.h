#pragma once

#include "Support/Result.h"
#include "Web/WebGate.h"

#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QQuickWebEngineProfile;
class QWebEngineLoadingInfo;
class QWebEngineNavigationRequest;
class QWebEngineUrlRequestInterceptor;

namespace tavimora {

class ContentItem;
class ScreenSurface;
class SchemeHandler;

// The request rule list of sandboxed pages, written and read in the content-blocker form
// ({"trigger": {"url-filter": …}, "action": {"type": "block" | "ignore-previous-rules"}}): every load is
// blocked except our scheme and data, blob and about URLs. Rules apply in order; the last that matches a
// URL decides.
class WebNetworkBlock
{
public:
    static QByteArray ruleListSource();
    static Result<WebNetworkBlock> compile(const QByteArray& source);
    // Compiled once per process and then shared; a failure is not remembered.
    static Result<std::shared_ptr<const WebNetworkBlock>> shared();

    bool blocks(const QString& url) const;
    int ruleCount() const { return int(m_rules.size()); }

private:
    struct Rule
    {
        QRegularExpression filter;
        bool block = true;
    };
    QList<Rule> m_rules;
};

// One screen's web wallpaper: a page served from its own folder through our scheme, in a web view that is
// shown in the surface's content item. Without network permission the page gets the request rule list,
// the navigation policy of the sandbox rules and the content security policy; no page keeps WebRTC in any
// of its frames (see WebRtcGuard.js). The page's sound is set only by us (see WebSoundControl.js).
class WebWallpaper : public QObject
{
    Q_OBJECT
public:
    // Must run before the application object exists: registers the scheme and limits WebRTC.
    static void prepareEngine();
    // Why no page may start the web engine in this process, if none may: as root, with its sandbox on,
    // the engine ends the whole process as it starts. QTWEBENGINE_DISABLE_SANDBOX is the user's own
    // choice to run it without the sandbox.
    static std::optional<QString> engineRefusal();
    static QString scheme();

    WebWallpaper(const QString& indexPath, bool allowNetwork, QObject* parent = nullptr);
    ~WebWallpaper() override;

    // Our scheme's URL for a path inside the folder; none when no URL can be formed.
    static std::optional<QUrl> url(const QString& relativePath);

    void load();
    void whenLoaded(std::function<void()> waiter);
    // Shows the view in the surface's content item, which is made to cover the whole surface; the view
    // stays this object's, wherever it is shown.
    void install(ScreenSurface* surface);
    // For a scene without a surface: the view fills `container`.
    void install(QQuickItem* container);
    void applyAppearance(double dim, double saturation);
    void pause(ScreenSurface* surface);
    void resume(ScreenSurface* surface);
    void stop(ScreenSurface* surface = nullptr);
    void tearDown();
    // The page itself, without our look (its last picture while paused); a null image when it has not
    // loaded or cannot be grabbed.
    void currentFrame(std::function<void(QImage)> done);

    double soundLevel() const { return m_soundLevel; }
    void setSoundLevel(double level);
    void reportMedia(std::function<void(QString)> done);
    // The script put into every frame of the page before its own: the sound control and the WebRTC guard.
    static QString soundScript(const QString& setter, const QString& token);

    QQuickItem* webView() const { return m_webView; }
    bool allowNetwork() const { return m_allowNetwork; }
    QString root() const { return m_root; }
    QString entry() const { return m_entry; }
    int blockedRequests() const { return m_blockedRequests; }
    int cspDocumentsServed() const { return m_cspDocumentsServed; }
    int requestsSeen() const { return m_requestsSeen; }
    // The page's last picture, without our look: the surface that shows it gives it the look.
    QImage snapshot() const { return m_snapshot; }
    bool isPaused() const { return m_isPaused; }
    bool isStopped() const { return m_isStopped; }
    bool isLoaded() const { return m_loaded; }
    bool hasHeartbeat() const { return m_heartbeat != nullptr; }
    bool gaveUpAfterCrashes() const { return m_gaveUp; }

    std::function<void(const QString&)> onNote;
    std::function<void()> onLoaded;

    // Evaluates script in the page's main world; `done` gets the result (invalid when nothing came back).
    void runScript(const QString& script, std::function<void(QVariant)> done = {});
    // The software scene graph's tint: a CSS filter on the page's root element.
    void sendPageFilter();

    // Counting for the scheme handler.
    void recordRequest(bool withPolicy);
    void recordBlocked(const QString& requestPath);

    // Reloads after renderer crashes: true when one more fits into the last minute (and records it).
    static constexpr int kCrashReloadsPerMinute = 3;
    static bool mayReloadAfterCrash(QList<qint64>& recentReloadsMs, qint64 nowMs);

    // A page's refusals of each kind (navigations, new windows, blocked requests) are noted with their
    // address cut to LogLimits::shownAddress, this many in a minute; the rest of that minute are counted
    // and noted as one line when it ends (or when the page is torn down).
    static constexpr int kRefusalsNotedPerMinute = 10;
    // A page refused this often within a minute for what it asks to open on its own (its navigations and
    // new windows), or for addresses this long in all (any refusal), is stopped, once, with a line saying
    // so: every refusal costs the engine and the window's thread work in proportion to the address asked
    // for. What the page embeds (frames, objects) and its requests are not counted by number: an ordinary
    // page drawing SVG objects has each one refused, and does so for as long as it runs.
    static constexpr int kRefusalsBeforeStop = 600;
    static constexpr qint64 kRefusedCharactersBeforeStop = 32LL * 1024 * 1024;
    bool stoppedForRefusals() const { return m_stoppedForRefusals; }
    // For tests: the length of that minute.
    void setRefusalWindow(int milliseconds) { m_refusalWindowMs = milliseconds; }

    // The navigation policy; counts and notes a refusal. `ownNavigation` for the page's own (its main
    // frame's), against the frames and objects it embeds.
    Q_INVOKABLE bool allowNavigation(const QUrl& url, bool ownNavigation = true);
    Q_INVOKABLE void refuseNewWindow(const QUrl& url);
    void loadingChanged(int status, const QString& error, int errorDomain, int errorCode);
    Q_INVOKABLE void processEnded(int status, int exitCode);
    // The page's key to the gate, as [user, password], for the gate's own credential request only; empty
    // for a sandboxed page (which has no key) and for anything else that asks.
    Q_INVOKABLE QStringList proxyCredentials(bool forProxy, const QString& proxyHost) const;

private Q_SLOTS:
    void scriptFinished(int serial, const QVariant& result);
    void navigationRequested(QWebEngineNavigationRequest* request);
    void loadingInfo(const QWebEngineLoadingInfo& info);

private:
    enum class Refused { navigation, newWindow, request };
    void note(const QString& line) const;
    // Notes a refusal made by `line`, or counts it when this minute's lines of its kind are said. Only
    // `ownAsk` refusals count toward the number that stops the page; every one counts its characters.
    void noteRefused(Refused kind, qint64 characters, bool ownAsk, const std::function<QString()>& line);
    void sumUpRefusals();
    void stopForRefusals();
    void sendSoundLevel();
    void takeSnapshot(ScreenSurface* surface, std::function<bool()> stillWanted, std::function<void()> then);
    // The view as it draws now.
    void grabView(std::function<void(QImage)> done);
    // The page without our look; on the software scene graph that look is the page's own filter, lifted
    // for the grab behind a picture of the screen as it was.
    void pagePicture(std::function<void(QImage)> done);
    void finishPagePicture(const QImage& picture);
    void afterPageDrew(std::function<void()> then);
    void pollPageDrew(const QString& flag, qint64 untilMs, std::function<void()> then);
    void grabChangedFrom(const QImage& before, qint64 untilMs, std::function<void(QImage)> done);
    void removeCover();
    void reloadView();
    void updateTint();

    QPointer<QQuickItem> m_webView;
    bool m_allowNetwork = false;
    QString m_root;
    QString m_entry;
    QString m_shownEntry;
    QString m_shownFolder;
    QString m_pageFilter;
    // While the page's filter is lifted for a picture of the page: what covers the screen, and who waits.
    bool m_filterLifted = false;
    QPointer<ContentItem> m_cover;
    QList<std::function<void(QImage)>> m_pictureWaiters;
    double m_dim = 0;
    double m_saturation = 1;
    int m_blockedRequests = 0;
    int m_cspDocumentsServed = 0;
    int m_requestsSeen = 0;
    QImage m_snapshot;
    bool m_isPaused = false;
    bool m_isStopped = false;
    QPointer<QQuickWebEngineProfile> m_profile;
    QPointer<SchemeHandler> m_handler;
    QPointer<QWebEngineUrlRequestInterceptor> m_interceptor;
    WebGate::Key m_gateKey; // only with network permission
    bool m_loaded = false;
    QList<std::function<void()>> m_loadWaiters;
    QString m_soundSetter;
    QString m_soundToken;
    double m_soundLevel = 0;
    bool m_heard = false;
    QTimer* m_heartbeat = nullptr;
    int m_pauseToken = 0;

    int m_nextScript = 0;
    QMap<int, std::function<void(QVariant)>> m_scriptWaiters;
    QList<qint64> m_crashReloads;
    bool m_gaveUp = false;
    std::optional<QString> m_refusal;
    // Refusals said and left unsaid in the current minute, by kind; the minute ends with the timer.
    int m_refusalsSaid[3] = {};
    qint64 m_refusalsUnsaid[3] = {};
    int m_refusalsThisMinute = 0;
    qint64 m_refusedCharactersThisMinute = 0;
    bool m_stoppedForRefusals = false;
    // The surface it was last installed on, where a page stopped by itself leaves its last picture.
    QPointer<ScreenSurface> m_surface;
    QTimer* m_refusalMinute = nullptr;
    int m_refusalWindowMs = 60 * 1000;
};

}
