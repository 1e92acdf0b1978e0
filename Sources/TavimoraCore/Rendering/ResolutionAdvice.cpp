/*
 * Compares a source's pixels with a screen's and puts the result into words. The measure is the
 * smaller of the two side ratios, source over screen, so the weaker side decides, and fixed
 * thresholds split it into good, soft and poor. describe() returns a warning or nothing;
 * describeImport() builds on it and always has a sentence, for one screen or for the worst covered
 * one of a list.
 */
#include "Rendering/ResolutionAdvice.h"

#include <algorithm>

namespace tavimora::ResolutionAdvice {

namespace {

bool hasPixels(qint64 w, qint64 h)
{
    return w >= 1 && h >= 1;
}

double ratio(qint64 srcW, qint64 srcH, qint64 dstW, qint64 dstH)
{
    // A 1280x720 source gives 0.67 on a 1920x1080 screen, which is soft, and 0.33 on 3840x2160,
    // which is poor.
    return std::min(double(srcW) / double(dstW), double(srcH) / double(dstH));
}

// How well the source covers the screen, with a screen side of 0 counted as 1.
double coverage(qint64 srcW, qint64 srcH, qint64 dstW, qint64 dstH)
{
    // Without the floor, 0 / 0 would give NaN, and the search for the hardest screen compares
    // these values.
    return ratio(srcW, srcH, std::max<qint64>(dstW, 1), std::max<qint64>(dstH, 1));
}

QString size(qint64 w, qint64 h)
{
    return QString::number(w) + QLatin1Char('x') + QString::number(h);
}

}

double upscaleFactor(qint64 srcW, qint64 srcH, qint64 dstW, qint64 dstH)
{
    if (!hasPixels(srcW, srcH))
        return 0;
    // The larger ratio, so that both sides are filled: 1280x720 on 1920x1080 gives 1.5.
    return std::max(double(dstW) / double(srcW), double(dstH) / double(srcH));
}

Quality assess(qint64 srcW, qint64 srcH, qint64 dstW, qint64 dstH)
{
    if (!hasPixels(srcW, srcH))
        return Quality::poor;
    const double r = ratio(srcW, srcH, dstW, dstH);
    if (r >= softThreshold)
        return Quality::good;
    if (r >= poorThreshold)
        return Quality::soft;
    return Quality::poor;
}

std::optional<QString> describe(qint64 srcW, qint64 srcH, qint64 dstW, qint64 dstH)
{
    const bool valid = hasPixels(srcW, srcH);
    // A source without pixels gets the blurry verdict, with a factor of 0.0 in the sentence.
    const double r = valid ? ratio(srcW, srcH, dstW, dstH) : 0;
    if (valid && r >= softThreshold)
        return std::nullopt;
    const QString verdict = valid && r >= poorThreshold ? QStringLiteral("may look soft")
                                                        : QStringLiteral("will look very blurry");
    const double factor = upscaleFactor(srcW, srcH, dstW, dstH);
    return QString(QStringLiteral("source is ") + size(srcW, srcH) + QStringLiteral(" but the screen is ") +
                   size(dstW, dstH) + QStringLiteral(" - upscaling ") + QString::asprintf("%.1f", factor) +
                   QStringLiteral("x, so it ") + verdict + QStringLiteral(". A source of at least ") +
                   size(dstW, dstH) + QStringLiteral(" will look sharp."));
}

QString describeImport(qint64 srcW, qint64 srcH, qint64 dstW, qint64 dstH)
{
    if (const auto sentence = describe(srcW, srcH, dstW, dstH))
        return *sentence;
    // Reached only for a sharp source. 3840x2160 on 1920x1080 covers it 2.0 times, above the 1.5
    // that still counts as useful.
    if (coverage(srcW, srcH, dstW, dstH) > generousFactor) {
        return QString(QStringLiteral("more than your ") + size(dstW, dstH) +
                       QStringLiteral(" screen needs - the extra pixels cost disk and decoding, not detail"));
    }
    return QString(QStringLiteral("sharp on your ") + size(dstW, dstH) + QStringLiteral(" screen"));
}

QString describeImport(qint64 srcW, qint64 srcH, const QList<QSize>& screens)
{
    if (screens.isEmpty())
        return describeImport(srcW, srcH, 1920, 1080);
    QSize hardest = screens.first();
    double lowest = coverage(srcW, srcH, hardest.width(), hardest.height());
    for (const QSize& screen : screens) {
        const double c = coverage(srcW, srcH, screen.width(), screen.height());
        // Strictly less, so the first of several equally demanding screens is the one named.
        if (c < lowest) {
            lowest = c;
            hardest = screen;
        }
    }
    return describeImport(srcW, srcH, hardest.width(), hardest.height());
}

}
