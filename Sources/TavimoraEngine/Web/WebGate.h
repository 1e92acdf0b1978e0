#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWebEnginePage;
class QWebEngineUrlRequestInterceptor;
class QObject;

namespace tavimora {

// The only way out of the web engine. The engine is started with this process as its proxy (HTTP on
// loopback, loopback itself included), with peer connections limited to proxied TCP and with no host
// name resolution of its own, so every connection any page makes, by whatever path a page script finds
// (peer connections and TURN among them), arrives here as a host name and a port. A connection gets
// through only with the key of the profile that asked for it: each profile whose pages may reach the
// network has its own key, presented by the engine as the proxy's credentials (which the engine keeps per
// profile), and its own admissions, made by its request interceptor for the addresses its pages load.
// Everything else is refused before any name is looked up: a connection without a key, with a key that
// never let that destination through, or of a kind the page's address did not ask for. Host names are
// resolved here, for admitted connections only.
//
// A profile whose pages may reach the network gets a key (issue()), lets its requests through with it
// (letThrough(key, url) from its own interceptor, or admittingInterceptor(key)), answers the engine's
// proxy credential requests of its pages with it (answerCredentials(), or the view's authentication
// request for a QML view) and retires it when the profile goes. A profile without a key reaches nothing.
//
// No local program can wear the gate down: one thread reads every client's request head at once and
// refuses there without waiting, only admitted connections go on to a bounded pool of serving threads,
// and what the gate keeps and reports is bounded.
class WebGate
{
public:
    // Opens the gate's listening socket and answers the engine's switches that send everything through it;
    // empty when the socket cannot be opened (the engine then gets switches that reach nothing at all).
    // Runs once, before the web engine starts; later calls answer the same.
    static QByteArray prepare(const QByteArray& engineFlags);

    // One profile's credentials at the gate.
    struct Key
    {
        QString user;
        QString password;
        bool isNull() const { return user.isEmpty(); }
        bool operator==(const Key&) const = default;
    };
    static Key issue();
    // Forgets the key and everything let through with it.
    static void retire(const Key& key);

    // How a connection asks to go out: a plain HTTP request handed to the proxy whole, or a tunnel
    // (secure pages and web sockets, either kind).
    enum class Way { request, tunnel };

    // Lets the URL's host and port through for a short while, for connections with this key only: the
    // connection the engine is about to make for it. Only web addresses open anything: http as a request
    // or a tunnel (a web socket's opening request comes as http; port 80 unless given), https and wss as a
    // tunnel (443), ws as a tunnel (80).
    static void letThrough(const Key& key, const QUrl& url);
    // An interceptor for a profile whose every request may reach the network: it lets each one through.
    static QWebEngineUrlRequestInterceptor* admittingInterceptor(const Key& key, QObject* parent = nullptr);
    // Gives the page's proxy credential requests the key.
    static void answerCredentials(QWebEnginePage* page, const Key& key);
    // Whether a connection with this key may go to `host` and `port` that way now.
    static bool admits(const Key& key, Way way, const QString& host, int port);

    // Refusals reach the sink as log lines, on the main thread, a batch at a time: each refused destination
    // once (outside text cut short), at most a few of each kind a minute, and at the end of a minute one
    // line that counts the refusals of that kind left unsaid. However many come, the main thread gets one
    // delivery at a time.
    static void setOnRefused(std::function<void(const QStringList& lines)> sink);
    // The latest destinations refused (each once, oldest first) and names the gate resolved, for reports;
    // both bounded.
    static QStringList refused();
    static QStringList resolved();
    // For tests: the length of the reports' minute.
    static void setReportInterval(qint64 milliseconds);
    static quint16 port();

    // The engine's own host mapping switch (a test set-up may give one), applied by the gate when it
    // resolves: "MAP pattern host[:port]" and "EXCLUDE pattern" rules, separated by commas. A proxy given
    // to the engine becomes a mapping of every name to it.
    struct Mapping
    {
        QString pattern;
        QString host;
        int port = -1;
        bool exclude = false;
    };
    static QList<Mapping> parseMappings(const QString& rules);
    // The host and port a destination goes to under the mappings; none when a rule says it is not found.
    static std::optional<std::pair<QString, int>> mapped(const QList<Mapping>& rules, const QString& host,
                                                         int port);

    // A destination as the gate writes and compares it: host names in their ASCII (punycode) form and
    // lower-case, IPv6 addresses bare, then ":" and the port.
    static QString destination(const QString& host, int port);
};

}
