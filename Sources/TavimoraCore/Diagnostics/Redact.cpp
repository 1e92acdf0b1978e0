#include "Diagnostics/Redact.h"

#include "App/Jsonc.h"
#include "Support/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <algorithm>

namespace tavimora::Redact {

namespace {

QRegularExpression compiled(const QString& pattern)
{
    QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption);
    // Compiling now keeps later matching read-only, so threads can share the pattern.
    expression.optimize();
    return expression;
}

// Beyond the two patterns above: password parameters of any length (a short password is still a
// password), quoted or not.
const QRegularExpression& passwordParameter()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re((?:password|passwd|pwd)=(?:"(?<dq>[^"]*)"|'(?<sq>[^']*)'|(?<value>[^\s&#"'<>]+)))re"));
    return expression;
}

// A password written as a field, "password: x" (a YAML line, a prompt, a header-like log), quoted or
// not. A JSON key ends in a quote before its colon and is left to the JSON pattern.
const QRegularExpression& passwordField()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re((?:password|passwd|pwd)[ \t]*:[ \t]*(?:"(?<dq>[^"]*)"|'(?<sq>[^']*)'|(?<value>[^\s"'<>,;&]+)))re"));
    return expression;
}

// A password parameter whose equals sign is percent-encoded, as in a query string carried inside
// another address.
const QRegularExpression& encodedPasswordParameter()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re((?:password|passwd|pwd)%3D(?<value>[^\s&#"'<>]+))re"));
    return expression;
}

// An API key parameter of an address, whatever the length or the spelling of its value.
const QRegularExpression& addressKeyParameter()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re([?&;]api[_-]?key=(?<value>[^\s&#"'<>]+))re"));
    return expression;
}

// A parameter named like a credential loses its whole value, whatever its characters or length:
// tokens hold slashes, plus signs and percent escapes. The name must start a word, so "keyframes=" or
// "zipcode=" are left alone; a backslash before a quote ends the value inside escaped JSON.
const QRegularExpression& namedParameter()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re((?<![A-Za-z0-9])(?:(?:access|refresh|id)[_-]?token|client[_-]?secret|api[_-]?key|token|secret|)re"
        R"re(password|passwd|pwd|key|code|sig|signature|session(?:[_-]?id)?|auth|authorization)=)re"
        R"re((?<value>(?:[^\s&#"'\\]|\\(?!"))+))re"));
    return expression;
}

// Authorization headers, also as a JSON member, plain or inside an escaped JSON string, as header
// maps get logged.
const QRegularExpression& authorizationHeader()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re(Authorization(?:\\?")?\s*:\s*(?:\\?")?(?:Bearer|Basic|Token)\s+(?<value>[A-Za-z0-9\-._~+/]+=*))re"));
    return expression;
}

// Cookie and Set-Cookie header values, up to the end of the line or of the quoted header.
const QRegularExpression& cookieHeader()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re(Cookie(?:\\?")?[ \t]*:[ \t]*(?:\\?")?(?<value>[^\s"\\][^\r\n"\\]*))re"));
    return expression;
}

// The password of user:password@host in a URL. The password may hold unencoded at signs and colons:
// the host follows the last at sign of the authority.
const QRegularExpression& urlPassword()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#@:]*:(?<value>[^\s/?#]+)@)re"));
    return expression;
}

// Downloader command lines: the word after an option that carries a password, a cookie file or a
// header (which may be an Authorization or Cookie header).
const QRegularExpression& secretOption()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re(--(?:[a-z]+-)*(?:password|cookies|add-header)(?:=|\s+)(?:"(?<dq>[^"]*)"|'(?<sq>[^']*)'|(?<value>[^\s"']\S*)))re"));
    return expression;
}

// A credential member of JSON that sits escaped inside a JSON string: {\"password\":\"x\"}.
const QRegularExpression& escapedJsonCredential()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re(\\"[A-Za-z0-9_]*(?:apikey|token|secret|password|passwd|pwd)\\"\s*:\s*\\"(?<value>(?:\\\\(?:\\"|\\\\|[^"\\])|\\[^"\\]|[^"\\])*)\\")re"));
    return expression;
}

const QRegularExpression& placeholder()
{
    static const QRegularExpression expression = compiled(QStringLiteral(R"re(^"<set, \d+ chars>"$)re"));
    return expression;
}

const QString kRedacted = QStringLiteral("<redacted>");

struct Span
{
    qsizetype start = 0;
    qsizetype end = 0;
    QString replacement;
};

// The first of the named groups that took part in the match.
void addValueSpan(QList<Span>& spans, const QRegularExpressionMatch& m)
{
    for (const auto group : {u"value", u"dq", u"sq"}) {
        if (m.hasCaptured(group) && m.capturedLength(group) > 0) {
            spans.append({m.capturedStart(group), m.capturedEnd(group), kRedacted});
            return;
        }
    }
}

// Every match, also those that begin inside an earlier one: an unclosed quote before a credential
// must not hide the credential's own start from the pattern.
template <class Found>
void eachMatch(const QString& text, const QRegularExpression& expression, Found&& found)
{
    for (qsizetype from = 0; from < text.size();) {
        const QRegularExpressionMatch m = expression.match(text, from);
        if (!m.hasMatch())
            return;
        found(m);
        from = m.capturedStart() + 1;
    }
}

void findValues(QList<Span>& spans, const QString& text, const QRegularExpression& expression)
{
    eachMatch(text, expression, [&](const QRegularExpressionMatch& m) { addValueSpan(spans, m); });
}

}

const QRegularExpression& jsonCredential()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re("(?<name>[A-Za-z0-9_]*(?:apikey|token|secret|password|passwd|pwd))"\s*:\s*(?<value>"(?:[^"\\]|\\.)*"|null))re"));
    return expression;
}

const QRegularExpression& queryCredential()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re((?<name>(?:api[_-]?key|key|token|secret|access[_-]?token)=)(?<value>[A-Za-z0-9._\-]{8,}))re"));
    return expression;
}

namespace {

// The text as read with its percent escapes decoded, each character knowing the part of the original
// text it stands for, so that a find in the decoded text scrubs the escapes it came from.
struct Reading
{
    QString text;
    QList<qsizetype> from;
    QList<qsizetype> to;
};

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Every escape becomes the one byte it encodes (as a Latin-1 character: the names and separators that
// matter are ASCII); none when the text holds no escape.
std::optional<Reading> percentDecoded(const Reading& in)
{
    Reading out;
    out.text.reserve(in.text.size());
    bool changed = false;
    for (qsizetype i = 0; i < in.text.size();) {
        if (in.text.at(i) == u'%' && i + 2 < in.text.size() && hexValue(in.text.at(i + 1)) >= 0 &&
            hexValue(in.text.at(i + 2)) >= 0) {
            out.text += QChar(char16_t(hexValue(in.text.at(i + 1)) * 16 + hexValue(in.text.at(i + 2))));
            out.from.append(in.from.at(i));
            out.to.append(in.to.at(i + 2));
            i += 3;
            changed = true;
            continue;
        }
        out.text += in.text.at(i);
        out.from.append(in.from.at(i));
        out.to.append(in.to.at(i));
        ++i;
    }
    if (!changed)
        return std::nullopt;
    return out;
}

// Escapes of escapes ("%253D") are read through too, a few levels deep.
constexpr int kDecodings = 3;

const QList<const QRegularExpression*>& valuePatterns()
{
    static const QList<const QRegularExpression*> patterns{
        &queryCredential(),
        &namedParameter(),
        &passwordParameter(),
        &passwordField(),
        &encodedPasswordParameter(),
        &addressKeyParameter(),
        &authorizationHeader(),
        &cookieHeader(),
        &urlPassword(),
        &secretOption(),
        &escapedJsonCredential(),
    };
    return patterns;
}

// The finds in a decoded reading, as spans of the original text. A JSON credential found only once
// decoded has its value scrubbed inside its quotes: its placeholder would not read back the same.
void findDecoded(QList<Span>& spans, const Reading& reading)
{
    const auto add = [&](qsizetype start, qsizetype end) {
        if (end > start)
            spans.append({reading.from.at(start), reading.to.at(end - 1), kRedacted});
    };
    for (const QRegularExpression* pattern : valuePatterns()) {
        QList<Span> found;
        findValues(found, reading.text, *pattern);
        for (const Span& span : found)
            add(span.start, span.end);
    }
    eachMatch(reading.text, jsonCredential(), [&](const QRegularExpressionMatch& m) {
        if (m.captured(u"value").compare(u"null", Qt::CaseInsensitive) != 0)
            add(m.capturedStart(u"value") + 1, m.capturedEnd(u"value") - 1);
    });
}

QString scrubOnce(const QString& text, bool* found)
{
    // Every pattern looks at the text as it came: replacing one pass's finds before the next pass runs
    // would break the secrets that pass is looking for (a query value eating the scheme of a URL
    // whose password follows), so all spans are found first and replaced together.
    QList<Span> spans;
    eachMatch(text, jsonCredential(), [&](const QRegularExpressionMatch& m) {
        const QString value = m.captured(u"value");
        QString shown;
        if (value.compare(u"null", Qt::CaseInsensitive) == 0)
            shown = QStringLiteral("null");
        else if (placeholder().match(value).hasMatch())
            shown = value; // already scrubbed (a log file copied into a bundle): keep the true count
        else
            shown = QStringLiteral("\"<set, %1 chars>\"").arg(value.size() - 2);
        spans.append(
            {m.capturedStart(), m.capturedEnd(), QString(u'"' + m.captured(u"name") + u"\": " + shown)});
    });
    for (const QRegularExpression* pattern : valuePatterns())
        findValues(spans, text, *pattern);

    // Names, separators and headers percent-encoded in an address ("token%3D", "Authorization:%20Bearer")
    // are found in the decoded text.
    if (text.contains(u'%')) {
        Reading reading{text, {}, {}};
        reading.from.reserve(text.size());
        reading.to.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            reading.from.append(i);
            reading.to.append(i + 1);
        }
        for (int level = 0; level < kDecodings; ++level) {
            std::optional<Reading> next = percentDecoded(reading);
            if (!next)
                break;
            reading = std::move(*next);
            findDecoded(spans, reading);
        }
    }
    *found = !spans.isEmpty();
    if (spans.isEmpty())
        return text;

    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    // Overlapping finds become one: a span inside another goes with it, and two that only overlap
    // are scrubbed as a whole, so no piece of either survives.
    QList<Span> merged;
    for (const Span& span : spans) {
        if (merged.isEmpty() || span.start >= merged.last().end) {
            merged.append(span);
            continue;
        }
        Span& last = merged.last();
        if (span.end <= last.end)
            continue;
        if (last.replacement != kRedacted)
            last.replacement += kRedacted;
        last.end = span.end;
    }
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    for (const Span& span : merged) {
        out += QStringView(text).mid(at, span.start - at);
        out += span.replacement;
        at = span.end;
    }
    out += QStringView(text).mid(at);
    return out;
}

}

QString secrets(const QString& text)
{
    if (text.isEmpty())
        return text;
    // A replacement can join what was around two overlapping finds into a new one (an option's value
    // now reaching over a quote that closed another value): scrub until nothing changes, so that a log
    // line scrubbed again in a bundle comes out the same. Lines without credentials pass once.
    bool found = false;
    QString out = scrubOnce(text, &found);
    for (int round = 0; found && round < 8; ++round) {
        QString again = scrubOnce(out, &found);
        if (again == out)
            break;
        out = std::move(again);
    }
    return out;
}

namespace {

QJsonValue scrubStrings(const QJsonValue& value, bool* changed)
{
    if (value.isString()) {
        const QString text = value.toString();
        QString clean = secrets(text);
        if (clean != text)
            *changed = true;
        return clean;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& element : value.toArray())
            out.append(scrubStrings(element, changed));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = secrets(it.key());
            if (key != it.key())
                *changed = true;
            out.insert(key, scrubStrings(it.value(), changed));
        }
        return out;
    }
    return value;
}

}

QString jsonDocument(const QString& text)
{
    const QString scrubbed = secrets(text);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(Jsonc::strip(scrubbed).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return scrubbed;
    // The text as written is kept (its comments, its order) unless a string, read, still holds one.
    bool changed = false;
    const QJsonValue root =
        document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    const QJsonValue clean = scrubStrings(root, &changed);
    if (!changed)
        return scrubbed;
    const Result<QByteArray> written = Json::writePretty(clean);
    return written.ok() ? QString::fromUtf8(written.value()) : scrubbed;
}

QString fileName(const QString& path)
{
    const qsizetype scheme = path.indexOf(QStringLiteral("://"));
    if (scheme >= 0) {
        qsizetype cut = -1;
        for (const QChar stop : {u'?', u'#'}) {
            const qsizetype at = path.indexOf(stop, scheme + 3);
            if (at >= 0 && (cut < 0 || at < cut))
                cut = at;
        }
        if (cut >= 0) {
            const QString head = path.left(cut);
            return head.mid(head.lastIndexOf(u'/') + 1) + path.mid(cut);
        }
    }
    return path.mid(path.lastIndexOf(u'/') + 1);
}

}
