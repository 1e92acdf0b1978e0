/*
 * Converts between times of day and their text, JSON and date-time forms. JSON strings and plain
 * text both end up in fromText(), which splits at colons, reads two whole numbers and checks their
 * range. JSON objects are read and range-checked separately, and failures there carry a message
 * instead of an empty optional.
 */
#include "Library/TimeOfDay.h"

#include "Support/Json.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace tavimora {

namespace {

// Digits with an optional leading sign, nothing else. Large values saturate: they are out of range anyway.
std::optional<int> readWhole(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i >= text.size())
        return std::nullopt;
    int value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Capping after each digit keeps the next multiplication within int however long the text
        // is, and the capped value still fails the range check.
        value = std::min(value * 10 + (c.unicode() - u'0'), 1000000);
    }
    return negative ? -value : value;
}

std::optional<TimeOfDay> inRange(int hour, int minute)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    return TimeOfDay{hour, minute};
}

QString trimBlanksAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

bool isSecondsWithinMinute(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!number.match(text).hasMatch())
        return false;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    return ok && seconds >= 0 && seconds < 60;
}

}

std::optional<TimeOfDay> TimeOfDay::fromText(const QString& text)
{
    // Skipping empty pieces means "7::30" and ":7:30" both read as 07:30.
    const QStringList pieces = text.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const auto hour = readWhole(pieces[0]);
    const auto minute = readWhole(pieces[1]);
    if (!hour || !minute)
        return std::nullopt;
    return inRange(*hour, *minute);
}

TimeOfDay TimeOfDay::of(const QDateTime& when, const QTimeZone& zone)
{
    const QTime time = when.toTimeZone(zone).time();
    // An invalid date-time has no clock time and yields 00:00.
    if (!time.isValid())
        return {};
    return TimeOfDay{time.hour(), time.minute()};
}

Result<TimeOfDay> TimeOfDay::fromJson(const QJsonValue& value)
{
    if (value.isString()) {
        const QString original = value.toString();
        const QString trimmed = trimBlanksAndTabs(original);
        const QStringList pieces = trimmed.split(u':');
        // Here empty pieces are kept, so "07:30:15.5" has three and its seconds are dropped. When
        // the last piece is no valid second, as in "07:30:", the whole text goes to fromText()
        // below, which ignores the empty piece; "07:30:60" fails there too.
        if (pieces.size() == 3 && isSecondsWithinMinute(pieces[2])) {
            if (auto time = fromText(pieces[0] + u':' + pieces[1]))
                return *time;
        }
        if (auto time = fromText(trimmed))
            return *time;
        return Result<TimeOfDay>::failure(QStringLiteral("not a time of day: ") + original);
    }
    const QString notATime = QStringLiteral("not a time of day");
    if (!value.isObject())
        return Result<TimeOfDay>::failure(notATime);
    const QJsonObject object = value.toObject();
    const auto hour = Json::readWholeInt64(object, QStringLiteral("hour"));
    const auto minute = Json::readWholeInt64(object, QStringLiteral("minute"));
    // The range is checked on the 64-bit values before narrowing, so a huge number cannot wrap
    // around into a valid hour or minute.
    if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59)
        return Result<TimeOfDay>::failure(notATime);
    return TimeOfDay{int(*hour), int(*minute)};
}

QString TimeOfDay::toString() const
{
    return QString::asprintf("%02d:%02d", hour, minute);
}

}
