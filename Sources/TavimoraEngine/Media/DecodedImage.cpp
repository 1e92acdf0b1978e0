/*
 * Shrinks frames to small samples and measures how bright they are. sampleOf draws a whole frame
 * into a square, whatever its proportions, and frameLuminances later runs luminanceOf over the
 * kept samples. A region is therefore cut from the sample's 32 pixels a side, not from the full
 * canvas.
 */
#include "Media/DecodedImage.h"

#include "Playback/FlashAnalyzer.h"

#include <QPainter>

#include <cmath>

namespace tavimora {

// Adds up the same delays as AnimatedWallpaper::keyTimes, so the fractions there fit this
// duration.
double DecodedImage::totalDuration() const
{
    double total = 0;
    for (double d : delays)
        total += d;
    return total;
}

QImage DecodedImage::sampleOf(const QImage& frame)
{
    if (frame.isNull())
        return {};
    QImage sample(kSampleSide, kSampleSide, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and transparent parts of the frame let this black show
    // through.
    sample.fill(Qt::black);
    {
        QPainter painter(&sample);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(0, 0, kSampleSide, kSampleSide), frame);
    }
    // An image painted on keeps its paint engine for life, 2.4 kB beside the sample's 4 kB: a copy has none,
    // and a long loop keeps a sample a frame.
    return sample.copy();
}

double DecodedImage::luminanceOf(const QImage& frame, const FitRect& region)
{
    QImage bitmap(32, 32, QImage::Format_ARGB32_Premultiplied);
    if (bitmap.isNull() || frame.isNull())
        return 0;
    const int w = frame.width();
    const int h = frame.height();
    QRect source(0, 0, w, h);
    if (!(region == FitRect::unit())) {
        const double left = std::floor(region.x * w);
        // Rounding outwards keeps pixels the region only partly covers. With a width of 50, x 0.25
        // and width 0.5, the edges 12.5 and 37.5 become 12 and 38.
        const double top = std::floor(region.y * h);
        const double right = std::ceil((region.x + region.width) * w);
        const double bottom = std::ceil((region.y + region.height) * h);
        if (std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom)) {
            // Clamped first because converting a double outside int's range is undefined. QRect's
            // second corner is inclusive, hence the -1: edges 12 and 38 select columns 12 to 37.
            const QRect wanted =
                QRect(QPoint(int(std::clamp(left, -1e9, 1e9)), int(std::clamp(top, -1e9, 1e9))),
                      QPoint(int(std::clamp(right, -1e9, 1e9)) - 1, int(std::clamp(bottom, -1e9, 1e9)) - 1))
                    .intersected(source);
            if (!wanted.isEmpty())
                source = wanted;
        }
    }
    bitmap.fill(Qt::black);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(0, 0, 32, 32), frame, QRectF(source));
    }
    const uchar* bits = bitmap.constBits();
    return bits ? FlashAnalyzer::meanLuminance(bits, bitmap.sizeInBytes(), 32, 32, 128, 1) : 0.0;
}

QList<double> DecodedImage::frameLuminances(const FitRect& region) const
{
    QList<double> values;
    values.reserve(samples.size());
    for (const QImage& frame : samples)
        values.append(luminanceOf(frame, region));
    return values;
}

}
