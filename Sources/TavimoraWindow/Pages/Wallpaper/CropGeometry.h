#pragma once

#include "Library/LibraryItem.h"
#include "Rendering/VideoFit.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

// The geometry of the crop editor: the shapes offered, where the picture sits in the canvas, and how
// drags move and resize a crop given in unit coordinates of the picture (origin top-left, y down).
namespace tavimora::CropGeometry {

// The shape menu's choices, in menu order.
enum class AspectPreset { free, screen, wide, standard, square, portrait };
QList<AspectPreset> allAspectPresets();
QString toString(AspectPreset preset);
std::optional<AspectPreset> aspectPresetFromString(const QString& text);
// `screenSize` is the main screen's size in points; an empty one means there is none.
QString label(AspectPreset preset, QSizeF screenSize);
// Width over height; none for the free shape.
std::optional<double> ratio(AspectPreset preset, QSizeF screenSize);

enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
QList<Corner> allCorners();

// The picture's width over height: the decoded frame's when it has a height, else the item's stored
// size when both sides are known, else 16:9.
double frameAspect(QSize frameSize, qint64 itemWidth, qint64 itemHeight);
// A shape of on-screen aspect `aspect` as a ratio of unit width over unit height.
double relativeRatio(double aspect, double frameAspect);

// Where the picture lies in a canvas: centred, at least 10 points from the limiting edges; 16:9 before
// a frame is known.
QRectF imageBox(QSizeF canvas, QSize frameSize);
// The crop in canvas coordinates.
QRectF cropInCanvas(const CropRect& crop, const QRectF& box);

// A drag inside the crop, computed from the crop at the drag's start; the size never changes and the
// crop stops at the picture's edges. A box without area changes nothing.
CropRect moved(const CropRect& start, QPointF translation, const QRectF& box);
// A drag of one corner; the opposite corner stays put, the crop never flips and never gets smaller than
// 0.05 on its own; with a ratio the result keeps it.
CropRect resized(const CropRect& start, Corner corner, QPointF translation, const QRectF& box,
                 std::optional<double> ratio);
// A resize key's step as a corner drag: with a ratio the corner moves along the shape's diagonal, so a
// step that narrows the crop shortens it too (a drag keeps the larger of the two sides it is given).
QPointF keyResizeStep(QPointF step, const QRectF& box, std::optional<double> ratio);
// Between a crop of the unmirrored frame and the same crop as it lies over the picture flipped as the
// desktop shows it; its own inverse.
CropRect flipped(const CropRect& crop, bool horizontal, bool vertical);
// The largest crop of relative ratio `ratio` centred on `around`'s centre and kept inside the picture.
CropRect fitted(double ratio, const CropRect& around);
// A crop the person drew, given relative ratio `ratio` without being drawn again: the largest crop of that
// shape within it, on its centre, so it shows nothing the person cut away; a side left under the least a drag
// keeps grows back to it, around the same centre and inside the picture. A crop already of that shape is
// kept as it is; one without area is `fitted` instead.
CropRect narrowed(double ratio, const CropRect& drawn);

}
