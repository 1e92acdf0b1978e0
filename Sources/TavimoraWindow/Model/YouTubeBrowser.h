#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class QWebEngineView;

namespace tavimora {

// The in-app browser of the video site, as the window sees it. One per run, owned by the model, main
// thread only. This base is the do-nothing browser the model holds until the application installs the
// real one; pages use only these members.
class YouTubeBrowser : public QObject
{
    Q_OBJECT
public:
    explicit YouTubeBrowser(QObject* parent = nullptr);
    ~YouTubeBrowser() override;

    // Present exactly while the browser is open. The browser owns it; pages only lend it a place and
    // must hand it back (unparent it) before their own widgets go.
    virtual QWebEngineView* webView() const { return nullptr; }

    bool isOpen() const { return m_isOpen; }
    // One line for the browse page; empty while closed.
    const QString& status() const { return m_status; }
    // The canonical link of the video on the current page.
    const std::optional<QString>& videoURL() const { return m_videoURL; }
    bool canGoBack() const { return m_canGoBack; }

    // Where `open()` starts; the video site's home page unless the command line said otherwise.
    const std::optional<QUrl>& startURL() const { return m_startURL; }
    void setStartURL(const std::optional<QUrl>& url) { m_startURL = url; }

    virtual void open() {}
    virtual void close(const QString& reason) { Q_UNUSED(reason); }
    // The application is quitting and will end without the toolkit's own shutdown: closes the browser and
    // waits, up to `waitMs`, until what it stored (cookies, site data) is on disk.
    virtual void endAtQuit(int waitMs) { Q_UNUSED(waitMs); }
    virtual void pauseMedia() {}
    // Goes back in the web view's history, and to the home page.
    virtual void goBack() {}
    virtual void goHome() {}

Q_SIGNALS:
    void isOpenChanged();
    void statusChanged();
    void videoURLChanged();
    void canGoBackChanged();

protected:
    void setOpen(bool open);
    void setStatus(const QString& status);
    void setVideoURL(const std::optional<QString>& url);
    void setCanGoBack(bool canGoBack);

private:
    bool m_isOpen = false;
    QString m_status;
    std::optional<QString> m_videoURL;
    bool m_canGoBack = false;
    std::optional<QUrl> m_startURL;
};

}
