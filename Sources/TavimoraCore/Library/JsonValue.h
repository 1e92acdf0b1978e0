#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// Readers of one value of a tool's JSON answer (the downloader's description). Stricter than the settings
// readers where the tool's fields call for it: an empty text is no text, and a number never reads as a
// boolean or the other way round.
namespace tavimora::JsonValue {

std::optional<QString> text(const QJsonValue& value);  // a string of at least one character
std::optional<double> number(const QJsonValue& value); // any JSON number
std::optional<int> integer(const QJsonValue& value);   // a whole number within 32 bits
std::optional<qint64> int64(const QJsonValue& value);  // a whole number of magnitude below 9.2e18
std::optional<bool> boolean(const QJsonValue& value);  // true or false only

}
