#pragma once

#include "LoopbackServer.h"
#include "Model/YouTubeBrowser.h"
#include "Web/WebGate.h"

#include <QPointer>
#include <QWebEngineView>
#include <QStringList>

namespace tavimora::test {

// A stand-in for the in-app browser: while open it owns a real web view showing pages of a loopback
// site ("/home" and "/watch"), and it lets the test say what the page shows.
class LoopbackBrowser : public YouTubeBrowser
{
    Q_OBJECT
public:
    LoopbackBrowser();
    ~LoopbackBrowser() override;

    QWebEngineView* webView() const override { return m_view; }
    void open() override;
    void close(const QString& reason) override;
    void pauseMedia() override {}
    void goBack() override;
    void goHome() override;

    // Loads a page of the loopback site and waits until it is shown.
    bool load(const QString& path);
    // Whether the last load that finished showed the page at `path` ("/home" once the opening load is done).
    bool shows(const QString& path) const { return m_view && m_shown == path; }
    void showVideo(const std::optional<QString>& link) { setVideoURL(link); }
    void say(const QString& status) { setStatus(status); }

    QStringList closeReasons;
    // Page loads the view started, in all.
    int loads = 0;
    LoopbackServer server;

private:
    QPointer<QWebEngineView> m_view;
    QString m_shown;
    WebGate::Key m_gateKey;
};

}
