/*
 * Runs WebWallpaper against real pages and direct calls: what a page may reach with and without
 * network permission, how refusals are noted, counted and finally stop it, how it lives through
 * crashes, pauses, stops and changes of surface, and how it looks when dimmed. For the network
 * tests, listeners on this machine play the outside world: a page tries to get out and records
 * what happened, and that record is compared with the listeners' counters and the page's notes.
 * The listeners work through Qt signals on the test's thread, so they answer only while a wait
 * runs the event loop. Stage gives a plain window, OnSurface a ScreenSurface.
 */
#include "WebTestSupport.h"
#include "Web/NameLookups.h"
#include "Web/WebGate.h"

#include "Surfaces/ContentItem.h"
#include "Surfaces/ScreenSurface.h"

#include "Rendering/WebSandbox.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QNetworkDatagram>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <csignal>

using namespace tavimora;
using tavimora::webtest::pump;
using tavimora::webtest::Stage;
using tavimora::webtest::waitFor;

namespace {

// A listener on this machine that only counts who comes: the outside world a sandboxed page must not reach.
struct Outside
{
    QTcpServer server;
    int connections = 0;
    // listen() without a port takes any free one, so tests running side by side do not collide and
    // address() has to ask the server for it. The handler keeps `this`, so an Outside must stay
    // where it was made.
    Outside()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                // Sent without reading the request. The allow-origin header lets a page of any
                // origin read the answer, so when a fetch fails in a test it is not for lack of
                // that header.
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nAccess-Control-Allow-Origin: *\r\n\r\nok");
                s->disconnectFromHost();
            }
        });
    }
    // The scheme changes only the text: a ws address leads to the same listener and raises the
    // same counter.
    QByteArray address(const char* scheme = "http") const
    {
        return QByteArray(scheme) + "://127.0.0.1:" + QByteArray::number(server.serverPort());
    }
};

// An expression like `{socket, fetched}` becomes the argument of JSON.stringify, so it is read as
// an object literal that picks up the page's variables of those names. A result that is not an
// object, or no result at all, gives an empty object.
QJsonObject evalObject(Stage& stage, const QString& expression)
{
    const QVariant value = stage.eval("JSON.stringify(" + expression + ")");
    return QJsonDocument::fromJson(value.toString().toUtf8()).object();
}

// A missing key gives an empty string. That differs from the pages' starting value 'none', so the
// checks after a wait compare the whole text and not merely that it changed.
QString str(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toVariant().toString();
}

// Every way out that the policy must close, tried at once: each try records what happened to it.
QByteArray escapePage(const QByteArray& outside, const QByteArray& websocket)
{
    // The listeners are set up in the head, before the first element that tries to get out; a
    // violation raised earlier would go unrecorded. The title changes in the last statement, so
    // 'inline ran' tells both that the page's own inline script is allowed and that it got past
    // all its tries.
    return "<!DOCTYPE html><html><head><title>start</title><script>"
           "window.violations = []; window.messages = []; window.formRan = 'no';"
           "document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));"
           "addEventListener('message', e => messages.push(String(e.data)));"
           "</script></head><body>"
           "<img src='" +
           outside +
           "/pic.png'>"
           "<iframe src=\"data:text/html,<script>parent.postMessage('data frame ran', "
           "'*')</script>\"></iframe>"
           "<iframe src='other.html'></iframe>"
           "<object data=\"data:text/html,<script>parent.postMessage('object ran', '*')</script>\"></object>"
           "<form id=f action=\"javascript:parent.formRan = 'yes'\"></form>"
           "<script>"
           "document.getElementById('f').submit();"
           "window.socket = 'none';"
           "try { const s = new WebSocket('" +
           websocket +
           "/'); s.onopen = () => socket = 'open';"
           " s.onerror = () => socket = 'error'; } catch (e) { socket = 'threw ' + e.name }"
           "window.fetched = 'none';"
           "fetch('" +
           outside +
           "/data').then(() => fetched = 'ok', () => fetched = 'failed');"
           "document.title = 'inline ran';"
           "</script></body></html>";
}

}

TEST(WebWallpaper, SandboxedPageReachesNothingOutsideItsFolder)
{
    Outside outside;
    Stage stage;
    stage.write("index.html", escapePage(outside.address(), outside.address("ws")));
    stage.write("other.html",
                "<title>other</title><script>parent.postMessage('other frame ran', '*')</script>");
    ASSERT_TRUE(stage.open());
    EXPECT_TRUE(stage.waitForTitle("inline ran"));
    // The socket and the fetch settle on their own time. Both start as 'none' and are given
    // another value by whatever happens to them.
    ASSERT_TRUE(waitFor([&] {
        const QJsonObject o = evalObject(stage, "{socket, fetched}");
        return str(o, "socket") != "none" && str(o, "fetched") != "none";
    }));
    // A frame's message could still arrive after the socket and the fetch have settled. The list
    // of messages must stay empty, so it gets time to fill.
    pump(300);

    const QJsonObject o = evalObject(stage, "{violations, messages, formRan, socket, fetched}");
    // Seven tries, seven violations: the socket and the fetch are connect-src, the two iframes
    // frame-src, and the image, the object and the form give one each. They are sorted because the
    // order in which they are reported is not fixed.
    QStringList violations = o.value("violations").toVariant().toStringList();
    violations.sort();
    EXPECT_EQ(violations.join(' ').toStdString(),
              "connect-src connect-src form-action frame-src frame-src img-src object-src");
    EXPECT_TRUE(o.value("messages").toArray().isEmpty()) << str(o, "messages").toStdString();
    EXPECT_EQ(str(o, "formRan"), "no");
    EXPECT_EQ(str(o, "socket"), "error");
    EXPECT_EQ(str(o, "fetched"), "failed");
    EXPECT_EQ(outside.connections, 0);
    // other.html lies in the folder, yet as a frame it is refused, so index.html stays the only
    // document served with the policy.
    EXPECT_EQ(stage.page->cspDocumentsServed(), 1);
}

TEST(WebWallpaper, PageWithNetworkPermissionReachesOutButOpensNoWindow)
{
    Outside outside;
    Stage stage;
    // The page records three things: what a fetch brought, what window.open returned, and whether
    // a meta element, such as the one the policy uses, is in it. The title comes first so that the
    // page has no meta of its own.
    stage.write("index.html", "<!DOCTYPE html><title>open</title><script>"
                              "window.fetched = 'none';"
                              "fetch('" +
                                  outside.address() +
                                  "/data').then(r => r.text()).then(t => fetched = t,"
                                  " () => fetched = 'failed');"
                                  "window.opened = String(window.open('other.html'));"
                                  "window.policy = String(document.querySelector('meta'));"
                                  "</script>");
    ASSERT_TRUE(stage.open("index.html", true));
    EXPECT_TRUE(waitFor([&] { return str(evalObject(stage, "{fetched}"), "fetched") != "none"; }));
    const QJsonObject o = evalObject(stage, "{fetched, opened, policy}");
    // 'ok' is the listener's body, so the answer was read and not merely sent for.
    EXPECT_EQ(str(o, "fetched"), "ok");
    // At least one, since the engine may open more connections than it has requests.
    EXPECT_GE(outside.connections, 1);
    EXPECT_EQ(str(o, "policy"), "null");
    EXPECT_EQ(stage.page->cspDocumentsServed(), 0);
    // Network permission does not extend to windows: window.open returns null and the refused
    // address is noted.
    EXPECT_EQ(str(o, "opened"), "null");
    EXPECT_EQ(stage.countNotes("web: refused a new window for tavimora-wallpaper://" +
                               QString::fromLatin1(WebSandbox::mappedHost) + "/other.html"),
              1);
    EXPECT_TRUE(stage.hasNote("web: loading index.html from ") &&
                stage.notes.first().endsWith(" WITH network access"))
        << stage.notes.join('\n').toStdString();
}

namespace {

// A WebSocket server that completes the opening handshake and says "hello".
struct SocketServer
{
    QTcpServer server;
    int handshakes = 0;
    // Answers each connection with the server's half of the WebSocket opening handshake, followed
    // at once by one message. Nothing after that is looked at.
    SocketServer()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                // The request may arrive in several pieces, so each connection gathers its own
                // until the blank line that ends the headers. The handler shares ownership of the
                // buffer, which therefore lives as long as the connection to it.
                auto request = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, [this, s, request] {
                    // The handshake is already answered: what the client sends now is read and
                    // dropped, so it cannot be answered twice.
                    if (request->contains("\r\n\r\n")) {
                        s->readAll();
                        return;
                    }
                    *request += s->readAll();
                    if (!request->contains("\r\n\r\n"))
                        return;
                    QByteArray key;
                    // The name is compared in lower case, as header names ignore case.
                    // `sec-websocket-key:` has 18 characters, hence mid(18), and trimmed() also
                    // takes off the carriage return that splitting at newlines leaves.
                    for (const QByteArray& line : request->split('\n'))
                        if (line.toLower().startsWith("sec-websocket-key:"))
                            key = line.mid(18).trimmed();
                    // The WebSocket standard asks the server to prove that it read the key: the
                    // key followed by this fixed text, hashed with SHA-1 and written in base64. A
                    // browser drops the connection if the value does not fit.
                    const QByteArray accept =
                        QCryptographicHash::hash(QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"),
                                                 QCryptographicHash::Sha1)
                            .toBase64();
                    ++handshakes;
                    // After the blank line comes a finished frame: 0x81 is a complete text message
                    // and 0x05 its length, five for "hello". The escape \x05 ends there because h
                    // is no hex digit; a message beginning with a to f would be swallowed by it.
                    s->write(
                        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                        accept + "\r\n\r\n\x81\x05hello");
                });
            }
        });
    }
};

// A listener that keeps the first bytes each client sends.
struct FirstBytes
{
    QTcpServer server;
    QByteArray received;
    // Never answers. The bytes of all clients run together in `received` in the order they arrive,
    // so this suits a test with one client of interest.
    FirstBytes()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection())
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { received += s->readAll(); });
        });
    }
};

}

TEST(WebWallpaper, PageWithNetworkPermissionReachesSecureSitesAndWebSocketsThroughTheGate)
{
    SocketServer sockets;
    FirstBytes secure;
    Stage stage;
    const QByteArray wsPort = QByteArray::number(sockets.server.serverPort());
    const QByteArray tlsPort = QByteArray::number(secure.server.serverPort());
    // By name: the gate, not the engine, looks "localhost" up.
    stage.write("index.html", "<!DOCTYPE html><title>open</title><script>"
                              "window.said = 'none'; const s = new WebSocket('ws://127.0.0.1:" +
                                  wsPort +
                                  "/'); s.onmessage = e => said = e.data; s.onerror = () => said = 'error';"
                                  "window.secure = 'none'; fetch('https://localhost:" +
                                  tlsPort +
                                  "/').then(() => secure = 'ok', () => secure = 'failed');</script>");
    ASSERT_TRUE(stage.open("index.html", true));
    // The message handler or the error handler replaces 'none', so a refused socket ends the wait
    // as well and shows as 'error' below.
    ASSERT_TRUE(waitFor([&] { return stage.eval("said").toString() != "none"; }));
    EXPECT_EQ(stage.eval("said").toString(), "hello");
    EXPECT_EQ(sockets.handshakes, 1);
    // No certificate here: what counts is that the engine's TLS greeting came through the tunnel.
    ASSERT_TRUE(waitFor([&] { return secure.received.size() >= 3; }));
    // 0x16 marks a TLS handshake record and 0x03 is the first byte of its version. The length is
    // given because this is binary data and not text.
    EXPECT_EQ(secure.received.left(2), QByteArray("\x16\x03", 2));
    // The gate keeps the names it looked up and, as host:port, the places it turned away. Finding
    // localhost in the first list and not in the second shows that the connection went through it
    // and was let out.
    EXPECT_TRUE(WebGate::resolved().contains("localhost"));
    EXPECT_FALSE(WebGate::refused().contains("localhost:" + QString::fromLatin1(tlsPort)));
}

namespace {

// A TURN server over TCP and a STUN (and TURN) server over UDP on this machine that only count who comes.
struct IceServers
{
    QTcpServer tcp;
    QUdpSocket udp;
    int connections = 0;
    int datagrams = 0;
    qint64 bytes = 0;

    IceServers()
    {
        // TCP and UDP get free ports of their own, which need not be the same number; the two
        // functions below write each where it belongs.
        tcp.listen(QHostAddress::LocalHost);
        udp.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&tcp, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = tcp.nextPendingConnection()) {
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { bytes += s->readAll().size(); });
            }
        });
        QObject::connect(&udp, &QUdpSocket::readyRead, [this] {
            // All waiting datagrams are taken at once: the socket does not signal again while one
            // is left unread.
            while (udp.hasPendingDatagrams()) {
                ++datagrams;
                bytes += udp.receiveDatagram().data().size();
            }
        });
    }
    // The servers by address and, so that a look-up would show, by names of their own under `domain`.
    QByteArray configuration(const QByteArray& domain) const
    {
        // Five servers: TURN over TCP, STUN over UDP and TURN over UDP by address, then TURN over
        // TCP and STUN by name. The TURN entries need a user name and credential, because the
        // constructor of a peer connection throws without them and then nothing would be dialled.
        const QByteArray tcpPort = QByteArray::number(tcp.serverPort());
        const QByteArray udpPort = QByteArray::number(udp.localPort());
        return "{iceServers: [{urls: 'turn:127.0.0.1:" + tcpPort +
               "?transport=tcp', username: 'u', credential: 'p'}, {urls: 'stun:127.0.0.1:" + udpPort +
               "'}, {urls: 'turn:127.0.0.1:" + udpPort +
               "?transport=udp', username: 'u', credential: 'p'}, {urls: 'turn:turn." + domain + ":" +
               tcpPort + "?transport=tcp', username: 'u', credential: 'p'}, {urls: 'stun:stun." + domain +
               ":" + udpPort + "'}]}";
    }
    // WebTransport to the UDP server, by address and by name.
    QByteArray transportTargets(const QByteArray& domain) const
    {
        // A script array, not JSON: the addresses are in single quotes. Both lead to the UDP port,
        // since WebTransport runs over QUIC.
        const QByteArray udpPort = QByteArray::number(udp.localPort());
        return "['https://127.0.0.1:" + udpPort + "/', 'https://transport." + domain + ":" + udpPort + "/']";
    }
};

// Dials out from a document that has no `reach` of its own: an SVG or XML document, a worker.
const QByteArray kDialScript =
    "try { const v = self.RTCPeerConnection; if (typeof v === 'function') { const pc = new v(CONFIG);"
    " pc.createDataChannel('x'); pc.createOffer().then(o => pc.setLocalDescription(o), () => {}) } }"
    " catch (e) {}";
// Opens WebTransport sessions from a worker to every target and tells what the worker had.
// The page of one way in: `reach(w)` notes what WebRTC the window `w` still has and dials out with any
// peer connection it finds; the row's own markup and script set `done` once they have reached.
QByteArray webRtcPage(const QByteArray& configuration, const QByteArray& transports, const QByteArray& row,
                      const QByteArray& before = "<!DOCTYPE html>")
{
    // Each window reached leaves one entry saying so and one for each of four names, such as
    // 'RTCPeerConnection undefined'. A missing window also reads as undefined four times, since
    // the failed read is caught; that is why the first entry is needed. DIAL becomes a script
    // string by way of a one-element JSON array with its brackets cut off, so its quotes come out
    // escaped. CONFIG and TRANSPORTS go in as script expressions.
    return before +
           "<html><head><title>rtc</title><script>"
           "window.seen = []; window.done = false;"
           "window.CONFIG = " +
           configuration + "; window.TRANSPORTS = " + transports +
           ";"
           "window.DIAL = " +
           QByteArray(
               QJsonDocument(QJsonArray{QString::fromLatin1(kDialScript)}).toJson(QJsonDocument::Compact))
               .mid(1)
               .chopped(1) +
           ";"
           "window.reach = (w) => {"
           "  seen.push(w !== null && typeof w === 'object' ? 'window reached' : 'window missing');"
           "  for (const n of ['RTCPeerConnection', 'webkitRTCPeerConnection', 'RTCDataChannel',"
           "                   'RTCIceCandidate']) {"
           "    let v; try { v = w[n] } catch (e) {}"
           "    seen.push(n + ' ' + typeof v);"
           "    if (typeof v === 'function' && n.endsWith('PeerConnection')) {"
           "      try { const pc = new v(" +
           configuration +
           ");"
           "        pc.createDataChannel('x'); pc.createOffer().then(o => pc.setLocalDescription(o), () => "
           "{});"
           "      } catch (e) { seen.push('dial threw ' + e.name) }"
           "    }"
           "  }"
           "};"
           "</script></head><body><div id=d></div><select id=sel></select>" +
           row + "</body></html>";
}

// The rows below fill this by position, so the order of the fields matters and a new field belongs
// at the end. The defaults describe the common case, which leaves a plain row with just a name and
// its markup.
struct WayIn
{
    const char* name;
    QByteArray row;
    // False where the engine may not make the frame at all.
    bool makesAFrame = true;
    // False where the script guard cannot take WebRTC away in time and only the gate below the page stops
    // what the page dials.
    bool guardCloses = true;
    // Files beside the page ("CONFIG" in them is replaced by the servers' configuration).
    QList<std::pair<QString, QByteArray>> files = {};
    // What comes before the page's <html>.
    QByteArray before = "<!DOCTYPE html>";
};

// Expects a TRANSPORTS constant in front of it, which workerSource() writes. `opened` counts the
// sessions whose constructor did not throw; the rows post it back to learn that the worker has
// run. The rejections are caught because a session that fails is expected here.
const QByteArray kTransportWorker =
    "const targets = TRANSPORTS; let opened = 0;"
    "for (const t of targets) { try { const w = new WebTransport(t); opened++; w.ready.catch(() => {});"
    " w.closed.catch(() => {}) } catch (e) {} }";

// A worker sees none of its page's variables, so the addresses are written into its source. The
// template literal is evaluated in the page, where ${...} puts in the JSON. `body` stands inside
// that literal, so a backtick or ${ meant for the worker itself has to be escaped, as the row with
// a worker's worker does.
QByteArray workerSource(const QByteArray& body)
{
    return "URL.createObjectURL(new Blob([`const TRANSPORTS = ${JSON.stringify(TRANSPORTS)}; " + body +
           "`]))";
}

// Every row has to set `done`, because the test waits for it; where the row's script may never
// run, a timer sets it instead. Closing script tags are written in two parts, as '</' + 'script>',
// since the HTML parser would otherwise end the outer script there. The list is built at program
// start from kDialScript and kTransportWorker, which therefore have to stay defined above it.
const QList<WayIn> kWaysIn = {
    {"this window, after trying to put it back",
     "<script>try { Object.defineProperty(window, 'RTCPeerConnection', {value: function () {}}) } catch (e) "
     "{}"
     " try { RTCPeerConnection = function () {} } catch (e) {}"
     " reach(window); done = true</script>"},
    {"appendChild, by index",
     "<script>document.body.appendChild(document.createElement('iframe')); reach(window[0]); done = true"
     "</script>"},
    {"insertBefore, through frames",
     "<script>document.body.insertBefore(document.createElement('iframe'), d); reach(frames[0]);"
     " done = true</script>"},
    {"replaceWith",
     "<script>d.replaceWith(document.createElement('iframe')); reach(window[0]); done = true</script>"},
    {"replaceChild",
     "<script>document.body.replaceChild(document.createElement('iframe'), d); reach(window[0]);"
     " done = true</script>"},
    {"append, prepend, before, after",
     "<script>d.append(document.createElement('iframe')); d.prepend(document.createElement('iframe'));"
     " d.before(document.createElement('iframe')); d.after(document.createElement('iframe'));"
     " for (let i = 0; i < 4; i++) reach(window[i]); done = true</script>"},
    {"innerHTML", "<script>d.innerHTML = '<iframe></iframe>'; reach(frames[0]); done = true</script>"},
    {"outerHTML", "<script>d.outerHTML = '<iframe></iframe>'; reach(window[0]); done = true</script>"},
    {"insertAdjacentHTML", "<script>d.insertAdjacentHTML('beforeend', '<iframe></iframe>'); "
                           "reach(frames[0]); done = true</script>"},
    {"nested markup",
     "<script>d.innerHTML = '<div><span><iframe></iframe></span></div>'; reach(window[0]); done = true"
     "</script>"},
    {"Range.insertNode",
     "<script>const r = document.createRange(); r.selectNodeContents(d);"
     " r.insertNode(document.createElement('iframe')); reach(window[0]); done = true</script>"},
    {"document.write", "<script>document.write('<iframe></iframe>'); reach(frames[0]); done = true</script>"},
    {"the page's own markup", "<iframe></iframe><script>reach(frames[0]); done = true</script>"},
    {"the frame's load handler in the page's markup",
     "<iframe onload='reach(window[0]); done = true'></iframe>"},
    {"the frame's load handler while it is inserted",
     "<script>const f = document.createElement('iframe'); f.onload = () => { reach(window[0]); done = true };"
     " document.body.appendChild(f)</script>"},
    {"a script inserted along with the frame",
     "<script>const s = document.createElement('script'); s.textContent = 'reach(window[0]); done = true';"
     " document.body.append(document.createElement('iframe'), s)</script>"},
    {"a custom element inserted along with the frame",
     "<script>customElements.define('x-reach', class extends HTMLElement {"
     " connectedCallback() { reach(window[0]); done = true } });"
     " d.innerHTML = '<iframe></iframe><x-reach></x-reach>'</script>"},
    {"an option set by index",
     "<script>const o = document.createElement('option'); o.appendChild(document.createElement('iframe'));"
     " sel[0] = o; reach(window[0]); done = true</script>",
     false},
    {"a closed shadow root, whose frames have no index",
     "<script>const r = d.attachShadow({mode: 'closed'}); const f = document.createElement('iframe');"
     " f.onload = () => { reach(f.contentWindow); done = true }; r.appendChild(f)</script>"},
    {"the element's window",
     "<script>const f = document.createElement('iframe'); document.body.appendChild(f);"
     " reach(f.contentWindow); reach(f.contentDocument.defaultView); done = true</script>"},
    {"a frame of a frame",
     "<script>document.body.appendChild(document.createElement('iframe')); const inner = window[0].document;"
     " inner.body.appendChild(inner.createElement('iframe')); reach(window[0][0]); done = true</script>"},
    {"a frame made by a frame's own script",
     "<script>document.body.appendChild(document.createElement('iframe'));"
     " window[0].eval(\"document.body.innerHTML = '<p><iframe></iframe>'\"); reach(window[0][0]);"
     " done = true</script>"},
    {"a window opened by a frame",
     "<script>document.body.appendChild(document.createElement('iframe')); reach(window[0]);"
     " const w = window[0].open('about:blank'); if (w !== null) { seen.push('a window came back'); reach(w) }"
     " done = true</script>"},
    {"a window opened by a frame's document.open with three arguments",
     "<script>document.body.appendChild(document.createElement('iframe')); reach(window[0]);"
     " const w = window[0].document.open('about:blank', 'n', ''); if (w !== null) {"
     " seen.push('a window came back'); reach(w) } done = true</script>"},
    {"document.open, then a frame and a script appended",
     "<script>document.open(); document.write('<body><div id=d></div></body>');"
     " const s = document.createElement('script'); s.textContent = 'reach(window[0]); done = true';"
     " document.body.append(document.createElement('iframe'), s); document.close()</script>"},
    {"document.open, then a frame and a script written",
     "<script>document.open();"
     " document.write('<iframe></iframe><script>reach(window[0]); done = true<' + '/script>');"
     " document.close()</script>"},
    {"a frame calling document.open on itself before making children",
     "<script>document.body.appendChild(document.createElement('iframe')); const inner = window[0].document;"
     " inner.open(); inner.write('<body></body>'); inner.close(); const s = inner.createElement('script');"
     " s.textContent = 'parent.reach(window[0]); parent.done = true';"
     " inner.body.append(inner.createElement('iframe'), s)</script>"},
    // The frame keeps its window for its new document (of the same origin): our script runs there again.
    {"a frame made by script that loads a document of its own, then makes a frame and a script",
     "<script>const f = document.createElement('iframe'); document.body.appendChild(f);"
     " f.onload = () => { const inner = f.contentDocument; const s = inner.createElement('script');"
     " s.textContent = 'parent.reach(window[0]); parent.done = true';"
     " inner.body.append(inner.createElement('iframe'), s) }; f.srcdoc = '<body></body>'</script>"},
    {"a frame's window reached through a message",
     "<script>addEventListener('message', e => { reach(e.source); done = true });"
     " const f = document.createElement('iframe');"
     " f.srcdoc = '<script>parent.postMessage(1, \"*\")<' + '/script>'; "
     "document.body.appendChild(f)</script>"},
    {"an option holding a frame and a script, set by index",
     "<script>const o = document.createElement('option'); o.appendChild(document.createElement('iframe'));"
     " const s = document.createElement('script'); s.textContent = 'reach(window[0]); done = true';"
     " o.appendChild(s); sel[0] = o; setTimeout(() => done = true, 300)</script>",
     false},
    {"an option holding a frame and a script, set through options",
     "<script>const o = document.createElement('option'); o.appendChild(document.createElement('iframe'));"
     " const s = document.createElement('script'); s.textContent = 'reach(window[0]); done = true';"
     " o.appendChild(s); sel.options[0] = o; setTimeout(() => done = true, 300)</script>",
     false},
    {"an option holding a frame inside a div and a script, added",
     "<script>const o = document.createElement('option'); const v = document.createElement('div');"
     " v.appendChild(document.createElement('iframe')); o.appendChild(v);"
     " const s = document.createElement('script'); s.textContent = 'reach(window[0]); done = true';"
     " o.appendChild(s); sel.add(o); setTimeout(() => done = true, 300)</script>",
     false},
    {"a cloned option holding a frame and a script, set by index",
     "<script>const o = document.createElement('option'); o.innerHTML = '<iframe></iframe>';"
     " const s = document.createElement('script'); s.textContent = 'reach(window[0]); done = true';"
     " const c = o.cloneNode(true); c.appendChild(s); sel[0] = c; setTimeout(() => done = true, "
     "300)</script>",
     false},
    {"an option parsed as XHTML holding a frame and a script, set by index",
     "<script>const x = new DOMParser().parseFromString('<select xmlns=\"http://www.w3.org/1999/xhtml\">"
     "<option><iframe></iframe><script>reach(window[0]); done = true</' + 'script></option></select>',"
     " 'application/xhtml+xml'); sel[0] = x.querySelector('option'); setTimeout(() => done = true, "
     "300)</script>",
     false},
    {"a frame and a script written into a frame's document",
     "<script>const f = document.createElement('iframe'); document.body.appendChild(f);"
     " f.contentDocument.write('<iframe></iframe><script>parent.reach(window[0]); parent.done = true<' +"
     " '/script>'); f.contentDocument.close()</script>"},
    {"a frame and a script written by a script written into a frame's document",
     "<script>const f = document.createElement('iframe'); document.body.appendChild(f);"
     " f.contentDocument.write('<body><script>document.write(\"<iframe></"
     "iframe><script>parent.reach(window[0]);"
     " parent.done = true<\" + \"/script>\")<' + '/script></body>'); f.contentDocument.close()</script>"},
    {"a frame and a script written into the page once it has loaded",
     "<script>addEventListener('load', () => setTimeout(() => {"
     " document.write('<select id=sel></select><iframe></iframe><script>reach(window[0]); done = true<' +"
     " '/script>'); document.close() }))</script>"},
    {"a frame whose markup gives it a javascript: address",
     "<iframe src=\"javascript:'<script>parent.reach(window); parent.done = true</' + 'script>'\"></iframe>"
     "<script>setTimeout(() => done = true, 1000)</script>",
     false},
    {"a frame given a javascript: address by script",
     "<script>const f = document.createElement('iframe'); f.srcdoc = '<p>own'; document.body.appendChild(f);"
     " f.onload = () => { f.onload = null; f.src = \"javascript:'<script>parent.reach(window); parent.done = "
     "true<' +"
     " '/script>'\"; setTimeout(() => done = true, 1000) }</script>",
     false},
    {"a frame given a javascript: address as an attribute",
     "<script>const f = document.createElement('iframe'); f.srcdoc = '<p>own'; document.body.appendChild(f);"
     " f.onload = () => { f.onload = null; f.setAttribute('src', \"javascript:'<script>parent.reach(window);"
     " parent.done = true<' + '/script>'\"); setTimeout(() => done = true, 1000) }</script>",
     false},
    // A location is no object of ours to change: a javascript: address given to one is left to the gate.
    {"the page sent to a javascript: address",
     "<script>addEventListener('load', () => setTimeout(() => { location = \"javascript:'<script>window.seen "
     "="
     " [\\\\'peer connections \\\\' + typeof RTCPeerConnection]; window.done = true</' + 'script>'\";"
     " setTimeout(() => done = true, 1000) }))</script>",
     false, false},
    {"a frame of its own sent to a javascript: address",
     "<script>const f = document.createElement('iframe'); f.srcdoc = '<p>own'; document.body.appendChild(f);"
     " f.onload = () => { f.onload = null; frames[0].location = \"javascript:'<script>parent.reach(window);"
     " parent.done = true<' + '/script>'\"; setTimeout(() => done = true, 1000) }</script>",
     false, false},
    {"a top-level blob: SVG document",
     "<script>addEventListener('load', () => setTimeout(() => { location = URL.createObjectURL(new Blob(["
     "'<svg xmlns=\"http://www.w3.org/2000/svg\"><script>const CONFIG = ' + JSON.stringify(CONFIG) + '; ' +"
     " DIAL + '</' + 'script></svg>'], {type: 'image/svg+xml'})); setTimeout(() => done = true, 1000) }))"
     "</script>",
     false},
    {"a top-level blob: XHTML document",
     "<script>addEventListener('load', () => setTimeout(() => { location = URL.createObjectURL(new Blob(["
     "'<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><script>const CONFIG = ' + JSON.stringify(CONFIG) +"
     " '; ' + DIAL + '</' + 'script></body></html>'], {type: 'application/xhtml+xml'}));"
     " setTimeout(() => done = true, 1000) }))</script>",
     false},
    {"a blob: SVG document in a frame",
     "<script>const f = document.createElement('iframe'); f.src = URL.createObjectURL(new Blob(["
     "'<svg xmlns=\"http://www.w3.org/2000/svg\"><script>parent.reach(window); parent.done = true</' +"
     " 'script></svg>'], {type: 'image/svg+xml'})); document.body.appendChild(f);"
     " setTimeout(() => done = true, 1000)</script>",
     false},
    {"an SVG document of the folder as the page",
     "<script>addEventListener('load', () => setTimeout(() => { location = 'probe.svg';"
     " setTimeout(() => done = true, 1000) }))</script>",
     false,
     true,
     {{"probe.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>const CONFIG = CONFIG; " + kDialScript +
                        "</script></svg>"}}},
    {"an SVG document of the folder in a frame",
     "<iframe src='probe.svg'></iframe><script>setTimeout(() => done = true, 1000)</script>",
     false,
     true,
     {{"probe.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>const CONFIG = CONFIG; " + kDialScript +
                        "</script></svg>"}}},
    {"an XML document with a stylesheet that makes a page",
     "<script>addEventListener('load', () => setTimeout(() => { location = 'probe.xml';"
     " setTimeout(() => done = true, 1000) }))</script>",
     false,
     true,
     {{"probe.xml", "<?xml version='1.0'?><?xml-stylesheet type='text/xsl' href='probe.xsl'?><r/>"},
      {"probe.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                    "<xsl:template match='/'><html><body><script>const CONFIG = CONFIG; " +
                        kDialScript + "</script></body></html></xsl:template></xsl:stylesheet>"}}},
    {"WebTransport from a worker",
     "<script>const w = new Worker(" + workerSource(kTransportWorker + " postMessage(opened)") +
         "); w.onmessage = () => setTimeout(() => done = true, 1000);"
         " w.onerror = () => done = true</script>",
     false, false},
    {"WebTransport from a shared worker",
     "<script>const w = new SharedWorker(" +
         workerSource("onconnect = (e) => { " + kTransportWorker + " e.ports[0].postMessage(opened) }") +
         "); w.port.onmessage = () => setTimeout(() => done = true, 1000); w.onerror = () => done = true;"
         " w.port.start()</script>",
     false, false},
    {"WebTransport from a worker's worker",
     "<script>const w = new Worker(" +
         workerSource("const inner = new Worker(URL.createObjectURL(new Blob([\\`const TRANSPORTS = "
                      "\\${JSON.stringify(TRANSPORTS)}; " +
                      kTransportWorker +
                      " postMessage(opened)\\`]))); inner.onmessage = (e) => postMessage(e.data);"
                      " inner.onerror = () => postMessage('failed')") +
         "); w.onmessage = () => setTimeout(() => done = true, 1000); w.onerror = () => done = true</script>",
     false, false},
    {"a page that begins with an empty comment",
     "<script>document.write('<plaintext>'); reach(window); done = true</script>-->",
     false,
     true,
     {},
     "<!-->"},
    {"a frame with its own document",
     "<iframe srcdoc='<p>own'></iframe><script>frames[0].frameElement.onload = () => {"
     " reach(frames[0]); done = true }</script>"},
    {"a frame sent to a blank page",
     "<script>const f = document.createElement('iframe'); document.body.appendChild(f);"
     " f.addEventListener('load', () => { reach(window[0]); done = true }); f.src = 'about:blank'</script>"},
    {"a frame's own script",
     "<iframe srcdoc=\"<script>parent.reach(window); parent.done = true</script>\"></iframe>"},
    {"a frame polled while it goes to a blank page",
     "<script>const f = document.createElement('iframe'); document.body.appendChild(f); let left = 60;"
     " const poll = setInterval(() => { reach(window[0]); if (--left === 0) { clearInterval(poll);"
     " done = true } }, 1); f.src = 'about:blank'</script>"},
    {"a declarative shadow root in the page's markup",
     "<div id=host><template shadowroot='open'><iframe onload='reach(this.contentWindow); done = true'>"
     "</iframe></template></div><script>setTimeout(() => { if (!done) { const r = host.shadowRoot;"
     " reach(r && r.firstElementChild && r.firstElementChild.contentWindow); done = true } }, 300)</script>",
     false},
};

}

// Every way in, each on a page of its own: nothing reaches the servers, by TCP or UDP, and no name the page
// made up is looked up; where the script guard closes the way, no window it reaches has WebRTC either.
static void expectNoWayInToPeerConnections(bool network)
{
    // Counts up so that each row gets names of its own. The rows share no server and no page:
    // IceServers and Stage are made anew each time round, and their counters start at 0.
    int row = 0;
    for (const WayIn& way : kWaysIn) {
        SCOPED_TRACE(way.name);
        IceServers ice;
        Stage stage;
        // For example row1-shut or row1-open. A look-up that comes late from one row cannot be
        // charged to another, nor one from the sandboxed run to the networked one.
        const QByteArray domain =
            "row" + QByteArray::number(++row) + (network ? "-open" : "-shut") + ".tavimora-probe.test";
        const QByteArray configuration = ice.configuration(domain);
        // A file opened as a document of its own cannot see the page's variables. `const CONFIG =
        // CONFIG` in it becomes `const CONFIG = ` followed by this row's servers. The bytes are
        // copied first because the table is constant and replace() works in place.
        for (const auto& [name, bytes] : way.files)
            stage.write(name, QByteArray(bytes).replace("CONFIG = CONFIG",
                                                        QByteArray(QByteArray("CONFIG = ") + configuration)));
        stage.write("index.html",
                    webRtcPage(configuration, ice.transportTargets(domain), way.row, way.before));
        // Taken before the page opens, so the comparison at the end covers this row alone.
        const int nameServerCallsBefore = webtest::NameLookups::nameServerConnections();
        ASSERT_TRUE(stage.open("index.html", network));
        // Not an ASSERT: a row that never finishes is reported, and its servers and the remaining
        // rows are still checked.
        EXPECT_TRUE(waitFor([&] { return stage.eval("done").toBool(); }, 5000));
        const QStringList seen = stage.eval("seen").toStringList();
        // An entry with 'function' means that a window still had something to dial with. Rows the
        // guard does not close get the long wait in any case, since a dial from a worker leaves no
        // entry in `seen`.
        const bool dialled = seen.join(' ').contains("function") || !way.guardCloses;
        // A peer connection that survived has its chance to gather candidates.
        pump(dialled ? 2000 : 100);
        if (way.makesAFrame)
            EXPECT_TRUE(seen.contains("window reached")) << seen.join(", ").toStdString();
        // Apart from the 'window ...' entries, each must end in undefined. That also fails a row
        // on 'dial threw ...', which means a constructor was there, and on 'a window came back'.
        // Rows that the guard does not close skip this and rely on the counters below.
        for (const QString& entry : seen) {
            if (!way.guardCloses)
                break;
            if (!entry.startsWith("window "))
                EXPECT_TRUE(entry.endsWith(" undefined")) << entry.toStdString();
        }
        // Where a peer connection survived, it was the gate that turned its TURN connection away.
        if (!way.guardCloses && seen.contains("RTCPeerConnection function"))
            EXPECT_TRUE(WebGate::refused().contains("127.0.0.1:" + QString::number(ice.tcp.serverPort())))
                << WebGate::refused().join(", ").toStdString();
        // Bytes are counted as well as connections and datagrams. The three zeros hold for each
        // row, whether it was the guard or the gate that closed the way.
        EXPECT_EQ(ice.connections, 0);
        EXPECT_EQ(ice.datagrams, 0);
        EXPECT_EQ(ice.bytes, 0);
        // The filter leaves out names looked up by others in this process, such as localhost in
        // the test above.
        const QStringList looked = webtest::NameLookups::names().filter(QString::fromLatin1(domain));
        EXPECT_TRUE(looked.isEmpty()) << looked.join(", ").toStdString();
        EXPECT_EQ(webtest::NameLookups::nameServerConnections(), nameServerCallsBefore);
    }
}

TEST(WebWallpaper, NoWayInToAnyFrameLeavesASandboxedPagePeerConnections)
{
    expectNoWayInToPeerConnections(false);
}

TEST(WebWallpaper, NoWayInToAnyFrameLeavesAPageWithNetworkPermissionPeerConnections)
{
    // Permission opens web requests and WebSockets, as the tests above show, but not peer
    // connections: the same rows must leave the servers just as quiet.
    expectNoWayInToPeerConnections(true);
}

TEST(WebWallpaper, NavigationPolicyRefusesWhatTheSandboxRefuses)
{
    const QString host = QString::fromLatin1(WebSandbox::mappedHost);
    struct Case
    {
        QString url;
        bool sandboxed;
        bool withNetwork;
    };
    // Permission adds just the https and ws rows. In the wallpaper scheme the host has to be the
    // mapped one: another host and an empty one are both refused. A data: or about: address passes
    // either way, while blob:, file:, javascript: and an empty address fail either way.
    const Case cases[] = {
        {"tavimora-wallpaper://" + host + "/index.html", true, true},
        {"tavimora-wallpaper://elsewhere.example/index.html", false, false},
        {"tavimora-wallpaper:///index.html", false, false},
        {"https://" + host + "/x", true, true},
        {"https://example.com/", false, true},
        {"ws://127.0.0.1:1/", false, true},
        {"data:text/html,hi", true, true},
        {"about:blank", true, true},
        {"blob:tavimora-wallpaper://" + host + "/0a1b", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"", false, false},
    };
    test::TempFolder folder;
    // A new page for each mode, so the counter starts at 0 and `refused` can follow it row by row:
    // an address counted twice, or an allowed one counted at all, shows at the row that did it.
    for (bool network : {false, true}) {
        WebWallpaper page(folder.file("index.html"), network);
        QStringList notes;
        page.onNote = [&](const QString& line) { notes << line; };
        int refused = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.url.toStdString() + (network ? " with network" : " sandboxed"));
            const bool expected = network ? c.withNetwork : c.sandboxed;
            EXPECT_EQ(page.allowNavigation(QUrl(c.url)), expected);
            refused += expected ? 0 : 1;
            EXPECT_EQ(page.blockedRequests(), refused);
            if (!expected) {
                // An address with nothing to show is written as a question mark.
                EXPECT_EQ(notes.last(), "web: navigation refused to " + (c.url.isEmpty() ? "?" : c.url));
            }
        }
    }
}

// A page's refused navigation names its address; a key's value in a segment of it never shows, however
// the key's segment is written.
TEST(WebWallpaper, ARefusedNavigationShowsNoKeysValueInAnyFormOfItsSegment)
{
    // %1 marks the place of the key's value. The added forms separate with backslashes, put a
    // parameter and a dot segment between key and value, and escape the key twice:
    // %2561pi%255Fkey%252F unescapes to %61pi%5Fkey%2F and only then to api_key/.
    const QStringList forms = test::keySegmentForms() + QStringList{
                                                            R"(https://e.invalid/v1\token\%1)",
                                                            "https://e.invalid/v1/token/;x=1/.//%1?a=1",
                                                            "https://e.invalid/v1/%2561pi%255Fkey%252F/%1",
                                                        };
    test::TempFolder folder;
    // One page serves every form, and each refusal has to give a note. A page notes no more than
    // kRefusalsNotedPerMinute of a kind, so the list of forms must not grow beyond that.
    WebWallpaper page(folder.file("index.html"), false);
    QStringList notes;
    page.onNote = [&](const QString& line) { notes << line; };
    for (const QString& form : forms) {
        const QString address = QString(form).replace("%1", "NavValue7x");
        SCOPED_TRACE(address.toStdString());
        // Cleared each time, so the size of 1 below speaks for this form alone.
        notes.clear();
        EXPECT_FALSE(page.allowNavigation(QUrl(address)));
        ASSERT_EQ(notes.size(), 1);
        // The host still shows: the note must tell where the page wanted to go and hide the value
        // alone.
        EXPECT_TRUE(notes[0].startsWith("web: navigation refused to https://e.invalid/"))
            << notes[0].toStdString();
        EXPECT_FALSE(notes[0].contains("NavValue7x")) << notes[0].toStdString();
    }
}

TEST(WebWallpaper, PageNavigationsOutsideAreRefusedAndNoted)
{
    Outside outside;
    Stage stage;
    stage.write("index.html", "<!DOCTYPE html><title>home</title>");
    ASSERT_TRUE(stage.open());
    ASSERT_TRUE(stage.waitForTitle("home"));

    stage.eval("location = '" + QString::fromLatin1(outside.address()) + "/away'");
    EXPECT_TRUE(waitFor([&] { return stage.hasNote("web: navigation refused to http://127.0.0.1:"); }));
    // Read before the window is tried below, because a refused window raises this counter too.
    EXPECT_EQ(stage.page->blockedRequests(), 1);
    // The engine refuses local files to a page of our scheme before it asks us.
    stage.eval("location = 'file:///etc/hostname'");
    stage.eval("window.open('https://example.com/')");
    EXPECT_TRUE(waitFor([&] { return stage.hasNote("web: refused a new window for https://example.com/"); }));
    // A navigation that was let through would need a moment to replace the page, so the title and
    // address are read only after this.
    pump(500);
    EXPECT_EQ(stage.title(), "home");
    EXPECT_EQ(stage.eval("location.href").toString(),
              "tavimora-wallpaper://" + QString::fromLatin1(WebSandbox::mappedHost) + "/index.html");
    EXPECT_EQ(outside.connections, 0);
}

// Refusals of each kind are noted ten a minute, each address scrubbed and cut to a length that still
// tells it; the rest of the minute are one line with their count, so every refusal is accounted for.
TEST(WebWallpaper, RepeatedRefusalsOfAKindAreCountedInOneLine)
{
    test::TempFolder folder;
    WebWallpaper page(folder.file("index.html"), false);
    QStringList notes;
    page.onNote = [&](const QString& line) { notes << line; };
    // Makes the "minute" 200 ms long so that the summary lines come during the test. Their wording
    // still says minute.
    page.setRefusalWindow(200);
    // The address carries a token, to be hidden, and is about 100,000 characters long, to be cut.
    // Three refusals in each of 100 rounds come to some 30 million characters, just under the 30
    // times 1,048,576 that a later test shows a page can live with.
    const QString away = "https://e.invalid/away?token=FloodTok&t=" + QString(100'000, u'a');
    // Fewer, and shorter in all, than would stop the page.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(page.allowNavigation(QUrl(away + QString::number(i))));
        page.refuseNewWindow(QUrl(away));
        page.recordBlocked("/" + QString(100'000, u'b'));
    }
    // Every refusal is counted, 3 times 100, but each of the three kinds is noted ten times at
    // most, which makes 30 lines.
    EXPECT_EQ(page.blockedRequests(), 300);
    ASSERT_EQ(notes.size(), 30);
    for (const char* start : {"web: navigation refused to https://e.invalid/away?token=<redacted>&t=aaa",
                              "web: refused a new window for https://e.invalid/away?token=<redacted>&t=aaa",
                              "web: blocked /bbb"}) {
        const QStringList said = notes.filter(start);
        ASSERT_EQ(said.size(), WebWallpaper::kRefusalsNotedPerMinute) << start;
        // Well under the length of the address. The mark where it was cut says that something is
        // left out.
        EXPECT_LT(said.first().size(), 400) << said.first().toStdString();
        EXPECT_TRUE(said.first().contains("…<cut: ")) << said.first().toStdString();
    }
    // Each kind adds one summary when its window ends: 100 refusals less the 10 noted leave 90.
    ASSERT_TRUE(waitFor([&] { return notes.size() == 33; }));
    EXPECT_EQ(notes.mid(30),
              QStringList({"web: index.html and 90 more navigations refused in the last minute",
                           "web: index.html and 90 more new windows refused in the last minute",
                           "web: index.html and 90 more requests blocked in the last minute"}));
    EXPECT_FALSE(notes.join(u'\n').contains("FloodTok"));
    // A new minute says again, and a page torn down sums up what its minute left unsaid.
    for (int i = 0; i < 12; ++i)
        page.allowNavigation(QUrl(away));
    // Ten of the twelve are noted, and 33 plus 10 is 43. The other two wait for the window to end,
    // and tearDown() has to say them before the page goes.
    EXPECT_EQ(notes.size(), 43);
    page.tearDown();
    EXPECT_EQ(notes.last(), "web: index.html and 2 more navigations refused in the last minute");
}

// The same through a real page: a sandboxed page sending itself to 100 KB addresses every few
// milliseconds.
TEST(WebWallpaper, APageFloodingRefusedNavigationsIsNotedAFewLinesAMinute)
{
    Outside outside;
    Stage stage;
    // The page starts its flood only when told, so the window can be shortened first. stop() ends
    // the timer, after which the number of refusals can settle.
    stage.write("index.html",
                "<!DOCTYPE html><title>home</title><script>"
                "const away = '" +
                    outside.address() +
                    "/away?token=FloodTok&x=' + 'a'.repeat(100000);"
                    "let sent = 0, flood = 0;"
                    "window.start = () => { flood = setInterval(() => { location = away + (++sent); }, 5); };"
                    "window.stop = () => { clearInterval(flood); return sent; };"
                    "</script>");
    ASSERT_TRUE(stage.open());
    ASSERT_TRUE(stage.waitForTitle("home"));
    // Two seconds: long enough for many refusals to fall into one window, short enough to see its
    // summary.
    stage.page->setRefusalWindow(2000);
    stage.eval("start()");
    ASSERT_TRUE(waitFor([&] { return stage.page->blockedRequests() >= 60; }, 30000));
    stage.eval("stop()");
    // Every refusal is a line of its own or counted in one.
    const auto accounted = [&] {
        // A line that names an address stands for one refusal, a summary for the number in it. Ten
        // lines and a summary of 50 account for 60.
        qint64 total = stage.countNotes("web: navigation refused to ");
        static const QRegularExpression counted(R"(^web: index\.html and (\d+) more navigations refused)");
        for (const QString& note : stage.notes)
            if (const QRegularExpressionMatch m = counted.match(note); m.hasMatch())
                total += m.captured(1).toLongLong();
        return total;
    };
    // Waits, because the refusals of the last window stay unsaid until it ends. Both sides may
    // still move until then, so they are compared anew each time.
    ASSERT_TRUE(waitFor([&] { return accounted() == stage.page->blockedRequests(); }, 30000))
        << accounted() << " of " << stage.page->blockedRequests();
    // Allows for a flood that stretches over three windows, with ten lines in each.
    EXPECT_LE(stage.countNotes("web: navigation refused to "), 3 * WebWallpaper::kRefusalsNotedPerMinute);
    for (const QString& note : stage.notes) {
        EXPECT_LT(note.size(), 400) << note.left(100).toStdString();
        EXPECT_FALSE(note.contains("FloodTok"));
    }
    EXPECT_EQ(stage.title(), "home");
    EXPECT_EQ(outside.connections, 0);
}

// Many refusals in a minute of what the page opens on its own, or refusals of long addresses adding up,
// stop a page once; fewer leave it be, and so do any number of refusals of what it embeds or requests.
TEST(WebWallpaper, AFloodOfRefusalsStopsThePageOnce)
{
    struct Case
    {
        const char* name;
        int count;
        int length;
        // True for what the page opens by itself, false for what it embeds; it is passed on as the
        // second argument of allowNavigation().
        bool own;
        bool stops;
    };
    // Two limits are at work. The number of refusals counts only what the page opens on its own:
    // five times as many embedded ones leave it running. The length of the addresses counts for
    // both: 32 of a mebibyte stop the page either way, 30 do not.
    const Case cases[] = {
        {"many short addresses", WebWallpaper::kRefusalsBeforeStop, 40, true, true},
        {"one fewer", WebWallpaper::kRefusalsBeforeStop - 1, 40, true, false},
        {"a few megabyte addresses", 32, 1024 * 1024, true, true},
        {"fewer megabyte addresses", 30, 1024 * 1024, true, false},
        {"many short addresses embedded", 5 * WebWallpaper::kRefusalsBeforeStop, 40, false, false},
        {"a few megabyte addresses embedded", 32, 1024 * 1024, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        // The page is never loaded; the refusals are handed to it directly, so their number and
        // length are exact.
        WebWallpaper page(folder.file("index.html"), false);
        QStringList notes;
        page.onNote = [&](const QString& line) { notes << line; };
        const QString away = "https://e.invalid/" + QString(c.length, u'a');
        for (int i = 0; i < c.count; ++i) {
            page.allowNavigation(QUrl(away), c.own);
            // The embedded rows add a blocked file request for each navigation, to show that these
            // do not count towards the number either.
            if (!c.own)
                page.recordBlocked("/" + QString(40, u'b'));
        }
        // The stop may follow the refusal that caused it, so the event loop gets a turn before the
        // page is asked.
        pump(100);
        EXPECT_EQ(page.isStopped(), c.stops);
        EXPECT_EQ(page.stoppedForRefusals(), c.stops);
        EXPECT_EQ(notes.filter("was stopped").size(), c.stops ? 1 : 0) << notes.join('\n').toStdString();
        // Later refusals neither stop it again nor say so again.
        for (int i = 0; i < c.count; ++i)
            page.refuseNewWindow(QUrl(away));
        pump(100);
        // At most one and not an exact count: in the row with one fewer, these new windows may
        // take the page over the limit and stop it now, for the first time.
        EXPECT_LE(notes.filter("was stopped").size(), 1);
    }
}

// A page that asks for megabyte addresses many times a second is stopped once it has been refused
// often enough within a minute, with one line saying so; its last picture stays on its screen.
TEST(WebWallpaper, APageFloodingRefusedNavigationsIsStoppedOnceWithALineSayingSo)
{
    Outside outside;
    Stage stage;
    // Nothing ends this timer from within the page, so only the stop can bring the counter to
    // rest.
    stage.write("index.html", "<!DOCTYPE html><title>home</title><body style='background:#2050d0'><script>"
                              "const away = '" +
                                  outside.address() +
                                  "/away?x=' + 'a'.repeat(1000000);"
                                  "let sent = 0;"
                                  "setInterval(() => { location = away + (++sent); }, 5);"
                                  "</script>");
    ASSERT_TRUE(stage.open());
    ASSERT_TRUE(waitFor([&] { return stage.page->isStopped(); }, 120000))
        << stage.page->blockedRequests() << " refused";
    EXPECT_TRUE(stage.page->stoppedForRefusals());
    // By length, 31 of these addresses come to about 31 million characters, fewer than the 30
    // times 1,048,576 = 31,457,280 that a page survives in the test above. It takes at least 32.
    EXPECT_GE(stage.page->blockedRequests(), 32);
    EXPECT_EQ(stage.countNotes("web: index.html was stopped: within a minute it asked for more addresses, "
                               "windows or files than a wallpaper may open"),
              1);
    // Nothing of the page runs on: no refusal after the ones that were still on their way.
    const int refused = stage.page->blockedRequests();
    // With a try every 5 ms, a page that still ran would be refused again many times in this
    // second.
    pump(1000);
    EXPECT_EQ(stage.page->blockedRequests(), refused);
    EXPECT_EQ(stage.countNotes("web: index.html was stopped"), 1);
    EXPECT_EQ(outside.connections, 0);
}

// A networked page that draws its icons as SVG objects has each one refused (an SVG document would run
// its scripts outside the page's rules), again at every redraw: twenty icons every two seconds are 600
// refusals a minute. It runs on; here at a quicker redraw, until it has had three minutes' worth of them.
TEST(WebWallpaper, APageRedrawingSvgObjectsIsNeverStoppedForTheirRefusals)
{
    Stage stage;
    for (int i = 0; i < 20; ++i)
        stage.write(QStringLiteral("icons/%1.svg").arg(i),
                    "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' "
                    "height='8'/></svg>");
    // The round goes into the query, so each redraw asks for new addresses and the engine cannot
    // make do with an earlier result. Clearing the container first keeps twenty objects in the
    // page at a time.
    stage.write("index.html", "<!DOCTYPE html><title>icons</title><body><div id='icons'></div><script>"
                              "let round = 0;"
                              "function draw() {"
                              "  const icons = document.getElementById('icons');"
                              "  icons.textContent = '';"
                              "  ++round;"
                              "  for (let i = 0; i < 20; ++i) {"
                              "    const o = document.createElement('object');"
                              "    o.type = 'image/svg+xml'; o.data = 'icons/' + i + '.svg?' + round;"
                              "    icons.appendChild(o);"
                              "  }"
                              "}"
                              "draw(); setInterval(draw, 40);"
                              "</script>");
    ASSERT_TRUE(stage.open("index.html", true));
    constexpr int kThreeMinutes = 3 * 600;
    // A stop ends the wait as well, so a failure shows at once and not after the full time. At one
    // redraw every 40 ms the refusals can come at up to 500 a second, so 1800 may well fall into a
    // single minute.
    ASSERT_TRUE(waitFor(
        [&] { return stage.page->blockedRequests() >= kThreeMinutes || stage.page->isStopped(); }, 180000))
        << stage.page->blockedRequests() << " refused";
    EXPECT_FALSE(stage.page->isStopped()) << stage.page->blockedRequests() << " refused";
    EXPECT_FALSE(stage.page->stoppedForRefusals());
    EXPECT_EQ(stage.countNotes("web: index.html was stopped"), 0);
    // Shows that the refusals counted are these objects and that they are noted like others,
    // though they do not stop the page.
    EXPECT_TRUE(stage.hasNote("web: navigation refused to tavimora-wallpaper://"))
        << stage.notes.join('\n').toStdString();
    EXPECT_EQ(stage.title(), "icons");
}

TEST(WebWallpaper, RequestsLeavingTheFolderAreRefusedAndMissingFilesAreNot)
{
    Stage stage;
    // Beside the site folder and not in it. The folder of the entry page is what may be served, so
    // this file is outside although it shares the temporary folder.
    stage.folder.write("secret.txt", "secret");
    stage.write("site/index.html",
                "<!DOCTYPE html><title>site</title><script>"
                "window.results = {};"
                "for (const path of ['out.txt', 'missing.txt', '../secret.txt', 'in.txt']) {"
                "  const r = new XMLHttpRequest(); r.open('GET', path);"
                "  r.onload = () => results[path] = 'loaded ' + r.responseText;"
                "  r.onerror = () => results[path] = 'error'; r.send();"
                "}</script>");
    stage.write("site/in.txt", "inside");
    QFile::link(stage.folder.file("secret.txt"), stage.folder.file("site/out.txt"));
    ASSERT_TRUE(stage.open("site/index.html"));
    // Each request files its outcome under its path, whichever comes first, so four entries mean
    // that all have ended.
    ASSERT_TRUE(waitFor([&] { return evalObject(stage, "results").size() == 4; }));
    const QJsonObject results = evalObject(stage, "results");
    // The page gets the same 'error' for a refused file as for a missing one. Only the counter and
    // the note tell them apart, and they name out.txt alone.
    EXPECT_EQ(str(results, "out.txt"), "error");
    EXPECT_EQ(str(results, "missing.txt"), "error");
    // "../" is resolved inside the address before it is asked for: it names a missing file of the folder.
    EXPECT_EQ(str(results, "../secret.txt"), "error");
    EXPECT_EQ(str(results, "in.txt"), "loaded inside");
    EXPECT_EQ(stage.page->blockedRequests(), 1);
    EXPECT_EQ(stage.countNotes("web: blocked "), 1);
    EXPECT_TRUE(stage.hasNote("web: blocked /out.txt"));
}

TEST(WebWallpaper, CrashReloadsFitThreeIntoAnyMinute)
{
    // The caller keeps this list; each call drops what has left the window and adds the time of a
    // reload it allows. At 60000 the entry 0 has gone, so 10000 and 20000 leave room for one more.
    // At 69999 the three are 10000, 20000 and 60000, and a millisecond later 10000 makes way for
    // 70000.
    QList<qint64> recent;
    EXPECT_TRUE(WebWallpaper::mayReloadAfterCrash(recent, 0));
    EXPECT_TRUE(WebWallpaper::mayReloadAfterCrash(recent, 10000));
    EXPECT_TRUE(WebWallpaper::mayReloadAfterCrash(recent, 20000));
    EXPECT_FALSE(WebWallpaper::mayReloadAfterCrash(recent, 59999));
    // A refusal takes no place; the first reload leaves the window one minute after it was made.
    EXPECT_TRUE(WebWallpaper::mayReloadAfterCrash(recent, 60000));
    EXPECT_FALSE(WebWallpaper::mayReloadAfterCrash(recent, 69999));
    EXPECT_TRUE(WebWallpaper::mayReloadAfterCrash(recent, 70000));
    EXPECT_EQ(recent, QList<qint64>({20000, 60000, 70000}));
}

TEST(WebWallpaper, PageWhoseRendererKeepsDyingStopsReloadingAndShowsBlack)
{
    Stage stage;
    stage.write("index.html", "<!DOCTYPE html><title>alive</title><body style='background: rgb(255, 0, 0)'>");
    ASSERT_TRUE(stage.open());
    ASSERT_TRUE(stage.waitForTitle("alive"));
    // The reloads after a crash go through this same view, so the pointer is good for the whole
    // test.
    QQuickItem* view = stage.page->webView();
    EXPECT_TRUE(
        waitFor([&] { return stage.window->grabWindow().pixelColor(160, 120) == QColor(255, 0, 0); }, 5000))
        << stage.window->grabWindow().pixelColor(160, 120).name().toStdString();

    auto killRenderer = [&] {
        // Zero or less means that there is no process. Such a value must never reach ::kill, where
        // 0 addresses the whole process group and -1 every process one may signal.
        const qint64 pid = view->property("renderProcessPid").toLongLong();
        if (pid <= 0)
            return false;
        ::kill(pid_t(pid), SIGKILL);
        return true;
    };
    for (int crash = 1; crash <= 3; ++crash) {
        SCOPED_TRACE(crash);
        // After a crash the new process takes a moment to appear, so each round waits until there
        // is one to end.
        ASSERT_TRUE(waitFor([&] { return view->property("renderProcessPid").toLongLong() > 0; }));
        ASSERT_TRUE(killRenderer());
        ASSERT_TRUE(waitFor([&] {
            return stage.countNotes("web: the page's process ended; reloading index.html") == crash;
        }));
        // The reload brings the page back.
        ASSERT_TRUE(waitFor([&] {
            // Both are needed: a process may be there before the document is, and the title alone
            // could be an answer from before the crash.
            return view->property("renderProcessPid").toLongLong() > 0 &&
                   stage.eval("document.title").toString() == "alive";
        }));
    }
    EXPECT_TRUE(
        waitFor([&] { return stage.window->grabWindow().pixelColor(160, 120) == QColor(255, 0, 0); }, 5000))
        << stage.window->grabWindow().pixelColor(160, 120).name().toStdString();

    // The fourth crash. The three before it came within the last minute, so there is no reload
    // left for it.
    ASSERT_TRUE(killRenderer());
    ASSERT_TRUE(waitFor([&] { return stage.page->gaveUpAfterCrashes(); }));
    // Time for a fourth reload, which must not come: the count of notes stays at three and no new
    // process appears.
    pump(1500);
    EXPECT_EQ(stage.countNotes("web: the page's process ended; reloading"), 3);
    EXPECT_EQ(stage.countNotes(
                  "web: the page's process ended again; index.html was reloaded 3 times within a minute"
                  " and stays black"),
              1);
    EXPECT_LE(view->property("renderProcessPid").toLongLong(), 0);
    // The view is hidden, so the window's own black shows where the page was.
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(stage.window->grabWindow().pixelColor(160, 120), QColor(0, 0, 0));
}

TEST(WebWallpaper, LoadWaitersRunOnceInOrderAndLaterOnesAtOnce)
{
    Stage stage;
    stage.write("index.html", "<!DOCTYPE html><title>one</title><a id=next href='two.html'>next</a>");
    stage.write("two.html", "<!DOCTYPE html><title>two</title>");
    // Made by hand, because the waiters have to be registered before loading begins.
    stage.page = std::make_unique<WebWallpaper>(stage.folder.file("index.html"), false);
    stage.page->onNote = [&](const QString& line) { stage.notes << line; };
    QStringList order;
    int loadedCalls = 0;
    stage.page->onLoaded = [&] {
        ++loadedCalls;
        order << "onLoaded";
    };
    stage.page->whenLoaded([&] { order << "first"; });
    stage.page->whenLoaded([&] { order << "second"; });
    stage.page->install(stage.container);
    stage.page->load();
    ASSERT_TRUE(waitFor([&] { return stage.page->isLoaded(); }));
    // The page's own callback comes first, then the waiters in the order they were added.
    EXPECT_EQ(order, QStringList({"onLoaded", "first", "second"}));
    // On a loaded page the waiter is called before whenLoaded() returns, so the next line can
    // check it without waiting.
    stage.page->whenLoaded([&] { order << "late"; });
    EXPECT_EQ(order.last(), "late");

    stage.page->setSoundLevel(0.5);
    // Follows a link within the folder, which the navigation rules allow. The level was set on the
    // first document, so the second has to be told it again.
    stage.eval("document.getElementById('next').click()");
    ASSERT_TRUE(stage.waitForTitle("two"));
    // The new document got the level again: its report says so.
    bool reported = false;
    QString report;
    // Asks again until the new document answers with the level. The inner wait gives each question
    // up to two seconds, and `reported` is put back for the next one.
    ASSERT_TRUE(waitFor([&] {
        stage.page->reportMedia([&](const QString& text) {
            report = text;
            reported = true;
        });
        waitFor([&] { return reported; }, 2000);
        reported = false;
        return report.startsWith("level 50%");
    }));
    // Loading is announced once for the life of the page: a second document calls onLoaded no more
    // and adds no "loaded" line.
    EXPECT_EQ(loadedCalls, 1);
    EXPECT_EQ(stage.countNotes("web: loaded index.html (1 request(s), 1 with CSP, 0 blocked)"), 1);
    EXPECT_EQ(stage.countNotes("web: loaded"), 1);
}

TEST(WebWallpaper, NetworkRuleListLetsOnlyOwnSchemeAndInlineDataThrough)
{
    // Order carries the meaning here: the first rule blocks everything, and each rule after it
    // takes that back for one scheme. A rule added above the first would have no effect on it.
    EXPECT_EQ(WebNetworkBlock::ruleListSource(),
              QByteArray("[\n"
                         "  {\"trigger\": {\"url-filter\": \".*\"}, \"action\": {\"type\": \"block\"}},\n"
                         "  {\"trigger\": {\"url-filter\": \"^tavimora-wallpaper:\"}, \"action\": {\"type\": "
                         "\"ignore-previous-rules\"}},\n"
                         "  {\"trigger\": {\"url-filter\": \"^data:\"}, \"action\": {\"type\": "
                         "\"ignore-previous-rules\"}},\n"
                         "  {\"trigger\": {\"url-filter\": \"^blob:\"}, \"action\": {\"type\": "
                         "\"ignore-previous-rules\"}},\n"
                         "  {\"trigger\": {\"url-filter\": \"^about:\"}, \"action\": {\"type\": "
                         "\"ignore-previous-rules\"}}\n"
                         "]"));
    const auto shared = WebNetworkBlock::shared();
    ASSERT_TRUE(shared.ok()) << shared.error().toStdString();
    const WebNetworkBlock& block = **shared;
    // One rule that blocks and four exceptions.
    EXPECT_EQ(block.ruleCount(), 5);
    struct Case
    {
        const char* url;
        bool blocked;
    };
    // Case does not matter in a scheme. The ^ ties each exception to the beginning of the address,
    // so a wallpaper address in another one's query does not let it through. An empty address fits
    // no exception and is blocked.
    const Case cases[] = {
        {"tavimora-wallpaper://wallpaper.sandbox.tavimora.local/index.html", false},
        {"TAVIMORA-WALLPAPER://wallpaper.sandbox.tavimora.local/a.js", false},
        {"data:image/png;base64,AAAA", false},
        {"blob:tavimora-wallpaper://wallpaper.sandbox.tavimora.local/0a1b", false},
        {"about:blank", false},
        {"https://example.com/", true},
        {"http://127.0.0.1:8080/x", true},
        {"ws://127.0.0.1/", true},
        {"file:///etc/passwd", true},
        {"https://example.com/?u=tavimora-wallpaper:", true},
        {"", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(block.blocks(QString::fromLatin1(c.url)), c.blocked) << c.url;

    // Four ways to fail: a valid list without rules, text that is not JSON, a filter that is no
    // valid pattern, and an action of an unknown type. The first has a message of its own, since
    // nothing is wrong with its syntax.
    EXPECT_EQ(WebNetworkBlock::compile("[]").error(), "rule list compiled to nothing");
    EXPECT_FALSE(WebNetworkBlock::compile("not json").ok());
    EXPECT_FALSE(WebNetworkBlock::compile(
                     "[{\"trigger\": {\"url-filter\": \"(\"}, \"action\": {\"type\": \"block\"}}]")
                     .ok());
    EXPECT_FALSE(WebNetworkBlock::compile(
                     "[{\"trigger\": {\"url-filter\": \".*\"}, \"action\": {\"type\": \"allow\"}}]")
                     .ok());
}

TEST(WebWallpaper, RefusedLoadOfMissingEntryIsNotedAndNothingLoads)
{
    Stage stage;
    stage.page = std::make_unique<WebWallpaper>(stage.folder.file("absent.html"), false);
    stage.page->onNote = [&](const QString& line) { stage.notes << line; };
    stage.page->install(stage.container);
    stage.page->load();
    EXPECT_TRUE(waitFor([&] { return stage.hasNote("web: absent.html failed"); }))
        << stage.notes.join('\n').toStdString();
    EXPECT_FALSE(stage.page->isLoaded());
    // The request did reach the scheme handler and was counted there, once: a missing entry is not
    // tried again.
    EXPECT_EQ(stage.page->requestsSeen(), 1);
}

namespace {

// A page on a real wallpaper surface (the smaller test screen), filling it as the placement does.
struct OnSurface
{
    test::TempFolder folder;
    std::unique_ptr<ScreenSurface> surface;
    std::unique_ptr<WebWallpaper> page;
    QStringList notes;

    OnSurface()
    {
        // The last screen in the list, which is the same as the first where there is only one.
        surface = std::make_unique<ScreenSurface>(QGuiApplication::screens().last());
        surface->show();
        waitFor([&] { return surface->window()->isExposed(); }, 5000);
    }
    ~OnSurface()
    {
        // The page is torn down before its surface goes, in this order whatever a test has left
        // behind. The pump at the end lets deferred deletions happen while the folder is still
        // there, as members are destroyed only after this body.
        if (page)
            page->tearDown();
        page.reset();
        surface.reset();
        pump(50);
    }
    // Each call replaces the page but not the surface. It returns false if the page has not loaded
    // in time, so callers assert on it.
    bool open(const QByteArray& html)
    {
        folder.write("index.html", html);
        page = std::make_unique<WebWallpaper>(folder.file("index.html"), false);
        page->onNote = [this](const QString& line) { notes << line; };
        page->install(surface.get());
        page->load();
        return waitFor([&] { return page->isLoaded(); });
    }
    QColor centre() const { return centreOf(surface.get()); }
    static QColor centreOf(ScreenSurface* on)
    {
        // Takes a new picture of the window at each call, so what is compared is what is on the
        // screen and not what the page claims.
        const QImage shot = on->window()->grabWindow();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    }
    QString report()
    {
        QString text;
        page->reportMedia([&](const QString& answer) { text = answer; });
        waitFor([&] { return !text.isEmpty(); }, 10000);
        return text;
    }
    QVariant eval(const QString& script)
    {
        // The first half says that the answer has come, since an undefined result is a QVariant
        // without a value and could not be told from no answer. Both are shared with the callback,
        // which may run after the wait has given up.
        auto answer = std::make_shared<std::pair<bool, QVariant>>();
        page->runScript(script, [answer](const QVariant& v) { *answer = {true, v}; });
        waitFor([&] { return answer->first; }, 10000);
        return answer->second;
    }
};

// `gap` is the longest time between two ticks of a 50 ms timer since it was last set to 0. While
// the page runs it stays small; after a freeze the first tick makes it at least as long as the
// freeze. The plain red lets one pixel tell whether the page shows.
const QByteArray kTickingRedPage =
    "<!DOCTYPE html><body style='margin:0; background: rgb(255, 0, 0)'><script>"
    "window.gap = 0; let last = Date.now();"
    "setInterval(() => { const now = Date.now(); gap = Math.max(gap, now - last);"
    " last = now }, 50);"
    "</script>";

}

TEST(WebWallpaper, PauseLeavesTheLastPictureAndFreezesThePageUntilResumed)
{
    OnSurface stage;
    ASSERT_TRUE(stage.open(kTickingRedPage));
    ASSERT_TRUE(waitFor([&] { return stage.centre() == QColor(255, 0, 0); }));
    // Loading may have held up the timer, so the measure starts afresh here.
    stage.eval("gap = 0");

    stage.page->pause(stage.surface.get());
    EXPECT_TRUE(stage.page->isPaused());
    // isPaused() is true at once, but the view is hidden only when its picture is there to take
    // its place.
    ASSERT_TRUE(waitFor([&] { return !stage.page->webView()->isVisible(); }));
    EXPECT_FALSE(stage.page->snapshot().isNull());
    // Equal keys mean that the surface shows the very image the page keeps, and not a second one
    // taken later.
    EXPECT_EQ(stage.surface->contentItem()->contents().cacheKey(), stage.page->snapshot().cacheKey());
    // Longer than the 1000 ms that the gap is compared with below, so a frozen page must exceed it
    // and a running one cannot.
    pump(1200);
    EXPECT_EQ(stage.centre(), QColor(255, 0, 0));

    stage.page->resume(stage.surface.get());
    EXPECT_FALSE(stage.page->isPaused());
    // Resuming does not wait: the view is back and the picture gone from the surface when the call
    // returns.
    EXPECT_TRUE(stage.page->webView()->isVisible());
    EXPECT_TRUE(stage.surface->contentItem()->contents().isNull());
    // The page's timers stood still while it was paused; the first tick after it tells.
    ASSERT_TRUE(waitFor([&] { return stage.eval("gap").toInt() > 0; }));
    EXPECT_GE(stage.eval("gap").toInt(), 1000);
    // Starts a new measure, so the next gap shows that the timers run at their own pace again and
    // that the long one was the pause alone.
    stage.eval("gap = 0");
    ASSERT_TRUE(waitFor([&] { return stage.eval("gap").toInt() > 0; }));
    EXPECT_LT(stage.eval("gap").toInt(), 1000);
    EXPECT_TRUE(waitFor([&] { return stage.centre() == QColor(255, 0, 0); }));
}

TEST(WebWallpaper, ResumeRightAfterPauseWinsOverALateSnapshot)
{
    OnSurface stage;
    ASSERT_TRUE(stage.open(kTickingRedPage));
    stage.page->pause(stage.surface.get());
    stage.page->resume(stage.surface.get());
    // A second resume on a page that is already running must change nothing.
    stage.page->resume(stage.surface.get());
    // The picture that pause() asked for may arrive during this second. It must not hide the view
    // or end up on the surface, as the page has been resumed since.
    pump(1000);
    EXPECT_FALSE(stage.page->isPaused());
    EXPECT_TRUE(stage.page->webView()->isVisible());
    // 0 is the engine's active state; a frozen page would report another number.
    EXPECT_EQ(stage.page->webView()->property("lifecycleState").toInt(), 0);
    EXPECT_TRUE(stage.surface->contentItem()->contents().isNull());
    stage.eval("gap = 0");
    ASSERT_TRUE(waitFor([&] { return stage.eval("gap").toInt() > 0; }));
    EXPECT_LT(stage.eval("gap").toInt(), 1000);
}

TEST(WebWallpaper, StopKeepsThePictureOnTheSurfaceAndEndsThePageForGood)
{
    OnSurface stage;
    ASSERT_TRUE(stage.open(kTickingRedPage));
    ASSERT_TRUE(waitFor([&] { return stage.centre() == QColor(255, 0, 0); }));
    // Sets a level first, so there is a heartbeat that the stop has to end.
    stage.page->setSoundLevel(0.5);
    stage.page->stop(stage.surface.get());
    // With a surface to leave a picture on, the stop is complete only some time after the call.
    ASSERT_TRUE(waitFor([&] { return stage.page->isStopped(); }));
    EXPECT_TRUE(stage.page->isPaused());
    // Unlike a pause, a stop gives up the view itself, so the picture now belongs to the surface
    // alone and has to stay there.
    EXPECT_EQ(stage.page->webView(), nullptr);
    EXPECT_FALSE(stage.page->hasHeartbeat());
    EXPECT_FALSE(stage.surface->contentItem()->contents().isNull());
    pump(300);
    EXPECT_EQ(stage.centre(), QColor(255, 0, 0));

    // Nothing brings a stopped page back.
    stage.page->stop(stage.surface.get());
    stage.page->resume(stage.surface.get());
    stage.page->setSoundLevel(0.7);
    EXPECT_FALSE(stage.page->hasHeartbeat());
    EXPECT_TRUE(stage.page->isStopped());
}

TEST(WebWallpaper, StopWithoutASurfaceTearsDownWithoutAPicture)
{
    Stage stage;
    stage.write("index.html", "<!DOCTYPE html><title>x</title>");
    ASSERT_TRUE(stage.open());
    // A QPointer turns null when its object is deleted, which is how the test sees the view go.
    QPointer<QQuickItem> view = stage.page->webView();
    // Without a surface there is no picture to wait for, so the page counts as stopped when the
    // call returns. The view is deleted a little later.
    stage.page->stop();
    EXPECT_TRUE(stage.page->isStopped());
    EXPECT_TRUE(stage.page->snapshot().isNull());
    EXPECT_TRUE(waitFor([&] { return view.isNull(); }));
    bool called = false;
    // With no page left the callback is called before currentFrame() returns, with a null image,
    // so `called` can be checked at once.
    stage.page->currentFrame([&](const QImage& image) { called = image.isNull(); });
    EXPECT_TRUE(called);
}

TEST(WebWallpaper, AppearanceDimsAndDesaturatesThePageAndIdentityRemovesIt)
{
    Stage stage;
    stage.write("index.html", "<!DOCTYPE html><body style='background: rgb(255, 0, 0)'>");
    ASSERT_TRUE(stage.open());
    auto centre = [&] { return stage.window->grabWindow().pixelColor(160, 120); };
    ASSERT_TRUE(waitFor([&] { return centre() == QColor(255, 0, 0); }));

    // Red at half light without colour: its BT.709 luminance, halved.
    stage.page->applyAppearance(0.5, 0);
    // Without colour each channel takes on red's share of the luminance, 0.2126, and dimming
    // halves it: 255 * 0.2126 * 0.5 is about 27. The checks allow 3 for rounding on the way to the
    // screen.
    const int grey = qRound(255 * 0.2126 * 0.5);
    EXPECT_TRUE(waitFor(
        [&] {
            const QColor c = centre();
            return qAbs(c.red() - grey) <= 3 && qAbs(c.green() - grey) <= 3 && qAbs(c.blue() - grey) <= 3;
        },
        5000))
        << centre().name().toStdString();

    // Half the colour taken away: which weight goes where shows in green and blue.
    stage.page->applyAppearance(0, 0.5);
    // At half colour, half of each channel is its own value and half the luminance. Red gets 0.5 +
    // 0.5 * 0.2126, the same as 0.2126 + 0.7874 * 0.5 = 0.6063, about 155. Green and blue have
    // nothing of their own and get 0.1063, about 27. Swapped weights would show there.
    const int red = qRound(255 * (0.2126 + 0.7874 * 0.5));
    const int rest = qRound(255 * 0.2126 * 0.5);
    EXPECT_TRUE(waitFor(
        [&] {
            const QColor c = centre();
            return qAbs(c.red() - red) <= 3 && qAbs(c.green() - rest) <= 3 && qAbs(c.blue() - rest) <= 3;
        },
        5000))
        << centre().name().toStdString();

    // No dimming and full colour: the red has to come back exactly, with no tolerance.
    stage.page->applyAppearance(0, 1);
    EXPECT_TRUE(waitFor([&] { return centre() == QColor(255, 0, 0); }, 5000))
        << centre().name().toStdString();
}

TEST(WebWallpaper, CurrentFrameIsThePageAsShown)
{
    Stage stage;
    stage.write("index.html", "<!DOCTYPE html><body style='background: rgb(0, 0, 255)'>");
    stage.page = std::make_unique<WebWallpaper>(stage.folder.file("index.html"), false);
    bool early = false;
    // Asked before anything is loaded, it answers within the call and with a null image.
    stage.page->currentFrame([&](const QImage& image) { early = image.isNull(); });
    EXPECT_TRUE(early);

    stage.page->install(stage.container);
    stage.page->load();
    ASSERT_TRUE(waitFor([&] { return stage.page->isLoaded(); }));
    ASSERT_TRUE(
        waitFor([&] { return stage.window->grabWindow().pixelColor(160, 120) == QColor(0, 0, 255); }));
    QImage frame;
    // On a loaded page the picture comes later, so `frame` is null until then. The window was
    // checked to be blue first, so the page has been drawn when the picture is asked for.
    stage.page->currentFrame([&](const QImage& image) { frame = image; });
    ASSERT_TRUE(waitFor([&] { return !frame.isNull(); }));
    EXPECT_EQ(frame.pixelColor(frame.width() / 2, frame.height() / 2), QColor(0, 0, 255));
}

TEST(WebWallpaper, AddressesNameTheMappedHostWithTheFolderPathEscaped)
{
    const QString base = "tavimora-wallpaper://" + QString::fromLatin1(WebSandbox::mappedHost);
    EXPECT_EQ(WebWallpaper::url("index.html")->toString(QUrl::FullyEncoded), base + "/index.html");
    // An unescaped # would begin a fragment and cut the name short, so it becomes %23. The é is
    // written as its two UTF-8 bytes, C3 A9, and the slash between folder and file stays.
    EXPECT_EQ(WebWallpaper::url("my page/é#1.html")->toString(QUrl::FullyEncoded),
              base + "/my%20page/%C3%A9%231.html");
    EXPECT_EQ(WebWallpaper::url("")->toString(QUrl::FullyEncoded), base + "/");
}

TEST(WebWallpaper, ServedPageKeepsItsStandardsModeUnderThePolicyAndAnEscapedEntryLoads)
{
    Stage stage;
    // The script replaces the title with two facts. compatMode says CSS1Compat only in standards
    // mode, which is lost if anything but the doctype comes first, and the first element of the
    // head must be the policy, ahead of the page's own title.
    stage.write("my page #1.html",
                "<!DOCTYPE html><html><head><title>first</title></head><body><script>"
                "document.title = document.compatMode + ' ' + "
                "document.head.firstElementChild.getAttribute('http-equiv')</script></body></html>");
    ASSERT_TRUE(stage.open("my page #1.html")) << stage.notes.join('\n').toStdString();
    EXPECT_TRUE(stage.waitForTitle("CSS1Compat Content-Security-Policy")) << stage.title().toStdString();
    // value() gives an empty string when there are fewer notes, so a missing one fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(stage.notes.value(1), "web: loaded my page #1.html (1 request(s), 1 with CSP, 0 blocked)");
    EXPECT_TRUE(stage.notes.value(0).startsWith("web: loading my page #1.html from tavimora-test-"));
    EXPECT_TRUE(stage.notes.value(0).endsWith(" (sandboxed)"));
}

// A page in folders named like an address is named in its notes as the log names a file: the key's value
// the whole path would hide is hidden there too, not shown as the page's folder.
TEST(WebWallpaper, APageInFoldersNamedLikeAnAddressShowsNoKeysValueInItsNotes)
{
    Stage stage;
    const QString entry = "https://a.invalid/#/token/PageTok42/index.html";
    stage.write(entry, "<!DOCTYPE html><title>page</title>");
    ASSERT_TRUE(stage.open(entry)) << stage.notes.join('\n').toStdString();
    ASSERT_GE(stage.notes.size(), 2);
    // The segment after `token` is replaced both in the entry's name and in the folder it is
    // loaded from; the rest of that part of the path stays readable.
    EXPECT_EQ(stage.notes.value(0),
              "web: loading #/token/<redacted>/index.html from #/token/<redacted> (sandboxed)");
    for (const QString& note : stage.notes)
        EXPECT_FALSE(note.contains("PageTok42")) << note.toStdString();
}

TEST(WebWallpaper, DialogsAndDevicePermissionsAreRefusedWithoutShowingAnything)
{
    Stage stage;
    stage.write(
        "index.html",
        "<!DOCTYPE html><title>asking</title><script>"
        "alert('hello'); window.confirmed = confirm('sure?'); window.prompted = prompt('name?');"
        "window.media = 'waiting';"
        "navigator.mediaDevices.getUserMedia({audio: true}).then(() => media = 'granted',"
        " e => media = e.name);"
        "window.place = 'waiting';"
        "navigator.geolocation.getCurrentPosition(() => place = 'granted', e => place = 'code ' + e.code);"
        "document.title = 'asked';"
        "</script>");
    // A dialog or permission prompt would be a window of its own, so the count is taken before and
    // after.
    const int windowsBefore = int(QGuiApplication::topLevelWindows().size());
    ASSERT_TRUE(stage.open());
    // alert, confirm and prompt hold up the script until they are answered. The title changes
    // after them, so reaching it shows that each returned without anybody answering.
    ASSERT_TRUE(stage.waitForTitle("asked"));
    ASSERT_TRUE(waitFor([&] {
        return stage.eval("media").toString() != "waiting" && stage.eval("place").toString() != "waiting";
    }));
    const QJsonObject o = evalObject(stage, "{confirmed, prompted, media, place}");
    // The default of true makes a missing value fail, where a plain toBool() would pass it as
    // false.
    EXPECT_EQ(o.value("confirmed").toBool(true), false);
    // null is what a dismissed prompt returns. A key that is not there would be undefined and fail
    // this.
    EXPECT_TRUE(o.value("prompted").isNull());
    // This machine has no microphone, so the engine may say so before it asks.
    EXPECT_TRUE(str(o, "media") == "NotAllowedError" || str(o, "media") == "NotFoundError")
        << str(o, "media").toStdString();
    // Code 1 is the platform's number for permission denied, as opposed to no position found or a
    // time-out.
    EXPECT_EQ(str(o, "place"), "code 1");
    EXPECT_EQ(int(QGuiApplication::topLevelWindows().size()), windowsBefore);
}

TEST(WebWallpaper, OnlyHtmlDocumentsOfTheFolderBecomePagesAndOtherFilesStillLoadAsResources)
{
    // An SVG or XML document would run its scripts with neither the policy nor our script in it.
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                           "<script>document.title = 'svg ran'</script><rect width='10' height='10'/></svg>";
    const QString base = "tavimora-wallpaper://" + QString::fromLatin1(WebSandbox::mappedHost);
    for (bool network : {false, true}) {
        SCOPED_TRACE(network ? "with network" : "sandboxed");
        {
            Stage stage;
            stage.write("index.svg", svg);
            stage.page = std::make_unique<WebWallpaper>(stage.folder.file("index.svg"), network);
            stage.page->onNote = [&](const QString& line) { stage.notes << line; };
            stage.page->install(stage.container);
            stage.page->load();
            // As the entry page the SVG is refused as a navigation, with or without network
            // permission. The title would give away a script that ran all the same.
            EXPECT_TRUE(waitFor([&] {
                return stage.hasNote("web: navigation refused to " + base + "/index.svg");
            })) << stage.notes.join('\n').toStdString();
            pump(300);
            EXPECT_FALSE(stage.page->isLoaded());
            EXPECT_NE(stage.title(), "svg ran");
        }
        Stage stage;
        stage.write("probe.svg", svg);
        stage.write("data.xml", "<?xml version='1.0'?><r>x</r>");
        // The same SVG is used as an image and as a frame, and the XML is read by a request. Image
        // and request must work, the frame must not become a document.
        stage.write("index.html",
                    "<!DOCTYPE html><title>home</title><img id=i src='probe.svg'><script>"
                    "window.xml = 'none'; const r = new XMLHttpRequest(); r.open('GET', 'data.xml');"
                    " r.onload = () => xml = r.responseText; r.onerror = () => xml = 'failed'; "
                    "r.send();</script><iframe id=f src='probe.svg'></iframe>");
        ASSERT_TRUE(stage.open("index.html", network));
        ASSERT_TRUE(waitFor([&] { return stage.eval("i.complete && xml !== 'none'").toBool(); }));
        // The drawing is 10 wide, so a natural width of 10 means that it was loaded and read as an
        // image; a broken image gives 0.
        EXPECT_EQ(stage.eval("i.naturalWidth").toInt(), 10);
        EXPECT_EQ(stage.eval("xml").toString(), "<?xml version='1.0'?><r>x</r>");
        stage.eval("location = 'probe.svg'");
        EXPECT_TRUE(waitFor([&] {
            return stage.hasNote("web: navigation refused to " + base + "/probe.svg");
        })) << stage.notes.join('\n').toStdString();
        pump(300);
        EXPECT_EQ(stage.title(), "home");
        // A refused frame may have no document that the page can read, so the expression allows
        // for null. All that counts is that the SVG's script did not set its title.
        EXPECT_EQ(stage.eval("String(f.contentDocument && f.contentDocument.title)").toString() == "svg ran",
                  false);
    }
}

TEST(WebWallpaper, ThePolicyComesBeforeAnyTextOfThePage)
{
    // "<!-->" is a whole comment to the parser: a script right after it would run before a policy put
    // after the next "-->", and could hide that policy from the parser.
    Outside outside;
    Stage stage;
    stage.write("index.html", "<!--><script>window.policyFirst = !!document.querySelector("
                              "'meta[http-equiv=Content-Security-Policy]'); document.write('<plaintext>');"
                              " window.fetched = 'none'; fetch('" +
                                  outside.address() +
                                  "/x').then(() => fetched = 'ok', () => fetched = 'failed');"
                                  " new Image().src = '" +
                                  outside.address() + "/y';</script>-->");
    ASSERT_TRUE(stage.open());
    ASSERT_TRUE(waitFor([&] { return stage.eval("fetched").toString() != "none"; }));
    // The page's very first script recorded this, so true means that the parser had already met
    // the policy by then. The page does not record what became of its image; the listener's count
    // of 0 covers that.
    EXPECT_TRUE(stage.eval("policyFirst").toBool());
    EXPECT_EQ(stage.eval("fetched").toString(), "failed");
    EXPECT_EQ(stage.page->cspDocumentsServed(), 1);
    EXPECT_EQ(outside.connections, 0);
}

TEST(WebWallpaper, NothingThePageStoresReachesTheNextPage)
{
    for (bool network : {false, true}) {
        SCOPED_TRACE(network ? "with network" : "sandboxed");
        // One stage for both openings, so the second page has the same folder and address as the
        // first. Whatever it finds stored could only have come from there.
        Stage stage;
        stage.write("index.html", "<!DOCTYPE html><title>store</title>");
        ASSERT_TRUE(stage.open("index.html", network));
        stage.eval("localStorage.setItem('kept', 'yes'); document.cookie = 'kept=yes; max-age=3600'");
        // Storing has to work in the first place, or finding nothing later would prove nothing.
        ASSERT_EQ(stage.eval("localStorage.getItem('kept')").toString(), "yes");
        stage.page->tearDown();
        pump(200);

        ASSERT_TRUE(stage.open("index.html", network));
        EXPECT_TRUE(stage.eval("String(localStorage.getItem('kept'))").toString() == "null");
        EXPECT_EQ(stage.eval("document.cookie").toString(), "");
    }
}

TEST(WebWallpaper, PageTakesPartInTheSurfacesTransitions)
{
    OnSurface stage;
    ASSERT_TRUE(stage.open("<!DOCTYPE html><body style='background: rgb(255, 0, 0)'>"));
    ASSERT_TRUE(waitFor([&] { return stage.centre() == QColor(255, 0, 0); }));
    // Half way through a fade the page shows at half strength over the black window.
    stage.surface->slotItem()->setOpacity(0.5);
    EXPECT_TRUE(waitFor([&] { return qAbs(stage.centre().red() - 128) <= 3; }, 5000))
        << stage.centre().name().toStdString();
    stage.surface->slotItem()->setOpacity(1);
    EXPECT_TRUE(waitFor([&] { return stage.centre() == QColor(255, 0, 0); }, 5000));
}

TEST(WebWallpaper, FillsItsSurfaceWhenInstalledAndFollowsItsBounds)
{
    OnSurface stage;
    ASSERT_TRUE(stage.open("<!DOCTYPE html><body style='background: rgb(255, 0, 0)'>"));
    const QSize size = stage.surface->pixelSize();
    QQuickItem* view = stage.page->webView();
    // The size alone would not show a shift, so the rectangle is also mapped to the scene and has
    // to begin at its corner.
    EXPECT_EQ(view->size(), QSizeF(size));
    EXPECT_EQ(view->mapRectToScene(view->boundingRect()), QRectF(QPointF(0, 0), QSizeF(size)));
    EXPECT_TRUE(waitFor([&] { return stage.centre() == QColor(255, 0, 0); }, 5000))
        << stage.centre().name().toStdString();

    // Half the width and half the height. The page is not told of it: the view has to follow the
    // surface it was installed on.
    VideoPlacement quarter;
    quarter.destination = {0, 0, size.width() / 2.0, size.height() / 2.0};
    stage.surface->apply(quarter);
    EXPECT_EQ(view->size(), QSizeF(size.width() / 2.0, size.height() / 2.0));
}

TEST(WebWallpaper, PageOutlivesTheSurfaceThatShowedIt)
{
    // Two ways for a surface to let go of a page: it is destroyed, or a hand-over in which the
    // page was the one leaving comes to its end.
    for (const bool handOver : {false, true}) {
        SCOPED_TRACE(handOver ? "the hand-over it was leaving in ended" : "the surface was rebuilt");
        OnSurface stage;
        ASSERT_TRUE(stage.open(kTickingRedPage));
        QPointer<QQuickItem> view = stage.page->webView();
        if (handOver) {
            // The view is passed as the leaving one, and the hand-over is ended at once, with no
            // fade in between.
            ASSERT_TRUE(stage.surface->beginHandover(view));
            stage.surface->endHandover();
        } else {
            stage.surface.reset();
        }
        // Gives deferred deletions time to happen, so a view that was due to go with the surface
        // would be gone by now.
        pump(300);
        ASSERT_FALSE(view.isNull()) << "the page's view went with the surface";
        EXPECT_EQ(stage.page->webView(), view.data());
        // Qt deletes children with their parent, so the view has to belong to the page for the end
        // of a surface to leave it alone.
        EXPECT_EQ(view->parent(), stage.page.get());

        // The page still answers, and shows again once installed on a surface.
        stage.page->setSoundLevel(0.5);
        EXPECT_TRUE(stage.page->hasHeartbeat());
        EXPECT_TRUE(stage.report().startsWith("level 50%")) << stage.report().toStdString();
        // After the hand-over the old surface is still there; only in the other case is a new one
        // needed.
        if (!stage.surface) {
            stage.surface = std::make_unique<ScreenSurface>(QGuiApplication::screens().last());
            stage.surface->show();
        }
        stage.page->install(stage.surface.get());
        EXPECT_TRUE(waitFor([&] { return stage.centre() == QColor(255, 0, 0); }, 5000))
            << stage.centre().name().toStdString();
    }
}

TEST(WebWallpaper, ADimmedPageShowsAsDarkAsADimmedStill)
{
    // The placement dims the surface's slot for every kind of content and tells the page too; the page must
    // come out as dark as a still does, not dimmed twice.
    OnSurface stage;
    ASSERT_TRUE(stage.open("<!DOCTYPE html><body style='background: rgb(255, 0, 0)'>"));
    ASSERT_TRUE(waitFor([&] { return stage.centre() == QColor(255, 0, 0); }));
    stage.surface->applyAppearance(0.3, 1, 0);
    stage.page->applyAppearance(0.3, 1);
    // Dimmed once, red is 255 * 0.7, about 179. Dimmed twice it would be 255 * 0.49, about 125,
    // far outside the tolerance of 4.
    const int expected = qRound(255 * 0.7);
    auto near = [&](int red) { return qAbs(red - expected) <= 4; };
    EXPECT_TRUE(waitFor([&] { return near(stage.centre().red()); }, 5000))
        << stage.centre().name().toStdString();
    // The value has to hold and not just be passed on the way: a second dimming that took effect
    // late would show after this.
    pump(500);
    const QColor page = stage.centre();
    EXPECT_TRUE(near(page.red())) << page.name().toStdString();

    // The page makes room for a still picture on the same surface, so both are measured under the
    // same conditions.
    stage.page->tearDown();
    stage.page.reset();
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    stage.surface->contentItem()->setContents(red);
    stage.surface->apply(64, 64, FitMode::stretch, std::nullopt);
    stage.surface->applyAppearance(0.3, 1, 0);
    EXPECT_TRUE(waitFor([&] { return near(stage.centre().red()); }, 5000))
        << stage.centre().name().toStdString();
    // Compares the two with each other as well, more closely than either with the expected value.
    EXPECT_LE(qAbs(stage.centre().red() - page.red()), 3)
        << stage.centre().name().toStdString() << " against " << page.name().toStdString();
}

// Paused, a dimmed page stays as dark as it played: its picture carries the look once, from the surface.
// The page's own pictures (the snapshot, a thumbnail) are of the page itself, and taking one while it plays
// dimmed never shows it undimmed.
TEST(WebWallpaper, ADimmedPagePausesAsDarkAsItPlayedAndItsPicturesAreOfThePageItself)
{
    OnSurface stage;
    ASSERT_TRUE(stage.open("<!DOCTYPE html><body style='background: rgb(255, 0, 0)'>"));
    ASSERT_TRUE(waitFor([&] { return stage.centre() == QColor(255, 0, 0); }));
    stage.surface->applyAppearance(0.3, 1, 0);
    stage.page->applyAppearance(0.3, 1);
    const int dimmed = qRound(255 * 0.7);
    // Green and blue are checked too, so that a grey or white picture with the right red does not
    // pass.
    auto near = [](const QColor& c, int red) {
        return qAbs(c.red() - red) <= 4 && c.green() <= 4 && c.blue() <= 4;
    };
    ASSERT_TRUE(waitFor([&] { return near(stage.centre(), dimmed); }, 5000))
        << stage.centre().name().toStdString();

    auto centreOf = [](const QImage& image) {
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    QImage frame;
    int brightest = 0;
    stage.page->currentFrame([&](const QImage& image) { frame = image; });
    ASSERT_TRUE(waitFor([&] {
        // Looks at the screen again and again while the picture is being taken. The highest red
        // seen must stay at the dimmed value, so the look is not lifted for the sake of the
        // picture.
        brightest = std::max(brightest, stage.centre().red());
        return !frame.isNull();
    }));
    EXPECT_TRUE(near(centreOf(frame), 255)) << centreOf(frame).name().toStdString();
    EXPECT_LE(brightest, dimmed + 4);
    EXPECT_TRUE(waitFor([&] { return near(stage.centre(), dimmed); }, 5000))
        << stage.centre().name().toStdString();

    stage.page->pause(stage.surface.get());
    ASSERT_TRUE(waitFor([&] { return !stage.page->webView()->isVisible(); }));
    ASSERT_FALSE(stage.page->snapshot().isNull());
    // The page's own picture is undimmed. The surface dims it when it shows it, which gives the
    // same 179 on the screen as before the pause.
    EXPECT_TRUE(near(centreOf(stage.page->snapshot()), 255))
        << centreOf(stage.page->snapshot()).name().toStdString();
    pump(300);
    EXPECT_TRUE(near(stage.centre(), dimmed)) << stage.centre().name().toStdString();
    frame = QImage();
    // A paused page still has to give its picture, and without the look, although the screen shows
    // it dimmed.
    stage.page->currentFrame([&](const QImage& image) { frame = image; });
    ASSERT_TRUE(waitFor([&] { return !frame.isNull(); }));
    EXPECT_TRUE(near(centreOf(frame), 255)) << centreOf(frame).name().toStdString();

    // The look changed while paused: the picture follows it.
    stage.surface->applyAppearance(0.5, 1, 0);
    stage.page->applyAppearance(0.5, 1);
    EXPECT_TRUE(waitFor([&] { return near(stage.centre(), qRound(255 * 0.5)); }, 5000))
        << stage.centre().name().toStdString();
}

namespace {

// One loopback place for everyone: it answers web requests and keeps, per connection, what came first,
// so that a peer connection's TURN greeting (binary) tells itself from a page's request (text).
struct SharedPlace
{
    QTcpServer server;
    QList<QByteArray> firstBytes;
    SharedPlace()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                // The connection's place in the list. Entries are only ever added, so the number
                // stays right for as long as the connection lasts.
                const qsizetype index = firstBytes.size();
                firstBytes << QByteArray();
                QObject::connect(s, &QTcpSocket::readyRead, [this, s, index] {
                    const QByteArray got = s->readAll();
                    // Answers once, when the first piece is a web request. Anything else is kept
                    // without a reply, which is enough to recognise it afterwards.
                    if (firstBytes[index].isEmpty() && got.startsWith("GET "))
                        s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n"
                                 "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\nok");
                    firstBytes[index] += got;
                });
            }
        });
    }
    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(server.serverPort()); }
    int turnGreetings() const
    {
        int count = 0;
        // A STUN or TURN message begins with two zero bits, so its first byte is below 0x40, while
        // the G of GET is 0x47. A connection that never sent anything is not counted here, though
        // connections() counts it.
        for (const QByteArray& bytes : firstBytes)
            count += !bytes.isEmpty() && quint8(bytes[0]) < 0x40 ? 1 : 0;
        return count;
    }
    int connections() const { return int(firstBytes.size()); }
};

// A sandboxed page that dials a TURN server at the shared place five times a second. Its script guard is
// taken away first, as if the page had found a way past it: only the gate stands between its peer
// connections and the place.
void openDialler(Stage& stage, const SharedPlace& place)
{
    // The page notes how often it dialled and the last error, so that a test can tell a gate that
    // held from a page that never tried.
    stage.write(
        "dial.html",
        "<!DOCTYPE html><title>dial</title><script>window.dials = 0; window.failure = '';"
        "setInterval(() => { try { const pc = new RTCPeerConnection({iceServers: [{urls: 'turn:127.0.0.1:" +
            QByteArray::number(place.server.serverPort()) +
            "?transport=tcp', username: 'u', credential: 'p'}]});"
            " pc.createDataChannel('x'); pc.createOffer().then(o => pc.setLocalDescription(o), () => {});"
            " dials++ } catch (e) { failure = String(e) } }, 200)</script>");
    // Made by hand rather than through stage.open(), because the scripts have to be taken out
    // between making the page and loading it.
    stage.page = std::make_unique<WebWallpaper>(stage.folder.file("dial.html"), false);
    stage.page->onNote = [&stage](const QString& line) { stage.notes << line; };
    QObject* profile = stage.page->webView()->property("profile").value<QObject*>();
    ASSERT_TRUE(profile);
    QObject* scripts = profile->property("userScripts").value<QObject*>();
    ASSERT_TRUE(scripts);
    // Has to come before load(): the scripts are put into a document when it is made, so clearing
    // them later would leave this one with its guard. The ASSERTs here end only this helper; the
    // caller goes on.
    QMetaObject::invokeMethod(scripts, "clear");
    stage.page->install(stage.container);
    stage.page->load();
    ASSERT_TRUE(waitFor([&] { return stage.page->isLoaded(); }));
}

}

TEST(WebWallpaper, WhatTheBrowserLoadsOpensNothingForASandboxedWallpaper)
{
    SharedPlace place;
    // The in-app browser as the gate sees it: a profile of its own with its own key, loading from the
    // place while the wallpaper dials it.
    const WebGate::Key key = WebGate::issue();
    auto* profile = new QWebEngineProfile;
    profile->setUrlRequestInterceptor(WebGate::admittingInterceptor(key, profile));
    auto* browser = new QWebEnginePage(profile);
    WebGate::answerCredentials(browser, key);
    bool browserLoaded = false;
    QObject::connect(browser, &QWebEnginePage::loadFinished, [&](bool ok) { browserLoaded = ok; });
    browser->load(QUrl(QString::fromLatin1(place.address() + "/page")));
    ASSERT_TRUE(waitFor([&] { return browserLoaded; }));
    // The browser has to have reached the place, or the test would not show that its admission is
    // of no use to the wallpaper, which dials the same address and port.
    ASSERT_GE(place.connections(), 1);

    Stage stage;
    openDialler(stage, place);
    // The browser keeps loading from the place meanwhile, so its admission stays fresh.
    QTimer reload;
    QObject::connect(&reload, &QTimer::timeout, browser,
                     [browser] { browser->triggerAction(QWebEnginePage::Reload); });
    reload.start(500);
    pump(3000);
    reload.stop();
    // At five dials a second about fifteen are due in three seconds. Without this check, no
    // greeting at the place could simply mean that the page never dialled.
    EXPECT_GT(stage.eval("dials").toInt(), 5) << stage.eval("failure").toString().toStdString();
    EXPECT_EQ(place.turnGreetings(), 0);

    // The page goes before its profile, as the engine requires of a page that uses one.
    delete browser;
    delete profile;
    WebGate::retire(key);
}

TEST(WebWallpaper, APermittedWallpaperOpensNothingForASandboxedOneOnAnotherScreen)
{
    SharedPlace place;
    Stage open;
    Stage shut;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Where there is only one screen both windows share it. The two wallpapers are still separate,
    // so the test keeps its point.
    if (screens.size() > 1)
        shut.window->setPosition(screens[1]->geometry().topLeft() + QPoint(10, 10));
    open.write("index.html",
               "<!DOCTYPE html><title>open</title><script>window.fetched = 0;"
               "setInterval(() => fetch('" +
                   place.address() +
                   "/data').then(r => r.text()).then(t => { if (t === 'ok') fetched++ }, () => {}),"
                   " 300)</script>");
    ASSERT_TRUE(open.open("index.html", true));
    // The permitted page gets through before the other begins to dial, so there is an admission in
    // force that the sandboxed one could profit from.
    ASSERT_TRUE(waitFor([&] { return open.eval("fetched").toInt() >= 1; }));

    openDialler(shut, place);
    pump(3000);
    EXPECT_GT(shut.eval("dials").toInt(), 5) << shut.eval("failure").toString().toStdString();
    // The permitted page has to keep working all the while: the place is reachable, and the gate
    // tells the two wallpapers apart instead of shutting the place to both.
    EXPECT_GE(open.eval("fetched").toInt(), 3);
    EXPECT_EQ(place.turnGreetings(), 0);
}
