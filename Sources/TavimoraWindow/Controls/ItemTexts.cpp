#include "Controls/ItemTexts.h"

#include "Library/LibraryRules.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdio>

namespace tavimora {

namespace {

// The C library's printf, which rounds an exact tie to even (75.25 gives 15.2), the way these
// numbers read everywhere else on the desktop; Qt's own formatting rounds it up.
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
        parts << fileSizeText(item.sizeBytes, locale);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString fileSizeText(qint64 bytes, const QLocale& locale)
{
    if (bytes == 1 || bytes == -1)
        return locale.toString(bytes) + QStringLiteral(" byte");
    if (bytes > -1000 && bytes < 1000)
        return locale.toString(bytes) + QStringLiteral(" bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int digits[] = {0, 1, 2, 2, 2, 2};
    double value = double(bytes) / 1000;
    int unit = 0;
    while (unit < 5) {
        // Rounded as it will print: 999.96 MB reads 1 GB, not 1000 MB.
        const double scale = std::pow(10.0, digits[unit]);
        if (std::abs(std::round(value * scale) / scale) < 1000)
            break;
        value /= 1000;
        ++unit;
    }
    QString number = locale.toString(value, 'f', digits[unit]);
    const QString point = locale.decimalPoint();
    if (digits[unit] > 0) {
        while (number.endsWith(locale.zeroDigit()))
            number.chop(locale.zeroDigit().size());
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + u' ' + QString::fromLatin1(units[unit]);
}

QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale)
{
    // The locale's long date without its weekday and with the month's short name: "MMMM d, yyyy" becomes
    // "MMM d, yyyy", "dddd d. MMMM yyyy" becomes "d. MMM yyyy".
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("[,\\s]*d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    format = format.trimmed();
    const QDateTime local = moment.toLocalTime();
    // Some locales' short time (the C locale's among them) carries seconds, which a date like this never needs.
    QString time = locale.timeFormat(QLocale::ShortFormat);
    static const QRegularExpression seconds(QStringLiteral("[:.]s{1,2}"));
    time.remove(seconds);
    return locale.toString(local.date(), format) + QStringLiteral(", ") + locale.toString(local.time(), time);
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

QString elidedFileName(const QString& name, int width, const QFontMetrics& metrics)
{
    if (metrics.horizontalAdvance(name) <= width)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    if (dot <= 0 || dot == name.size() - 1)
        return metrics.elidedText(name, Qt::ElideRight, width);
    const QString extension = name.mid(dot);
    const QString ellipsis(QChar(0x2026));
    const int forStem = width - metrics.horizontalAdvance(extension);
    if (forStem < metrics.horizontalAdvance(ellipsis))
        return metrics.elidedText(name, Qt::ElideRight, width);
    return metrics.elidedText(name.left(dot), Qt::ElideRight, forStem) + extension;
}

QString literalMnemonic(const QString& text)
{
    QString doubled = text;
    return doubled.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}
