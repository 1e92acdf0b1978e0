#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// The resampling filter of a sharpening choice. `defaultFilter` is stored as "default" (a C++ keyword).
enum class Resampler { defaultFilter, cubic, hqcubic, lanczos };

// The sharpening applied to a wallpaper: from the global sharpening section or from a library item.
struct Enhance
{
    Resampler resampler = Resampler::defaultFilter;
    double sharpness = 0;
    double threshold = 0;

    bool operator==(const Enhance&) const = default;

    static Enhance none() { return {}; }

    // Lenient: trims, lower-cases and accepts a few aliases; anything unknown (or none) is the default
    // filter.
    static Resampler parseResampler(const std::optional<QString>& text);
    // The canonical stored name: "default", "cubic", "hqcubic" or "lanczos".
    static QString nameOf(Resampler resampler);
    // The four filters in declaration order.
    static QList<Resampler> allResamplers();
    // Exactly one of the canonical names; none for anything else.
    static std::optional<Resampler> resamplerFromString(const QString& text);

    // Sharpness and threshold clamped into [0, 1]; a value that is not finite becomes 0.
    Enhance sanitised() const;
    // No renderer work is needed: the default filter without sharpening (the threshold is not looked at).
    bool isIdentity() const;
    // "off", or e.g. "lanczos, sharpen 40%".
    QString describe() const;

    // All three keys required; the resampler must be one of the canonical names.
    static std::optional<Enhance> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

}
