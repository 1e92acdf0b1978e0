#include "Diagnostics/Redact.h"

#include <QList>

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
// password), bearer tokens in an Authorization header, and the password of user:password@ in a URL.
const QRegularExpression& passwordParameter()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral(R"re((?<name>(?:password|passwd|pwd)=)(?<value>[^\s&#"'<>]+))re"));
    return expression;
}

// Also the header as a JSON member, plain or inside an escaped JSON string, as header maps get logged.
const QRegularExpression& bearerToken()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re((?<name>Authorization(?:\\?")?\s*:\s*(?:\\?")?Bearer\s+)(?<value>[A-Za-z0-9\-._~+/]+=*))re"));
    return expression;
}

const QRegularExpression& urlPassword()
{
    static const QRegularExpression expression = compiled(
        QStringLiteral(R"re((?<name>[A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#@:]*:)(?<value>[^\s/?#@]+)@)re"));
    return expression;
}

const QRegularExpression& placeholder()
{
    static const QRegularExpression expression = compiled(QStringLiteral(R"re(^"<set, \d+ chars>"$)re"));
    return expression;
}

// Replaces every match, last to first, so the positions of earlier matches stay valid.
template <class Replacement>
QString replaceAll(const QString& text, const QRegularExpression& expression, Replacement&& replacement)
{
    QList<QRegularExpressionMatch> matches;
    for (auto it = expression.globalMatch(text); it.hasNext();)
        matches.append(it.next());
    QString out = text;
    for (auto m = matches.crbegin(); m != matches.crend(); ++m)
        out.replace(m->capturedStart(), m->capturedLength(), replacement(*m));
    return out;
}

QString redactedValue(const QRegularExpressionMatch& match)
{
    return QString(match.captured(u"name") + u"<redacted>");
}

}

const QRegularExpression& jsonCredential()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re("(?<name>[A-Za-z0-9_]*(?:apikey|token|secret|password))"\s*:\s*(?<value>"(?:[^"\\]|\\.)*"|null))re"));
    return expression;
}

const QRegularExpression& queryCredential()
{
    static const QRegularExpression expression = compiled(QStringLiteral(
        R"re((?<name>(?:api[_-]?key|key|token|secret|access[_-]?token)=)(?<value>[A-Za-z0-9._\-]{8,}))re"));
    return expression;
}

QString secrets(const QString& text)
{
    if (text.isEmpty())
        return text;
    QString out = replaceAll(text, jsonCredential(), [](const QRegularExpressionMatch& m) {
        const QString value = m.captured(u"value");
        QString shown;
        if (value.compare(u"null", Qt::CaseInsensitive) == 0)
            shown = QStringLiteral("null");
        else if (placeholder().match(value).hasMatch())
            shown = value; // already scrubbed (a log file copied into a bundle): keep the true count
        else
            shown = QStringLiteral("\"<set, %1 chars>\"").arg(value.size() - 2);
        return QString(u'"' + m.captured(u"name") + u"\": " + shown);
    });
    out = replaceAll(out, queryCredential(), redactedValue);
    out = replaceAll(out, passwordParameter(), redactedValue);
    out = replaceAll(out, bearerToken(), redactedValue);
    out = replaceAll(out, urlPassword(), [](const QRegularExpressionMatch& m) {
        return QString(m.captured(u"name") + u"<redacted>@");
    });
    return out;
}

}
