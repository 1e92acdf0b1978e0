#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

class QWidget;

namespace tavimora::test {

// What a widget looks like on the test display: its area of the framebuffer, once its window has painted
// and the framebuffer agrees with the window's own grab (a null image outside tools/test's display); in
// device pixels where the window is scaled.
QImage seenOnScreen(QWidget* widget);

// How many pixels of `image` lie within `tolerance` of `colour` in each channel.
int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 40);

// The colour most pixels of `image` have: the ground a symbol or a text stands on.
QColor commonestColour(const QImage& image);
// `colour` at `opacity` over `ground`, as the screen shows it.
QColor over(const QColor& ground, const QColor& colour, double opacity);
// How many pixels of `image` lie further than `tolerance` from the line between `ground` and `ink`: none
// for a drawing in one colour antialiased over one ground, many for one with colours of its own.
int pixelsOffTheBlend(const QImage& image, const QColor& ground, const QColor& ink, int tolerance = 24);
// How many pixels of `picture` differ by more than `tolerance` in a channel from `image` at the place
// where it fits `image` best: none where the screen shows that very picture.
int pixelsOffThePicture(const QImage& image, const QImage& picture, int tolerance = 40);

// The first installed font family whose ten digits are not all of one width, or empty when every family
// has equal digits.
QString familyWithUnequalDigits();
// Whether the ten digits of `font` take one width.
bool digitsOfEqualWidth(const QFont& font);

}
