#include "TimeText.h"

#include <cmath>
#include <cstdio>

namespace tavimora::TimeText {

namespace {

// The C library's rounding of an exact half (15.25 reads 15.2), as the fixed formats expect.
QString format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return QString::fromLatin1(text);
}

}

QString seconds(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("end");
    // As printf rounds the shown tenth; a value that rounds up to a whole minute carries into the minutes
    // (59.96 reads 1:00.0, not "60.0 s" or "0:60.0").
    if (value < 60) {
        const QString text = format("%.1f", value);
        if (text != QLatin1String("60.0"))
            return text + QStringLiteral(" s");
        return QStringLiteral("1:00.0");
    }
    auto minutes = static_cast<long long>(value / 60);
    QString rest = format("%04.1f", value - 60.0 * minutes);
    if (rest == QLatin1String("60.0")) {
        ++minutes;
        rest = QStringLiteral("00.0");
    }
    return QString::number(minutes) + u':' + rest;
}

}
