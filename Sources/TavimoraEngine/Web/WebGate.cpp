#include "Web/WebGate.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace tavimora {

namespace {

// How long a destination stays open after its request was let through: the engine connects at once, and
// reuses the connection for the requests that follow.
constexpr qint64 kLetThroughMs = 60 * 1000;
// A client that has not finished its greeting by then is dropped.
constexpr int kHandshakeMs = 10 * 1000;
constexpr int kConnectMs = 20 * 1000;

struct State
{
    QMutex lock;
    QElapsedTimer clock;
    QHash<QString, QString> keys; // user -> password
    QHash<QString, qint64> open;  // user, way and destination (admissionName) -> until (clock ms)
    quint64 issued = 0;
    QStringList refused;
    QStringList resolved;
    std::function<void(const QString&)> onRefused;
    QList<WebGate::Mapping> mappings;
    int listener = -1;
    quint16 port = 0;
    QByteArray flags;
    bool prepared = false;
};

State& state()
{
    static State* s = [] {
        auto* made = new State; // lives for the process: the gate's threads may outlast any owner
        made->clock.start();
        return made;
    }();
    return *s;
}

// ---- Plain socket helpers (blocking, with time limits)

bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
}

bool writeAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t sent = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, kConnectMs))
                return false;
            continue;
        }
        if (sent <= 0)
            return false;
        done += size_t(sent);
    }
    return true;
}

void answer(int fd, const QByteArray& statusLine, const QByteArray& headers = {})
{
    const QByteArray text = "HTTP/1.1 " + statusLine + "\r\n" + headers +
                            "Content-Length: 0\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n";
    writeAll(fd, text.constData(), size_t(text.size()));
}

int connectTo(const QString& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0 || !found)
        return -1;
    int result = -1;
    for (addrinfo* at = found; at && result < 0; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0)
            continue;
        int r = ::connect(fd, at->ai_addr, at->ai_addrlen);
        if (r < 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, kConnectMs)) {
            int error = 0;
            socklen_t length = sizeof error;
            r = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 ? 0 : -1;
        }
        if (r == 0)
            result = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(found);
    return result;
}

// Carries bytes both ways until both sides have finished. With `closeAfterReply`, the first header block
// that comes back from b (the answer to a request handed on whole) tells the engine that this connection
// ends with it, so that the engine never sends another request, perhaps for another place, down it.
void pump(int a, int b, bool closeAfterReply = false)
{
    QByteArray head;
    bool headPending = closeAfterReply;
    const int one = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool aOpen = true, bOpen = true;
    static constexpr size_t kBuffer = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    while (aOpen || bOpen) {
        pollfd p[2] = {{a, short(aOpen ? POLLIN : 0), 0}, {b, short(bOpen ? POLLIN : 0), 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        bool failed = false;
        for (int i = 0; i < 2 && !failed; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const int from = i == 0 ? a : b;
            const int to = i == 0 ? b : a;
            const ssize_t got = ::recv(from, buffer.get(), kBuffer, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (got <= 0) {
                if (i == 1 && !head.isEmpty())
                    writeAll(to, head.constData(), size_t(head.size()));
                head.clear();
                headPending = false;
                (i == 0 ? aOpen : bOpen) = false;
                ::shutdown(to, SHUT_WR);
                if (got < 0)
                    failed = true;
                continue;
            }
            if (i == 1 && headPending) {
                head.append(buffer.get(), got);
                const qsizetype end = head.indexOf("\r\n");
                if (end < 0 && head.size() < 65536)
                    continue;
                headPending = false;
                if (end >= 0)
                    head.insert(end + 2, "Proxy-Connection: close\r\n");
                if (!writeAll(to, head.constData(), size_t(head.size())))
                    failed = true;
                head.clear();
                continue;
            }
            if (!writeAll(to, buffer.get(), size_t(got)))
                failed = true;
        }
        if (failed)
            break;
    }
}

void noteRefused(const QString& destination)
{
    State& s = state();
    std::function<void(const QString&)> sink;
    {
        QMutexLocker locker(&s.lock);
        if (s.refused.contains(destination))
            return;
        s.refused << destination;
        sink = s.onRefused;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (sink && app)
        QMetaObject::invokeMethod(app, [sink, destination] { sink(destination); }, Qt::QueuedConnection);
}

QString admissionName(const QString& user, WebGate::Way way, const QString& destination)
{
    return user + QLatin1Char('\n') + (way == WebGate::Way::tunnel ? u"tunnel" : u"request") + QLatin1Char('\n') +
           destination;
}

// Whether any key has the destination open that way now: a connection without a key to such a place is
// most likely a profile's first, which is asked for its key, not refused.
bool anyAdmits(WebGate::Way way, const QString& destination)
{
    const QString ending = admissionName(QString(), way, destination);
    State& s = state();
    QMutexLocker locker(&s.lock);
    const qint64 now = s.clock.elapsed();
    for (auto it = s.open.cbegin(); it != s.open.cend(); ++it) {
        if (it.value() > now && it.key().endsWith(ending))
            return true;
    }
    return false;
}

// The key a request presents, as "user" when its password matches; empty without one.
QString presentedKey(const QList<QByteArray>& lines)
{
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.left(colon).trimmed().toLower() != "proxy-authorization")
            continue;
        const QList<QByteArray> words = line.mid(colon + 1).simplified().split(' ');
        if (words.size() != 2 || words[0].toLower() != "basic")
            return {};
        const QByteArray pair = QByteArray::fromBase64(words[1]);
        const qsizetype separator = pair.indexOf(':');
        if (separator <= 0)
            return {};
        const QString user = QString::fromUtf8(pair.left(separator));
        const QString password = QString::fromUtf8(pair.mid(separator + 1));
        State& s = state();
        QMutexLocker locker(&s.lock);
        const auto found = s.keys.constFind(user);
        return found != s.keys.cend() && !password.isEmpty() && found.value() == password ? user : QString();
    }
    return {};
}

// The head of a request handed on whole, for the place itself: the path instead of the whole address,
// without what was meant for the proxy, and asking the place to close after its answer.
QByteArray requestForPlace(const QList<QByteArray>& lines, const QByteArray& method, const QUrl& url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    const QByteArray version = lines[0].mid(lines[0].lastIndexOf(' ') + 1);
    QByteArray head = method + ' ' + target + ' ' + version + "\r\n";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray name = lines[i].left(lines[i].indexOf(':')).trimmed().toLower();
        if (name == "proxy-authorization" || name == "proxy-connection" || name == "connection" ||
            name == "keep-alive")
            continue;
        head += lines[i] + "\r\n";
    }
    return head + "Connection: close\r\n\r\n";
}

// One client of the gate: one request, either a tunnel (CONNECT) or a plain HTTP request handed on whole,
// each answered only for the key it presents.
void serve(int client)
{
    QByteArray received;
    qsizetype headEnd = -1;
    while (headEnd < 0) {
        if (received.size() > 32 * 1024 || !waitFor(client, POLLIN, kHandshakeMs)) {
            ::close(client);
            return;
        }
        char chunk[4096];
        const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ::close(client);
            return;
        }
        received.append(chunk, got);
        headEnd = received.indexOf("\r\n\r\n");
    }
    const QByteArray rest = received.mid(headEnd + 4);
    QList<QByteArray> lines = received.left(headEnd).split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QList<QByteArray> request = lines[0].split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1.")) {
        answer(client, "400 Bad Request");
        ::close(client);
        return;
    }

    // Where to, and which way: a tunnel names "host:port", a plain request the whole web address.
    const bool tunnel = request[0] == "CONNECT";
    QString host;
    int port = -1;
    QUrl url;
    if (tunnel) {
        const QString target = QString::fromLatin1(request[1]);
        const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        port = colon > 0 ? target.mid(colon + 1).toInt(&ok) : -1;
        host = colon > 0 ? target.left(colon) : QString();
        if (!ok)
            port = -1;
    } else {
        url = QUrl(QString::fromLatin1(request[1]), QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("http") && !url.host().isEmpty()) {
            host = url.host(QUrl::FullyEncoded);
            port = url.port(80);
        }
    }
    if (host.isEmpty() || port <= 0 || port > 65535) {
        // Nothing but web addresses: no other scheme is handed on, whatever its port.
        answer(client, "400 Bad Request");
        ::close(client);
        if (!host.isEmpty() || !url.host().isEmpty())
            noteRefused(WebGate::destination(host.isEmpty() ? url.host(QUrl::FullyEncoded) : host,
                                             port > 0 ? port : url.port()));
        return;
    }
    const QString destination = WebGate::destination(host, port);
    const WebGate::Way way = tunnel ? WebGate::Way::tunnel : WebGate::Way::request;

    const QString user = presentedKey(lines);
    // A request for the gate itself only shows the engine's profile its key (before a web socket, which
    // cannot ask for one, needs it): answered here, never handed on.
    if (!tunnel && destination == WebGate::destination(QStringLiteral("127.0.0.1"), WebGate::port())) {
        if (user.isEmpty())
            answer(client, "407 Proxy Authentication Required",
                   "Proxy-Authenticate: Basic realm=\"Tavimora\"\r\n");
        else
            answer(client, "204 No Content", "Access-Control-Allow-Origin: *\r\n");
        ::close(client);
        return;
    }
    bool admitted = false;
    if (!user.isEmpty()) {
        State& s = state();
        QMutexLocker locker(&s.lock);
        const auto found = s.open.constFind(admissionName(user, way, destination));
        admitted = found != s.open.cend() && found.value() > s.clock.elapsed();
    }
    if (!admitted) {
        if (user.isEmpty()) {
            // The engine sends no key until asked for one; a page that has none gives up here.
            answer(client, "407 Proxy Authentication Required",
                   "Proxy-Authenticate: Basic realm=\"Tavimora\"\r\n");
            ::close(client);
            if (!anyAdmits(way, destination))
                noteRefused(destination);
            return;
        }
        answer(client, "403 Forbidden");
        ::close(client);
        noteRefused(destination);
        return;
    }

    QList<WebGate::Mapping> mappings;
    {
        QMutexLocker locker(&state().lock);
        mappings = state().mappings;
    }
    const auto target = WebGate::mapped(mappings, host, port);
    int upstream = -1;
    if (target) {
        {
            QMutexLocker locker(&state().lock);
            state().resolved << target->first;
        }
        upstream = connectTo(target->first, target->second);
    }
    if (upstream < 0) {
        answer(client, "502 Bad Gateway");
        ::close(client);
        return;
    }
    if (tunnel) {
        static const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (!writeAll(client, established.constData(), size_t(established.size())) ||
            (!rest.isEmpty() && !writeAll(upstream, rest.constData(), size_t(rest.size())))) {
            ::close(upstream);
            ::close(client);
            return;
        }
        pump(client, upstream);
    } else {
        const QByteArray head = requestForPlace(lines, request[0], url) + rest;
        if (!writeAll(upstream, head.constData(), size_t(head.size()))) {
            ::close(upstream);
            ::close(client);
            return;
        }
        pump(client, upstream, true);
    }
    ::close(upstream);
    ::close(client);
}

void acceptLoop(int listener)
{
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                errno == ENOBUFS || errno == ENOMEM) {
                if (errno != EINTR && errno != ECONNABORTED)
                    ::usleep(100 * 1000);
                continue;
            }
            return;
        }
        std::thread(serve, client).detach();
    }
}

bool matchesPattern(const QString& pattern, const QString& text)
{
    const QRegularExpression expression(QRegularExpression::wildcardToRegularExpression(
                                            pattern, QRegularExpression::UnanchoredWildcardConversion),
                                        QRegularExpression::CaseInsensitiveOption);
    return QRegularExpression(QStringLiteral("\\A(?:") + expression.pattern() + QStringLiteral(")\\z"),
                              QRegularExpression::CaseInsensitiveOption)
        .match(text)
        .hasMatch();
}

// The value of `--name=` in a switch list (quotes removed), and the list without it.
QByteArray takeSwitch(QByteArray& flags, const QByteArray& name)
{
    const QByteArray key = "--" + name + "=";
    const qsizetype at = flags.indexOf(key);
    if (at < 0 || (at > 0 && flags[at - 1] != ' '))
        return {};
    qsizetype end = at + key.size();
    bool quoted = false;
    QByteArray value;
    for (; end < flags.size(); ++end) {
        const char c = flags[end];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == ' ' && !quoted)
            break;
        value += c;
    }
    flags.remove(at, end - at);
    flags = flags.simplified();
    return value;
}

}

QString WebGate::destination(const QString& host, int port)
{
    QString name = host.trimmed().toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    QHostAddress address;
    if (address.setAddress(name)) {
        name = address.toString();
    } else {
        // The engine asks for names in their ASCII form; a page's address may hold the Unicode one.
        const QByteArray ace = QUrl::toAce(name);
        if (!ace.isEmpty())
            name = QString::fromLatin1(ace).toLower();
    }
    return name + QLatin1Char(':') + QString::number(port);
}

QByteArray WebGate::prepare(const QByteArray& engineFlags)
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    if (s.prepared)
        return s.flags;
    s.prepared = true;

    QByteArray flags = engineFlags;
    // A host mapping the caller gave the engine is the gate's to apply now: the engine itself resolves
    // nothing.
    s.mappings = parseMappings(QString::fromUtf8(takeSwitch(flags, "host-resolver-rules")));
    // A proxy the caller gave the engine (a test site standing in for the web) is where admitted tunnels
    // go; their bytes are the engine's own requests, which such a site reads by their Host header.
    const QUrl upstream(QString::fromUtf8(takeSwitch(flags, "proxy-server")));
    if (upstream.isValid() && !upstream.host().isEmpty() && upstream.port() > 0) {
        s.mappings.prepend(Mapping{QStringLiteral("*"), upstream.host(), upstream.port(), false});
        // It stands in for the web only: a loopback server of the caller's own is reached as it is.
        for (const QString& loopback : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("::1")})
            s.mappings.prepend(Mapping{loopback, QString(), -1, true});
    }
    takeSwitch(flags, "proxy-bypass-list");
    takeSwitch(flags, "proxy-pac-url");
    flags.replace("--no-proxy-server", "");
    flags.replace("--proxy-auto-detect", "");
    flags = flags.simplified();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QByteArray proxy;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 128) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        s.listener = fd;
        s.port = ntohs(address.sin_port);
        proxy = "http://127.0.0.1:" + QByteArray::number(s.port);
        std::thread(acceptLoop, fd).detach();
    } else {
        if (fd >= 0)
            ::close(fd);
        // Nowhere: a port nothing listens on is refused by the kernel.
        proxy = "http://127.0.0.1:9";
    }

    QByteArrayList added{
        "--proxy-server=" + proxy,
        // Loopback goes through the gate too; it is the way to every service of this machine.
        "--proxy-bypass-list=\"<-loopback>\"",
        // The engine looks up no name: the gate resolves the admitted ones. Only the gate's own address is
        // left to the engine.
        "--host-resolver-rules=\"MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\"",
        "--disable-quic",
    };
    s.flags = (flags.isEmpty() ? QByteArray() : flags + ' ') + added.join(' ');
    return s.flags;
}

WebGate::Key WebGate::issue()
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    Key key;
    key.user = QStringLiteral("profile-") + QString::number(++s.issued);
    QByteArray secret(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(secret.data()),
                                         reinterpret_cast<quint32*>(secret.data() + secret.size()));
    key.password = QString::fromLatin1(secret.toHex());
    s.keys.insert(key.user, key.password);
    return key;
}

void WebGate::retire(const Key& key)
{
    if (key.isNull())
        return;
    State& s = state();
    QMutexLocker locker(&s.lock);
    if (s.keys.value(key.user) != key.password)
        return;
    s.keys.remove(key.user);
    const QString prefix = key.user + QLatin1Char('\n');
    s.open.removeIf([&prefix](const QHash<QString, qint64>::iterator& it) { return it.key().startsWith(prefix); });
}

void WebGate::letThrough(const Key& key, const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    Way way;
    int port;
    if (scheme == QLatin1String("http")) {
        way = Way::request;
        port = url.port(80);
    } else if (scheme == QLatin1String("ws")) {
        way = Way::tunnel;
        port = url.port(80);
    } else if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        way = Way::tunnel;
        port = url.port(443);
    } else {
        return;
    }
    const QString host = url.host(QUrl::FullyEncoded);
    if (key.isNull() || host.isEmpty() || port <= 0 || port > 65535)
        return;
    State& s = state();
    QMutexLocker locker(&s.lock);
    if (s.keys.value(key.user) != key.password)
        return;
    const qint64 until = s.clock.elapsed() + kLetThroughMs;
    s.open.insert(admissionName(key.user, way, destination(host, port)), until);
    // A web socket's opening request reaches the interceptor as its http address, and the engine tunnels
    // it: an http address opens its port both ways.
    if (scheme == QLatin1String("http"))
        s.open.insert(admissionName(key.user, Way::tunnel, destination(host, port)), until);
}

bool WebGate::admits(const Key& key, Way way, const QString& host, int port)
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    if (key.isNull() || s.keys.value(key.user) != key.password)
        return false;
    const auto found = s.open.constFind(admissionName(key.user, way, destination(host, port)));
    return found != s.open.cend() && found.value() > s.clock.elapsed();
}

void WebGate::setOnRefused(std::function<void(const QString&)> sink)
{
    QMutexLocker locker(&state().lock);
    state().onRefused = std::move(sink);
}

namespace {

class AdmittingInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    AdmittingInterceptor(WebGate::Key key, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), m_key(std::move(key))
    {
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override { WebGate::letThrough(m_key, info.requestUrl()); }

private:
    const WebGate::Key m_key;
};

}

QWebEngineUrlRequestInterceptor* WebGate::admittingInterceptor(const Key& key, QObject* parent)
{
    return new AdmittingInterceptor(key, parent);
}

void WebGate::answerCredentials(QWebEnginePage* page, const Key& key)
{
    if (!page)
        return;
    QObject::connect(page, &QWebEnginePage::proxyAuthenticationRequired, page,
                     [key](const QUrl&, QAuthenticator* authenticator, const QString& proxyHost) {
                         // Only the gate is given the key; any other proxy gets nothing.
                         if (!authenticator || key.isNull() || proxyHost != QLatin1String("127.0.0.1"))
                             return;
                         authenticator->setUser(key.user);
                         authenticator->setPassword(key.password);
                     });
}

QStringList WebGate::refused()
{
    QMutexLocker locker(&state().lock);
    return state().refused;
}

QStringList WebGate::resolved()
{
    QMutexLocker locker(&state().lock);
    return state().resolved;
}

quint16 WebGate::port()
{
    QMutexLocker locker(&state().lock);
    return state().port;
}

QList<WebGate::Mapping> WebGate::parseMappings(const QString& rules)
{
    QList<Mapping> result;
    for (const QString& rule : rules.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList words = rule.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() == 2 && words[0].compare(QLatin1String("EXCLUDE"), Qt::CaseInsensitive) == 0) {
            result << Mapping{words[1], QString(), -1, true};
            continue;
        }
        if (words.size() != 3 || words[0].compare(QLatin1String("MAP"), Qt::CaseInsensitive) != 0)
            continue;
        Mapping mapping;
        mapping.pattern = words[1];
        QString target = words[2];
        const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
        if (colon > 0 && !target.endsWith(QLatin1Char(']')) && target.count(QLatin1Char(':')) == 1) {
            bool ok = false;
            const int port = target.mid(colon + 1).toInt(&ok);
            if (ok && port > 0 && port <= 65535) {
                mapping.port = port;
                target.truncate(colon);
            }
        }
        if (target.startsWith(QLatin1Char('[')) && target.endsWith(QLatin1Char(']')))
            target = target.mid(1, target.size() - 2);
        mapping.host = target;
        result << mapping;
    }
    return result;
}

std::optional<std::pair<QString, int>> WebGate::mapped(const QList<Mapping>& rules, const QString& host,
                                                        int port)
{
    const QString name = host.toLower();
    for (const Mapping& rule : rules) {
        if (rule.exclude && matchesPattern(rule.pattern, name))
            return std::pair<QString, int>{host, port};
    }
    for (const Mapping& rule : rules) {
        if (rule.exclude)
            continue;
        if (!matchesPattern(rule.pattern, name) &&
            !matchesPattern(rule.pattern, name + QLatin1Char(':') + QString::number(port)))
            continue;
        if (rule.host == QLatin1String("~NOTFOUND"))
            return std::nullopt;
        return std::pair<QString, int>{rule.host, rule.port > 0 ? rule.port : port};
    }
    return std::pair<QString, int>{host, port};
}

}
