/*
 * Converts sharpening choices between text, JSON and a struct, with two levels of strictness for
 * filter names. parseResampler() forgives spelling and falls back to the default filter, while
 * fromJson() goes through resamplerFromString() and rejects the whole value on an unknown name.
 * Numbers are stored as read, so sanitised() is a separate step for the caller.
 */
#include "Rendering/Enhance.h"

#include "Support/Json.h"

#include <algorithm>
#include <cmath>

namespace tavimora {

Resampler Enhance::parseResampler(const std::optional<QString>& text)
{
    // An absent name becomes empty text and falls through to the default, as does the word
    // "default" itself; " HQ " ends up as hqcubic.
    const QString name = text.value_or(QString()).trimmed().toLower();
    if (name == QLatin1String("cubic"))
        return Resampler::cubic;
    if (name == QLatin1String("hqcubic") || name == QLatin1String("highqualitycubic") ||
        name == QLatin1String("hq"))
        return Resampler::hqcubic;
    if (name == QLatin1String("lanczos") || name == QLatin1String("fsr"))
        return Resampler::lanczos;
    return Resampler::defaultFilter;
}

QString Enhance::nameOf(Resampler resampler)
{
    switch (resampler) {
    case Resampler::defaultFilter:
        return QStringLiteral("default");
    case Resampler::cubic:
        return QStringLiteral("cubic");
    case Resampler::hqcubic:
        return QStringLiteral("hqcubic");
    case Resampler::lanczos:
        return QStringLiteral("lanczos");
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return QStringLiteral("default");
}

QList<Resampler> Enhance::allResamplers()
{
    return {Resampler::defaultFilter, Resampler::cubic, Resampler::hqcubic, Resampler::lanczos};
}

std::optional<Resampler> Enhance::resamplerFromString(const QString& text)
{
    // Searching through nameOf() keeps reading and writing on one set of names. A new filter must
    // be added to both nameOf() and allResamplers(), or its stored name will not be recognised.
    for (Resampler resampler : allResamplers()) {
        if (nameOf(resampler) == text)
            return resampler;
    }
    return std::nullopt;
}

Enhance Enhance::sanitised() const
{
    // The finite test is needed because clamping would let NaN through and turn positive infinity
    // into full strength.
    auto unit = [](double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; };
    return {resampler, unit(sharpness), unit(threshold)};
}

bool Enhance::isIdentity() const
{
    return resampler == Resampler::defaultFilter && sharpness <= 0;
}

QString Enhance::describe() const
{
    if (isIdentity())
        return QStringLiteral("off");
    // Rounding first takes halves away from zero, so a sharpness of 0.125 reads as 13%.
    return QString(nameOf(resampler) + QStringLiteral(", sharpen ") +
                   QString::number(std::round(sharpness * 100), 'f', 0) + QStringLiteral("%"));
}

std::optional<Enhance> Enhance::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto name = Json::readText(object, QStringLiteral("resampler"));
    const auto sharpness = Json::readDouble(object, QStringLiteral("sharpness"));
    const auto threshold = Json::readDouble(object, QStringLiteral("threshold"));
    // Nothing is filled in from defaults: one missing key discards the other two values as well.
    if (!name || !sharpness || !threshold)
        return std::nullopt;
    const auto resampler = resamplerFromString(*name);
    if (!resampler)
        return std::nullopt;
    return Enhance{*resampler, *sharpness, *threshold};
}

QJsonObject Enhance::toJson() const
{
    return QJsonObject{{QStringLiteral("resampler"), nameOf(resampler)},
                       {QStringLiteral("sharpness"), sharpness},
                       {QStringLiteral("threshold"), threshold}};
}

}
