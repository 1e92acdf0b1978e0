#include "Diagnostics/Redact.h"

#include "App/Jsonc.h"
#include "Support/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <algorithm>
#include <memory>
#include <vector>

namespace tavimora::Redact {

namespace {

// The subject is checked for valid UTF-16 once, in secrets(): PCRE's own check on every call reads
// the rest of the text each time, which made a long log quadratic in its number of matches.
constexpr auto kChecked = QRegularExpression::DontCheckSubjectStringMatchOption;

// The words a credential's name ends in (refreshToken, client_secret, X-Api-Key, private_key).
constexpr char kCredentialWord[] =
    R"re((?:api[_-]?key|(?:access|private|secret)[_-]?key|token|secret|password|passwd|pwd))re";

// A value quoted with either quote runs whole to its closing quote, an escaped one inside escaped JSON
// to the next escaped quote; an unclosed one to the end of its line. Otherwise the value runs to "&",
// "#", white space, a quote or a backslash before a quote.
constexpr char kQuotedValue[] =
    R"re("(?<dq>(?:[^"\\\r\n]|\\[^\r\n])*+\\?)"?|\\"(?<eq>(?:[^"\\\r\n]|\\[^"\r\n])*+)(?:\\")?|)re"
    R"re('(?<sq>[^'\r\n]*+)'?)re";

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
// "zipcode=" are left alone.
const QRegularExpression& namedParameter()
{
    static const QRegularExpression expression = compiled(
        QStringLiteral(
            R"re((?<![A-Za-z0-9])(?:(?:access|refresh|id)[_-]?token|client[_-]?secret|api[_-]?key|token|secret|)re"
            R"re((?:access|private|secret)[_-]?key|)re"
            R"re(password|passwd|pwd|key|code|sig|signature|session(?:[_-]?id)?|auth|authorization)=(?:)re") +
        QLatin1String(kQuotedValue) + QStringLiteral(R"re(|(?<value>(?:[^\s&#"'\\]|\\(?!"))+)))re"));
    return expression;
}

// The same names written as a field, "token: x", "X-Api-Key: x", "secret = x". Only the names that
// cannot be anything but a credential: "code: 1" or "session: ended" are ordinary words in a log.
const QRegularExpression& namedField()
{
    static const QRegularExpression expression = compiled(
        QStringLiteral(R"re((?<![A-Za-z0-9_\-])[A-Za-z0-9_\-]*)re") + QLatin1String(kCredentialWord) +
        QStringLiteral(R"re((?:[ \t]*:[ \t]*|[ \t]+=[ \t]*|=[ \t]+)(?:)re") + QLatin1String(kQuotedValue) +
        QStringLiteral(R"re(|(?<value>(?:[^\s"'<>,;&\\]|\\(?!"))+)))re"));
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
    static const QRegularExpression expression = compiled(
        QStringLiteral(R"re(\\"[A-Za-z0-9_\-]*)re") + QLatin1String(kCredentialWord) +
        QStringLiteral(R"re(\\"\s*:\s*\\"(?<value>(?:\\\\(?:\\"|\\\\|[^"\\])|\\[^"\\]|[^"\\])*)\\")re"));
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
void addValueSpan(std::vector<Span>& spans, const QRegularExpressionMatch& m)
{
    for (const auto group : {u"value", u"dq", u"sq", u"eq"}) {
        if (m.hasCaptured(group) && m.capturedLength(group) > 0) {
            spans.push_back({m.capturedStart(group), m.capturedEnd(group), kRedacted});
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
        const QRegularExpressionMatch m =
            expression.match(text, from, QRegularExpression::NormalMatch, kChecked);
        if (!m.hasMatch())
            return;
        found(m);
        from = m.capturedStart() + 1;
    }
}

void findValues(std::vector<Span>& spans, const QString& text, const QRegularExpression& expression)
{
    eachMatch(text, expression, [&](const QRegularExpressionMatch& m) { addValueSpan(spans, m); });
}

}

const QRegularExpression& jsonCredential()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re("(?<name>[A-Za-z0-9_\-]*)re") + QLatin1String(kCredentialWord) +
                 QStringLiteral(R"re()"\s*:\s*(?<value>"(?:[^"\\]|\\.)*"|null))re"));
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
// text it stands for, so that a find in the decoded text scrubs the escapes it came from. The text as
// it came has no map: each character stands for itself.
struct Reading
{
    QString text;
    // Where each character starts in the original, and where the text ends there: a character ends
    // where the next one starts, as decoding consumes the text without gaps.
    std::unique_ptr<qsizetype[]> starts;

    qsizetype from(qsizetype i) const { return starts ? starts[i] : i; }
    qsizetype to(qsizetype i) const { return starts ? starts[i + 1] : i + 1; }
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
    const QString& text = in.text;
    const qsizetype size = text.size();
    qsizetype first = 0;
    while (first + 2 < size && !(text.at(first) == u'%' && hexValue(text.at(first + 1)) >= 0 &&
                                 hexValue(text.at(first + 2)) >= 0))
        ++first;
    if (first + 2 >= size)
        return std::nullopt;
    Reading out;
    out.text.resize(size);
    out.starts = std::make_unique_for_overwrite<qsizetype[]>(size_t(size) + 1);
    const QChar* in16 = text.constData();
    QChar* out16 = out.text.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < size; ++n) {
        out.starts[n] = in.from(i);
        if (i >= first && in16[i] == u'%' && i + 2 < size && hexValue(in16[i + 1]) >= 0 &&
            hexValue(in16[i + 2]) >= 0) {
            out16[n] = QChar(char16_t(hexValue(in16[i + 1]) * 16 + hexValue(in16[i + 2])));
            i += 3;
            continue;
        }
        out16[n] = in16[i];
        ++i;
    }
    out.starts[n] = in.to(size - 1);
    out.text.truncate(n);
    return out;
}

// Escapes of escapes ("%25252574oken") are read through until nothing changes, up to this depth; each
// level reads the whole text once, so the bound keeps scrubbing linear.
constexpr int kDecodings = 16;

const QList<const QRegularExpression*>& valuePatterns()
{
    static const QList<const QRegularExpression*> patterns{
        &queryCredential(),     &namedParameter(),      &namedField(),
        &passwordParameter(),   &passwordField(),       &encodedPasswordParameter(),
        &addressKeyParameter(), &authorizationHeader(), &cookieHeader(),
        &urlPassword(),         &secretOption(),        &escapedJsonCredential(),
    };
    return patterns;
}

// The finds in a decoded reading, as spans of the original text. A JSON credential found only once
// decoded has its value scrubbed inside its quotes: its placeholder would not read back the same.
void findDecoded(std::vector<Span>& spans, const Reading& reading)
{
    const auto add = [&](qsizetype start, qsizetype end) {
        if (end > start)
            spans.push_back({reading.from(start), reading.to(end - 1), kRedacted});
    };
    for (const QRegularExpression* pattern : valuePatterns()) {
        std::vector<Span> found;
        findValues(found, reading.text, *pattern);
        for (const Span& span : found)
            add(span.start, span.end);
    }
    eachMatch(reading.text, jsonCredential(), [&](const QRegularExpressionMatch& m) {
        if (m.captured(u"value").compare(u"null", Qt::CaseInsensitive) != 0)
            add(m.capturedStart(u"value") + 1, m.capturedEnd(u"value") - 1);
    });
}

// Deeper than the bound, what an escape still hides cannot be told: every escape left is one that
// decoding made, and the run of the text holding it goes whole.
void hideUndecoded(std::vector<Span>& spans, const Reading& reading)
{
    const QString& text = reading.text;
    static const QString stops = QStringLiteral("&#\"'<>");
    const auto isStop = [&](qsizetype i) { return text.at(i).isSpace() || stops.contains(text.at(i)); };
    for (qsizetype at = 0; at + 2 < text.size(); ++at) {
        if (text.at(at) != u'%' || hexValue(text.at(at + 1)) < 0 || hexValue(text.at(at + 2)) < 0)
            continue;
        qsizetype start = at;
        while (start > 0 && !isStop(start - 1))
            --start;
        qsizetype end = at;
        while (end < text.size() && !isStop(end))
            ++end;
        spans.push_back({reading.from(start), reading.to(end - 1), kRedacted});
        at = end;
    }
}

QString scrubOnce(const QString& text, bool* found)
{
    // Every pattern looks at the text as it came: replacing one pass's finds before the next pass runs
    // would break the secrets that pass is looking for (a query value eating the scheme of a URL
    // whose password follows), so all spans are found first and replaced together.
    std::vector<Span> spans;
    eachMatch(text, jsonCredential(), [&](const QRegularExpressionMatch& m) {
        const QString value = m.captured(u"value");
        QString shown;
        if (value.compare(u"null", Qt::CaseInsensitive) == 0)
            shown = QStringLiteral("null");
        else if (placeholder().match(value).hasMatch())
            shown = value; // already scrubbed (a log file copied into a bundle): keep the true count
        else
            shown = QStringLiteral("\"<set, %1 chars>\"").arg(value.size() - 2);
        spans.push_back(
            {m.capturedStart(), m.capturedEnd(), QString(u'"' + m.captured(u"name") + u"\": " + shown)});
    });
    for (const QRegularExpression* pattern : valuePatterns())
        findValues(spans, text, *pattern);

    // Names, separators and headers percent-encoded in an address ("token%3D", "Authorization:%20Bearer")
    // are found in the decoded text.
    if (text.contains(u'%')) {
        Reading reading{text, {}};
        for (int level = 0;; ++level) {
            std::optional<Reading> next = percentDecoded(reading);
            if (!next)
                break;
            if (level == kDecodings) {
                hideUndecoded(spans, reading);
                break;
            }
            reading = std::move(*next);
            findDecoded(spans, reading);
        }
    }
    *found = !spans.empty();
    if (spans.empty())
        return text;

    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    // Overlapping finds become one: a span inside another goes with it, and two that only overlap
    // are scrubbed as a whole, so no piece of either survives.
    std::vector<Span> merged;
    for (const Span& span : spans) {
        if (merged.empty() || span.start >= merged.back().end) {
            merged.push_back(span);
            continue;
        }
        Span& last = merged.back();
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

QString secrets(const QString& input)
{
    if (input.isEmpty())
        return input;
    // The patterns match without checking the subject each time (see kChecked), so a lone surrogate,
    // which the UTF-8 of a log file could not carry anyway, becomes a replacement character first.
    QString text = input;
    if (!QStringView(text).isValidUtf16()) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                text[i] = QChar::ReplacementCharacter;
        }
    }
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

// A member named like a credential, or a header that carries one.
bool namesASecret(const QString& key)
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re(^(?:[A-Za-z0-9_\-]*)re") + QLatin1String(kCredentialWord) +
                 QStringLiteral(R"re(|(?:proxy-)?authorization|(?:set-)?cookie)$)re"));
    return expression.match(key).hasMatch();
}

QJsonValue withheld(const QJsonValue& value)
{
    if (value.isString()) {
        const QString text = value.toString();
        // A copy scrubbed before (a bundle's own file read again) keeps what it says.
        static const QRegularExpression shown =
            compiled(QStringLiteral(R"re(^(?:<set, \d+ chars>|<redacted>)$)re"));
        return shown.match(text).hasMatch() ? text : QStringLiteral("<set, %1 chars>").arg(text.size());
    }
    if (value.isDouble())
        return kRedacted;
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& element : value.toArray())
            out.append(withheld(element));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(secrets(it.key()), withheld(it.value()));
        return out;
    }
    return value; // null and the booleans tell nothing
}

QJsonValue scrubbed(const QJsonValue& value)
{
    if (value.isString())
        return secrets(value.toString());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& element : value.toArray())
            out.append(scrubbed(element));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            QString key = secrets(it.key());
            // Two names scrubbed alike both stay.
            for (int n = 2; out.contains(key); ++n)
                key = secrets(it.key()) + QStringLiteral(" (%1)").arg(n);
            out.insert(key, namesASecret(it.key()) ? withheld(it.value()) : scrubbed(it.value()));
        }
        return out;
    }
    return value;
}

}

QString jsonDocument(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(Jsonc::strip(text).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return secrets(text);
    // Read, every string is scrubbed as it reads, escapes decoded, and written back as JSON: a text pass
    // over the escaped form would miss a name spelled with "\u" and could cut an escape in two.
    const QJsonValue clean =
        scrubbed(document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array()));
    const Result<QByteArray> written = Json::writePretty(clean);
    if (written.ok())
        return QString::fromUtf8(written.value());
    return QString::fromUtf8(clean.isObject() ? QJsonDocument(clean.toObject()).toJson()
                                              : QJsonDocument(clean.toArray()).toJson());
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
