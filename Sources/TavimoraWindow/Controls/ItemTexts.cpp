#include "Controls/ItemTexts.h"

#include "Library/LibraryRules.h"

#include <QStringList>

#include <cmath>
#include <cstdio>

namespace tavimora {

namespace {

// The C library's printf, which rounds a tie to even as the design's examples expect (75.25 gives 15.2);
// Qt's own formatting rounds it up.
QString printed(const char* format, double value)
{
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return QString::fromLatin1(text);
}

bool isAnimatedPicture(const LibraryItem& item)
{
    const QString extension = LibraryRules::extensionOf(item.relativePath);
    return extension == QLatin1String("gif") || extension == QLatin1String("apng");
}

}

QString kindLabel(const LibraryItem& item)
{
    switch (item.kind) {
    case WallpaperKind::image:
        return isAnimatedPicture(item) ? QStringLiteral("Animated") : QStringLiteral("Picture");
    case WallpaperKind::video:
        return QStringLiteral("Video");
    case WallpaperKind::web:
        return QStringLiteral("Web");
    case WallpaperKind::none:
    case WallpaperKind::solid:
        break;
    }
    return QStringLiteral("Unknown");
}

QString kindSymbol(const LibraryItem& item)
{
    switch (item.kind) {
    case WallpaperKind::image:
        return isAnimatedPicture(item) ? QStringLiteral("sparkles.rectangle.stack") : QStringLiteral("photo");
    case WallpaperKind::video:
        return QStringLiteral("film");
    case WallpaperKind::web:
        return QStringLiteral("globe");
    case WallpaperKind::none:
    case WallpaperKind::solid:
        break;
    }
    return QStringLiteral("questionmark.square.dashed");
}

QString summary(const LibraryItem& item, const QLocale& locale)
{
    QStringList parts{kindLabel(item)};
    if (item.width >= 1 && item.height >= 1)
        parts << QString::number(item.width) + QChar(0x00D7) + QString::number(item.height);
    if (item.sizeBytes >= 1)
        parts << locale.formattedDataSize(item.sizeBytes, 1, QLocale::DataSizeSIFormat);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString formatSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("end");
    if (seconds < 60)
        return printed("%.1f s", seconds);
    // Media times stay far below the range of whole seconds in 64 bits; clamp rather than overflow.
    const double whole = std::min(std::trunc(seconds), 9.0e18);
    qint64 minutes = static_cast<qint64>(whole) / 60;
    double remainder = seconds - static_cast<double>(minutes) * 60;
    QString shown = printed("%04.1f", remainder);
    // Printing rounds to tenths, so a remainder from 59.95 on would read "1:60.0".
    if (shown == QLatin1String("60.0")) {
        minutes += 1;
        shown = QStringLiteral("00.0");
    }
    return QString::number(minutes) + QLatin1Char(':') + shown;
}

QString literalMnemonic(const QString& text)
{
    QString doubled = text;
    return doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}
