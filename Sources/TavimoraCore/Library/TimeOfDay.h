#pragma once

#include "Support/Result.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace tavimora {

// A wall-clock time within a day, to the minute.
struct TimeOfDay
{
    int hour = 0;
    int minute = 0;

    // "H:M" with optional signs and leading zeros, empty pieces between colons ignored; none when
    // the pieces are not two whole numbers or fall outside 0…23 and 0…59.
    static std::optional<TimeOfDay> fromText(const QString& text);

    // The hour and minute of `when` on the clock of `zone`.
    static TimeOfDay of(const QDateTime& when, const QTimeZone& zone);

    // Reads "HH:mm" (also "HH:mm:ss[.fff]", seconds dropped) or the older {"hour", "minute"} object.
    static Result<TimeOfDay> fromJson(const QJsonValue& value);
    QJsonValue toJson() const { return toString(); }

    // "%02d:%02d".
    QString toString() const;

    int minutesSinceMidnight() const { return hour * 60 + minute; }

    bool operator==(const TimeOfDay&) const = default;
    // Ordering looks at the minutes only, so 00:60 and 01:00 are neither before nor after each other.
    friend bool operator<(const TimeOfDay& a, const TimeOfDay& b)
    {
        return a.minutesSinceMidnight() < b.minutesSinceMidnight();
    }
    friend bool operator>(const TimeOfDay& a, const TimeOfDay& b) { return b < a; }
    friend bool operator<=(const TimeOfDay& a, const TimeOfDay& b) { return !(b < a); }
    friend bool operator>=(const TimeOfDay& a, const TimeOfDay& b) { return !(a < b); }
};

}
