// Loads 20 MB from a loopback HTTP server into a web wallpaper with network permission and prints the
// milliseconds the page took, for bench/web_gate.sh to compare with and without the gate (and to measure
// with /usr/bin/time -v).
//
//   web_gate_load [--direct] [--megabytes N]
//
// --direct starts the web engine without the gate: what the engine would do with no proxy at all.
#include "Surfaces/RenderPath.h"
#include "Web/WebWallpaper.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QtWebEngineQuick>

#include <cstdio>

using namespace tavimora;

namespace {

// Answers every request with `size` bytes, on a thread of its own so that the page's thread never serves.
class Server : public QThread
{
public:
    explicit Server(qint64 size) : m_size(size) {}
    // Meaningful only after waitUntilListening() has returned; until then it may still be 0.
    quint16 port() const { return m_port; }

protected:
    // The QTcpServer is created here rather than in the constructor so that it and its sockets
    // belong to this thread and its event loop.
    void run() override
    {
        QTcpServer server;
        // With no port given, the system picks a free one, so runs do not collide.
        server.listen(QHostAddress::LocalHost);
        m_port = server.serverPort();
        // Released only after m_port is written, so the thread that acquires it sees the final
        // port.
        m_ready.release();
        const QByteArray chunk(1 << 16, 'x');
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, chunk] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Access-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nContent-Length: " +
                             QByteArray::number(m_size) + "\r\n\r\n");
                    // Shared because feed is copied into the connection below and outlives this
                    // handler; both copies must count down the same remainder.
                    auto left = std::make_shared<qint64>(m_size);
                    auto feed = [s, chunk, left] {
                        // Queues about 4 MiB at most, 64 chunks of 64 KiB, and continues as
                        // bytesWritten reports progress, so a large body never sits whole in the
                        // socket's buffer.
                        while (*left > 0 && s->bytesToWrite() < (4 << 20)) {
                            const qint64 n = std::min<qint64>(*left, chunk.size());
                            s->write(chunk.constData(), n);
                            *left -= n;
                        }
                    };
                    QObject::connect(s, &QTcpSocket::bytesWritten, s, feed);
                    feed();
                });
            }
        });
        exec();
    }

public:
    // Takes the single permit run() releases, so call it once per start; a second call would
    // block.
    void waitUntilListening() { m_ready.acquire(); }

private:
    qint64 m_size;
    quint16 m_port = 0;
    QSemaphore m_ready;
};

}

int main(int argc, char** argv)
{
    bool direct = false;
    qint64 megabytes = 20;
    // Reads argv directly, since the options are needed before QApplication can be constructed.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--direct") == 0)
            direct = true;
        else if (qstrcmp(argv[i], "--megabytes") == 0 && i + 1 < argc)
            megabytes = QByteArray(argv[++i]).toLongLong();
    }
    RenderPath::choose();
    // Taken before prepareEngine() so that --direct can rebuild the variable from the caller's own
    // flags, without anything prepareEngine() put there.
    const QByteArray before = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    WebWallpaper::prepareEngine();
    if (direct)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                before + " --force-webrtc-ip-handling-policy=disable_non_proxied_udp");
    // Qt requires this before the application object, and the flags have to be in the environment
    // before the engine starts.
    QtWebEngineQuick::initialize();
    QApplication app(argc, argv);

    // The shift turns megabytes into bytes: 20 becomes 20971520.
    Server server(megabytes << 20);
    server.start();
    server.waitUntilListening();

    QTemporaryDir folder;
    QFile page(folder.filePath("index.html"));
    page.open(QIODevice::WriteOnly);
    // The page reports through its title: a full default run ends as "done 20971520 " followed by
    // the milliseconds from just before the request to onload.
    page.write("<!DOCTYPE html><title>start</title><script>"
               "const t0 = performance.now(); const r = new XMLHttpRequest();"
               "r.open('GET', 'http://127.0.0.1:" +
               QByteArray::number(server.port()) +
               "/big'); r.responseType = 'arraybuffer';"
               "r.onload = () => document.title = 'done ' + r.response.byteLength + ' ' + "
               "Math.round(performance.now() - t0);"
               "r.onerror = () => document.title = 'failed'; r.send();</script>");
    page.close();

    QQuickWindow window;
    window.resize(320, 240);
    window.show();
    WebWallpaper wallpaper(folder.filePath("index.html"), true);
    wallpaper.install(window.contentItem());
    wallpaper.load();
    // Stays 1 unless a "done" title arrives, so running into the two-minute limit counts as
    // failure.
    int status = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Without a view the title is empty, which matches neither ending, and polling goes on.
        const QString title = wallpaper.webView() ? wallpaper.webView()->property("title").toString() : QString();
        if (title.startsWith("done ") || title == "failed") {
            std::printf("%s %s\n", direct ? "direct" : "gate", qPrintable(title));
            status = title == "failed" ? 1 : 0;
            app.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(120000, &app, [&] { app.quit(); });
    app.exec();
    wallpaper.tearDown();
    server.quit();
    // quit() only asks the event loop to end; the thread must have finished before the Server
    // object is destroyed.
    server.wait();
    return status;
}
