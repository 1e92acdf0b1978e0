#include "Library/JsonValue.h"

#include <cmath>

namespace tavimora::JsonValue {

std::optional<QString> text(const QJsonValue& value)
{
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

std::optional<double> number(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<int> integer(const QJsonValue& value)
{
    const auto n = number(value);
    if (!n || !std::isfinite(*n) || std::trunc(*n) != *n || *n < -2147483648.0 || *n > 2147483647.0)
        return std::nullopt;
    return int(*n);
}

std::optional<qint64> int64(const QJsonValue& value)
{
    const auto n = number(value);
    if (!n || !std::isfinite(*n) || std::trunc(*n) != *n || std::abs(*n) >= 9.2e18)
        return std::nullopt;
    // Qt keeps a whole number written without a fraction as an integer: take it from there, not from
    // the rounded double.
    return value.toInteger(qint64(*n));
}

std::optional<bool> boolean(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

}
