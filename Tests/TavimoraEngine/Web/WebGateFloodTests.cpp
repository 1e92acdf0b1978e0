#include "WebTestSupport.h"
#include "Web/WebGate.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tavimora;
using tavimora::webtest::pump;
using tavimora::webtest::Stage;
using tavimora::webtest::waitFor;

namespace {

// A web site on a thread of its own, so that the page's loads are answered whatever the main thread does.
class Site : public QThread
{
public:
    quint16 port()
    {
        m_ready.acquire();
        m_ready.release();
        return m_port;
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        m_port = server.serverPort();
        m_ready.release();
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nAccess-Control-Allow-Origin: *\r\n"
                             "Cache-Control: no-store\r\nConnection: close\r\n\r\nok");
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        exec();
    }

private:
    quint16 m_port = 0;
    QSemaphore m_ready;
};

// A number from this process's status ("Threads", "VmRSS" in kB).
qint64 status(const char* field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The CPU time the calling thread has used.
qint64 threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int connectToGate()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(WebGate::port());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Sends a head and waits for the answer's status line; the connection is reset after it, so the flood
// leaves no connections waiting to close on this machine.
QByteArray ask(const QByteArray& head)
{
    const int fd = connectToGate();
    if (fd < 0)
        return {};
    QByteArray answer;
    if (::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) == ssize_t(head.size())) {
        pollfd p{fd, POLLIN, 0};
        char buffer[512];
        if (::poll(&p, 1, 5000) > 0) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0)
                answer = QByteArray(buffer, int(got));
        }
    }
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    return answer;
}

}

TEST(WebGate, AFloodOfKeylessRequestsStopsNeitherAPermittedPageNorTheMainThreadAndFillsNoLog)
{
    // The refusals as the application logs them: written to a file on the main thread.
    test::TempFolder folder;
    QFile log(folder.file(QStringLiteral("log")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    QStringList lines;
    WebGate::setReportInterval(1500);
    WebGate::setOnRefused([&](const QStringList& batch) {
        for (const QString& line : batch)
            log.write(line.toUtf8() + '\n');
        log.flush();
        lines += batch;
    });

    Site site;
    site.start();
    const QByteArray place = "http://127.0.0.1:" + QByteArray::number(site.port());
    Stage stage;
    stage.write("index.html",
                "<!DOCTYPE html><title>loads 0</title><script>"
                "let loads = 0; const next = () => fetch('" +
                    place +
                    "/x?' + loads, {cache: 'no-store'}).then(r => r.text()).then(t => {"
                    " if (t === 'ok') document.title = 'loads ' + ++loads; setTimeout(next, 20); },"
                    " () => setTimeout(next, 20)); next();</script>");
    ASSERT_TRUE(stage.open("index.html", true));
    const auto loads = [&] { return stage.title().mid(6).toInt(); };
    ASSERT_TRUE(waitFor([&] { return loads() >= 3; })) << stage.title().toStdString();

    const qint64 threadsBefore = status("Threads");
    const qint64 memoryBefore = status("VmRSS");
    const int loadsBefore = loads();

    // The main thread's lateness: a timer that should tick every 10 ms, and the most threads seen. A tick
    // is late by what the main thread did meanwhile, at most the CPU time it used: a machine busy with
    // other work may leave it waiting for a processor, which is no stall of its own.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0, lastCpu = threadCpuMs(), worstLateness = 0, worstWallLateness = 0;
    qint64 mostThreads = threadsBefore;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed(), cpu = threadCpuMs();
        worstWallLateness = std::max(worstWallLateness, now - lastTick - 10);
        worstLateness = std::max(worstLateness, std::min(now - lastTick - 10, cpu - lastCpu));
        lastTick = now;
        lastCpu = cpu;
        mostThreads = std::max(mostThreads, status("Threads"));
    });
    lastTick = clock.elapsed();
    lastCpu = threadCpuMs();
    tick.start(10);

    // Idle clients beyond what the gate reads at once, one request with a 20,000-byte host, then distinct
    // keyless tunnels from four threads.
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i)
        idle.push_back(connectToGate());
    const QByteArray longHost(20000, 'a');
    EXPECT_TRUE(ask("CONNECT " + longHost + ".example:443 HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 407"));
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 4; ++t) {
        flood.emplace_back([&, t] {
            for (int i = 0; !stop && i < 4000; ++i) {
                const QByteArray host =
                    "flood-" + QByteArray::number(t) + '-' + QByteArray::number(i) + ".example";
                if (ask("CONNECT " + host + ":443 HTTP/1.1\r\nHost: " + host + "\r\n\r\n")
                        .startsWith("HTTP/1.1 407"))
                    ++answered;
            }
        });
    }
    QElapsedTimer flooding;
    flooding.start();
    waitFor([&] { return answered >= 16000 || flooding.elapsed() > 6000; }, 10000);
    const int loadsDuring = loads() - loadsBefore;
    stop = true;
    for (std::thread& t : flood)
        t.join();
    tick.stop();
    for (int fd : idle)
        if (fd >= 0)
            ::close(fd);
    const qint64 memoryAfter = status("VmRSS");
    // The last summary comes when the last interval ends.
    pump(2000);

    EXPECT_GT(answered, 2000) << "the flood never got going";
    EXPECT_GE(loadsDuring, 10) << "the page stopped loading";
    EXPECT_LE(worstLateness, 100) << "the main thread stalled (" << worstWallLateness << " ms by the clock)";
    EXPECT_LE(mostThreads - threadsBefore, 40);
    EXPECT_LE(memoryAfter - memoryBefore, 200 * 1024) << "kB";
    EXPECT_LE(WebGate::refused().size(), 1000);

    // The log: short lines, a few refusals said, the rest counted.
    qint64 bytes = 0, counted = 0, said = 0;
    const QRegularExpression summary(QStringLiteral("and (\\d+) more refusals like it"));
    for (const QString& line : std::as_const(lines)) {
        bytes += line.toUtf8().size() + 1;
        EXPECT_LE(line.size(), 400) << line.left(100).toStdString();
        const QRegularExpressionMatch match = summary.match(line);
        counted += match.hasMatch() ? match.captured(1).toLongLong() : 0;
        said += line.contains(QStringLiteral(" to flood-")) ? 1 : 0;
    }
    EXPECT_LE(bytes, 16 * 1024) << lines.size() << " lines";
    EXPECT_GE(said + counted, answered.load()) << "refusals neither said nor counted";
    EXPECT_TRUE(
        lines.filter(QStringLiteral("aaaaaaaa")).size() == 1 &&
        lines.filter(QStringLiteral("aaaaaaaa")).first().contains(QStringLiteral("(20012 characters)")))
        << lines.filter(QStringLiteral("aaaaaaaa")).join('\n').left(500).toStdString();

    WebGate::setOnRefused(nullptr);
    WebGate::setReportInterval(60 * 1000);
    site.quit();
    site.wait();
}
