#pragma once

#include "Library/VideoImport.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavimora {

// Tells, from the browsers' own cookie stores, whether a browser is signed in to YouTube, so that a
// missing sign-in is told plainly instead of through a downloader failure. Stores are read where
// Debian's yt-dlp reads them, only as copies in a private work folder, and only for cookie hosts, names
// and expiry times: never a value.
class BrowserSignIns
{
public:
    enum class LookKind { signedIn, notSignedIn, notInstalled, unreadable };
    struct Look
    {
        LookKind kind = LookKind::notInstalled;
        std::optional<QString>
            profile; // with signedIn: the profile folder; none for the browser's own folder

        bool operator==(const Look&) const = default;
    };
    struct Found
    {
        QString browser;
        std::optional<QString> profile;

        bool operator==(const Found&) const = default;
    };
    struct FindResult
    {
        std::optional<Found> found;
        bool safariHidden = false;

        bool operator==(const FindResult&) const = default;
    };

    // `configHome` is where the Chromium family keeps its folders; empty means $XDG_CONFIG_HOME when it
    // is absolute, else <home>/.config.
    explicit BrowserSignIns(QString home, QString configHome = {});

    QString home() const { return m_home; }
    QString configHome() const { return m_configHome; }

    Look look(const QString& browser, const QDateTime& now) const;
    FindResult find(const QStringList& browsers, const QDateTime& now) const;

    // The Chromium-family browsers and their folders under the configuration folder.
    static const QMap<QString, QString>& chromiumRoots();
    // Profile folder names of a Chromium-family browser folder, in search order; "" is the folder itself.
    static QStringList chromiumProfiles(const QString& folder);

    // Safari's cookie file; none when it is not one. Kept for a store this system does not have.
    static std::optional<QList<BrowserCookie>> parseBinaryCookies(const QByteArray& bytes);

    // Runs `sql` with `bound` as its one parameter on a read-only copy of `database` (with its -wal and
    // -journal files), made and removed in a private work folder; every column as text. None when the copy
    // cannot be made, opened or asked; a read that fails part-way gives the rows read before it.
    static std::optional<QList<QStringList>> query(const QString& database, const QString& sql,
                                                   const QString& bound);

private:
    Look lookFirefox(double now) const;
    Look lookChromium(const QString& folder, double now) const;

    QString m_home;
    QString m_configHome;
};

}
