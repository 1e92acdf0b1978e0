/*
 * Stateless rules that take a trim or an item and return a changed copy. loaded() turns an item's
 * stored trim into a Trim once a duration is read, the release functions keep its ends apart while
 * sliders move, and edited() writes crop and trim back into an item. A duration of 0 stands for a
 * length not yet known.
 */
#include "CropTrimRules.h"

#include "CropGeometry.h"

#include "Rendering/TrimRange.h"
#include "Controls/ItemTexts.h"

#include <algorithm>
#include <cmath>

namespace tavimora::CropTrimRules {

Trim loaded(const LibraryItem& item, double duration)
{
    Trim trim;
    // NaN, infinite and negative durations all become 0, so the later tests need only ask for more
    // than 0.
    trim.duration = std::isfinite(duration) && duration > 0 ? duration : 0;
    trim.start = item.trimStart.value_or(0);
    trim.end = std::min(trim.duration, item.trimEnd.value_or(trim.duration));
    return trim;
}

Trim startReleased(Trim trim)
{
    // With a 10 s clip, start 4 and end 4.2 give end 4.5; start 9.8 gives end 10, a gap of only
    // 0.2.
    trim.end = std::max(trim.end, std::min(trim.start + kGap, trim.duration));
    return trim;
}

Trim endReleased(Trim trim)
{
    trim.start = std::min(trim.start, std::max(trim.end - kGap, 0.0));
    return trim;
}

Trim wholeClip(Trim trim)
{
    trim.start = 0;
    trim.end = trim.duration;
    return trim;
}

LibraryItem edited(const LibraryItem& item, const CropRect& crop, const Trim& trim)
{
    LibraryItem copy = item;
    const CropRect s = crop.sanitised();
    // A comparison with a value that is not a number fails, so such a crop is kept (sanitised).
    if (s.x <= 0.0001 && s.y <= 0.0001 && s.width >= 0.9999 && s.height >= 0.9999)
        copy.crop.reset();
    else
        copy.crop = s;
    // Without a known length the trim's ends mean nothing, so the copy keeps the stored ones.
    if (item.kind == WallpaperKind::video && trim.duration > 0) {
        const TrimRange::Saved saved = TrimRange::saved(trim.start, trim.end, trim.duration, kGap);
        copy.trimStart = saved.start;
        copy.trimEnd = saved.end;
    }
    return copy;
}

QString cropText(const CropRect& stored, bool mirrorHorizontal, bool mirrorVertical)
{
    const CropRect crop = CropGeometry::flipped(stored, mirrorHorizontal, mirrorVertical);
    return QString::asprintf("Showing %.0f%% \u00d7 %.0f%% of the frame, from %.0f%% across and %.0f%% down.",
                             100 * crop.width, 100 * crop.height, 100 * crop.x, 100 * crop.y);
}

QString loopText(double duration)
{
    if (duration > 0)
        return QStringLiteral("of a ") + formatSeconds(duration) + QStringLiteral(" clip");
    return QStringLiteral("reading the clip…");
}

QString showingText(bool showingEnd, const Trim& trim)
{
    if (showingEnd)
        return QStringLiteral("The picture shows ") + formatSeconds(trim.end) +
               QStringLiteral(", the last moment before it loops back.");
    return QStringLiteral("The picture shows ") + formatSeconds(trim.start) +
           QStringLiteral(", where the loop starts.");
}

QString title(WallpaperKind kind)
{
    return kind == WallpaperKind::video ? QStringLiteral("Crop and trim") : QStringLiteral("Crop");
}

}
