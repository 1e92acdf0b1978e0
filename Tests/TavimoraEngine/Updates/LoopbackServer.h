#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

// A small HTTP/1.1 server on 127.0.0.1 for update tests and benchmarks: fixed answers by path, with
// bodies that can break off or stall, and a record of every request it saw.
class LoopbackServer : public QObject
{
    Q_OBJECT
public:
    enum class Behaviour { normal, cutShort, stall };
    struct Route
    {
        int status = 200;
        QByteArray body;
        QString file;        // served in chunks instead of `body` when set
        QByteArray location; // a redirect's target
        Behaviour behaviour = Behaviour::normal;
    };

    LoopbackServer();
    QUrl url(const QString& path = QString()) const;
    void route(const QString& path, Route answer);
    void remove(const QString& path);
    // "GET /path" lines, in order.
    QStringList requests() const;

private:
    void serve(class QTcpSocket* socket, const QByteArray& request);

    QTcpServer m_server;
    QMap<QString, Route> m_routes;
    mutable QMutex m_lock;
    QStringList m_requests;
};
