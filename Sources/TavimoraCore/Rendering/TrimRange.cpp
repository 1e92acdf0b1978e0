/*
 * Answers how a trimmed loop applies to a clip: whether the range is usable, whether it amounts to
 * the whole clip, where playback jumps back to, and which handle positions are worth storing. A
 * slack of 0.05 seconds runs through these checks.
 */
#include "Rendering/TrimRange.h"

#include "Support/Json.h"

#include <algorithm>
#include <cmath>

namespace tavimora {

bool TrimRange::isUsable() const
{
    return std::isfinite(start) && start >= 0 && start + kSlack < end;
}

bool TrimRange::isWholeClip(double duration) const
{
    // An unusable range is treated as no trim at all.
    if (!isUsable())
        return true;
    if (start > kBeginning)
        return false;
    if (std::isinf(end))
        return true;
    // With an unknown duration, a finite end cannot be shown to reach the clip's end.
    if (!(duration > 0))
        return false;
    return end >= duration - kSlack;
}

std::optional<double> TrimRange::seekTo(double position, double duration) const
{
    if (!std::isfinite(start) || start < 0 || !(start + kSlack < end) || !(duration > 0))
        return std::nullopt;
    const double effectiveEnd = std::min(end, duration);
    if (!(start + kSlack < effectiveEnd))
        return std::nullopt;
    // The slack lets a seek land slightly early without being repeated: with start 5, position
    // 4.96 plays on and 4.9 jumps to 5.
    if (position >= effectiveEnd || position < start - kSlack)
        return start;
    return std::nullopt;
}

TrimRange::Saved TrimRange::saved(double start, double end, double duration, double shortest)
{
    if (!(duration > 0) || !std::isfinite(start) || !std::isfinite(end))
        return {};
    const double s = std::min(shortest, duration);
    // The start gives way to keep the shortest length. With duration 10, shortest 1 and handles at
    // 9.8 and 9.9, the start becomes 9 and the end 10, so only the start is stored.
    const double startOut = std::min(std::max(start, 0.0), duration - s);
    const double endOut = std::min(duration, std::max(end, startOut + s));
    Saved result;
    if (startOut > kSlack)
        result.start = startOut;
    if (endOut < duration - kSlack)
        result.end = endOut;
    return result;
}

std::optional<TrimRange> TrimRange::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto start = Json::readDouble(object, QStringLiteral("start"));
    const auto end = Json::readDouble(object, QStringLiteral("end"));
    if (!start || !end)
        return std::nullopt;
    return TrimRange{*start, *end};
}

QJsonObject TrimRange::toJson() const
{
    return QJsonObject{{QStringLiteral("start"), start}, {QStringLiteral("end"), end}};
}

}
