/*
 * Turns shape choices, pointer drags, key steps and changes of screen into new crops, without
 * keeping any state: each result depends on the arguments alone. Crops are in units of the
 * picture, 0 to 1 on both axes, while drags arrive in canvas points, and the box from imageBox
 * converts between the two. A shape starts as an on-screen aspect from ratio and has to pass
 * through relativeRatio with the picture's aspect before resized, keyResizeStep, fitted or
 * narrowed can use it.
 */
#include "CropGeometry.h"

#include <algorithm>
#include <cmath>

namespace tavimora::CropGeometry {

namespace {

constexpr double kDefaultAspect = 16.0 / 9.0;
// A share of the picture's side, not points: resized and narrowed both use it as their floor.
constexpr double kSmallest = 0.05;
constexpr double kMargin = 10;

bool isLeft(Corner corner)
{
    return corner == Corner::topLeft || corner == Corner::bottomLeft;
}

bool isTop(Corner corner)
{
    return corner == Corner::topLeft || corner == Corner::topRight;
}

double clampUnit(double value)
{
    // Written as a negated test so that NaN, which fails every comparison, becomes 0 along with
    // the negatives.
    if (!(value > 0))
        return 0;
    return std::min(value, 1.0);
}

}

// aspectPresetFromString searches this list too, so a preset left out here would be missing from
// the menu and its string would not be recognised.
QList<AspectPreset> allAspectPresets()
{
    return {AspectPreset::free,     AspectPreset::screen, AspectPreset::wide,
            AspectPreset::standard, AspectPreset::square, AspectPreset::portrait};
}

// These strings are keys, not labels: the editor stores them as item data and finds the menu row
// by them, so they must stay distinct.
QString toString(AspectPreset preset)
{
    switch (preset) {
    case AspectPreset::free:
        return QStringLiteral("free");
    case AspectPreset::screen:
        return QStringLiteral("screen");
    case AspectPreset::wide:
        return QStringLiteral("wide");
    case AspectPreset::standard:
        return QStringLiteral("standard");
    case AspectPreset::square:
        return QStringLiteral("square");
    case AspectPreset::portrait:
        return QStringLiteral("portrait");
    }
    return {};
}

std::optional<AspectPreset> aspectPresetFromString(const QString& text)
{
    for (AspectPreset preset : allAspectPresets())
        if (toString(preset) == text)
            return preset;
    return std::nullopt;
}

QString label(AspectPreset preset, QSizeF screenSize)
{
    switch (preset) {
    case AspectPreset::free:
        return QStringLiteral("Any shape");
    case AspectPreset::screen:
        if (screenSize.isEmpty())
            return QStringLiteral("This screen");
        // The casts drop any fraction, so a width of 1536.5 reads 1536.
        return QStringLiteral("This screen (") + QString::number(static_cast<qint64>(screenSize.width())) +
               u'\u00d7' + QString::number(static_cast<qint64>(screenSize.height())) + u')';
    case AspectPreset::wide:
        return QStringLiteral("16:9");
    case AspectPreset::standard:
        return QStringLiteral("4:3");
    case AspectPreset::square:
        return QStringLiteral("Square");
    case AspectPreset::portrait:
        return QStringLiteral("9:16");
    }
    return {};
}

std::optional<double> ratio(AspectPreset preset, QSizeF screenSize)
{
    switch (preset) {
    case AspectPreset::free:
        return std::nullopt;
    case AspectPreset::screen:
        if (screenSize.height() > 0 && screenSize.width() > 0)
            return screenSize.width() / screenSize.height();
        // Without a usable screen size this preset still gives a shape, so only the free one
        // leaves the crop unconstrained.
        return kDefaultAspect;
    case AspectPreset::wide:
        return 16.0 / 9.0;
    case AspectPreset::standard:
        return 4.0 / 3.0;
    case AspectPreset::square:
        return 1.0;
    case AspectPreset::portrait:
        return 9.0 / 16.0;
    }
    return std::nullopt;
}

QList<Corner> allCorners()
{
    return {Corner::topLeft, Corner::topRight, Corner::bottomLeft, Corner::bottomRight};
}

double frameAspect(QSize frameSize, qint64 itemWidth, qint64 itemHeight)
{
    if (frameSize.height() >= 1 && frameSize.width() >= 1)
        return double(frameSize.width()) / frameSize.height();
    // Both sides: a width of 0 would make a ratio of 0 and, through it, crops of no height.
    if (itemWidth >= 1 && itemHeight >= 1)
        return double(itemWidth) / double(itemHeight);
    return kDefaultAspect;
}

double relativeRatio(double aspect, double frameAspect)
{
    // A square on a 16:9 picture gives 1 / 1.778 = 0.5625: on 1920 by 1080 that is 1080 pixels
    // across for the full 1080 down.
    return aspect / frameAspect;
}

QRectF imageBox(QSizeF canvas, QSize frameSize)
{
    const double a = frameSize.height() >= 1 && frameSize.width() >= 1
                         ? double(frameSize.width()) / frameSize.height()
                         : kDefaultAspect;
    const double availableWidth = canvas.width() - 2 * kMargin;
    const double availableHeight = canvas.height() - 2 * kMargin;
    double width = availableWidth;
    double height = availableWidth / a;
    // The height limits here. A 736 by 414 canvas leaves 716 by 394; at 16:9 the full width would
    // need 402.75, so the box becomes 394 high and about 700.4 wide. A canvas under 20 points
    // gives a box without positive area, which moved and resized turn away.
    if (availableHeight < availableWidth / a) {
        height = availableHeight;
        width = availableHeight * a;
    }
    return QRectF((canvas.width() - width) / 2, (canvas.height() - height) / 2, width, height);
}

QRectF cropInCanvas(const CropRect& crop, const QRectF& box)
{
    return QRectF(box.x() + crop.x * box.width(), box.y() + crop.y * box.height(), crop.width * box.width(),
                  crop.height * box.height());
}

CropRect moved(const CropRect& start, QPointF translation, const QRectF& box)
{
    if (box.width() <= 0 || box.height() <= 0)
        return start;
    // The upper limit leaves room for the whole crop: with a width of 0.4, a drag from 0.5 by 0.3
    // stops at 0.6.
    const double x = std::min(1 - start.width, std::max(0.0, start.x + translation.x() / box.width()));
    const double y = std::min(1 - start.height, std::max(0.0, start.y + translation.y() / box.height()));
    return {x, y, start.width, start.height};
}

CropRect resized(const CropRect& start, Corner corner, QPointF translation, const QRectF& box,
                 std::optional<double> ratio)
{
    if (box.width() <= 0 || box.height() <= 0)
        return start;
    const bool left = isLeft(corner);
    const bool top = isTop(corner);
    // The anchor is the corner opposite the dragged one; sizes are measured from it and the result
    // is placed against it.
    const double anchorX = left ? start.x + start.width : start.x;
    const double anchorY = top ? start.y + start.height : start.y;
    const double nx = clampUnit((left ? start.x : start.x + start.width) + translation.x() / box.width());
    const double ny = clampUnit((top ? start.y : start.y + start.height) + translation.y() / box.height());
    // The distance has no sign, so a corner dragged past the anchor makes the crop grow again on
    // its original side.
    const double cw = std::max(std::abs(anchorX - nx), kSmallest);
    const double ch = std::max(std::abs(anchorY - ny), kSmallest);
    // The room from the anchor to the picture's edge. It is applied after the floor and wins over
    // it, so with an anchor 0.02 from the edge the side ends at 0.02.
    const double maxW = left ? anchorX : 1 - anchorX;
    const double maxH = top ? anchorY : 1 - anchorY;

    double w = 0;
    double h = 0;
    if (!ratio || !(*ratio > 0) || !std::isfinite(*ratio)) {
        w = std::min(cw, maxW);
        h = std::min(ch, maxH);
    } else {
        const double r = *ratio;
        // The side asking for more sets the size: 0.4 by 0.2 at ratio 1 becomes 0.4 by 0.4. The
        // caps below then shrink both sides together; the second only reduces the width, so the
        // first still holds.
        if (ch <= cw / r) {
            w = cw;
            h = cw / r;
        } else {
            w = ch * r;
            h = ch;
        }
        if (maxW < w) {
            w = maxW;
            h = maxW / r;
        }
        if (maxH < h) {
            w = maxH * r;
            h = maxH;
        }
    }
    return {left ? anchorX - w : anchorX, top ? anchorY - h : anchorY, w, h};
}

QPointF keyResizeStep(QPointF step, const QRectF& box, std::optional<double> ratio)
{
    if (!ratio || !(*ratio > 0) || !std::isfinite(*ratio) || box.width() <= 0 || box.height() <= 0)
        return step;
    // In unit terms a width step of dx / BW goes with a height step of that over the ratio.
    if (step.x() != 0)
        return {step.x(), step.x() / box.width() / *ratio * box.height()};
    // In a 700 by 400 box at ratio 2, a step of 4 down is 0.01 of the height, so 0.02 of the
    // width, or 14 points across. A step with both parts set follows its horizontal one.
    return {step.y() / box.height() * *ratio * box.width(), step.y()};
}

CropRect flipped(const CropRect& crop, bool horizontal, bool vertical)
{
    // Only the position changes: x 0.1 with width 0.3 becomes 0.6, and flipping again gives 0.1.
    CropRect shown = crop;
    if (horizontal)
        shown.x = 1 - crop.x - crop.width;
    if (vertical)
        shown.y = 1 - crop.y - crop.height;
    return shown;
}

CropRect fitted(double ratio, const CropRect& around)
{
    // One side always spans the picture. Only the centre of the given crop counts, not its size;
    // the ratio must be above 0, which is not checked here.
    double w = 1;
    double h = 1;
    if (ratio >= 1)
        h = 1 / ratio;
    else
        w = ratio;
    const double x = std::min(1 - w, std::max(0.0, around.x + around.width / 2 - w / 2));
    const double y = std::min(1 - h, std::max(0.0, around.y + around.height / 2 - h / 2));
    return {x, y, w, h};
}

// The editor passes the crop as last drawn, not the last narrowed one, so moving between screens
// does not shrink it step by step.
CropRect narrowed(double ratio, const CropRect& drawn)
{
    if (!(ratio > 0) || !std::isfinite(ratio))
        return drawn;
    const bool hasArea = drawn.width > 0 && drawn.height > 0 && std::isfinite(drawn.width) &&
                         std::isfinite(drawn.height) && std::isfinite(drawn.x) && std::isfinite(drawn.y);
    if (!hasArea)
        return fitted(ratio, drawn);
    const double own = drawn.width / drawn.height;
    // Already of that shape (the monitor it was drawn on): not a step away from what was drawn.
    if (std::abs(own - ratio) <= 1e-9 * ratio)
        return drawn;
    // Only the side that is too long is cut: 0.4 by 0.2 at ratio 1 becomes 0.2 by 0.2.
    double w = drawn.width;
    double h = drawn.height;
    if (own > ratio)
        w = h * ratio;
    else
        h = w / ratio;
    // Never under the least a drag leaves, nor so small that a save would count it as no crop at all.
    if (const double least = std::min(w, h); least < kSmallest) {
        // One factor for both sides keeps the shape: 0.04 by 0.04 grows by 1.25 to 0.05 by 0.05.
        w *= kSmallest / least;
        h *= kSmallest / least;
    }
    // Growing a very long shape can pass the picture's edge. At ratio 40, 0.8 by 0.02 grows to 2
    // by 0.05 and comes back to 1 by 0.025, so fitting the picture and keeping the shape outrank
    // the floor. The other side is divided first, while the excess is still known.
    if (w > 1) {
        h /= w;
        w = 1;
    }
    if (h > 1) {
        w /= h;
        h = 1;
    }
    const double x = std::min(1 - w, std::max(0.0, drawn.x + drawn.width / 2 - w / 2));
    const double y = std::min(1 - h, std::max(0.0, drawn.y + drawn.height / 2 - h / 2));
    return {x, y, w, h};
}

}
