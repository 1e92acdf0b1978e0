#include "TestSupport.h"
#include "Web/WebGate.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

using namespace tavimora;
using tavimora::test::waitUntil;

namespace {

// A SOCKS 5 client as the engine is one: no authentication, one CONNECT by name or by IPv4 address.
struct Client
{
    QTcpSocket socket;
    bool greet()
    {
        socket.connectToHost(QHostAddress::LocalHost, WebGate::port());
        if (!socket.waitForConnected(5000))
            return false;
        socket.write(QByteArray("\x05\x01\x00", 3));
        return read(2) == QByteArray("\x05\x00", 2);
    }
    // The gate's answer code, or -1 when it said nothing.
    int connectTo(const QByteArray& host, quint16 port, bool byName = true)
    {
        QByteArray request("\x05\x01\x00", 3);
        if (byName) {
            request += char(3);
            request += char(host.size());
            request += host;
        } else {
            request += char(1);
            const quint32 a = QHostAddress(QString::fromLatin1(host)).toIPv4Address();
            request += char(a >> 24) + QByteArray(1, char(a >> 16)) + QByteArray(1, char(a >> 8)) +
                       QByteArray(1, char(a));
        }
        request += char(port >> 8);
        request += char(port & 0xFF);
        socket.write(request);
        const QByteArray answer = read(10);
        return answer.size() == 10 ? int(quint8(answer[1])) : -1;
    }
    QByteArray read(int size)
    {
        // Through the event loop: the far end of a tunnel may live in this thread.
        QByteArray got;
        waitUntil(
            [&] {
                got += socket.read(size - got.size());
                return got.size() >= size;
            },
            5000);
        return got;
    }
};

}

TEST(WebGate, OpensATunnelOnlyToWhatWasJustLetThrough)
{
    ASSERT_GT(WebGate::port(), 0);
    QTcpServer service;
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost));
    int arrivals = 0;
    QByteArray received;
    QObject::connect(&service, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = service.nextPendingConnection()) {
            ++arrivals;
            QObject::connect(s, &QTcpSocket::readyRead, [&received, s] {
                received += s->readAll();
                s->write("pong");
            });
        }
    });
    const quint16 port = service.serverPort();

    // Not let through: refused by the rule set, before anything is looked up or dialled.
    {
        Client client;
        ASSERT_TRUE(client.greet());
        EXPECT_EQ(client.connectTo("127.0.0.1", port, false), 2);
        Client byName;
        ASSERT_TRUE(byName.greet());
        EXPECT_EQ(byName.connectTo("never-looked-up.tavimora-gate.test", port), 2);
    }
    test::pump(200);
    EXPECT_EQ(arrivals, 0);
    EXPECT_TRUE(WebGate::refused().contains("127.0.0.1:" + QString::number(port)));
    EXPECT_TRUE(WebGate::refused().contains("never-looked-up.tavimora-gate.test:" + QString::number(port)));
    EXPECT_TRUE(WebGate::resolved().filter("tavimora-gate.test").isEmpty());

    // Let through for that host and port only: the tunnel carries bytes both ways.
    WebGate::letThrough(QUrl("http://127.0.0.1:" + QString::number(port) + "/page"));
    EXPECT_TRUE(WebGate::admits("127.0.0.1", port));
    EXPECT_FALSE(WebGate::admits("127.0.0.1", port + 1));
    EXPECT_FALSE(WebGate::admits("127.0.0.2", port));
    Client client;
    ASSERT_TRUE(client.greet());
    ASSERT_EQ(client.connectTo("127.0.0.1", port, false), 0);
    client.socket.write("ping");
    EXPECT_EQ(client.read(4), QByteArray("pong"));
    EXPECT_EQ(received, QByteArray("ping"));
    EXPECT_EQ(arrivals, 1);
}

TEST(WebGate, RefusesWhatIsNotATunnelAndClientsThatDoNotSpeakItsLanguage)
{
    WebGate::letThrough("127.0.0.1", 9);
    // A UDP relay is never offered, even to a destination let through.
    Client udp;
    ASSERT_TRUE(udp.greet());
    udp.socket.write(QByteArray("\x05\x03\x00\x01\x7f\x00\x00\x01\x00\x09", 10));
    const QByteArray answer = udp.read(10);
    ASSERT_EQ(answer.size(), 10);
    EXPECT_EQ(int(answer[1]), 7);

    // Only the no-authentication method is spoken; anything else is closed at once.
    QTcpSocket stranger;
    stranger.connectToHost(QHostAddress::LocalHost, WebGate::port());
    ASSERT_TRUE(stranger.waitForConnected(5000));
    stranger.write("GET http://example.com/ HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(waitUntil([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }, 5000));
    QTcpSocket password;
    password.connectToHost(QHostAddress::LocalHost, WebGate::port());
    ASSERT_TRUE(password.waitForConnected(5000));
    password.write(QByteArray("\x05\x01\x02", 3));
    EXPECT_TRUE(waitUntil([&] { return password.bytesAvailable() >= 2; }, 5000));
    EXPECT_EQ(password.read(2), QByteArray("\x05\xFF", 2));
}

TEST(WebGate, LetsThroughTheDefaultPortsOfTheWebAndNothingWithoutAHost)
{
    struct Case
    {
        const char* url;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"https://Example.COM/x", "example.com", 443},
        {"http://example.net/", "example.net", 80},
        {"wss://example.org/socket", "example.org", 443},
        {"ws://example.org:8080/socket", "example.org", 8080},
        {"https://[::1]:8443/", "::1", 8443},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        WebGate::letThrough(QUrl(QString::fromLatin1(c.url)));
        EXPECT_TRUE(WebGate::admits(QString::fromLatin1(c.host), c.port));
    }
    for (const char* url : {"tavimora-wallpaper://h/x", "data:text/plain,x", "file:///etc/passwd", "ftp://f.example/"}) {
        WebGate::letThrough(QUrl(QString::fromLatin1(url)));
        EXPECT_FALSE(WebGate::admits("h", 443));
        EXPECT_FALSE(WebGate::admits("f.example", 21));
    }
    EXPECT_EQ(WebGate::destination("[::1]", 80), "::1:80");
    EXPECT_EQ(WebGate::destination("Example.com.", 80), "example.com:80");
}

TEST(WebGate, AppliesTheEnginesHostMappingWhenItResolves)
{
    const QList<WebGate::Mapping> rules =
        WebGate::parseMappings("MAP *.video.example 127.0.0.1:8080, MAP plain.example 10.0.0.1,"
                               " EXCLUDE keep.video.example, MAP gone.example ~NOTFOUND, nonsense here");
    ASSERT_EQ(rules.size(), 4);
    struct Case
    {
        const char* host;
        int port;
        std::optional<std::pair<QString, int>> to;
    };
    const Case cases[] = {
        {"www.video.example", 443, std::pair<QString, int>{"127.0.0.1", 8080}},
        {"plain.example", 443, std::pair<QString, int>{"10.0.0.1", 443}},
        {"keep.video.example", 443, std::pair<QString, int>{"keep.video.example", 443}},
        {"gone.example", 80, std::nullopt},
        {"other.example", 80, std::pair<QString, int>{"other.example", 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(WebGate::mapped(rules, QString::fromLatin1(c.host), c.port), c.to);
    }
}
