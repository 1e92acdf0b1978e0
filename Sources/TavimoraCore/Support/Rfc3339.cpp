/*
 * Turns RFC 3339 text into UTC date-times and back. parse checks the shape with a pattern, then
 * the ranges, then the instant in UTC; read wraps it for JSON values, and format writes a form
 * that parse accepts.
 */
#include "Support/Rfc3339.h"

#include <QRegularExpression>

namespace tavimora::Rfc3339 {

std::optional<QDateTime> parse(const QString& text)
{
    // \z matches only at the very end, where $ would also let a trailing newline through.
    static const QRegularExpression pattern(QStringLiteral(
        "^(?<y>\\d{4})-(?<mo>\\d{2})-(?<d>\\d{2})T(?<h>\\d{2}):(?<mi>\\d{2}):(?<s>\\d{2})(?:\\.(?<f>\\d+))?"
        "(?:(?<z>Z)|(?<sign>[+-])(?<oh>\\d{2}):(?<om>\\d{2}))\\z"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(u"y").toInt(), m.captured(u"mo").toInt(), m.captured(u"d").toInt());
    const int hour = m.captured(u"h").toInt();
    const int minute = m.captured(u"mi").toInt();
    const int second = m.captured(u"s").toInt();
    // A second of 60 is refused too, so leap seconds do not parse.
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int millis = 0;
    // Padding and cutting to three digits gives milliseconds: .5 becomes 500, and .123456 is cut
    // to 123, not rounded.
    if (m.hasCaptured(u"f"))
        millis = QString(m.captured(u"f") + QStringLiteral("00")).left(3).toInt();
    int offsetSeconds = 0;
    if (!m.hasCaptured(u"z")) {
        const int oh = m.captured(u"oh").toInt();
        const int om = m.captured(u"om").toInt();
        if (oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (m.captured(u"sign") == u"-" ? -1 : 1);
    }
    const QDateTime local(date, QTime(hour, minute, second, millis), Qt::OffsetFromUTC, offsetSeconds);
    if (!local.isValid())
        return std::nullopt;
    // The writer speaks UTC with a four-digit year: an offset that carries the instant past year 9999
    // or before year 1 would be written in a form this reader refuses, and the record would be lost.
    const QDateTime utc = local.toUTC();
    // 9999-12-31T23:30:00-01:00 is already in year 10000 in UTC and is refused.
    if (utc.date().year() < 1 || utc.date().year() > 9999)
        return std::nullopt;
    return utc;
}

QString format(const QDateTime& when)
{
    // Fractions of a second are dropped here, so a parsed .250 does not survive being written.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

Result<QDateTime> read(const QJsonValue& value)
{
    // A value that is not a string becomes empty text, which parse refuses.
    const QString text = value.isString() ? value.toString() : QString();
    if (auto when = parse(text))
        return *when;
    return Result<QDateTime>::failure(QStringLiteral("not a date: ") + text);
}

}
