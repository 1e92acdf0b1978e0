/*
 * Checks the web gate, a proxy on loopback, by talking to it over real sockets and by asking its
 * rule functions directly. A test issues a key, lets an address through for it, sends a request
 * head with that key's credentials, and compares the gate's status code with what reached a small
 * server of its own. Client and server share the test's thread, so waiting for an answer must keep
 * the event loop running. Grants outlive a single request, so the tests that issue keys retire
 * them at their end.
 */
#include "TestSupport.h"
#include "Web/NameLookups.h"
#include "Web/WebGate.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

using namespace tavimora;
using tavimora::test::waitUntil;

namespace {

// A client of the gate as the engine is one: one request head, then the gate's answer.
struct Client
{
    // One Client stands for one connection, which closes when the Client goes out of scope. The
    // tests make a new one for each request.
    QTcpSocket socket;
    // The status code of the gate's answer to `head`, or -1 when it said nothing.
    int ask(const QByteArray& head)
    {
        // This wait blocks the thread, which does no harm yet: the system completes a loopback
        // connection from the listen queue, and nothing in this thread has to run for it.
        socket.connectToHost(QHostAddress::LocalHost, WebGate::port());
        if (!socket.waitForConnected(5000))
            return -1;
        socket.write(head);
        QByteArray line;
        // From here the wait must let events through: for a 200 the gate may first need the
        // Service, whose slots run in this same thread.
        waitUntil(
            [&] {
                // Takes the first line and no more. The header lines and body stay in the socket,
                // where read() finds them later.
                while (socket.canReadLine() && !line.endsWith('\n'))
                    line += socket.readLine();
                return line.endsWith('\n');
            },
            5000);
        answerLine = line;
        // "HTTP/1.1 407 Text" splits into words of which the second is 407. After a timeout the
        // line is empty, splits into a single empty word, and gives -1.
        const QList<QByteArray> words = line.split(' ');
        return words.size() >= 2 ? words[1].toInt() : -1;
    }
    // The rest of the answer, through the event loop (the far end may live in this thread).
    QByteArray read(int size, int milliseconds = 5000)
    {
        QByteArray got;
        waitUntil(
            [&] {
                // Asks just for the bytes still wanted, so anything beyond `size` is left for the
                // next read. On a timeout the caller gets the shorter piece that did arrive.
                got += socket.read(size - got.size());
                return got.size() >= size;
            },
            milliseconds);
        return got;
    }
    QByteArray answerLine;
};

// Gives a whole header line with its line ending, so it can be put anywhere among the headers.
// Basic authentication joins user and password with a colon before the base64 step, so the user
// part must not hold one.
QByteArray credentials(const WebGate::Key& key)
{
    return "Proxy-Authorization: Basic " + (key.user + u':' + key.password).toUtf8().toBase64() + "\r\n";
}

// `extra` has to be complete header lines, each with its own line ending, because the final "\r\n"
// here is the blank line that closes the head.
QByteArray tunnelTo(const QByteArray& place, const QByteArray& extra = {})
{
    return "CONNECT " + place + " HTTP/1.1\r\nHost: " + place + "\r\n" + extra + "\r\n";
}

// A loopback service that counts who comes and keeps what they send.
struct Service
{
    QTcpServer server;
    // Counts connections, not requests, so a refused client that was never dialled for leaves it
    // unchanged.
    int arrivals = 0;
    // Bytes of all connections run together here in order of arrival; a test that looks at one
    // request at a time clears it first.
    QByteArray received;
    // Sent for each burst of bytes that comes in, without parsing them. Tests of plain requests
    // replace it with a full HTTP answer before any client asks.
    QByteArray reply = "pong";
    Service()
    {
        // No port is given, so the system picks a free one. Addresses in the tests are therefore
        // built from serverPort() at run time.
        server.listen(QHostAddress::LocalHost);
        // The accepted sockets are children of `server` and are deleted with it. The lambdas hold
        // `this`, so a Service must stay where it was built.
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++arrivals;
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                    received += s->readAll();
                    s->write(reply);
                });
            }
        });
    }
    QByteArray place() const { return "127.0.0.1:" + QByteArray::number(server.serverPort()); }
};

}

TEST(WebGate, OpensATunnelOnlyForTheKeyThatLetItThrough)
{
    ASSERT_GT(WebGate::port(), 0);
    Service service;
    const WebGate::Key mine = WebGate::issue();
    const WebGate::Key other = WebGate::issue();
    ASSERT_NE(mine, other);
    // The grant ties together the key, the host and the port, and https makes it a grant for
    // tunnels. The same place asked for with `other` must stay shut.
    WebGate::letThrough(mine, QUrl(QString::fromLatin1("https://" + service.place() + "/page")));
    EXPECT_TRUE(WebGate::admits(mine, WebGate::Way::tunnel, "127.0.0.1", service.server.serverPort()));
    EXPECT_FALSE(WebGate::admits(other, WebGate::Way::tunnel, "127.0.0.1", service.server.serverPort()));

    // Without a key the engine is asked for one; with another profile's key, or a made-up one, the place
    // stays shut. Nothing is dialled or looked up.
    {
        Client none;
        EXPECT_EQ(none.ask(tunnelTo(service.place())), 407);
        Client stranger;
        EXPECT_EQ(stranger.ask(tunnelTo(service.place(), credentials(other))), 403);
        // The user name is real and the password is not, so this shows that both are compared. A
        // key the gate does not know gets 407, a known key without a grant for the place gets 403.
        Client forged;
        EXPECT_EQ(forged.ask(tunnelTo(service.place(), credentials({mine.user, "guess"}))), 407);
        Client byName;
        EXPECT_EQ(byName.ask(tunnelTo("never-looked-up.tavimora-gate.test:443", credentials(other))), 403);
    }
    // A connection dialled by mistake could still be on its way when the status line arrives. The
    // pause gives it time to show up before zero is expected.
    test::pump(200);
    EXPECT_EQ(service.arrivals, 0);
    EXPECT_TRUE(WebGate::refused().contains(QString::fromLatin1(service.place())));
    EXPECT_TRUE(WebGate::refused().contains("never-looked-up.tavimora-gate.test:443"));
    EXPECT_TRUE(WebGate::resolved().filter("tavimora-gate.test").isEmpty());

    // With its own key: the tunnel carries bytes both ways.
    Client client;
    ASSERT_EQ(client.ask(tunnelTo(service.place(), credentials(mine))), 200);
    // ask() took the status line, so a lone blank line remains: the 200 carries no headers. It
    // must be read off here, or the next read would return it in place of the first tunnelled
    // bytes.
    EXPECT_EQ(client.read(2), QByteArray("\r\n"));
    client.socket.write("ping");
    EXPECT_EQ(client.read(4), QByteArray("pong"));
    EXPECT_EQ(service.received, QByteArray("ping"));
    EXPECT_EQ(service.arrivals, 1);

    // A retired key opens nothing any more, and its engine is asked again.
    WebGate::retire(mine);
    EXPECT_FALSE(WebGate::admits(mine, WebGate::Way::tunnel, "127.0.0.1", service.server.serverPort()));
    // Letting an address through must not bring a retired key back. The answer below is then 407,
    // as for an unknown key, and not 200.
    WebGate::letThrough(mine, QUrl(QString::fromLatin1("https://" + service.place() + "/page")));
    Client late;
    EXPECT_EQ(late.ask(tunnelTo(service.place(), credentials(mine))), 407);
    test::pump(100);
    EXPECT_EQ(service.arrivals, 1);
    WebGate::retire(other);
}

TEST(WebGate, HandsAPlainRequestToItsPlaceAndEndsTheConnectionWithTheAnswer)
{
    Service service;
    service.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const WebGate::Key key = WebGate::issue();
    WebGate::letThrough(key, QUrl(QString::fromLatin1("http://" + service.place() + "/page")));

    Client client;
    ASSERT_EQ(client.ask("GET http://" + service.place() + "/page?x=1 HTTP/1.1\r\nHost: " + service.place() +
                         "\r\n" + credentials(key) + "Proxy-Connection: keep-alive\r\nAccept: */*\r\n\r\n"),
              200);
    // 64 is meant to be more than the answer holds, so the read collects until its second is over
    // and also sees the end of the body.
    const QByteArray rest = client.read(64, 1000);
    // The engine is told not to send another request down this connection.
    EXPECT_TRUE(rest.startsWith("Proxy-Connection: close\r\n")) << rest.toStdString();
    EXPECT_TRUE(rest.endsWith("\r\n\r\nok")) << rest.toStdString();
    // The place sees a request for itself: no address, no key, asked to close after its answer.
    EXPECT_TRUE(service.received.startsWith("GET /page?x=1 HTTP/1.1\r\n")) << service.received.toStdString();
    // Header names ignore case, so the text is lowered first. The one search covers both the
    // credentials and the Proxy-Connection line the client sent.
    EXPECT_FALSE(service.received.toLower().contains("proxy-"));
    EXPECT_TRUE(service.received.contains("Accept: */*\r\n"));
    EXPECT_TRUE(service.received.endsWith("Connection: close\r\n\r\n"));

    // Another key's connection gets no further than before.
    const WebGate::Key other = WebGate::issue();
    Client stranger;
    EXPECT_EQ(
        stranger.ask("GET http://" + service.place() + "/page HTTP/1.1\r\n" + credentials(other) + "\r\n"),
        403);
    EXPECT_EQ(service.arrivals, 1);
    WebGate::retire(other);
    WebGate::retire(key);
}

TEST(WebGate, OnlyTheWebsSchemesOpenAPortEachByItsOwnRule)
{
    const WebGate::Key key = WebGate::issue();
    struct Case
    {
        const char* url;
        WebGate::Way way;
        const char* host;
        int port;
        // True where the grant also admits the other way: http opens its port for plain requests
        // and for tunnels, while https, ws and wss open it for tunnels alone.
        bool bothWays = false;
    };
    const Case open[] = {
        {"https://Example.COM/x", WebGate::Way::tunnel, "example.com", 443},
        {"http://example.net/", WebGate::Way::request, "example.net", 80, true},
        {"http://example.net:8080/", WebGate::Way::request, "example.net", 8080, true},
        {"wss://example.org/socket", WebGate::Way::tunnel, "example.org", 443},
        {"ws://example.org:8081/socket", WebGate::Way::tunnel, "example.org", 8081},
        {"https://[::1]:8443/", WebGate::Way::tunnel, "::1", 8443},
    };
    for (const Case& c : open) {
        SCOPED_TRACE(c.url);
        // The key keeps the grants of earlier rows, so a new row must not use a host and port that
        // another row expects to be shut. For the 8080 row, example.net:8081 is the one that has
        // to stay closed.
        WebGate::letThrough(key, QUrl(QString::fromLatin1(c.url)));
        EXPECT_TRUE(WebGate::admits(key, c.way, QString::fromLatin1(c.host), c.port));
        const WebGate::Way other =
            c.way == WebGate::Way::tunnel ? WebGate::Way::request : WebGate::Way::tunnel;
        EXPECT_EQ(WebGate::admits(key, other, QString::fromLatin1(c.host), c.port), c.bothWays);
        // The scheme's own port only.
        EXPECT_FALSE(WebGate::admits(key, c.way, QString::fromLatin1(c.host), c.port + 1));
    }
    // Each row asks for the very host and port its address names or implies, so a refusal can come
    // only from the scheme or the empty host. The wallpaper row even uses 443, the port https
    // would open.
    const Case shut[] = {
        {"ftp://f.example:21/", WebGate::Way::tunnel, "f.example", 21},
        {"ftp://f.example:21/", WebGate::Way::request, "f.example", 21},
        {"gopher://g.example:70/", WebGate::Way::tunnel, "g.example", 70},
        {"tavimora-wallpaper://h:443/x", WebGate::Way::tunnel, "h", 443},
        {"data:text/plain,x", WebGate::Way::tunnel, "", 443},
        {"file:///etc/passwd", WebGate::Way::request, "", 80},
        {"https:///nohost", WebGate::Way::tunnel, "", 443},
    };
    for (const Case& c : shut) {
        SCOPED_TRACE(c.url);
        WebGate::letThrough(key, QUrl(QString::fromLatin1(c.url)));
        EXPECT_FALSE(WebGate::admits(key, c.way, QString::fromLatin1(c.host), c.port));
    }
    // A plain request for another scheme is never handed on, whatever was let through.
    Client ftp;
    EXPECT_EQ(ftp.ask("GET ftp://f.example:21/ HTTP/1.1\r\nHost: f.example\r\n" + credentials(key) + "\r\n"),
              400);
    // Nor does the gate speak anything but HTTP.
    Client socks;
    // The length is given because the zero byte would otherwise end the string after two bytes.
    // The line endings complete the head, so the gate has something to answer: 3 + 4 = 7 bytes.
    EXPECT_EQ(socks.ask(QByteArray("\x05\x01\x00\r\n\r\n", 7)), 400);
    // Brackets, capitals and a final dot are dropped, so different spellings of one place compare
    // as equal.
    EXPECT_EQ(WebGate::destination("[::1]", 80), "::1:80");
    EXPECT_EQ(WebGate::destination("Example.com.", 80), "example.com:80");
    WebGate::retire(key);
}

TEST(WebGate, ComparesHostNamesInTheirAsciiForm)
{
    // A page's address may carry the Unicode form, the engine's request carries the ASCII one.
    const WebGate::Key key = WebGate::issue();
    WebGate::letThrough(key, QUrl(QString::fromUtf8("https://bücher.de/katalog")));
    EXPECT_TRUE(WebGate::admits(key, WebGate::Way::tunnel, "xn--bcher-kva.de", 443));
    EXPECT_TRUE(WebGate::admits(key, WebGate::Way::tunnel, QString::fromUtf8("BÜCHER.de"), 443));
    // The reverse of the case above: the grant comes in the ASCII form, in capitals, and the
    // question in Unicode.
    WebGate::letThrough(key, QUrl("http://XN--BCHER-KVA.example/"));
    EXPECT_TRUE(WebGate::admits(key, WebGate::Way::request, QString::fromUtf8("bücher.example"), 80));
    EXPECT_EQ(WebGate::destination(QString::fromUtf8("Bücher.de"), 443), "xn--bcher-kva.de:443");
    // A name already in ASCII form must come back unchanged, or converting it twice would break
    // the comparison.
    EXPECT_EQ(WebGate::destination("xn--bcher-kva.de", 443), "xn--bcher-kva.de:443");
    WebGate::retire(key);
}

TEST(WebGate, AppliesTheEnginesHostMappingWhenItResolves)
{
    const QList<WebGate::Mapping> rules =
        WebGate::parseMappings("MAP *.video.example 127.0.0.1:8080, MAP plain.example 10.0.0.1,"
                               " EXCLUDE keep.video.example, MAP gone.example ~NOTFOUND, nonsense here");
    // Five entries go in and four rules come out: the last one is no rule and is dropped without
    // spoiling the others.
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

TEST(WebGate, ReadsARequestHeadByOneRuleAndHandsOnOnlyTheHeadItBuilt)
{
    Service service;
    service.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const WebGate::Key key = WebGate::issue();
    WebGate::letThrough(key, QUrl(QString::fromLatin1("http://" + service.place() + "/page")));
    const QByteArray target = "http://" + service.place() + "/page";
    // A complete second request, appended to several rows. If the gate passed on raw bytes instead
    // of a head it built, this would reach the place under the first request's permission.
    const QByteArray smuggled = "GET /smuggled HTTP/1.1\r\nHost: elsewhere\r\n\r\n";
    struct Case
    {
        const char* what;
        QByteArray request;
        int status;
        QByteArray body; // what the place gets after the head
    };
    const Case cases[] = {
        {"bare line feeds, then another request",
         "GET " + target + " HTTP/1.1\nHost: p\n" + credentials(key).replace("\r\n", "\n") + "\n" + smuggled,
         200, ""},
        {"a bare line feed ends the blank line",
         "GET " + target + " HTTP/1.1\r\nHost: p\r\n" + credentials(key) + "\n" + smuggled, 200, ""},
        {"a body of its given length and nothing after it",
         "POST " + target + " HTTP/1.1\r\nHost: p\r\nContent-Length: 4\r\n" + credentials(key) + "\r\nbody" +
             smuggled,
         200, "body"},
        {"a carriage return inside a line",
         "GET " + target + " HTTP/1.1\r\nHost: p\rX-Other: 1\r\n" + credentials(key) + "\r\n", 400, ""},
        {"a folded header line",
         "GET " + target + " HTTP/1.1\r\nHost: p\r\n X-Folded: 1\r\n" + credentials(key) + "\r\n", 400, ""},
        {"a chunked body",
         "POST " + target + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + credentials(key) +
             "\r\n4\r\nbody\r\n0\r\n\r\n" + smuggled,
         400, ""},
        {"lengths that disagree",
         "POST " + target + " HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 40\r\n" + credentials(key) +
             "\r\nbody",
         400, ""},
    };
    int handedOn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier rows left their bytes here, and the checks below need the bytes of this request
        // alone.
        service.received.clear();
        Client client;
        EXPECT_EQ(client.ask(c.request), c.status) << client.answerLine.toStdString();
        if (c.status != 200)
            continue;
        ++handedOn;
        // Four bytes only prove that the place has heard something. The pause after it lets the
        // rest come in, including anything that should not have been sent.
        ASSERT_TRUE(waitUntil([&] { return service.received.size() >= 4; }, 5000));
        test::pump(100);
        // Exactly one head, the gate's own, its last line asking the place to close, then the body.
        const QByteArray got = service.received;
        EXPECT_TRUE(got.startsWith("GET /page HTTP/1.1\r\n") || got.startsWith("POST /page HTTP/1.1\r\n"))
            << got.toStdString();
        // The first blank line must be the one right before the body. With the body "body" it
        // starts 8 bytes before the end, 4 for itself and 4 for the body; a second head behind it
        // would push the end further away.
        EXPECT_EQ(got.indexOf("\r\n\r\n"), got.size() - c.body.size() - 4) << got.toStdString();
        EXPECT_TRUE(got.endsWith(QByteArray(QByteArray("Connection: close\r\n\r\n") + c.body))) << got.toStdString();
        EXPECT_FALSE(got.contains("smuggled"));
    }
    // Only the rows answered 200 were counted, so equality shows that the rows answered 400 were
    // refused before anything was dialled.
    EXPECT_EQ(service.arrivals, handedOn);
    WebGate::retire(key);
}

TEST(WebGate, ResolvesExactlyTheHostItAdmittedInItsAsciiForm)
{
    Service service;
    QTcpServer six;
    // Tries the IPv4 service's port number first, so that localhost finds a listener there
    // whichever family it resolves to, and otherwise takes any port. Without IPv6 both attempts
    // fail and the rows for ::1 are skipped.
    const bool hasSix = six.listen(QHostAddress::LocalHostIPv6, service.server.serverPort()) ||
                        six.listen(QHostAddress::LocalHostIPv6);
    const QByteArray port = QByteArray::number(service.server.serverPort());
    const QByteArray sixPort = QByteArray::number(six.serverPort());
    const WebGate::Key key = WebGate::issue();
    // A single grant for localhost serves all its spellings below; each has to be reduced to this
    // name before it is compared.
    WebGate::letThrough(key, QUrl(QString::fromLatin1("https://localhost:" + port + "/")));
    if (hasSix)
        WebGate::letThrough(key, QUrl(QString::fromLatin1("https://[::1]:" + sixPort + "/")));
    struct Case
    {
        const char* what;
        QByteArray place; // as the request writes it
        QString asked;    // what the resolver must be asked
    };
    // The two odd letters are single Latin-1 bytes: the soft hyphen vanishes and the feminine
    // ordinal becomes an "a", so "loc", "a" and "lhost" make localhost. A hex escape runs on
    // through further hex digits, so the letter after it must not be one.
    const Case cases[] = {
        {"as written", "localhost:" + port, "localhost"},
        {"capitals", "LocalHost:" + port, "localhost"},
        {"a trailing tab", "localhost\t:" + port, "localhost"},
        {"a vertical tab", "localhost\v:" + port, "localhost"},
        {"a trailing dot", "localhost.:" + port, "localhost"},
        {"a soft hyphen", "local\xadhost:" + port, "localhost"},
        {"a feminine ordinal", "loc\xaalhost:" + port, "localhost"},
        {"an IPv6 literal", "[::1]:" + sixPort, "::1"},
        {"an IPv6 literal written long", "[0:0:0:0:0:0:0:1]:" + sixPort, "::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!hasSix && c.asked == "::1")
            continue;
        // The list of names grows for the whole process, so only what was added after this point
        // belongs to the row.
        const qsizetype before = webtest::NameLookups::names().size();
        Client client;
        EXPECT_EQ(client.ask(tunnelTo(c.place, credentials(key))), 200) << client.answerLine.toStdString();
        // Exactly one lookup is expected, and in the reduced spelling. An address literal passes
        // through the resolver call as well, which is why "::1" is listed.
        EXPECT_EQ(webtest::NameLookups::names().mid(before), QStringList{c.asked});
    }
    WebGate::retire(key);
}

// A host is an address only where the system reads it as one: "127.0b1" is a name to the resolver (and to
// the engine), never loopback. The forms the system reads as numbers still reach their address unresolved.
TEST(WebGate, AHostTheSystemReadsAsANameIsResolvedAsOneNeverAsLoopback)
{
    Service service;
    service.reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const QByteArray port = QByteArray::number(service.server.serverPort());
    const WebGate::Key key = WebGate::issue();
    // The return type is named so that the lambda hands back finished bytes; in a build with Qt's
    // string builder, the + operators alone would yield an unevaluated expression.
    const auto get = [&](const QByteArray& host) -> QByteArray {
        return "GET http://" + host + ":" + port + "/ HTTP/1.1\r\n";
    };
    const auto connect = [&](const QByteArray& host) -> QByteArray {
        return "CONNECT " + host + ":" + port + " HTTP/1.1\r\nHost: " + host + ":" + port + "\r\n";
    };
    struct Case
    {
        const char* what;
        QByteArray address; // as the page asked for it
        QByteArray head;    // as the engine asks the gate, without its blank line
        // Numeric forms count here too: 127.1 has to arrive at the resolver call already written
        // out as 127.0.0.1.
        QString resolved;   // what the resolver is asked
        bool reaches;
    };
    const Case cases[] = {
        {"a binary-looking part, with a final dot", "http://127.0b1.:" + port + "/", get("127.0b1."),
         "127.0b1", false},
        {"the same without the dot", "http://127.0b1.:" + port + "/", get("127.0b1"), "127.0b1", false},
        {"tunnelled", "https://127.0b1.:" + port + "/", connect("127.0b1."), "127.0b1", false},
        {"tunnelled without the dot", "https://127.0b1.:" + port + "/", connect("127.0b1"), "127.0b1", false},
        {"all of it binary-looking", "https://0b1111111.0.0.1.:" + port + "/", connect("0b1111111.0.0.1"),
         "0b1111111.0.0.1", false},
        {"a short form the system reads", "https://127.1:" + port + "/", connect("127.1"), "127.0.0.1", true},
        {"a hexadecimal form", "https://0x7f.0.0.1:" + port + "/", connect("0x7f.0.0.1"), "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebGate::letThrough(key, QUrl(QString::fromLatin1(c.address)));
        const int arrivals = service.arrivals;
        const qsizetype before = webtest::NameLookups::names().size();
        Client client;
        const int status = client.ask(c.head + credentials(key) + "\r\n");
        test::pump(100);
        EXPECT_EQ(webtest::NameLookups::names().mid(before), QStringList{c.resolved});
        EXPECT_EQ(service.arrivals - arrivals, c.reaches ? 1 : 0);
        // 502 and not 403: the grant did match, and it was the name that led nowhere.
        EXPECT_EQ(status, c.reaches ? 200 : 502) << client.answerLine.toStdString();
    }
    WebGate::retire(key);
}
