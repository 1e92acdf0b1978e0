#include "WallpaperContent.h"

#include <QLocale>

#include <cmath>

namespace tavimora {

QString sourceKeyNumber(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    const double magnitude = std::fabs(value);
    // Plain decimals between 1e-4 and 2^53, exponent form outside, as the keys have always been written.
    const bool plain = magnitude >= 1e-4 && magnitude < 9007199254740992.0;
    QString text = QString::number(value, plain ? 'f' : 'e', QLocale::FloatingPointShortest);
    if (plain && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

std::optional<CropRect> WallpaperContent::cropFor(const QString& stableID) const
{
    const auto it = cropByMonitor.constFind(stableID);
    if (it != cropByMonitor.constEnd())
        return *it;
    return crop;
}

QString WallpaperContent::sourceKey() const
{
    switch (kind) {
    case WallpaperKind::web:
        return QStringLiteral("web|") + path + u'|' +
               (allowNetwork ? QStringLiteral("true") : QStringLiteral("false"));
    case WallpaperKind::video:
        return QStringLiteral("video|") + path + u'|' + sourceKeyNumber(trimStart) + u'|' +
               sourceKeyNumber(trimEnd);
    default:
        return toString(kind) + u'|' + path;
    }
}

}
