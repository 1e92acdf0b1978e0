#pragma once

#include "Support/Result.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// Lenient field readers shared by every record: null counts as missing, booleans are only
// true/false, whole numbers only when integral and within 64 bits.
namespace tavimora::Json {

std::optional<bool> readBool(const QJsonValue& value);
std::optional<qint64> readWholeInt64(const QJsonValue& value);
std::optional<double> readDouble(const QJsonValue& value);
std::optional<QString> readText(const QJsonValue& value);

inline std::optional<bool> readBool(const QJsonObject& object, const QString& key)
{
    return readBool(object.value(key));
}
inline std::optional<qint64> readWholeInt64(const QJsonObject& object, const QString& key)
{
    return readWholeInt64(object.value(key));
}
inline std::optional<double> readDouble(const QJsonObject& object, const QString& key)
{
    return readDouble(object.value(key));
}
inline std::optional<QString> readText(const QJsonObject& object, const QString& key)
{
    return readText(object.value(key));
}

// A value that reads as none instead of failing, so that one bad entry of a list or map costs only itself.
template <class T> struct Lossy
{
    std::optional<T> value;
    bool operator==(const Lossy&) const = default;
};

// Reads each element on its own with `readOne` (QJsonValue -> std::optional<T>), keeping the ones that
// read, in order. Anything but an array gives an empty list.
template <class T, class ReadOne> QList<T> readLossyList(const QJsonValue& value, ReadOne&& readOne)
{
    QList<T> out;
    if (!value.isArray())
        return out;
    for (const QJsonValue& element : value.toArray()) {
        Lossy<T> entry{readOne(element)};
        if (entry.value)
            out.append(std::move(*entry.value));
    }
    return out;
}

// The same for the members of an object; anything but an object gives an empty map.
template <class T, class ReadOne> QMap<QString, T> readLossyMap(const QJsonValue& value, ReadOne&& readOne)
{
    QMap<QString, T> out;
    if (!value.isObject())
        return out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        Lossy<T> entry{readOne(it.value())};
        if (entry.value)
            out.insert(it.key(), std::move(*entry.value));
    }
    return out;
}

// True when no number anywhere in the tree is NaN or infinite. Qt writes those as null without
// a word, so every writer checks first.
bool isFinite(const QJsonValue& value);

// Pretty-printed text with sorted keys (a QJsonObject keeps its keys sorted). Fails with a sentence
// when a number is not finite.
Result<QByteArray> writePretty(const QJsonValue& root);
// Compact text, for comparing values and for lines that stay on one line.
QByteArray writeCompact(const QJsonValue& root);

// Parses JSON text of any root (object, array, text, number, literal). The error names the
// problem and where it is.
Result<QJsonValue> parse(const QByteArray& text);

// Decodes UTF-8 strictly: none when the bytes are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

}
