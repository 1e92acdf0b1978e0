/*
 * Answers plain HTTP requests on a loopback port from a table of prepared pages, and gives tests a
 * way to wait while events run. Tests fill the table through page(), file() and silent(). Bytes
 * from each connection collect in a buffer of its own until a whole request head is there, and
 * serve() then looks the head up by host and path. Server, sockets and handlers share the test's
 * event loop, so nothing is answered unless that loop runs, as it does inside waitFor().
 */
#include "TestSite.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTest>

namespace tavimora::test {

// The condition is looked at before the clock, so one that already holds succeeds even with a
// limit of 0. The limit can be overrun by about one 20 ms step.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}


TestSite::TestSite()
{
    // Keeps the server off any application-wide proxy, so it binds to the loopback port directly.
    m_server.setProxy(QNetworkProxy::NoProxy);
    m_server.listen(QHostAddress::LocalHost, port());
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            auto* buffer = new QByteArray;
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // A secure connection the engine opens through its gate starts with a TLS greeting: the site
                // serves no TLS, so it hangs up at once, as a proxy refusing the tunnel would.
                if (buffer->startsWith('\x16')) {
                    // The disconnect only schedules the socket's deletion, so the buffer, freed
                    // with the socket, outlives this handler.
                    socket->abort();
                    return;
                }
                // Keep-alive: answer each complete request head in turn.
                for (qsizetype end; (end = buffer->indexOf("\r\n\r\n")) >= 0;) {
                    const QByteArray head = buffer->left(end);
                    // Drops the head and its four-byte terminator. Two heads that arrive together
                    // are both served, and half a head stays for the next read.
                    buffer->remove(0, end + 4);
                    serve(socket, head);
                }
            });
        }
    });
}

quint16 TestSite::port()
{
    return quint16(qEnvironmentVariableIntValue("TAVIMORA_TEST_SITE_PORT"));
}

void TestSite::page(const QString& host, const QString& path, const QByteArray& html)
{
    // A second answer for the same host and path replaces the first. The host must be given in
    // lower case, since serve() lowers the requested one before the lookup.
    m_answers.insert(host + path, Answer{html, {}, "text/html; charset=utf-8"});
}

void TestSite::file(const QString& host, const QString& path, const QString& filePath, const QByteArray& type)
{
    m_answers.insert(host + path, Answer{{}, filePath, type});
}

void TestSite::silent(const QString& host, const QString& path)
{
    m_answers.insert(host + path, Answer{{}, {}, {}, true});
}

void TestSite::serve(QTcpSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    // A proxy request names the whole address; a direct one only the path and the Host header.
    const QUrl target(QString::fromLatin1(first.value(1)));
    QString path = target.path();
    QString host = target.host().toLower();
    if (host.isEmpty()) {
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("host:"))
                host = QString::fromLatin1(line.mid(5).trimmed()).section(u':', 0, 0).toLower();
    }
    // Noted before the lookup, so unknown and silent pages are listed too.
    m_requests.append(host + path);

    QByteArray status = "200 OK";
    QByteArray type = "text/html; charset=utf-8";
    QByteArray body;
    const auto found = m_answers.constFind(host + path);
    if (found != m_answers.constEnd() && found->silent)
        return;
    if (found == m_answers.constEnd()) {
        status = "404 Not Found";
        body = "<html><body>not here</body></html>";
    } else if (!found->filePath.isEmpty()) {
        QFile file(found->filePath);
        file.open(QIODevice::ReadOnly);
        body = file.readAll();
        type = found->type;
    } else {
        body = found->body;
        type = found->type;
    }
    // The length tells the client where the body ends on a connection that stays open; no-store
    // makes a repeated load ask the site again.
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\n\r\n");
    socket->write(body);
}

}
