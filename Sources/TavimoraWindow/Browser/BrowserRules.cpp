/*
 * Decides which addresses the browser may load, how refusals read, and whether a page may reload
 * after its process ended. The functions keep no state: VideoSiteBrowser asks them on each
 * navigation and holds the reload times itself. Message and log line both branch on isSignIn, so
 * they give the same reason.
 */
#include "Browser/BrowserRules.h"

#include "Library/YouTubeLinks.h"

#include <QRegularExpression>

#include <algorithm>

namespace tavimora::BrowserRules {

namespace {

// The account host of the video site's owner, without its top-level domain.
const QString kSignInHost = QStringLiteral("accounts.google");

}

QString logAddress(const QUrl& url)
{
    if (url.isEmpty())
        return QStringLiteral("nothing");
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

QString logAddress(const QString& address)
{
    return logAddress(QUrl(address));
}

bool mainFrameAllowed(const QUrl& url)
{
    return YouTubeLinks::isAllowed(url.toString(QUrl::FullyEncoded));
}

bool subFrameAllowed(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https" || scheme == u"data" || scheme == u"blob")
        return true;
    // Of the about pages only about:blank passes; about:srcdoc, for one, is refused.
    return scheme == u"about" && url.path() == u"blank";
}

bool isSignIn(const QString& address)
{
    return address.contains(kSignInHost, Qt::CaseInsensitive);
}

QString refusalMessage(const QString& address)
{
    return isSignIn(address)
               ? QStringLiteral(
                     "Signing in does not work in an embedded browser, so Tavimora does not offer it.")
               : QStringLiteral("Tavimora's browser stays on YouTube.");
}

QString refusalLogLine(const QString& address)
{
    return QStringLiteral("browser: refused ") + logAddress(address) +
           (isSignIn(address) ? QStringLiteral(" (sign-in)") : QStringLiteral(" (not YouTube)"));
}

QString userAgent(const QString& engineUserAgent)
{
    // Takes the spaces before the token too: "A QtWebEngine/6 B" becomes "A B".
    static const QRegularExpression token(QStringLiteral("\\s*QtWebEngine/\\S+"));
    QString agent = engineUserAgent;
    agent.remove(token);
    return agent.simplified();
}

bool mayReload(const QList<QDateTime>& earlier, const QDateTime& now)
{
    const QDateTime since = now.addSecs(-60);
    // Both bounds matter: with reloads at 0, 10 and 20 seconds, one at 30 is refused, but at 60
    // the first no longer counts. Times later than now are ignored.
    const auto recent = std::count_if(earlier.cbegin(), earlier.cend(),
                                      [&](const QDateTime& at) { return at > since && at <= now; });
    return recent < kReloadsPerMinute;
}

}
