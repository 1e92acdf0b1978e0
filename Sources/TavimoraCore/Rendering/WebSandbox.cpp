/*
 * Decides what a web wallpaper's page may request and which file answers it. A request path is
 * percent-decoded once, joined to the wallpaper folder, reduced to plain components and accepted
 * only if the result still lies below that folder. The extension of the resulting path then picks
 * the content type. URLs take a separate route: the scheme is read the way a browser reads it, and
 * without network permission the host must belong to the sandbox domain. It all works on text
 * alone, so whether a file exists is left to the caller.
 */
#include "Rendering/WebSandbox.h"

#include "Support/Json.h"

#include <QHash>
#include <QList>

namespace tavimora::WebSandbox {

namespace {

// Gives the value of one hex digit in either case, or -1, which isEscapeAt uses to tell a real
// escape from a stray percent sign.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isEscapeAt(const QByteArray& bytes, qsizetype i)
{
    // The bounds test comes first because it protects the two reads after it. A cut-off escape
    // such as "%4" at the end is therefore ordinary text.
    return i + 2 < bytes.size() && bytes[i] == '%' && hexValue(bytes[i + 1]) >= 0 &&
           hexValue(bytes[i + 2]) >= 0;
}

// Gives the character length announced by a UTF-8 lead byte, or 0 for a byte that cannot start
// one: continuation bytes, 0xC0, 0xC1 and anything above 0xF4. Only the lead is judged here;
// appendRun has the following bytes checked by decodeUtf8.
int utf8Length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Appends a run of decoded escapes, keeping the escape text of every byte that does not start a valid
// UTF-8 character inside the run.
void appendRun(QByteArray& out, const QByteArray& decoded, const QList<QByteArray>& written)
{
    // `decoded` and `written` run in parallel, one entry per escape, so index k means the same
    // byte in both. "%C3%A9" becomes one two-byte character. In "%C3%28" the pair is not valid
    // UTF-8, so "%C3" stays as text, k moves by one and "%28" becomes "(".
    qsizetype k = 0;
    while (k < decoded.size()) {
        const int length = utf8Length(static_cast<unsigned char>(decoded[k]));
        if (length > 0 && k + length <= decoded.size()) {
            const QByteArray character = decoded.mid(k, length);
            if (Json::decodeUtf8(character)) {
                out.append(character);
                k += length;
                continue;
            }
        }
        out.append(written[k]);
        ++k;
    }
}

// Appends the parts of a path to `components`, dropping empty parts and "." and letting ".."
// remove the part before it. A ".." with nothing left to remove is ignored, as at the root of a
// file system, so "/a/../../b" gives just "b".
void normaliseInto(QList<QByteArray>& components, const QByteArray& path)
{
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!components.isEmpty())
                components.removeLast();
            continue;
        }
        components.append(part);
    }
}

// Checks the URL scheme grammar: an ASCII letter first, then ASCII letters, digits, "+", "-" or
// ".". Letters are compared by range, so letters of other scripts do not count.
bool isSchemeText(const QString& scheme)
{
    if (scheme.isEmpty())
        return false;
    auto isAsciiLetter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    if (!isAsciiLetter(scheme.front()))
        return false;
    for (QChar c : scheme) {
        const bool ok = isAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                        c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!ok)
            return false;
    }
    return true;
}

// The scheme as a browser reads it: leading and trailing controls and spaces dropped, tabs and line breaks
// removed anywhere. That is how "java\nscript:" still runs script, so the refusal must see through it.
QString browserScheme(const QString& url)
{
    qsizetype first = 0;
    qsizetype last = url.size();
    while (first < last && url[first].unicode() <= 0x20)
        ++first;
    while (last > first && url[last - 1].unicode() <= 0x20)
        --last;
    QString cleaned;
    for (qsizetype i = first; i < last; ++i) {
        const char16_t c = url[i].unicode();
        if (c != u'\t' && c != u'\n' && c != u'\r')
            cleaned.append(url[i]);
    }
    // Without a colon, or with text before it that is no scheme, the result is empty. A relative
    // reference thus matches neither of the schemes isAllowed refuses by name.
    const qsizetype colon = cleaned.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    const QString scheme = cleaned.left(colon);
    return isSchemeText(scheme) ? scheme.toLower() : QString();
}

}

QByteArray unescapeOnce(const QByteArray& path)
{
    QByteArray out;
    // Decoding never lengthens the text, since an escape shrinks to one byte or stays at three, so
    // this reservation is enough.
    out.reserve(path.size());
    qsizetype i = 0;
    while (i < path.size()) {
        if (!isEscapeAt(path, i)) {
            out.append(path[i]);
            ++i;
            continue;
        }
        // Neighbouring escapes are gathered into one run before judging them, because a character
        // beyond ASCII is spread over several. The run ends at the first byte that is not part of
        // an escape, so a character cannot be completed by a raw byte after it.
        QByteArray decoded;
        QList<QByteArray> written;
        while (isEscapeAt(path, i)) {
            decoded.append(char(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2])));
            written.append(path.mid(i, 3));
            i += 3;
        }
        appendRun(out, decoded, written);
    }
    return out;
}

std::optional<QString> resolveWithinRoot(const QString& root, const QString& requestPath)
{
    const QByteArray rootBytes = root.toUtf8();
    if (rootBytes.isEmpty() || !rootBytes.startsWith('/') || rootBytes.contains('\0'))
        return std::nullopt;
    // Decoding must come before the path is split, so that "%2e%2e%2f" is treated as "../". It
    // happens once only: "%252e" becomes the literal name "%2e", not a dot.
    QByteArray request = unescapeOnce(requestPath.toUtf8());
    // Tested after decoding because "%00" turns into a NUL only then, and a NUL would end the path
    // early in system calls.
    if (request.contains('\0'))
        return std::nullopt;
    // Leading slashes are removed so that "/" and "///" count as empty and lead to index.html too.
    qsizetype leading = 0;
    while (leading < request.size() && request[leading] == '/')
        ++leading;
    request = request.mid(leading);
    if (request.isEmpty())
        request = "index.html";

    QList<QByteArray> rootComponents;
    normaliseInto(rootComponents, rootBytes);
    QList<QByteArray> components;
    // Root and request are normalised together, so a ".." in the request acts on the root's own
    // components. With root "/w/a", "../b" gives w, b, which is no longer than the root and is
    // refused. "../b/c" gives w, b, c, which is long enough but differs at the second component,
    // so the loop below refuses it.
    QByteArray full = rootBytes;
    full.append('/');
    full.append(request);
    normaliseInto(components, full);
    if (components.size() <= rootComponents.size())
        return std::nullopt;
    // Whole components are compared rather than a text prefix, so a folder "/w/ab" does not pass
    // for one inside "/w/a".
    for (qsizetype i = 0; i < rootComponents.size(); ++i) {
        if (components[i] != rootComponents[i])
            return std::nullopt;
    }
    QByteArray joined;
    for (const QByteArray& component : components) {
        joined.append('/');
        joined.append(component);
    }
    return QString::fromUtf8(joined);
}

QString fileExtension(const QString& path)
{
    // Cutting to the last component first keeps a dot in a folder name from being taken for an
    // extension. A name ending in a dot has none, while a name such as ".html" is all extension.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot).toLower();
}

QString contentType(const QString& path)
{
    // Built on the first call and shared by later ones. Keys are lower case with their dot,
    // matching what fileExtension returns.
    static const QHash<QString, QString> table{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".webm", "video/webm"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".wav", "audio/wav"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".wasm", "application/wasm"},
    };
    return table.value(fileExtension(path), QStringLiteral("application/octet-stream"));
}

bool isHtmlDocument(const QString& path)
{
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".html")) || lower.endsWith(QLatin1String(".htm"));
}

std::optional<QString> hostOf(const QString& rest)
{
    // Backslashes count as slashes here because browsers treat them so in web addresses; otherwise
    // the host found here could differ from the one contacted.
    auto isSlash = [](QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); };
    if (rest.size() < 2 || !isSlash(rest[0]) || !isSlash(rest[1]))
        return std::nullopt;
    qsizetype end = 2;
    while (end < rest.size()) {
        const QChar c = rest[end];
        if (isSlash(c) || c == QLatin1Char('?') || c == QLatin1Char('#'))
            break;
        ++end;
    }
    QString authority = rest.mid(2, end - 2);
    // The last "@" ends the user information, so "//a@b@host/x" yields "host".
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0)
        authority = authority.mid(at + 1);
    // A port may hold digits only, or be empty, and is dropped. A bracketed IPv6 address fails
    // here or at the label check below.
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        for (QChar c : authority.mid(colon + 1)) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        authority = authority.left(colon);
    }
    const QString host = authority.toLower();
    if (host.isEmpty())
        return std::nullopt;
    // Splitting keeps empty labels, so "a..b" and a trailing dot give none.
    for (const QString& label : host.split(QLatin1Char('.'))) {
        if (label.isEmpty())
            return std::nullopt;
        for (QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
            if (!ok)
                return std::nullopt;
        }
    }
    return host;
}

bool isAllowed(const QString& url, bool allowNetwork)
{
    // This refusal stands before the permission check, so that network permission cannot lift it.
    const QString seenByBrowser = browserScheme(url);
    if (seenByBrowser == QLatin1String("file") || seenByBrowser == QLatin1String("javascript"))
        return false;
    if (allowNetwork)
        return true;

    // From here the URL's own text is read, with only its ends trimmed. A scheme with a tab or
    // line break inside fails isSchemeText and is refused, as is a relative URL, which has no
    // colon.
    const QString text = url.trimmed();
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    const QString scheme = text.left(colon);
    if (!isSchemeText(scheme))
        return false;
    const QString lower = scheme.toLower();
    if (lower == QLatin1String("data") || lower == QLatin1String("about") || lower == QLatin1String("blob"))
        return true;
    if (lower == QLatin1String("http") || lower == QLatin1String("https")) {
        const auto host = hostOf(text.mid(colon + 1));
        if (!host)
            return false;
        const QString domain = QString::fromLatin1(sandboxDomain);
        // The added dot makes the suffix match end at a label boundary:
        // "wallpaper.sandbox.tavimora.local" passes, "mysandbox.tavimora.local" does not.
        return *host == domain || host->endsWith(QString(QLatin1Char('.') + domain));
    }
    return false;
}

}
