/*
 * Answers HTTP requests on a loopback port from a table of fixed routes and logs the request
 * lines. A connection's bytes are gathered until the blank line that ends the head; serve() then
 * logs the request, copies its route and writes the answer, closing the connection unless the
 * route stalls. One connection carries one request. m_lock guards the route table and the log,
 * which route(), remove() and requests() also use.
 */
#include "LoopbackServer.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

LoopbackServer::LoopbackServer()
{
    // Port 0 lets the system pick a free port, which url() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // A head can arrive in several pieces, so each connection keeps its own buffer between
            // readyRead signals.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = buffer->left(end);
                buffer->clear();
                // Bytes after the first head start no second request.
                disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
                serve(socket, head);
            });
        }
    });
}

QUrl LoopbackServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void LoopbackServer::route(const QString& path, Route answer)
{
    QMutexLocker locker(&m_lock);
    m_routes[path] = std::move(answer);
}

void LoopbackServer::remove(const QString& path)
{
    QMutexLocker locker(&m_lock);
    m_routes.remove(path);
}

QStringList LoopbackServer::requests() const
{
    QMutexLocker locker(&m_lock);
    return m_requests;
}

void LoopbackServer::serve(QTcpSocket* socket, const QByteArray& request)
{
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QByteArray method = words.value(0);
    const QString path = QString::fromLatin1(words.value(1));
    Route route;
    bool found = false;
    {
        // The lock covers the log and a copy of the route, and is released before anything is
        // written to the socket.
        QMutexLocker locker(&m_lock);
        m_requests.append(QString::fromLatin1(method) + u' ' + path);
        found = m_routes.contains(path);
        if (found)
            route = m_routes.value(path);
    }
    if (!found)
        route = Route{404, "not here\n"};

    // The full size is announced even for cutShort and stall: a body of 10 bytes promises 10 and
    // delivers 5, which is how the client can tell it is incomplete.
    qint64 length = route.body.size();
    std::shared_ptr<QFile> file;
    if (!route.file.isEmpty()) {
        file = std::make_shared<QFile>(route.file);
        file->open(QIODevice::ReadOnly);
        length = file->size();
    }
    const QByteArray reason = route.status == 200 ? "OK" : route.status / 100 == 3 ? "Found" : "Status";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reason + "\r\n";
    if (!route.location.isEmpty())
        head += "Location: " + route.location + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    // HEAD gets the same headers as GET, Content-Length included, but no body.
    if (method == "HEAD") {
        socket->disconnectFromHost();
        return;
    }
    switch (route.behaviour) {
    case Behaviour::cutShort:
        socket->write(route.body.left(route.body.size() / 2));
        socket->disconnectFromHost();
        return;
    case Behaviour::stall:
        socket->write(route.body.left(route.body.size() / 2));
        return; // and never another byte
    case Behaviour::normal:
        break;
    }
    if (!file) {
        socket->write(route.body);
        socket->disconnectFromHost();
        return;
    }
    // Large files go out a chunk at a time as the socket drains.
    const auto more = [socket, file] {
        // Reading pauses while more than 4 MiB waits in the socket, so a large file is not held in
        // memory whole; bytesWritten calls this again as the data leaves.
        if (socket->bytesToWrite() > (4 << 20))
            return;
        const QByteArray chunk = file->read(1 << 20);
        if (chunk.isEmpty()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(chunk);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}
