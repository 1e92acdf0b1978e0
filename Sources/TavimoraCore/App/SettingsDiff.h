#pragma once

#include "Support/Json.h"
#include "Support/Result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>
#include <type_traits>

// Lays only the keys that the user changed (from -> to) onto the document's copy of a section, so that
// keys the user did not touch keep what the document holds.
namespace tavimora::SettingsDiff {

// How a type is turned into JSON and back for the merge. Records provide `toJson()` and a static
// `fromJson(QJsonValue)` returning an optional or a Result; maps of such records are JSON objects.
template <class T> struct JsonForm
{
    static QJsonValue write(const T& value) { return QJsonValue(value.toJson()); }
    static std::optional<T> read(const QJsonValue& value)
    {
        auto read = T::fromJson(value);
        if (!read)
            return std::nullopt;
        return std::optional<T>(*read);
    }
};

template <class T> struct JsonForm<QMap<QString, T>>
{
    static QJsonValue write(const QMap<QString, T>& map)
    {
        QJsonObject object;
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), JsonForm<T>::write(it.value()));
        return object;
    }
    // Strict: one entry that does not read fails the whole map.
    static std::optional<QMap<QString, T>> read(const QJsonValue& value)
    {
        if (!value.isObject())
            return std::nullopt;
        QMap<QString, T> map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            auto entry = JsonForm<T>::read(it.value());
            if (!entry)
                return std::nullopt;
            map.insert(it.key(), std::move(*entry));
        }
        return map;
    }
};

// A JSON form as an object; none when it is not an object or holds a number JSON cannot carry.
std::optional<QJsonObject> fields(const QJsonValue& form);

// Whether two JSON values are equal: objects regardless of member order, arrays in order.
bool same(const QJsonValue& a, const QJsonValue& b);

// The three-way merge over JSON objects; none when one of the three is not an object.
std::optional<QJsonObject> mergeFields(const QJsonValue& onto, const QJsonValue& from, const QJsonValue& to);

// `onto` with every top-level key in which `from` and `to` differ set to `to`'s member (or removed
// when `to` lacks it). Falls back to `to` when a value has no object form or the merge does not read back.
template <class T> T apply(const T& onto, const T& from, const T& to)
{
    const auto merged =
        mergeFields(JsonForm<T>::write(onto), JsonForm<T>::write(from), JsonForm<T>::write(to));
    if (!merged)
        return to;
    auto read = JsonForm<T>::read(*merged);
    return read ? std::move(*read) : to;
}

// The same merge for maps whose values only need equality, done on the values themselves.
template <class T>
QMap<QString, T> applyByEquality(QMap<QString, T> onto, const QMap<QString, T>& from,
                                 const QMap<QString, T>& to)
{
    auto visit = [&](const QString& key) {
        const auto f = from.constFind(key);
        const auto t = to.constFind(key);
        const bool inFrom = f != from.constEnd();
        const bool inTo = t != to.constEnd();
        if (inFrom && inTo && *f == *t)
            return;
        if (inTo)
            onto.insert(key, *t);
        else
            onto.remove(key);
    };
    for (auto it = from.begin(); it != from.end(); ++it)
        visit(it.key());
    for (auto it = to.begin(); it != to.end(); ++it)
        if (!from.contains(it.key()))
            visit(it.key());
    return onto;
}

}
