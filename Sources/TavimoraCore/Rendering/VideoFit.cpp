/*
 * Works out which part of a video frame is shown and where it lands on a surface, for four fit
 * modes and an optional crop. The plain compute() returns the source part as fractions of the
 * frame, the target in surface pixels, and a flag that only stretch sets. The overload with a crop
 * cleans the crop, runs the plain one on the cropped size and maps the result back to the full
 * frame. Around that, modes and crops are converted to and from text and JSON, where an unknown
 * mode or a missing number gives none.
 */
#include "Rendering/VideoFit.h"

#include "Support/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavimora {

namespace {

// Halves away from zero, kept inside the 64-bit range so that absurd sizes cannot overflow.
qint64 roundToInt64(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double rounded = std::round(value);
    // The bound lies just under 2^63, about 9.22e18. Converting a double beyond the integer's
    // range is undefined in C++, so the limits are returned before the cast.
    if (rounded >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (rounded <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(rounded);
}

double finiteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

}

QList<FitMode> allFitModes()
{
    return {FitMode::fill, FitMode::fit, FitMode::stretch, FitMode::center};
}

QString toString(FitMode mode)
{
    switch (mode) {
    case FitMode::fill:
        return QStringLiteral("fill");
    case FitMode::fit:
        return QStringLiteral("fit");
    case FitMode::stretch:
        return QStringLiteral("stretch");
    case FitMode::center:
        return QStringLiteral("center");
    }
    // Reached only by a value outside the enumerators, which then reads as fill.
    return QStringLiteral("fill");
}

std::optional<FitMode> fitModeFromString(const QString& text)
{
    // Parsing goes through toString(), so each name is spelled once and must match exactly, case
    // included. A new mode has to be in allFitModes() to be recognised.
    for (FitMode mode : allFitModes()) {
        if (toString(mode) == text)
            return mode;
    }
    return std::nullopt;
}

QJsonValue toJson(FitMode mode)
{
    return toString(mode);
}

std::optional<FitMode> fitModeFromJson(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return fitModeFromString(value.toString());
}

bool CropRect::isWholeFrame() const
{
    // The tolerance absorbs rounding, so a crop that is full but for tiny errors takes the
    // uncropped path.
    return x <= 0.0001 && y <= 0.0001 && width >= 0.9999 && height >= 0.9999;
}

CropRect CropRect::sanitised() const
{
    CropRect c;
    // Non-finite values are replaced first because std::clamp passes NaN through.
    c.x = std::clamp(finiteOr(x, 0), 0.0, 1.0);
    c.y = std::clamp(finiteOr(y, 0), 0.0, 1.0);
    c.width = std::clamp(finiteOr(width, 1), 0.0, 1.0);
    c.height = std::clamp(finiteOr(height, 1), 0.0, 1.0);
    // A side under one percent is taken as unusable and opens to the full frame. This must come
    // before the origin is fitted, which depends on the final size.
    if (c.width < 0.01)
        c.width = 1;
    if (c.height < 0.01)
        c.height = 1;
    // The size is kept and the origin gives way: x = 0.8 with width 0.5 becomes x = 0.5.
    if (c.x + c.width > 1)
        c.x = 1 - c.width;
    if (c.y + c.height > 1)
        c.y = 1 - c.height;
    c.x = std::max(c.x, 0.0);
    c.y = std::max(c.y, 0.0);
    return c;
}

std::optional<CropRect> CropRect::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto x = Json::readDouble(object, QStringLiteral("x"));
    const auto y = Json::readDouble(object, QStringLiteral("y"));
    const auto width = Json::readDouble(object, QStringLiteral("width"));
    const auto height = Json::readDouble(object, QStringLiteral("height"));
    if (!x || !y || !width || !height)
        return std::nullopt;
    return CropRect{*x, *y, *width, *height};
}

QJsonObject CropRect::toJson() const
{
    return QJsonObject{{QStringLiteral("x"), x},
                       {QStringLiteral("y"), y},
                       {QStringLiteral("width"), width},
                       {QStringLiteral("height"), height}};
}

namespace VideoFit {

VideoPlacement compute(qint64 vw, qint64 vh, qint64 sw, qint64 sh, FitMode fit)
{
    const FitRect wholeSurface{0, 0, double(sw), double(sh)};
    // Leaving here for any side below 1 keeps zero out of the divisions below.
    if (vw < 1 || vh < 1 || sw < 1 || sh < 1)
        return {FitRect::unit(), wholeSurface, false};

    switch (fit) {
    case FitMode::fill: {
        const double a = double(vw) / double(vh);
        const double s = double(sw) / double(sh);
        double cropWidth = 1;
        double cropHeight = 1;
        // Only the axis that overflows is cut, evenly on both sides. A 1920x1080 video on a square
        // surface has a = 1.78 and s = 1, so cropWidth is 0.5625 and the crop starts at 0.21875.
        if (s < a)
            cropWidth = s / a;
        else if (a < s)
            cropHeight = a / s;
        return {{(1 - cropWidth) * 0.5, (1 - cropHeight) * 0.5, cropWidth, cropHeight}, wholeSurface, false};
    }
    case FitMode::fit: {
        // The smaller factor keeps the whole frame visible. 1920x1080 on 1280x1280 gives k = 0.667
        // and a 1280x720 target at y = 280.
        const double k = std::min(double(sw) / double(vw), double(sh) / double(vh));
        const qint64 w = roundToInt64(k * double(vw));
        const qint64 h = roundToInt64(k * double(vh));
        // Integer halving keeps the target on whole pixels; an odd leftover pixel goes to the
        // right or bottom.
        return {FitRect::unit(), {double((sw - w) / 2), double((sh - h) / 2), double(w), double(h)}, false};
    }
    case FitMode::stretch:
        return {FitRect::unit(), wholeSurface, true};
    case FitMode::center: {
        // Each axis is handled alone at the video's own scale: what is too large is cropped, what
        // is too small is centred. 1920x1080 on 1280x2000 shows two thirds of the width and the
        // full height, at y = 460.
        const qint64 w = std::min(sw, vw);
        const qint64 h = std::min(sh, vh);
        const double cropWidth = double(w) / double(vw);
        const double cropHeight = double(h) / double(vh);
        return {{(1 - cropWidth) * 0.5, (1 - cropHeight) * 0.5, cropWidth, cropHeight},
                {double((sw - w) / 2), double((sh - h) / 2), double(w), double(h)},
                false};
    }
    }
    return {FitRect::unit(), wholeSurface, false};
}

VideoPlacement compute(qint64 vw, qint64 vh, qint64 sw, qint64 sh, FitMode fit,
                       const std::optional<CropRect>& crop)
{
    if (!crop)
        return compute(vw, vh, sw, sh, fit);
    const CropRect c = crop->sanitised();
    if (c.isWholeFrame())
        return compute(vw, vh, sw, sh, fit);

    // A small crop can round to 0, as 0.01 of 40 pixels does, and compute() would then take its
    // exit for sizes without pixels.
    const qint64 cw = std::max<qint64>(1, roundToInt64(c.width * double(vw)));
    const qint64 ch = std::max<qint64>(1, roundToInt64(c.height * double(vh)));
    VideoPlacement p = compute(cw, ch, sw, sh, fit);
    const FitRect inner = p.sourceCrop;
    // The inner crop is a fraction of the cropped area, so it is scaled and shifted into the full
    // frame: with c.x and c.width 0.5, an inner x of 0.25 and width of 0.5 become 0.625 and 0.25.
    p.sourceCrop = {c.x + c.width * inner.x, c.y + c.height * inner.y, c.width * inner.width,
                    c.height * inner.height};
    return p;
}

}

}
