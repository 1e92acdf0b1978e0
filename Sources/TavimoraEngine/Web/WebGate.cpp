#include "Web/WebGate.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tavimora {

namespace {

// How long a destination stays open after its request was let through: the engine connects at once, and
// reuses the connection for the requests that follow.
constexpr qint64 kLetThroughMs = 60 * 1000;
// A client that has not finished its request head by then is dropped.
constexpr qint64 kHandshakeMs = 10 * 1000;
constexpr int kConnectMs = 20 * 1000;
constexpr qsizetype kHeadBytes = 32 * 1024;
// Heads being read at once: past this the oldest reader is dropped, so idle clients cannot crowd out the
// engine, whose heads come whole at once.
constexpr size_t kReading = 256;
// Admitted connections served at once, and waiting for a server; only key holders get this far.
constexpr int kServers = 128;
constexpr size_t kWaiting = 128;
// What the gate keeps for reports: the latest refused destinations and resolved names, each once.
constexpr qsizetype kRefusedKept = 1000;
constexpr qsizetype kResolvedKept = 256;
// Refusals of one kind said one by one in a minute; the rest are counted and summed up at its end.
constexpr int kSaidPerWindow = 10;
// Outside text in a report line is cut to this many characters.
constexpr qsizetype kShownChars = 200;

// Why a connection was refused: a summary counts refusals of one kind.
enum class Refusal { noKey, wrongKey, notWeb };
constexpr int kRefusalKinds = 3;

// The latest distinct texts, oldest first, at most `cap`: cheap to ask, bounded however many come.
class RecentSet
{
public:
    explicit RecentSet(qsizetype cap) : m_cap(cap) {}
    bool contains(const QString& text) const { return m_set.contains(text); }
    // False when the text is already there.
    bool add(const QString& text)
    {
        if (m_set.contains(text))
            return false;
        m_set.insert(text);
        m_order.push_back(text);
        while (m_order.size() > size_t(m_cap)) {
            m_set.remove(m_order.front());
            m_order.pop_front();
        }
        return true;
    }
    QStringList list() const { return QStringList(m_order.begin(), m_order.end()); }

private:
    qsizetype m_cap;
    QSet<QString> m_set;
    std::deque<QString> m_order;
};

struct ReportWindow
{
    qint64 start = -1;
    int said = 0;
    qint64 more = 0;
};

struct State
{
    QMutex lock;
    QElapsedTimer clock;
    QHash<QString, QString> keys;   // user -> password
    QHash<QString, qint64> open;    // user, way and destination (admissionName) -> until (clock ms)
    QHash<QString, qint64> anyOpen; // way and destination, for any key -> until
    qint64 lastPrune = 0;
    quint64 issued = 0;
    RecentSet refused{kRefusedKept};
    RecentSet resolved{kResolvedKept};
    ReportWindow windows[kRefusalKinds];
    qint64 reportWindowMs = 60 * 1000;
    QStringList outbox;
    bool deliveryQueued = false;
    std::function<void(const QStringList&)> onRefused;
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

// ---- Plain socket helpers (with time limits)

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

QByteArray answerText(const QByteArray& statusLine, const QByteArray& headers = {})
{
    return "HTTP/1.1 " + statusLine + "\r\n" + headers +
           "Content-Length: 0\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n";
}

void answer(int fd, const QByteArray& statusLine, const QByteArray& headers = {})
{
    const QByteArray text = answerText(statusLine, headers);
    writeAll(fd, text.constData(), size_t(text.size()));
}

// Answers and closes without ever waiting: a short answer fits into a fresh connection's send buffer, and a
// client that has not made room for it gets none.
void answerAndClose(int fd, const QByteArray& statusLine, const QByteArray& headers = {})
{
    const QByteArray text = answerText(statusLine, headers);
    [[maybe_unused]] const ssize_t sent =
        ::send(fd, text.constData(), size_t(text.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

const QByteArray kAskForKey = "Proxy-Authenticate: Basic realm=\"Tavimora\"\r\n";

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
        const int fd =
            ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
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
// ends with it, so that the engine never sends another request, perhaps for another place, down it. With
// `forwardLeft` at 0 or more, only that many more bytes go from a to b (the rest of a request's body);
// whatever a sends after them is dropped.
void pump(int a, int b, bool closeAfterReply = false, qint64 forwardLeft = -1)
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
            size_t size = size_t(got);
            if (i == 0 && forwardLeft >= 0) {
                size = size_t(std::min<qint64>(forwardLeft, got));
                forwardLeft -= qint64(size);
            }
            if (size > 0 && !writeAll(to, buffer.get(), size))
                failed = true;
        }
        if (failed)
            break;
    }
}

// ---- Reports: each refused destination once, a few lines a minute of each kind, the rest summed up

QString shown(const QString& text)
{
    if (text.size() <= kShownChars)
        return text;
    return text.left(kShownChars) + QStringLiteral("… (%1 characters)").arg(text.size());
}

QString summary(Refusal kind, qint64 more)
{
    const char* which = kind == Refusal::noKey      ? "without a key"
                        : kind == Refusal::wrongKey ? "with a key that did not let them through"
                                                    : "to no web address";
    return QStringLiteral("web: … and %1 more refusals like it in the last minute (connections %2)")
        .arg(more)
        .arg(QLatin1String(which));
}

// Hands what waits in the outbox to the main thread: one queued delivery at a time, however many
// refusals come meanwhile. Called with the lock held.
void deliverLocked(State& s)
{
    if (s.deliveryQueued || s.outbox.isEmpty() || !s.onRefused)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    s.deliveryQueued = true;
    QMetaObject::invokeMethod(
        app,
        [] {
            State& s = state();
            QStringList lines;
            std::function<void(const QStringList&)> sink;
            {
                QMutexLocker locker(&s.lock);
                lines.swap(s.outbox);
                s.deliveryQueued = false;
                sink = s.onRefused;
            }
            if (sink && !lines.isEmpty())
                sink(lines);
        },
        Qt::QueuedConnection);
}

// Ends the minutes that are over, summing up what each left unsaid. Called with the lock held.
void closeWindowsLocked(State& s, qint64 now)
{
    for (int kind = 0; kind < kRefusalKinds; ++kind) {
        ReportWindow& w = s.windows[kind];
        if (w.start < 0 || now - w.start < s.reportWindowMs)
            continue;
        if (w.more > 0 && s.onRefused)
            s.outbox << summary(Refusal(kind), w.more);
        w = ReportWindow{};
    }
    deliverLocked(s);
}

// When the next minute with unsaid refusals ends; -1 when none waits.
qint64 nextWindowEnd(State& s)
{
    QMutexLocker locker(&s.lock);
    qint64 end = -1;
    for (const ReportWindow& w : s.windows) {
        if (w.start >= 0 && w.more > 0 && (end < 0 || w.start + s.reportWindowMs < end))
            end = w.start + s.reportWindowMs;
    }
    return end;
}

void noteRefused(Refusal kind, const QString& destination)
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    if (!s.refused.add(destination))
        return;
    const qint64 now = s.clock.elapsed();
    closeWindowsLocked(s, now);
    ReportWindow& w = s.windows[int(kind)];
    if (w.start < 0)
        w.start = now;
    if (!s.onRefused)
        return;
    if (w.said < kSaidPerWindow) {
        ++w.said;
        s.outbox << QStringLiteral("web: the gate refused a connection to ") + shown(destination) +
                        QStringLiteral(" (no page with network permission asked for it)");
        deliverLocked(s);
    } else {
        ++w.more;
    }
}

QString admissionName(const QString& user, WebGate::Way way, const QString& destination)
{
    return user + QLatin1Char('\n') + (way == WebGate::Way::tunnel ? u"tunnel" : u"request") +
           QLatin1Char('\n') + destination;
}

// Whether any key has the destination open that way now: a connection without a key to such a place is
// most likely a profile's first, which is asked for its key, not refused.
bool anyAdmits(WebGate::Way way, const QString& destination)
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    const auto found = s.anyOpen.constFind(admissionName(QString(), way, destination));
    return found != s.anyOpen.cend() && found.value() > s.clock.elapsed();
}

// The host written as an address the one way, when the system reads it as one: as getaddrinfo does for a
// numeric host, inet_aton's forms for IPv4 with nothing after them, inet_pton's for IPv6 with a scope of
// an interface's name or number. None for anything else, which the resolver takes as a name. Qt's reader
// takes more ("0b1" as a binary number), and a host read so would be handed on to an address where the
// system looks up a name.
std::optional<QString> numericAddress(const QString& host)
{
    if (host.isEmpty())
        return std::nullopt;
    for (const QChar c : host)
        if (c.unicode() <= u' ' || c.unicode() >= 127)
            return std::nullopt;
    const QByteArray text = host.toLatin1();
    char written[INET6_ADDRSTRLEN] = {};
    in_addr four{};
    if (::inet_aton(text.constData(), &four) != 0)
        return ::inet_ntop(AF_INET, &four, written, sizeof written)
                   ? std::optional<QString>(QString::fromLatin1(written))
                   : std::nullopt;
    const qsizetype percent = text.indexOf('%');
    const QByteArray bare = percent < 0 ? text : text.left(percent);
    in6_addr six{};
    if (::inet_pton(AF_INET6, bare.constData(), &six) != 1 ||
        !::inet_ntop(AF_INET6, &six, written, sizeof written))
        return std::nullopt;
    QString address = QString::fromLatin1(written);
    if (percent < 0)
        return address;
    const QByteArray scope = text.mid(percent + 1);
    const bool local =
        IN6_IS_ADDR_LINKLOCAL(&six) || IN6_IS_ADDR_MC_NODELOCAL(&six) || IN6_IS_ADDR_MC_LINKLOCAL(&six);
    bool isNumber = false;
    const qulonglong index = scope.toULongLong(&isNumber, 10);
    isNumber =
        isNumber && !scope.isEmpty() && scope.at(0) >= '0' && scope.at(0) <= '9' && index <= 0xffffffffULL;
    if (!(local && ::if_nametoindex(scope.constData()) != 0) && !isNumber)
        return std::nullopt;
    return address + QLatin1Char('%') + QString::fromLatin1(scope);
}

// The host of an absolute address as it is written. QUrl reads a host that looks like a number by Qt's
// rules ("127.0b1" becomes 127.0.0.1), which is not how the system reads it.
QString writtenHost(const QString& address)
{
    const qsizetype authority = address.indexOf(QLatin1String("://"));
    if (authority < 0)
        return {};
    qsizetype end = address.size();
    for (const QChar stop : {u'/', u'?', u'#'})
        if (const qsizetype at = address.indexOf(stop, authority + 3); at >= 0 && at < end)
            end = at;
    QString host = address.mid(authority + 3, end - authority - 3);
    host.remove(0, host.lastIndexOf(QLatin1Char('@')) + 1);
    if (host.startsWith(QLatin1Char('[')))
        return host.left(host.indexOf(QLatin1Char(']')) + 1);
    if (const qsizetype colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0)
        host.truncate(colon);
    return QUrl::fromPercentEncoding(host.toUtf8());
}

// The host as the gate admits and resolves it: trimmed, lower-case, IPv6 addresses bare and written the
// one way, names without a final dot and in their ASCII (punycode) form.
QString admittedHost(const QString& host)
{
    QString name = host.trimmed().toLower();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (const std::optional<QString> address = numericAddress(name)) {
        name = *address;
    } else {
        // The engine asks for names in their ASCII form; a page's address may hold the Unicode one.
        const QByteArray ace = QUrl::toAce(name);
        if (!ace.isEmpty())
            name = QString::fromLatin1(ace).toLower();
    }
    return name;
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

QByteArray headerName(const QByteArray& line)
{
    return line.left(line.indexOf(':')).trimmed().toLower();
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
        const QByteArray name = headerName(lines[i]);
        if (name == "proxy-authorization" || name == "proxy-connection" || name == "connection" ||
            name == "keep-alive")
            continue;
        head += lines[i] + "\r\n";
    }
    return head + "Connection: close\r\n\r\n";
}

// ---- Reading a request head: one rule for every line

// Where the head ends in `bytes` (just after its blank line), or -1 while it has not ended. A line ends
// at a line feed, a carriage return just before it belonging to the ending; `from` is where the last
// unfinished line began, and is moved on, so a head that trickles in is read once.
qsizetype headEnd(const QByteArray& bytes, qsizetype& from)
{
    for (;;) {
        const qsizetype feed = bytes.indexOf('\n', from);
        if (feed < 0)
            return -1;
        const qsizetype length = feed - from;
        const bool blank = length == 0 || (length == 1 && bytes[from] == '\r');
        from = feed + 1;
        if (blank)
            return feed + 1;
    }
}

// The head's lines without their endings and without the blank line; empty when a line breaks the rule:
// a carriage return or a zero byte inside a line, a folded header line or one without a name. Such a head
// may read one way here and another at the place it is handed to.
QList<QByteArray> headLines(const QByteArray& head)
{
    QList<QByteArray> lines = head.split('\n');
    lines.removeLast(); // after the blank line's feed
    lines.removeLast(); // the blank line
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray& line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.contains('\r') || line.contains('\0'))
            return {};
        if (i > 0 && (line.startsWith(' ') || line.startsWith('\t') || line.indexOf(':') <= 0))
            return {};
    }
    return lines;
}

// A request's body length as its head gives it: 0 without one, -1 when it cannot be told for sure (a
// chunked body, which the engine never sends to a proxy, or lengths that disagree).
qint64 bodyLength(const QList<QByteArray>& lines)
{
    qint64 length = 0;
    bool given = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray name = headerName(lines[i]);
        if (name == "transfer-encoding")
            return -1;
        if (name != "content-length")
            continue;
        const QByteArray value = lines[i].mid(lines[i].indexOf(':') + 1).trimmed();
        bool ok = !value.isEmpty() && value.size() <= 15;
        for (const char c : value)
            ok = ok && c >= '0' && c <= '9';
        if (!ok)
            return -1;
        const qint64 here = value.toLongLong();
        if (given && here != length)
            return -1;
        given = true;
        length = here;
    }
    return length;
}

// ---- Serving admitted connections: a fixed number of threads, a bounded queue

struct Job
{
    int client = -1;
    bool tunnel = false;
    QString host; // as admitted
    int port = 0;
    QByteArray head;      // what goes to the place first: the head the gate built and the body's first bytes
    qint64 bodyLeft = -1; // for a request handed on whole, its body's bytes still to come
    QByteArray rest;      // for a tunnel, what the client sent after its head
};

void serveAdmitted(Job& job)
{
    QList<WebGate::Mapping> mappings;
    {
        QMutexLocker locker(&state().lock);
        mappings = state().mappings;
    }
    const auto target = WebGate::mapped(mappings, job.host, job.port);
    int upstream = -1;
    if (target) {
        {
            QMutexLocker locker(&state().lock);
            state().resolved.add(target->first);
        }
        upstream = connectTo(target->first, target->second);
    }
    if (upstream < 0) {
        answer(job.client, "502 Bad Gateway");
        return;
    }
    if (job.tunnel) {
        static const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (writeAll(job.client, established.constData(), size_t(established.size())) &&
            (job.rest.isEmpty() || writeAll(upstream, job.rest.constData(), size_t(job.rest.size()))))
            pump(job.client, upstream);
    } else if (writeAll(upstream, job.head.constData(), size_t(job.head.size()))) {
        pump(job.client, upstream, true, job.bodyLeft);
    }
    ::close(upstream);
}

struct Servers
{
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Job> waiting;
    int threads = 0;
    int idle = 0;
};

Servers& servers()
{
    static Servers* s = new Servers; // lives for the process, as the threads do
    return *s;
}

void serverLoop()
{
    Servers& pool = servers();
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> locker(pool.lock);
            ++pool.idle;
            pool.ready.wait(locker, [&] { return !pool.waiting.empty(); });
            --pool.idle;
            job = std::move(pool.waiting.front());
            pool.waiting.pop_front();
        }
        try {
            serveAdmitted(job);
        } catch (...) {
            // Out of memory for one connection: that connection ends, the server goes on.
        }
        ::close(job.client);
    }
}

// Hands an admitted connection to a server; false when none can take it now.
bool submit(Job&& job)
{
    Servers& pool = servers();
    std::lock_guard<std::mutex> locker(pool.lock);
    if (pool.waiting.size() >= kWaiting)
        return false;
    if (size_t(pool.idle) <= pool.waiting.size() && pool.threads < kServers) {
        try {
            std::thread(serverLoop).detach();
            ++pool.threads;
        } catch (...) {
            // No thread to be had now: the waiting ones are served as servers come free.
        }
    }
    if (pool.threads == 0)
        return false;
    pool.waiting.push_back(std::move(job));
    pool.ready.notify_one();
    return true;
}

// ---- The gate's one thread: accepting, reading heads, answering or handing on

// Answers one complete request head: refused at once, or handed to a server. Never waits.
void decide(int client, const QByteArray& received, qsizetype end)
{
    const QList<QByteArray> lines = headLines(received.left(end));
    const QList<QByteArray> request = lines.isEmpty() ? QList<QByteArray>() : lines[0].split(' ');
    if (request.size() != 3 || request[0].isEmpty() || !request[2].startsWith("HTTP/1.")) {
        answerAndClose(client, "400 Bad Request");
        return;
    }
    const QByteArray rest = received.mid(end);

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
            host = writtenHost(QString::fromLatin1(request[1]));
            port = url.port(80);
        }
    }
    if (host.isEmpty() || port <= 0 || port > 65535) {
        // Nothing but web addresses: no other scheme is handed on, whatever its port.
        answerAndClose(client, "400 Bad Request");
        if (!host.isEmpty() || !url.host().isEmpty())
            noteRefused(Refusal::notWeb,
                        WebGate::destination(host.isEmpty() ? url.host(QUrl::FullyEncoded) : host,
                                             port > 0 ? port : url.port()));
        return;
    }
    const QString name = admittedHost(host);
    const QString destination = WebGate::destination(name, port);
    const WebGate::Way way = tunnel ? WebGate::Way::tunnel : WebGate::Way::request;

    const QString user = presentedKey(lines);
    // A request for the gate itself only shows the engine's profile its key (before a web socket, which
    // cannot ask for one, needs it): answered here, never handed on.
    if (!tunnel && destination == WebGate::destination(QStringLiteral("127.0.0.1"), WebGate::port())) {
        if (user.isEmpty())
            answerAndClose(client, "407 Proxy Authentication Required", kAskForKey);
        else
            answerAndClose(client, "204 No Content", "Access-Control-Allow-Origin: *\r\n");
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
            answerAndClose(client, "407 Proxy Authentication Required", kAskForKey);
            if (!anyAdmits(way, destination))
                noteRefused(Refusal::noKey, destination);
            return;
        }
        answerAndClose(client, "403 Forbidden");
        noteRefused(Refusal::wrongKey, destination);
        return;
    }

    Job job;
    job.client = client;
    job.tunnel = tunnel;
    job.host = name;
    job.port = port;
    if (tunnel) {
        job.rest = rest;
    } else {
        const qint64 body = bodyLength(lines);
        if (body < 0) {
            answerAndClose(client, "400 Bad Request");
            return;
        }
        // The place gets the head built here, then the body and nothing after it.
        const QByteArray first = rest.left(qsizetype(std::min<qint64>(body, rest.size())));
        job.head = requestForPlace(lines, request[0], url) + first;
        job.bodyLeft = body - first.size();
    }
    if (!submit(std::move(job)))
        answerAndClose(client, "503 Service Unavailable");
}

struct Reader
{
    int fd = -1;
    qint64 deadline = 0;
    QByteArray received;
    qsizetype scanned = 0;
};

void gateLoop(int listener)
{
    State& s = state();
    std::deque<Reader> readers;
    std::vector<pollfd> polls;
    qint64 acceptAgainAt = 0;
    for (;;) {
        try {
            qint64 now = s.clock.elapsed();
            qint64 wake = -1;
            for (const Reader& r : readers)
                wake = wake < 0 ? r.deadline : std::min(wake, r.deadline);
            const qint64 windowEnd = nextWindowEnd(s);
            if (windowEnd >= 0)
                wake = wake < 0 ? windowEnd : std::min(wake, windowEnd);
            const bool accepting = now >= acceptAgainAt;
            if (!accepting)
                wake = wake < 0 ? acceptAgainAt : std::min(wake, acceptAgainAt);
            polls.clear();
            polls.push_back({listener, short(accepting ? POLLIN : 0), 0});
            for (const Reader& r : readers)
                polls.push_back({r.fd, POLLIN, 0});
            const int timeout = wake < 0 ? -1 : int(std::clamp<qint64>(wake - now, 0, 60 * 1000));
            if (::poll(polls.data(), nfds_t(polls.size()), timeout) < 0 && errno != EINTR)
                ::usleep(10 * 1000);
            now = s.clock.elapsed();

            // What the readers sent: a head that is whole is decided, a client that ends or sends too much
            // is dropped.
            for (size_t i = 0; i < readers.size(); ++i) {
                Reader& r = readers[i];
                if (!(polls[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char chunk[4096];
                const ssize_t got = ::recv(r.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                if (got <= 0) {
                    ::close(r.fd);
                    r.fd = -1;
                    continue;
                }
                r.received.append(chunk, got);
                const qsizetype end = headEnd(r.received, r.scanned);
                if (end >= 0) {
                    const int fd = r.fd;
                    r.fd = -1;
                    decide(fd, r.received, end);
                } else if (r.received.size() > kHeadBytes) {
                    ::close(r.fd);
                    r.fd = -1;
                }
            }
            for (Reader& r : readers) {
                if (r.fd >= 0 && now >= r.deadline) {
                    ::close(r.fd);
                    r.fd = -1;
                }
            }
            std::erase_if(readers, [](const Reader& r) { return r.fd < 0; });

            // New clients, as many as came; the oldest reader makes room for a new one.
            if (accepting && (polls[0].revents & POLLIN)) {
                for (int n = 0; n < 64; ++n) {
                    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (client < 0) {
                        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                            // Out of descriptors: the oldest reader gives its up, or the gate waits a moment.
                            if (!readers.empty()) {
                                ::close(readers.front().fd);
                                readers.pop_front();
                            } else {
                                acceptAgainAt = now + 100;
                            }
                        }
                        break;
                    }
                    if (readers.size() >= kReading) {
                        ::close(readers.front().fd);
                        readers.pop_front();
                    }
                    readers.push_back(Reader{client, now + kHandshakeMs, {}, 0});
                }
            }

            QMutexLocker locker(&s.lock);
            closeWindowsLocked(s, now);
        } catch (...) {
            // One client's trouble (out of memory) ends that round, never the gate.
        }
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
    return admittedHost(host) + QLatin1Char(':') + QString::number(port);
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
        for (const QString& loopback :
             {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("::1")})
            s.mappings.prepend(Mapping{loopback, QString(), -1, true});
    }
    takeSwitch(flags, "proxy-bypass-list");
    takeSwitch(flags, "proxy-pac-url");
    flags.replace("--no-proxy-server", "");
    flags.replace("--proxy-auto-detect", "");
    flags = flags.simplified();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QByteArray proxy;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 128) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        s.listener = fd;
        s.port = ntohs(address.sin_port);
        proxy = "http://127.0.0.1:" + QByteArray::number(s.port);
        // The engine's proxy is fixed when it starts, so the gate listens for the whole run; it costs
        // one thread, and a client no page sent costs that thread a moment.
        try {
            std::thread(gateLoop, fd).detach();
        } catch (...) {
            ::close(fd);
            s.listener = -1;
            s.port = 0;
            proxy = "http://127.0.0.1:9";
        }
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
    s.open.removeIf(
        [&prefix](const QHash<QString, qint64>::iterator& it) { return it.key().startsWith(prefix); });
    s.anyOpen.clear();
    for (auto it = s.open.cbegin(); it != s.open.cend(); ++it) {
        const QString anyKey = it.key().mid(it.key().indexOf(QLatin1Char('\n')));
        qint64& until = s.anyOpen[anyKey];
        until = std::max(until, it.value());
    }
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
    const qint64 now = s.clock.elapsed();
    // What has run out goes now and then, so a long session keeps only what is open.
    if (now - s.lastPrune > kLetThroughMs) {
        s.lastPrune = now;
        const auto over = [now](const QHash<QString, qint64>::iterator& it) { return it.value() <= now; };
        s.open.removeIf(over);
        s.anyOpen.removeIf(over);
    }
    const qint64 until = now + kLetThroughMs;
    const QString place = destination(host, port);
    const auto admit = [&](Way openWay) {
        s.open.insert(admissionName(key.user, openWay, place), until);
        s.anyOpen.insert(admissionName(QString(), openWay, place), until);
    };
    admit(way);
    // A web socket's opening request reaches the interceptor as its http address, and the engine tunnels
    // it: an http address opens its port both ways.
    if (scheme == QLatin1String("http"))
        admit(Way::tunnel);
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

void WebGate::setOnRefused(std::function<void(const QStringList& lines)> sink)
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
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        WebGate::letThrough(m_key, info.requestUrl());
    }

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

void WebGate::setReportInterval(qint64 milliseconds)
{
    QMutexLocker locker(&state().lock);
    state().reportWindowMs = std::max<qint64>(milliseconds, 1);
}

QStringList WebGate::refused()
{
    QMutexLocker locker(&state().lock);
    return state().refused.list();
}

QStringList WebGate::resolved()
{
    QMutexLocker locker(&state().lock);
    return state().resolved.list();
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
