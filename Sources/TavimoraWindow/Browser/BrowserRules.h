#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

// The in-app browser's rules, without a web engine.
namespace tavimora::BrowserRules {

// The address as log lines name it: no query, fragment or user information, which is where sign-in
// redirects carry their tokens.
QString logAddress(const QUrl& url);
QString logAddress(const QString& address);

// The main frame stays on the video site.
bool mainFrameAllowed(const QUrl& url);
// A frame inside an allowed page may load the web's own schemes and nothing else: no file, no
// application scheme, no wallpaper pages.
bool subFrameAllowed(const QUrl& url);

// The site owner's sign-in pages, which do not work in an embedded browser.
bool isSignIn(const QString& address);
QString refusalMessage(const QString& address);
// "browser: refused <address> (sign-in)" or "(not YouTube)".
QString refusalLogLine(const QString& address);

// The engine's own user agent without its "QtWebEngine/…" token, so the site serves what it serves
// the browser it is built on.
QString userAgent(const QString& engineUserAgent);

// Reloads after the page's process ended: at most this many within a minute.
inline constexpr int kReloadsPerMinute = 3;
// True when a reload at `now` stays within the budget, given the times of the earlier ones.
bool mayReload(const QList<QDateTime>& earlier, const QDateTime& now);

inline const QString kReadyStatus = QStringLiteral("Ready to import this video.");
inline const QString kFindStatus = QStringLiteral("Find a video, then use the button on the right.");
inline const QString kKeepsFailingStatus =
    QStringLiteral("This page keeps failing, so Tavimora stopped reloading it. Go back or home to go on.");

}
