#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <functional>

namespace tavimora::test {

// Waits up to `ms` for `done`, the event loop and the web engine's timers running between looks; false when
// it never came.
bool waitFor(const std::function<bool()>& done, int ms = 30000);

// A loopback HTTP site for the in-app browser. The window suite's main makes it the web engine's proxy,
// so "http://www.youtube.com/watch?v=…" lands here and nothing reaches the network. Pages are found by
// host and path (the query is ignored); a CONNECT for https gets no page.
class TestSite : public QObject
{
    Q_OBJECT
public:
    // Listens on the port the suite's main chose; `ok()` says whether it could.
    TestSite();
    bool ok() const { return m_server.isListening(); }

    // The port every host name resolves to in this suite; 0 when the main chose none.
    static quint16 port();

    void page(const QString& host, const QString& path, const QByteArray& html);
    void file(const QString& host, const QString& path, const QString& filePath, const QByteArray& type);
    // A page that is asked for and never answered: the connection stays open without a reply.
    void silent(const QString& host, const QString& path);
    // "host/path" of every request, in order.
    QStringList requests() const { return m_requests; }

private:
    struct Answer
    {
        QByteArray body;
        QString filePath;
        QByteArray type;
        bool silent = false;
    };
    void serve(class QTcpSocket* socket, const QByteArray& head);

    QTcpServer m_server;
    QMap<QString, Answer> m_answers;
    QStringList m_requests;
};

}
