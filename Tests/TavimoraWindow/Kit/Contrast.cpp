/*
 * Computes the contrast ratio of two colours from their relative luminance, and uses it to count
 * the pixels that differ clearly between two pictures.
 */
#include "Contrast.h"

#include <algorithm>
#include <cmath>

namespace tavimora::test {

namespace {

double luminance(const QColor& colour)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter over darker, so the order of the arguments does not matter; black and white give
    // 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int pixelsChangedClearly(const QImage& before, const QImage& after, const QRect& area)
{
    // Clipped to both pictures, so pixelColor stays in range; an empty overlap counts 0.
    const QRect inside = area & before.rect() & after.rect();
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (contrast(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3)
                ++count;
    return count;
}

}
