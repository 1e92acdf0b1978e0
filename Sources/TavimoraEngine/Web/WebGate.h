#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWebEngineUrlRequestInterceptor;
class QObject;

namespace tavimora {

// The only way out of the web engine. The engine is started with this process as its proxy (SOCKS 5 on
// loopback, loopback itself included), with peer connections limited to proxied TCP and with no host
// name resolution of its own, so every connection any page makes, by whatever path a page script finds
// (peer connections and TURN among them), arrives here as a host name and a port. A tunnel opens only to a
// destination that a request interceptor has just let through for a page allowed on the network;
// everything else is refused before any name is looked up. Host names are resolved here, for admitted
// tunnels only.
//
// Every profile whose pages may reach the network lets its requests through with letThrough(): the
// wallpaper pages with network permission do in their interceptor, and so must any other profile of the
// application (the in-app browser), from its own interceptor or with the one admittingInterceptor() makes.
class WebGate
{
public:
    // Opens the gate's listening socket and answers the engine's switches that send everything through it;
    // empty when the socket cannot be opened (the engine then gets switches that reach nothing at all).
    // Runs once, before the web engine starts; later calls answer the same.
    static QByteArray prepare(const QByteArray& engineFlags);

    // Lets the URL's host and port through for a short while: the connection the engine is about to make
    // for it. Not for URLs the gate never carries (our scheme, data, blob, about).
    static void letThrough(const QUrl& url);
    static void letThrough(const QString& host, int port);
    // An interceptor for a profile whose every request may reach the network: it lets each one through.
    static QWebEngineUrlRequestInterceptor* admittingInterceptor(QObject* parent = nullptr);
    // Whether a tunnel to `host` and `port` may open now.
    static bool admits(const QString& host, int port);

    // Each refused destination is reported once, on the main thread.
    static void setOnRefused(std::function<void(const QString& destination)> sink);
    // Destinations refused so far, in order (each once), and names the gate resolved, for reports.
    static QStringList refused();
    static QStringList resolved();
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

    // A destination as the gate writes it: host names lower-case, IPv6 addresses bare, then ":" and the port.
    static QString destination(const QString& host, int port);
};

}
