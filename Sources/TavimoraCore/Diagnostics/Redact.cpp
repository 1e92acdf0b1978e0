#include "Diagnostics/Redact.h"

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
    findValues(spans, text, queryCredential());
    findValues(spans, text, passwordParameter());
    findValues(spans, text, passwordField());
    findValues(spans, text, encodedPasswordParameter());
    findValues(spans, text, addressKeyParameter());
    findValues(spans, text, authorizationHeader());
    findValues(spans, text, cookieHeader());
    findValues(spans, text, urlPassword());
    findValues(spans, text, secretOption());
    findValues(spans, text, escapedJsonCredential());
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

}
