#include "Web/WebGate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutex>
#include <QRegularExpression>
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
    QHash<QString, qint64> open; // destination -> until (clock ms)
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

bool readExactly(int fd, unsigned char* into, size_t size)
{
    size_t done = 0;
    while (done < size) {
        if (!waitFor(fd, POLLIN, kHandshakeMs))
            return false;
        const ssize_t got = ::recv(fd, into + done, size - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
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

// SOCKS 5 replies: succeeded, general failure, not allowed by the rule set, host unreachable, command
// not supported, address type not supported.
enum Reply : unsigned char {
    kSucceeded = 0,
    kFailure = 1,
    kNotAllowed = 2,
    kUnreachable = 4,
    kCommandUnsupported = 7,
    kAddressUnsupported = 8,
};

void reply(int fd, Reply code)
{
    const unsigned char answer[10] = {5, code, 0, 1, 0, 0, 0, 0, 0, 0};
    writeAll(fd, answer, sizeof answer);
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

// Carries bytes both ways until both sides have finished.
void pump(int a, int b)
{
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
                (i == 0 ? aOpen : bOpen) = false;
                ::shutdown(to, SHUT_WR);
                if (got < 0)
                    failed = true;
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

// One client of the gate: a SOCKS 5 greeting without authentication and one CONNECT.
void serve(int client)
{
    unsigned char head[2];
    if (!readExactly(client, head, 2) || head[0] != 5 || head[1] == 0) {
        ::close(client);
        return;
    }
    unsigned char methods[255];
    if (!readExactly(client, methods, head[1])) {
        ::close(client);
        return;
    }
    const bool plain = std::memchr(methods, 0, head[1]) != nullptr;
    const unsigned char choice[2] = {5, plain ? 0 : 0xFF};
    if (!writeAll(client, choice, 2) || !plain) {
        ::close(client);
        return;
    }
    unsigned char request[4];
    if (!readExactly(client, request, 4) || request[0] != 5) {
        ::close(client);
        return;
    }
    QString host;
    if (request[3] == 1) {
        unsigned char a[4];
        if (!readExactly(client, a, 4)) {
            ::close(client);
            return;
        }
        host = QHostAddress(quint32(a[0]) << 24 | quint32(a[1]) << 16 | quint32(a[2]) << 8 | a[3]).toString();
    } else if (request[3] == 3) {
        unsigned char length = 0;
        char name[256];
        if (!readExactly(client, &length, 1) || !readExactly(client, reinterpret_cast<unsigned char*>(name), length)) {
            ::close(client);
            return;
        }
        host = QString::fromLatin1(name, length);
    } else if (request[3] == 4) {
        Q_IPV6ADDR a;
        if (!readExactly(client, a.c, 16)) {
            ::close(client);
            return;
        }
        host = QHostAddress(a).toString();
    } else {
        reply(client, kAddressUnsupported);
        ::close(client);
        return;
    }
    unsigned char portBytes[2];
    if (!readExactly(client, portBytes, 2)) {
        ::close(client);
        return;
    }
    const int port = portBytes[0] << 8 | portBytes[1];
    const QString destination = WebGate::destination(host, port);
    if (request[1] != 1) {
        // Only tunnels: no listening for others and no UDP relay.
        reply(client, kCommandUnsupported);
        ::close(client);
        noteRefused(destination);
        return;
    }
    if (!WebGate::admits(host, port)) {
        reply(client, kNotAllowed);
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
        reply(client, kUnreachable);
        ::close(client);
        return;
    }
    reply(client, kSucceeded);
    pump(client, upstream);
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
    if (address.setAddress(name))
        name = address.toString();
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
        proxy = "socks5://127.0.0.1:" + QByteArray::number(s.port);
        std::thread(acceptLoop, fd).detach();
    } else {
        if (fd >= 0)
            ::close(fd);
        // Nowhere: a port nothing listens on is refused by the kernel.
        proxy = "socks5://127.0.0.1:9";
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

void WebGate::letThrough(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    int port = url.port();
    if (port < 0) {
        if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
            port = 80;
        else if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
            port = 443;
        else
            return;
    }
    if (url.host().isEmpty())
        return;
    letThrough(url.host(), port);
}

void WebGate::letThrough(const QString& host, int port)
{
    if (host.isEmpty() || port <= 0 || port > 65535)
        return;
    State& s = state();
    QMutexLocker locker(&s.lock);
    s.open.insert(destination(host, port), s.clock.elapsed() + kLetThroughMs);
}

bool WebGate::admits(const QString& host, int port)
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    const auto found = s.open.constFind(destination(host, port));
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
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override { WebGate::letThrough(info.requestUrl()); }
};

}

QWebEngineUrlRequestInterceptor* WebGate::admittingInterceptor(QObject* parent)
{
    return new AdmittingInterceptor(parent);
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
