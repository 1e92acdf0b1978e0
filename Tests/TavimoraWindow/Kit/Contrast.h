#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

namespace tavimora::test {

// The contrast ratio of two colours as the accessibility guidelines count it, 1 to 21.
double contrast(const QColor& a, const QColor& b);

// How many pixels of `area` two pictures show at a contrast of at least 3:1 to each other.
int pixelsChangedClearly(const QImage& before, const QImage& after, const QRect& area);

}
