/*
 * Checks that a link is an http or https URL on an accepted host and rewrites video links into one
 * canonical watch URL. The host check runs first, and both other functions build on it, so a
 * missing or malformed link ends as an empty result or false.
 */
#include "Library/YouTubeLinks.h"

#include <QUrl>
#include <QUrlQuery>

namespace tavimora::YouTubeLinks {

std::optional<QString> host(const std::optional<QString>& link)
{
    if (!link)
        return std::nullopt;
    const QUrl url(*link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return std::nullopt;
    const QString name = url.host().toLower();
    // The leading dot admits subdomains but rejects names that merely end in the same letters.
    if (name == kDomain || name == kShortHost || name.endsWith(u'.' + kDomain))
        return name;
    return std::nullopt;
}

bool isAllowed(const std::optional<QString>& link)
{
    return host(link).has_value();
}

std::optional<QString> videoURL(const std::optional<QString>& link)
{
    const auto name = host(link);
    if (!name)
        return std::nullopt;
    const QUrl url(*link, QUrl::StrictMode);
    QString path = url.path(QUrl::FullyEncoded);
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    while (path.endsWith(u'/'))
        path.chop(1);

    const auto decoded = [](const QString& encoded) -> std::optional<QString> {
        const QByteArray bytes = QByteArray::fromPercentEncoding(encoded.toUtf8());
        // Invalid sequences turn into U+FFFD here, so encoding back yields different bytes.
        const QString text = QString::fromUtf8(bytes);
        // Bytes that are not UTF-8 do not decode.
        if (text.toUtf8() != bytes)
            return std::nullopt;
        return text;
    };
    std::optional<QString> candidate;
    const QString lower = path.toLower();
    if (*name == kShortHost) {
        candidate = decoded(path);
    } else if (lower == u"watch") {
        // The first v key decides, in either case; if its value is empty, later ones are ignored.
        for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            if (key.toLower() == u"v") {
                if (!value.isEmpty())
                    candidate = value;
                break;
            }
    } else if (lower.startsWith(QStringLiteral("shorts/")) || lower.startsWith(QStringLiteral("embed/"))) {
        // Cuts from path, not lower, because the ID's letter case must survive.
        candidate = decoded(path.mid(path.indexOf(u'/') + 1));
    }
    if (!candidate)
        return std::nullopt;
    // Splitting follows decoding, so an encoded %2F also ends the ID: "abc%2Fdef" gives "abc".
    const QString id = candidate->section(u'/', 0, 0);
    if (id.toUtf8().size() != 11)
        return std::nullopt;
    for (QChar c : id)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'_' || c == u'-')))
            return std::nullopt;
    return QStringLiteral("https://www.") + kDomain + QStringLiteral("/watch?v=") + id;
}

}
