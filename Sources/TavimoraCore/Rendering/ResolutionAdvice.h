#pragma once

#include <QList>
#include <QSize>
#include <QString>

#include <optional>

// Whether a source has enough pixels for a screen, and the sentence that says so. Sizes are in pixels.
namespace tavimora::ResolutionAdvice {

inline constexpr double softThreshold = 0.75;
inline constexpr double poorThreshold = 0.4;
inline constexpr double generousFactor = 1.5;

enum class Quality { good, soft, poor };

// 0 for a source without pixels.
double upscaleFactor(qint64 srcW, qint64 srcH, qint64 dstW, qint64 dstH);
Quality assess(qint64 srcW, qint64 srcH, qint64 dstW, qint64 dstH);
// None when the source is sharp enough.
std::optional<QString> describe(qint64 srcW, qint64 srcH, qint64 dstW, qint64 dstH);
QString describeImport(qint64 srcW, qint64 srcH, qint64 dstW, qint64 dstH);
// Advice for the screen that is hardest to satisfy; 1920 × 1080 when there are no screens.
QString describeImport(qint64 srcW, qint64 srcH, const QList<QSize>& screens);

}
