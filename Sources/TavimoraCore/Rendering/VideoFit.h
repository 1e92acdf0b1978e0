#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// How a wallpaper's frame fills a screen. Stored as its raw text.
enum class FitMode { fill, fit, stretch, center };

// The four modes in declaration order.
QList<FitMode> allFitModes();
QString toString(FitMode mode);
// Exactly the four lower-case raw texts; none for anything else (blanks and capitals included).
std::optional<FitMode> fitModeFromString(const QString& text);
QJsonValue toJson(FitMode mode);
std::optional<FitMode> fitModeFromJson(const QJsonValue& value);

// A crop in unit coordinates of the whole frame before mirroring, measured from the top-left corner.
struct CropRect
{
    double x = 0;
    double y = 0;
    double width = 1;
    double height = 1;

    bool operator==(const CropRect&) const = default;

    double right() const { return x + width; }
    double bottom() const { return y + height; }
    static CropRect wholeFrame() { return {0, 0, 1, 1}; }
    bool isWholeFrame() const;

    // Clamped into the frame; a crop too thin to mean anything shows the whole extent in that direction.
    CropRect sanitised() const;

    // All four numbers are required; they are not clamped when read.
    static std::optional<CropRect> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
};

// A rectangle, either in unit coordinates of a frame or in surface units.
struct FitRect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const FitRect&) const = default;

    static FitRect unit() { return {0, 0, 1, 1}; }
};

// Which part of the frame is shown (unit coordinates), where on the surface it is drawn, and whether
// its aspect changes.
struct VideoPlacement
{
    FitRect sourceCrop = FitRect::unit();
    FitRect destination;
    bool distorts = false;

    bool operator==(const VideoPlacement&) const = default;
};

namespace VideoFit {

// Sizes in pixels; a size below 1 on either side means "not known yet".
VideoPlacement compute(qint64 videoWidth, qint64 videoHeight, qint64 surfaceWidth, qint64 surfaceHeight,
                       FitMode fit);
// Crops first, fits the cropped part, then maps the shown part back into the whole frame.
VideoPlacement compute(qint64 videoWidth, qint64 videoHeight, qint64 surfaceWidth, qint64 surfaceHeight,
                       FitMode fit, const std::optional<CropRect>& crop);

}

}
