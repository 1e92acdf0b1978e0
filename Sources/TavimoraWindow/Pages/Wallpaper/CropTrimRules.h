#pragma once

#include "Library/LibraryItem.h"
#include "Rendering/VideoFit.h"

#include <QString>

// The crop and trim editor's rules: the trim as loaded, what releasing a slider does to the other one,
// the editor's texts and the item it hands back.
namespace tavimora::CropTrimRules {

// The editor's trim: the clip's length (0 until known) and the loop's two ends, in seconds.
struct Trim
{
    double duration = 0;
    double start = 0;
    double end = 0;
    bool operator==(const Trim&) const = default;
};

// The shortest loop the sliders keep between the two ends, and the shortest one stored.
constexpr double kGap = 0.5;

// The item's trim against a duration just read: the start as stored (clamped only when saved), the end
// no later than the clip's end.
Trim loaded(const LibraryItem& item, double duration);
// Releasing the start slider pushes the end to at least half a second after it, but not past the clip.
Trim startReleased(Trim trim);
// Releasing the end slider pulls the start to at least half a second before it, but not before 0.
Trim endReleased(Trim trim);
Trim wholeClip(Trim trim);

// The item as the editor hands it back: the crop sanitised, or none when it is the whole frame; for a
// video whose length is known the trim as stored, none for an end within 0.05 s of the clip's own. No
// other field changes.
LibraryItem edited(const LibraryItem& item, const CropRect& crop, const Trim& trim);

// The crop as the editor and the desktop show it: of the picture flipped as the item is flipped.
QString cropText(const CropRect& crop, bool mirrorHorizontal, bool mirrorVertical);
QString loopText(double duration);
QString showingText(bool showingEnd, const Trim& trim);
QString title(WallpaperKind kind);

}
