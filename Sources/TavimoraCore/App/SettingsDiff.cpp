#include "App/SettingsDiff.h"

#include <QSet>

namespace tavimora::SettingsDiff {

std::optional<QJsonObject> fields(const QJsonValue& form)
{
    // A number that JSON cannot carry means the value cannot be written at all.
    if (!form.isObject() || !Json::isFinite(form))
        return std::nullopt;
    return form.toObject();
}

bool same(const QJsonValue& a, const QJsonValue& b)
{
    // Written with sorted keys, equal JSON gives equal bytes; a value that cannot be written
    // (a number JSON has no form for) equals only another such value.
    const bool aWritable = Json::isFinite(a);
    const bool bWritable = Json::isFinite(b);
    if (!aWritable || !bWritable)
        return aWritable == bWritable;
    return Json::writeCompact(QJsonObject{{QStringLiteral("v"), a}}) ==
           Json::writeCompact(QJsonObject{{QStringLiteral("v"), b}});
}

std::optional<QJsonObject> mergeFields(const QJsonValue& onto, const QJsonValue& from, const QJsonValue& to)
{
    const auto ontoFields = fields(onto);
    const auto fromFields = fields(from);
    const auto toFields = fields(to);
    if (!ontoFields || !fromFields || !toFields)
        return std::nullopt;
    QJsonObject merged = *ontoFields;
    QSet<QString> keys;
    for (const QString& key : fromFields->keys())
        keys.insert(key);
    for (const QString& key : toFields->keys())
        keys.insert(key);
    for (const QString& key : keys) {
        const bool inFrom = fromFields->contains(key);
        const bool inTo = toFields->contains(key);
        const bool differ = inFrom != inTo || (inFrom && !same(fromFields->value(key), toFields->value(key)));
        if (!differ)
            continue;
        if (inTo)
            merged.insert(key, toFields->value(key));
        else
            merged.remove(key);
    }
    return merged;
}

}
