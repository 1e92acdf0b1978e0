#pragma once

#include "Rendering/VideoFit.h"

#include <QImage>
#include <QList>

namespace tavimora {

// An image file decoded upright: its frames in file order, one display time per frame, and the pixel
// size of the first frame.
struct DecodedImage
{
    QList<QImage> frames;
    // Seconds, one per frame.
    QList<double> delays;
    int width = 0;
    int height = 0;

    bool isAnimated() const { return frames.size() > 1; }
    double totalDuration() const;
    // The mean relative luminance of `region` (unit coordinates, top-left origin) of every frame, drawn
    // into a 32 x 32 bitmap; the whole frame when the region is the unit rectangle, empty, or outside.
    QList<double> frameLuminances(const FitRect& region) const;
};

}
