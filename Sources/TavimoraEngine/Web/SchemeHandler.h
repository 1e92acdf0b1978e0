#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include <memory>

namespace tavimora {

class WebWallpaper;

// Serves one web wallpaper's folder under our scheme, like a minimal local web server: only files that
// are inside the folder once symbolic links are followed, only at the mapped host. HTML documents of
// sandboxed wallpapers carry the content security policy as their first element (a reply cannot carry
// headers here). Files are streamed, never read whole.
class SchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    enum class Status { ok = 200, forbidden = 403, notFound = 404 };

    struct Answer
    {
        Status status = Status::forbidden;
        QByteArray contentType;
        bool withPolicy = false;
        // The opened body for ok answers; null otherwise.
        std::unique_ptr<QIODevice> body;
        // The file served, as found on disk.
        QString path;
    };

    SchemeHandler(const QString& root, bool allowNetwork, QObject* parent = nullptr);

    QString root() const { return m_root; }
    bool allowNetwork() const { return m_allowNetwork; }
    WebWallpaper* owner() const { return m_owner; }
    void setOwner(WebWallpaper* owner) { m_owner = owner; }

    // Decides and opens the answer for a request URL, counting it on the owner.
    Answer answer(const QUrl& url);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // The policy element put at the head of every sandboxed HTML document.
    static QByteArray policyElement();
    // Where the element goes in a document that starts with `head`: first, after a byte-order mark, or
    // after a doctype that opens the document (blanks aside) so that the document keeps its standards mode.
    static qsizetype policyInsertionPoint(const QByteArray& head);
    // The element in the encoding a byte-order mark at the start of `head` imposes.
    static QByteArray policyElementFor(const QByteArray& head);

private:
    QString m_root;
    bool m_allowNetwork = false;
    QPointer<WebWallpaper> m_owner;
};

}
