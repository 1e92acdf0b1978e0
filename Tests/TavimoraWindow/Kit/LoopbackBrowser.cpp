/*
 * Runs a real web view against a local server and turns the view's signals into the state that
 * YouTubeBrowser's setters take. open() creates the view and starts the first load; close()
 * deletes it and resets that state. The view exists only between those two calls, so goBack(),
 * goHome() and load() check m_view first.
 */
#include "LoopbackBrowser.h"

#include "Web/WebGate.h"

#include <QSignalSpy>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace tavimora::test {

LoopbackBrowser::LoopbackBrowser()
{
    server.route("/home", {200, "<html><body><h1>Home</h1><a href='/watch'>a video</a></body></html>"});
    server.route("/watch", {200, "<html><body><h1>Watch</h1></body></html>"});
}

LoopbackBrowser::~LoopbackBrowser()
{
    // The view goes before its key is retired, since its profile's interceptor was made with that
    // key.
    delete m_view;
    WebGate::retire(m_gateKey);
}

void LoopbackBrowser::open()
{
    if (m_view)
        return;
    m_view = new QWebEngineView;
    m_view->setObjectName(QStringLiteral("browser.page"));
    // Pages reach even loopback only through the application's gate, as the real browser's do.
    WebGate::retire(m_gateKey);
    m_gateKey = WebGate::issue();
    m_view->page()->profile()->setUrlRequestInterceptor(WebGate::admittingInterceptor(m_gateKey, m_view));
    WebGate::answerCredentials(m_view->page(), m_gateKey);
    connect(m_view, &QWebEngineView::loadStarted, this, [this] { ++loads; });
    connect(m_view, &QWebEngineView::urlChanged, this,
            [this] { setCanGoBack(m_view && m_view->history()->canGoBack()); });
    connect(m_view, &QWebEngineView::loadFinished, this, [this](bool ok) {
        // A failed load leaves the path empty, so shows() matches no page after it.
        m_shown = ok && m_view ? m_view->url().path() : QString();
        setCanGoBack(m_view && m_view->history()->canGoBack());
    });
    setOpen(true);
    setStatus(QStringLiteral("Find a video, then use the button on the right."));
    m_view->load(server.url("/home"));
}

void LoopbackBrowser::close(const QString& reason)
{
    if (!m_view)
        return;
    // m_view is a QPointer and turns null here, which lets open() build a new view.
    delete m_view;
    m_shown.clear();
    setOpen(false);
    setVideoURL(std::nullopt);
    setCanGoBack(false);
    setStatus(QString());
    closeReasons << reason;
}

void LoopbackBrowser::goBack()
{
    if (m_view)
        m_view->back();
}

void LoopbackBrowser::goHome()
{
    if (m_view)
        m_view->load(server.url("/home"));
}

bool LoopbackBrowser::load(const QString& path)
{
    if (!m_view)
        return false;
    // The spy is connected before the load starts so that its finish cannot be missed.
    QSignalSpy finished(m_view, &QWebEngineView::loadFinished);
    m_view->load(server.url(path));
    return finished.wait(15000) && finished.last().at(0).toBool();
}

}
