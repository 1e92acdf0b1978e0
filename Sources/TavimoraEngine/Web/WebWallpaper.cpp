#include "Web/WebWallpaper.h"

#include "Surfaces/RenderPath.h"

#include "Surfaces/ContentItem.h"
#include "Surfaces/QmlSupport.h"
#include "Web/SchemeHandler.h"
#include "Web/WebGate.h"
#include "Surfaces/ScreenSurface.h"
#include "Surfaces/SlotItem.h"

#include "Diagnostics/LogLimits.h"
#include "Diagnostics/Redact.h"
#include "Rendering/Appearance.h"
#include "Rendering/WebSandbox.h"
#include "Support/Json.h"
#include "Support/Paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMatrix4x4>
#include <QMutex>
#include <QQmlComponent>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNavigationRequest>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItemGrabResult>
#include <QQuickWebEngineProfile>
#include <QUuid>
#include <QVector4D>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlScheme>

#include <cmath>

#include <unistd.h>

// The engine is a static library: its resources are registered by hand before first use.
static void initWebResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(WebWallpaper);
        return true;
    }();
    Q_UNUSED(done);
}

namespace tavimora {

namespace {

// Values of the view's enumerations that we read (QtWebEngine's LoadStatus and LifecycleState).
constexpr int kLoadSucceeded = 2;
constexpr int kLoadFailed = 3;
constexpr int kHttpErrorDomain = 4;
constexpr int kNetAborted = -3;
constexpr int kLifecycleActive = 0;
constexpr int kLifecycleFrozen = 1;

const char kWebRtcFlag[] = "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";

QString jsString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    if (array.size() < 2)
        return QStringLiteral("\"\"");
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString jsNumber(double value)
{
    return QString::number(value, 'g', 17);
}

qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Whether a frame of the page may show what `url` names: of our own scheme, only HTML documents of the
// folder. Other files load only as subresources; an SVG or XML document would run its scripts with
// neither the policy nor the injected script.
bool isFrameDocumentAllowed(const QString& root, const QUrl& url)
{
    if (url.scheme().compare(WebWallpaper::scheme(), Qt::CaseInsensitive) != 0)
        return true;
    const std::optional<QString> path = WebSandbox::resolveWithinRoot(root, url.path(QUrl::FullyEncoded));
    return path && WebSandbox::isHtmlDocument(*path);
}

bool isFrameRequest(QWebEngineUrlRequestInfo::ResourceType type)
{
    return type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
           type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame ||
           type == QWebEngineUrlRequestInfo::ResourceTypeObject ||
           type == QWebEngineUrlRequestInfo::ResourceTypeNavigationPreloadMainFrame ||
           type == QWebEngineUrlRequestInfo::ResourceTypeNavigationPreloadSubFrame;
}

// Every request of a page passes here. A sandboxed page gets the rule list; a page with network permission
// lets what it asks for through the gate, which opens nothing else.
class PageInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    PageInterceptor(QString root, std::shared_ptr<const WebNetworkBlock> block, WebGate::Key key,
                    QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_root(std::move(root)), m_block(std::move(block)),
          m_key(std::move(key))
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        if (isFrameRequest(info.resourceType()) && !isFrameDocumentAllowed(m_root, url)) {
            info.block(true);
            return;
        }
        if (m_block) {
            if (m_block->blocks(url.toString(QUrl::FullyEncoded)))
                info.block(true);
            return;
        }
        WebGate::letThrough(m_key, url);
    }

private:
    QString m_root;
    std::shared_ptr<const WebNetworkBlock> m_block;
    const WebGate::Key m_key;
};

}

// ---- The rule list

QByteArray WebNetworkBlock::ruleListSource()
{
    const QList<std::pair<QString, QString>> rules{
        {QStringLiteral(".*"), QStringLiteral("block")},
        {QStringLiteral("^") + WebWallpaper::scheme() + QStringLiteral(":"),
         QStringLiteral("ignore-previous-rules")},
        {QStringLiteral("^data:"), QStringLiteral("ignore-previous-rules")},
        {QStringLiteral("^blob:"), QStringLiteral("ignore-previous-rules")},
        {QStringLiteral("^about:"), QStringLiteral("ignore-previous-rules")},
    };
    QByteArrayList lines;
    for (const auto& [filter, type] : rules)
        lines << QByteArrayLiteral("  {\"trigger\": {\"url-filter\": ") + jsString(filter).toUtf8() +
                     QByteArrayLiteral("}, \"action\": {\"type\": ") + jsString(type).toUtf8() +
                     QByteArrayLiteral("}}");
    return QByteArrayLiteral("[\n") + lines.join(",\n") + QByteArrayLiteral("\n]");
}

Result<WebNetworkBlock> WebNetworkBlock::compile(const QByteArray& source)
{
    const Result<QJsonValue> parsed = Json::parse(source);
    if (!parsed)
        return Result<WebNetworkBlock>::failure(parsed.error());
    if (!parsed->isArray())
        return Result<WebNetworkBlock>::failure(QStringLiteral("The rule list is not a list of rules."));
    WebNetworkBlock block;
    int number = 0;
    for (const QJsonValue& item : parsed->toArray()) {
        ++number;
        const std::optional<QString> filter = Json::readText(
            item.toObject().value(QStringLiteral("trigger")).toObject(), QStringLiteral("url-filter"));
        const std::optional<QString> type = Json::readText(
            item.toObject().value(QStringLiteral("action")).toObject(), QStringLiteral("type"));
        Rule rule;
        rule.filter =
            QRegularExpression(filter.value_or(QString()), QRegularExpression::CaseInsensitiveOption);
        if (!filter || !rule.filter.isValid())
            return Result<WebNetworkBlock>::failure(
                QStringLiteral("Rule %1 of the rule list has no usable url-filter.").arg(number));
        if (type == QLatin1String("block"))
            rule.block = true;
        else if (type == QLatin1String("ignore-previous-rules"))
            rule.block = false;
        else
            return Result<WebNetworkBlock>::failure(
                QStringLiteral("Rule %1 of the rule list has an unknown action.").arg(number));
        block.m_rules << rule;
    }
    if (block.m_rules.isEmpty())
        return Result<WebNetworkBlock>::failure(QStringLiteral("rule list compiled to nothing"));
    return block;
}

Result<std::shared_ptr<const WebNetworkBlock>> WebNetworkBlock::shared()
{
    static QMutex lock;
    static std::shared_ptr<const WebNetworkBlock> compiled;
    QMutexLocker locker(&lock);
    if (!compiled) {
        Result<WebNetworkBlock> result = compile(ruleListSource());
        if (!result)
            return Result<std::shared_ptr<const WebNetworkBlock>>::failure(result.error());
        compiled = std::make_shared<const WebNetworkBlock>(std::move(result).value());
    }
    return compiled;
}

bool WebNetworkBlock::blocks(const QString& url) const
{
    bool blocked = false;
    for (const Rule& rule : m_rules) {
        if (rule.filter.match(url).hasMatch())
            blocked = rule.block;
    }
    return blocked;
}

// ---- The engine

void WebWallpaper::prepareEngine()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QWebEngineUrlScheme scheme(WebWallpaper::scheme().toLatin1());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);

    // Below the page: every connection of the engine goes through the gate, peer connections send no
    // UDP and find no address of the machine, and the engine looks up no name itself (see WebGate).
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--force-webrtc-ip-handling-policy")) {
        if (!flags.isEmpty())
            flags += ' ';
        flags += kWebRtcFlag;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", WebGate::prepare(flags));
}

std::optional<QString> WebWallpaper::engineRefusal()
{
    if ((::getuid() == 0 || ::geteuid() == 0) && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return QStringLiteral("web pages are not shown while Tavimora runs as root");
    return std::nullopt;
}

QString WebWallpaper::scheme()
{
    return QStringLiteral("tavimora-wallpaper");
}

std::optional<QUrl> WebWallpaper::url(const QString& relativePath)
{
    QUrl url;
    url.setScheme(scheme());
    url.setHost(QLatin1String(WebSandbox::mappedHost));
    url.setPath(QStringLiteral("/") + relativePath, QUrl::DecodedMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString WebWallpaper::soundScript(const QString& setter, const QString& token)
{
    initWebResources();
    static const auto read = [](const char* name) {
        QFile file(QStringLiteral(":/tavimora/web/") + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    static const QString body = read("WebSoundControl.js");
    static const QString guard = read("WebRtcGuard.js");
    QString script = QStringLiteral("(() => {\n  const SETTER = ") + jsString(setter) +
                     QStringLiteral(", TOKEN = ") + jsString(token) + QStringLiteral(";\n") + body +
                     QStringLiteral("})();\n");
    // A refused window must not leave the page holding a window object: window.open answers null, after the
    // request has reached us (and been refused and noted).
    // A frame cleaned from its parent has this wrapper already, fixed for good.
    script += QStringLiteral("(() => {\n"
                             "  const found = Object.getOwnPropertyDescriptor(window, \"open\");\n"
                             "  if (!found || !found.configurable)\n"
                             "    return;\n"
                             "  const open = Function.prototype.call.bind(window.open);\n"
                             "  Object.defineProperty(window, \"open\", { configurable: false, enumerable: "
                             "true, writable: false,\n"
                             "    value: function open_(...args) { open(this, ...args); return null; } });\n"
                             "})();\n");
    // Last, so that the sound control above has taken the platform functions untouched. Every page loses
    // WebRTC, also one with network permission: its peer traffic would pass no rule of ours at all.
    script += guard;
    return script;
}

// ---- The page

WebWallpaper::WebWallpaper(const QString& indexPath, bool allowNetwork, QObject* parent)
    : QObject(parent), m_allowNetwork(allowNetwork)
{
    m_soundSetter = QStringLiteral("__tavimora_") + QUuid::createUuid().toString(QUuid::Id128).toUpper();
    m_soundToken = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    const QFileInfo index(indexPath);
    m_root = Paths::standardized(index.absolutePath());
    m_entry = index.fileName();
    // The notes name the page as the log names a file, from the path as given: read by QFileInfo, a path
    // made of an address loses what makes it one.
    m_shownEntry = Redact::fileName(indexPath);
    const qsizetype slash = indexPath.lastIndexOf(u'/');
    m_shownFolder = Redact::fileName(slash > 0 ? indexPath.left(slash) : m_root);
    // A profile starts the engine: a page that may not start it has none, and says so when loaded.
    m_refusal = engineRefusal();
    if (m_refusal)
        return;

    // A key of its own at the gate, only with network permission: what this page lets through serves no
    // other page, and a sandboxed page, without a key, gets through nowhere.
    if (m_allowNetwork)
        m_gateKey = WebGate::issue();

    // A profile of its own, off the record: nothing the page stores outlives it or reaches another page.
    m_profile = new QQuickWebEngineProfile(this);
    m_profile->setHttpCacheType(QQuickWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
    m_handler = new SchemeHandler(m_root, m_allowNetwork, m_profile);
    m_handler->setOwner(this);
    m_profile->installUrlSchemeHandler(scheme().toLatin1(), m_handler);

    QWebEngineScript sound;
    sound.setName(QStringLiteral("tavimora-sound"));
    QString source = soundScript(m_soundSetter, m_soundToken);
    // A page with network permission shows the gate its key before any script of its own runs: the engine
    // asks for proxy credentials for requests, but a web socket opened first would only be refused. Only
    // the page itself asks (a window it opened has no view to answer, and would wait for ever).
    if (m_allowNetwork && WebGate::port() > 0)
        source +=
            QStringLiteral("(() => {\n"
                           "  if (window !== window.top || window.opener || location.protocol !== \"%2:\")\n"
                           "    return;\n"
                           "  try {\n"
                           "    const r = new XMLHttpRequest();\n"
                           "    r.open(\"GET\", \"http://127.0.0.1:%1/\", false);\n"
                           "    r.send();\n"
                           "  } catch (e) {}\n"
                           "})();\n")
                .arg(WebGate::port())
                .arg(scheme());
    sound.setSourceCode(source);
    sound.setInjectionPoint(QWebEngineScript::DocumentCreation);
    sound.setWorldId(QWebEngineScript::MainWorld);
    sound.setRunsOnSubFrames(true);
    if (QObject* scripts = m_profile->property("userScripts").value<QObject*>())
        QMetaObject::invokeMethod(scripts, "insert", Q_ARG(QWebEngineScript, sound));

    QQmlComponent component(sharedQmlEngine(),
                            QUrl(QStringLiteral("qrc:/tavimora/web/WebWallpaperView.qml")));
    QObject* made = component.createWithInitialProperties(
        {{QStringLiteral("profile"), QVariant::fromValue<QObject*>(m_profile.data())},
         {QStringLiteral("controller"), QVariant::fromValue<QObject*>(this)}});
    m_webView = qobject_cast<QQuickItem*>(made);
    if (!m_webView) {
        delete made;
        note(QStringLiteral("web: the web view could not be made: ") + component.errorString().trimmed());
        return;
    }
    QQmlEngine::setObjectOwnership(m_webView, QQmlEngine::CppOwnership);
    m_webView->setParent(this);
    // The profile goes with its view, after it: a profile must outlive its pages.
    m_profile->setParent(m_webView);
    connect(m_webView, SIGNAL(scriptFinished(int, QVariant)), this, SLOT(scriptFinished(int, QVariant)));
    // Decided here rather than in the view's script: the engine hands each request to the script engine,
    // which keeps it, address and all, until a collection that a flood of megabyte addresses outruns.
    connect(m_webView, SIGNAL(navigationRequested(QWebEngineNavigationRequest*)), this,
            SLOT(navigationRequested(QWebEngineNavigationRequest*)));
    connect(m_webView, SIGNAL(loadingChanged(QWebEngineLoadingInfo)), this,
            SLOT(loadingInfo(QWebEngineLoadingInfo)));
}

WebWallpaper::~WebWallpaper()
{
    removeCover();
    // The view (and the profile with it) is ours wherever it is shown.
    if (m_webView && m_webView->parent() == this)
        delete m_webView;
    const auto waiters = std::exchange(m_scriptWaiters, {});
    Q_UNUSED(waiters);
    WebGate::retire(m_gateKey);
}

void WebWallpaper::note(const QString& line) const
{
    if (onNote)
        onNote(line);
}

void WebWallpaper::load()
{
    if (m_refusal && !m_isStopped) {
        note(QStringLiteral("web: ") + m_shownEntry + QStringLiteral(" failed to start: ") + *m_refusal);
        return;
    }
    if (!m_webView || m_isStopped)
        return;
    std::shared_ptr<const WebNetworkBlock> rules;
    if (!m_allowNetwork) {
        const auto block = WebNetworkBlock::shared();
        if (!block) {
            note(QStringLiteral("web: the network block could not be compiled (") + block.error() +
                 QStringLiteral("); not loading ") + m_shownEntry);
            return;
        }
        rules = block.value();
    }
    if (m_profile && !m_interceptor) {
        m_interceptor = new PageInterceptor(m_root, rules, m_gateKey, m_profile);
        m_profile->setUrlRequestInterceptor(m_interceptor);
    }
    const std::optional<QUrl> entryUrl = url(m_entry);
    if (!entryUrl)
        return;
    m_webView->setProperty("url", *entryUrl);
    note(QStringLiteral("web: loading ") + m_shownEntry + QStringLiteral(" from ") + m_shownFolder +
         (m_allowNetwork ? QStringLiteral(" WITH network access") : QStringLiteral(" (sandboxed)")));
}

void WebWallpaper::whenLoaded(std::function<void()> waiter)
{
    if (!waiter)
        return;
    if (m_loaded)
        waiter();
    else
        m_loadWaiters << std::move(waiter);
}

void WebWallpaper::install(ScreenSurface* surface)
{
    ContentItem* content = surface ? surface->contentItem() : nullptr;
    if (!m_webView || !content || m_webView->parentItem() == content)
        return;
    // A page fills its screen: the content item covers the surface, as for content of the screen's size.
    const QSize size = surface->pixelSize();
    surface->apply(size.width(), size.height(), FitMode::stretch, std::nullopt);
    m_surface = surface;
    install(static_cast<QQuickItem*>(content));
}

void WebWallpaper::install(QQuickItem* container)
{
    if (!m_webView || !container || m_webView->parentItem() == container)
        return;
    // Only shown there: the view stays ours, so a surface that goes away (a rebuild, the end of a
    // hand-over) leaves the page, its profile and its scheme handler alive.
    m_webView->setParentItem(container);
    QQmlProperty(m_webView, QStringLiteral("anchors.fill")).write(QVariant::fromValue(container));
    // In a slot or out of one, the look is applied once.
    updateTint();
}

void WebWallpaper::applyAppearance(double dim, double saturation)
{
    m_dim = dim;
    m_saturation = saturation;
    updateTint();
}

void WebWallpaper::updateTint()
{
    if (!m_webView)
        return;
    const double dim = m_dim, saturation = m_saturation;
    if (RenderPath::isSoftware()) {
        // No shader runs on the software scene graph (a tinted layer would draw nothing), and a slot's look
        // converts only its pictures: the page tints itself with CSS filters, whose saturate() uses the
        // same luminance weights as our matrix.
        m_pageFilter = Appearance::isIdentity(dim, saturation) ? QString()
                                                               : QStringLiteral("brightness(%1) saturate(%2)")
                                                                     .arg(1 - std::clamp(dim, 0.0, 0.95))
                                                                     .arg(std::clamp(saturation, 0.0, 1.0));
        sendPageFilter();
        return;
    }
    // On the GPU a surface's slot applies the look to all it holds, this page too: tinted once more here,
    // a dim of 0.3 would leave half the light instead of 0.7 of it. Only a page outside any slot tints
    // itself.
    bool inSlot = false;
    for (QQuickItem* item = m_webView->parentItem(); item && !inSlot; item = item->parentItem())
        inSlot = qobject_cast<SlotItem*>(item) != nullptr;
    if (inSlot || Appearance::isIdentity(dim, saturation)) {
        m_webView->setProperty("tinted", false);
        return;
    }
    const Appearance::ColorMatrixVectors v = Appearance::colorMatrixVectors(dim, saturation);
    // The shader multiplies (r, g, b, 1): row i holds output i's weights of the input colours.
    const QMatrix4x4 matrix(float(v.r[0]), float(v.r[1]), float(v.r[2]), 0, //
                            float(v.g[0]), float(v.g[1]), float(v.g[2]), 0, //
                            float(v.b[0]), float(v.b[1]), float(v.b[2]), 0, //
                            0, 0, 0, 1);
    m_webView->setProperty("colorMatrix", matrix);
    m_webView->setProperty("colorBias",
                           QVector4D(float(v.bias[0]), float(v.bias[1]), float(v.bias[2]), float(v.bias[3])));
    m_webView->setProperty("tinted", true);
}

void WebWallpaper::sendPageFilter()
{
    // A lifted filter comes back, as it is then, when the picture has been taken.
    if (m_filterLifted || (!m_loaded && m_pageFilter.isEmpty()))
        return;
    const QString value = m_pageFilter.isEmpty() ? QStringLiteral("''")
                                                 : QStringLiteral("'") + m_pageFilter + QStringLiteral("'");
    runScript(QStringLiteral("document.documentElement && document.documentElement.style.setProperty("
                             "'filter', %1, 'important');")
                  .arg(value));
}

void WebWallpaper::takeSnapshot(ScreenSurface* surface, std::function<bool()> stillWanted,
                                std::function<void()> then)
{
    QPointer<ContentItem> content = surface ? surface->contentItem() : nullptr;
    const qint64 before = content ? content->contents().cacheKey() : 0;
    const bool hadContents = content && !content->contents().isNull();
    QPointer<WebWallpaper> self(this);
    QPointer<ScreenSurface> guardedSurface(surface);
    // The page itself: the surface gives its picture the look, as it gave the live page.
    pagePicture([self, content, before, hadContents, guardedSurface, stillWanted, then](const QImage& image) {
        if (!self)
            return;
        if (!image.isNull()) {
            self->m_snapshot = image;
            // A resume that came while the picture was taken has already cleared the way: leave it so.
            const bool untouched =
                content && stillWanted() &&
                (hadContents ? content->contents().cacheKey() == before : content->contents().isNull());
            if (untouched) {
                content->setContents(image);
                content->setContentsRect(FitRect::unit());
                if (guardedSurface && (content->width() <= 0 || content->height() <= 0)) {
                    const QQuickItem* root = guardedSurface->rootItem();
                    content->setPosition(QPointF(0, 0));
                    content->setSize(root ? root->size() : content->size());
                }
            }
        }
        then();
    });
}

void WebWallpaper::grabView(std::function<void(QImage)> done)
{
    if (!m_loaded || !m_webView || !m_webView->window() || m_webView->width() <= 0 ||
        m_webView->height() <= 0) {
        done(QImage());
        return;
    }
    QSharedPointer<QQuickItemGrabResult> grab = m_webView->grabToImage();
    if (!grab) {
        done(QImage());
        return;
    }
    connect(grab.data(), &QQuickItemGrabResult::ready, this, [grab, done] { done(grab->image()); });
}

void WebWallpaper::pagePicture(std::function<void(QImage)> done)
{
    // Elsewhere the look is drawn over the view, never into it: a grab is the page itself.
    if (!RenderPath::isSoftware() || m_pageFilter.isEmpty()) {
        grabView(std::move(done));
        return;
    }
    m_pictureWaiters << std::move(done);
    // One lift serves everyone who asks while it runs.
    if (m_pictureWaiters.size() > 1)
        return;
    QPointer<WebWallpaper> self(this);
    grabView([self](const QImage& shown) {
        if (!self)
            return;
        QQuickItem* container = self->m_webView ? self->m_webView->parentItem() : nullptr;
        if (shown.isNull() || !container) {
            self->finishPagePicture(QImage());
            return;
        }
        // The screen keeps the page as it was shown while the page draws without its filter.
        self->m_cover = new ContentItem(container);
        self->m_cover->setContents(shown);
        QQmlProperty(self->m_cover, QStringLiteral("anchors.fill")).write(QVariant::fromValue(container));
        self->m_cover->setZ(self->m_webView->z() + 1);
        self->m_filterLifted = true;
        self->runScript(
            QStringLiteral("document.documentElement && document.documentElement.style.setProperty("
                           "'filter', '', 'important');"));
        self->afterPageDrew([self, shown] {
            if (!self)
                return;
            self->grabChangedFrom(shown, monotonicMs() + 1500, [self](const QImage& page) {
                if (!self)
                    return;
                self->m_filterLifted = false;
                self->sendPageFilter();
                self->afterPageDrew([self, page] {
                    if (!self)
                        return;
                    self->grabChangedFrom(page, monotonicMs() + 1500, [self, page](const QImage&) {
                        if (!self)
                            return;
                        self->removeCover();
                        self->finishPagePicture(page);
                    });
                });
            });
        });
    });
}

void WebWallpaper::finishPagePicture(const QImage& picture)
{
    m_filterLifted = false;
    removeCover();
    const auto waiters = std::exchange(m_pictureWaiters, {});
    for (const auto& waiter : waiters)
        waiter(picture);
}

void WebWallpaper::removeCover()
{
    if (m_cover) {
        m_cover->setParentItem(nullptr);
        m_cover->deleteLater();
    }
    m_cover = nullptr;
}

void WebWallpaper::afterPageDrew(std::function<void()> then)
{
    // The page has drawn a change once its second animation frame after it comes; a page that draws no
    // frames (hidden, or gone) is waited for at most a second.
    const QString flag = m_soundSetter + QStringLiteral("_drew");
    runScript(QStringLiteral("window[%1] = false; requestAnimationFrame(() => requestAnimationFrame(() => {"
                             " window[%1] = true; })); true")
                  .arg(jsString(flag)));
    pollPageDrew(flag, monotonicMs() + 1000, std::move(then));
}

void WebWallpaper::pollPageDrew(const QString& flag, qint64 untilMs, std::function<void()> then)
{
    QPointer<WebWallpaper> self(this);
    runScript(QStringLiteral("window[%1] === true").arg(jsString(flag)),
              [self, flag, untilMs, then](const QVariant& drew) {
                  if (!self)
                      return;
                  // The window takes the page's new picture on its next frames.
                  if (drew.toBool() || monotonicMs() >= untilMs || !self->m_webView) {
                      QTimer::singleShot(50, self.data(), then);
                      return;
                  }
                  QTimer::singleShot(20, self.data(), [self, flag, untilMs, then] {
                      if (self)
                          self->pollPageDrew(flag, untilMs, then);
                  });
              });
}

void WebWallpaper::grabChangedFrom(const QImage& before, qint64 untilMs, std::function<void(QImage)> done)
{
    // The page's change reaches the window a little after the page drew it: a grab like the one before is
    // taken again until it shows, or the time is up (a change that alters no pixel never shows).
    QPointer<WebWallpaper> self(this);
    grabView([self, before, untilMs, done](const QImage& now) {
        if (!self)
            return;
        if (now.isNull() || now != before || monotonicMs() >= untilMs) {
            done(now);
            return;
        }
        QTimer::singleShot(30, self, [self, before, untilMs, done] {
            if (self)
                self->grabChangedFrom(before, untilMs, done);
        });
    });
}

void WebWallpaper::pause(ScreenSurface* surface)
{
    if (m_isPaused || m_isStopped)
        return;
    m_isPaused = true;
    const int kept = ++m_pauseToken;
    QPointer<WebWallpaper> self(this);
    auto stillPaused = [self, kept] { return self && self->m_isPaused && self->m_pauseToken == kept; };
    takeSnapshot(surface, stillPaused, [self, kept] {
        if (!self || !self->m_isPaused || self->m_isStopped || self->m_pauseToken != kept || !self->m_webView)
            return;
        // A hidden page may be frozen: its scripts, timers and media stop until it is made active again.
        self->m_webView->setVisible(false);
        self->m_webView->setProperty("lifecycleState", kLifecycleFrozen);
    });
}

void WebWallpaper::resume(ScreenSurface* surface)
{
    if (!m_isPaused || m_isStopped)
        return;
    m_isPaused = false;
    ++m_pauseToken;
    if (m_webView) {
        m_webView->setProperty("lifecycleState", kLifecycleActive);
        if (!m_gaveUp)
            m_webView->setVisible(true);
    }
    if (surface && surface->contentItem())
        surface->contentItem()->setContents(QImage());
}

void WebWallpaper::stop(ScreenSurface* surface)
{
    if (m_isStopped)
        return;
    QPointer<WebWallpaper> self(this);
    auto finish = [self] {
        if (!self || self->m_isStopped)
            return;
        self->m_isStopped = true;
        self->m_isPaused = true;
        self->tearDown();
    };
    if (surface && !m_isPaused)
        takeSnapshot(
            surface, [] { return true; }, finish);
    else
        finish();
}

void WebWallpaper::tearDown()
{
    sumUpRefusals();
    delete m_heartbeat;
    m_heartbeat = nullptr;
    WebGate::retire(m_gateKey);
    m_gateKey = {};
    if (m_profile) {
        m_profile->setUrlRequestInterceptor(nullptr);
        delete m_interceptor;
        if (QObject* scripts = m_profile->property("userScripts").value<QObject*>())
            QMetaObject::invokeMethod(scripts, "clear");
    }
    if (m_webView) {
        QQuickItem* view = m_webView;
        m_webView = nullptr;
        QMetaObject::invokeMethod(view, "stop");
        view->setProperty("audioMuted", true);
        view->setProperty("controller", QVariant::fromValue<QObject*>(nullptr));
        disconnect(view, nullptr, this, nullptr);
        view->setVisible(false);
        view->setParentItem(nullptr);
        view->deleteLater();
    }
    removeCover();
    // Whoever still waits for an answer from the page gets none.
    const auto waiters = std::exchange(m_scriptWaiters, {});
    for (const auto& waiter : waiters) {
        if (waiter)
            waiter(QVariant());
    }
}

void WebWallpaper::currentFrame(std::function<void(QImage)> done)
{
    if (!done)
        return;
    if (!m_loaded || !m_webView || !m_webView->window() || m_webView->width() <= 0 ||
        m_webView->height() <= 0) {
        done(QImage());
        return;
    }
    // A paused page's view is hidden: a grab would be a picture of nothing. Its last picture stands in.
    if (!m_webView->isVisible()) {
        done(m_snapshot);
        return;
    }
    pagePicture(std::move(done));
}

// ---- Scripts in the page

void WebWallpaper::runScript(const QString& script, std::function<void(QVariant)> done)
{
    if (!m_webView) {
        if (done)
            done(QVariant());
        return;
    }
    const int serial = ++m_nextScript;
    if (done)
        m_scriptWaiters.insert(serial, std::move(done));
    QMetaObject::invokeMethod(m_webView, "run", Q_ARG(QVariant, serial), Q_ARG(QVariant, script));
}

void WebWallpaper::scriptFinished(int serial, const QVariant& result)
{
    const auto waiter = m_scriptWaiters.take(serial);
    if (waiter)
        waiter(result);
}

// ---- Sound

void WebWallpaper::setSoundLevel(double level)
{
    m_soundLevel = level;
    sendSoundLevel();

    const bool audible = std::isfinite(m_soundLevel) && m_soundLevel > 0;
    if (!audible || m_isStopped || m_gaveUp) {
        delete m_heartbeat;
        m_heartbeat = nullptr;
    } else if (!m_heartbeat) {
        m_heartbeat = new QTimer(this);
        m_heartbeat->setInterval(1000);
        connect(m_heartbeat, &QTimer::timeout, this, &WebWallpaper::sendSoundLevel);
        m_heartbeat->start();
    }

    if (!audible && m_heard) {
        m_heard = false;
        if (!m_isStopped) {
            note(QStringLiteral("web: silenced after being heard; reloading ") + m_shownEntry +
                 QStringLiteral(" so nothing it unlocked stays unlocked"));
            reloadView();
        }
    }
}

void WebWallpaper::sendSoundLevel()
{
    if (!m_webView || m_gaveUp)
        return;
    double level = std::isfinite(m_soundLevel) ? std::clamp(m_soundLevel, 0.0, 1.0) : 0.0;
    if (level > 0)
        m_heard = true;
    // Frames the sound script never reached (a script-made blank frame) stay silent too.
    m_webView->setProperty("audioMuted", level <= 0);
    const QString call = QStringLiteral("window[") + jsString(m_soundSetter) + QStringLiteral("](") +
                         jsString(m_soundToken) + QStringLiteral(", ") + jsNumber(level) +
                         QStringLiteral(")");
    // Wrapped so that a failure comes back as its message: the page's own error handlers never see it.
    const QString script = QStringLiteral("(() => { try { ") + call +
                           QStringLiteral("; return true; } catch (e) { return String(e); } })()");
    // Before the first load nothing is reported, so nothing waits for the answer.
    if (!m_loaded) {
        runScript(script);
        return;
    }
    QPointer<WebWallpaper> self(this);
    runScript(script, [self](const QVariant& result) {
        if (!self || !self->m_loaded || self->m_isStopped)
            return;
        if (result.typeId() == QMetaType::Bool && result.toBool())
            return;
        const QString why =
            result.typeId() == QMetaType::QString ? result.toString() : QStringLiteral("nothing returned");
        self->note(QStringLiteral("web: could not set the sound level: ") + why);
    });
}

void WebWallpaper::reportMedia(std::function<void(QString)> done)
{
    if (!done)
        return;
    const QString call = QStringLiteral("window[") + jsString(m_soundSetter) + QStringLiteral("](") +
                         jsString(m_soundToken) + QStringLiteral(", 0, true)");
    const QString script = QStringLiteral("(() => { try { return ") + call +
                           QStringLiteral("; } catch (e) { return { error: String(e) }; } })()");
    runScript(script, [done](const QVariant& result) {
        if (result.typeId() == QMetaType::QString) {
            done(result.toString());
            return;
        }
        const QString error = result.toMap().value(QStringLiteral("error")).toString();
        done(QStringLiteral("no report (") + (error.isEmpty() ? QStringLiteral("nothing returned") : error) +
             QStringLiteral(")"));
    });
}

void WebWallpaper::reloadView()
{
    if (m_webView)
        QMetaObject::invokeMethod(m_webView, "reload");
}

// ---- The view's requests

void WebWallpaper::recordRequest(bool withPolicy)
{
    ++m_requestsSeen;
    if (withPolicy)
        ++m_cspDocumentsServed;
}

namespace {

// An address as a line shows it: scrubbed first, since a cut could part a credential from what shows
// it is one, then cut to a length that still tells which it was.
QString shownAddress(const QString& address)
{
    return LogLimits::cut(Redact::secrets(address), LogLimits::shownAddress);
}

}

void WebWallpaper::noteRefused(Refused kind, qint64 characters, bool ownAsk,
                               const std::function<QString()>& line)
{
    if (!m_refusalMinute) {
        m_refusalMinute = new QTimer(this);
        m_refusalMinute->setSingleShot(true);
        connect(m_refusalMinute, &QTimer::timeout, this, &WebWallpaper::sumUpRefusals);
    }
    if (!m_refusalMinute->isActive())
        m_refusalMinute->start(m_refusalWindowMs);
    // The address is only made into text for a line that is said: a page can ask for megabytes of it
    // many times a second.
    if (m_refusalsSaid[int(kind)] < kRefusalsNotedPerMinute) {
        ++m_refusalsSaid[int(kind)];
        note(line());
    } else {
        ++m_refusalsUnsaid[int(kind)];
    }
    m_refusedCharactersThisMinute += characters;
    if (ownAsk)
        ++m_refusalsThisMinute;
    const bool flood = m_refusalsThisMinute >= kRefusalsBeforeStop ||
                       m_refusedCharactersThisMinute >= kRefusedCharactersBeforeStop;
    if (flood && !m_stoppedForRefusals && !m_isStopped) {
        m_stoppedForRefusals = true;
        // Not from inside the engine's own call that asked about the address.
        QTimer::singleShot(0, this, &WebWallpaper::stopForRefusals);
    }
}

void WebWallpaper::stopForRefusals()
{
    if (m_isStopped)
        return;
    sumUpRefusals();
    note(QStringLiteral("web: ") + m_shownEntry +
         QStringLiteral(" was stopped: within a minute it asked for more addresses, windows or files than a "
                        "wallpaper may open"));
    stop(m_surface);
}

void WebWallpaper::sumUpRefusals()
{
    if (m_refusalMinute)
        m_refusalMinute->stop();
    static const char* const what[] = {"navigations refused", "new windows refused", "requests blocked"};
    for (int kind = 0; kind < 3; ++kind) {
        if (m_refusalsUnsaid[kind] > 0)
            note(QStringLiteral("web: %1 and %2 more %3 in the last minute")
                     .arg(m_shownEntry)
                     .arg(m_refusalsUnsaid[kind])
                     .arg(QLatin1String(what[kind])));
        m_refusalsSaid[kind] = 0;
        m_refusalsUnsaid[kind] = 0;
    }
    m_refusalsThisMinute = 0;
    m_refusedCharactersThisMinute = 0;
}

void WebWallpaper::recordBlocked(const QString& requestPath)
{
    ++m_requestsSeen;
    ++m_blockedRequests;
    noteRefused(Refused::request, requestPath.size(), false,
                [&]() -> QString { return QStringLiteral("web: blocked ") + shownAddress(requestPath); });
}

void WebWallpaper::navigationRequested(QWebEngineNavigationRequest* request)
{
    if (!request)
        return;
    if (!allowNavigation(request->url(), request->isMainFrame()))
        request->reject();
    // The engine reads the answer as the signal returns; nothing needs the request after that turn.
    request->deleteLater();
}

bool WebWallpaper::allowNavigation(const QUrl& url, bool ownNavigation)
{
    bool allowed = false;
    const QString urlScheme = url.scheme().toLower();
    if (url.isEmpty() || !url.isValid())
        allowed = false;
    // Documents made from a blob or a javascript: address would be pages of any kind (SVG, XHTML) that
    // no script of ours reaches first: only HTML documents of the folder, or web pages, become pages.
    else if (urlScheme == QLatin1String("blob") || urlScheme == QLatin1String("javascript"))
        allowed = false;
    else if (url.scheme().compare(scheme(), Qt::CaseInsensitive) == 0)
        allowed = !url.host().isEmpty() && url.host() == QLatin1String(WebSandbox::mappedHost) &&
                  isFrameDocumentAllowed(m_root, url);
    else
        allowed = WebSandbox::isAllowed(url.toString(QUrl::FullyEncoded), m_allowNetwork);
    if (!allowed) {
        ++m_blockedRequests;
        noteRefused(Refused::navigation, url.toEncoded().size(), ownNavigation, [&]() -> QString {
            return QStringLiteral("web: navigation refused to ") +
                   (url.isEmpty() ? QStringLiteral("?") : shownAddress(url.toString(QUrl::FullyEncoded)));
        });
    }
    return allowed;
}

QStringList WebWallpaper::proxyCredentials(bool forProxy, const QString& proxyHost) const
{
    if (!forProxy || m_gateKey.isNull() || proxyHost != QLatin1String("127.0.0.1"))
        return {};
    return {m_gateKey.user, m_gateKey.password};
}

void WebWallpaper::refuseNewWindow(const QUrl& url)
{
    ++m_blockedRequests;
    noteRefused(Refused::newWindow, url.toEncoded().size(), true, [&]() -> QString {
        return QStringLiteral("web: refused a new window for ") +
               (url.isEmpty() ? QStringLiteral("?") : shownAddress(url.toString(QUrl::FullyEncoded)));
    });
}

void WebWallpaper::loadingInfo(const QWebEngineLoadingInfo& info)
{
    loadingChanged(int(info.status()), info.errorString(), int(info.errorDomain()), info.errorCode());
}

void WebWallpaper::loadingChanged(int status, const QString& error, int errorDomain, int errorCode)
{
    if (status == kLoadSucceeded) {
        sendSoundLevel();
        if (!m_pageFilter.isEmpty())
            sendPageFilter();
        if (m_loaded)
            return;
        m_loaded = true;
        note(QStringLiteral("web: loaded ") + m_shownEntry + QStringLiteral(" (") +
             QString::number(m_requestsSeen) + QStringLiteral(" request(s), ") +
             QString::number(m_cspDocumentsServed) + QStringLiteral(" with CSP, ") +
             QString::number(m_blockedRequests) + QStringLiteral(" blocked)"));
        if (onLoaded)
            onLoaded();
        const auto waiters = std::exchange(m_loadWaiters, {});
        for (const auto& waiter : waiters)
            waiter();
        return;
    }
    // A navigation we refused ends as an aborted load; the refusal has its own note.
    if (status != kLoadFailed || errorCode == kNetAborted)
        return;
    if (errorDomain == kHttpErrorDomain)
        note(QStringLiteral("web: ") + m_shownEntry + QStringLiteral(" failed: ") + error);
    else
        note(QStringLiteral("web: ") + m_shownEntry + QStringLiteral(" failed to start: ") + error);
}

bool WebWallpaper::mayReloadAfterCrash(QList<qint64>& recentReloadsMs, qint64 nowMs)
{
    constexpr qint64 kMinuteMs = 60000;
    recentReloadsMs.removeIf([nowMs](qint64 at) { return nowMs - at >= kMinuteMs; });
    if (recentReloadsMs.size() >= kCrashReloadsPerMinute)
        return false;
    recentReloadsMs << nowMs;
    return true;
}

void WebWallpaper::processEnded(int status, int exitCode)
{
    Q_UNUSED(status);
    Q_UNUSED(exitCode);
    if (m_isStopped || m_gaveUp || !m_webView)
        return;
    if (mayReloadAfterCrash(m_crashReloads, monotonicMs())) {
        note(QStringLiteral("web: the page's process ended; reloading ") + m_shownEntry);
        reloadView();
        return;
    }
    // A page that keeps taking its renderer down would otherwise be restarted for ever.
    m_gaveUp = true;
    delete m_heartbeat;
    m_heartbeat = nullptr;
    m_webView->setVisible(false);
    note(QStringLiteral("web: the page's process ended again; ") + m_shownEntry +
         QStringLiteral(" was reloaded ") + QString::number(kCrashReloadsPerMinute) +
         QStringLiteral(" times within a minute and stays black"));
}

}
