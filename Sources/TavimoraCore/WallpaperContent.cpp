/*
 * Describes what a screen shows and derives the text key that identifies its source. from and file
 * fill the same structure, one from a library item and one from a bare path, and sourceKey then
 * picks the fields that matter for the kind. Two contents can therefore differ under == and still
 * share a key.
 */
#include "WallpaperContent.h"

#include "Library/LibraryItem.h"
#include "Library/LibraryRules.h"

#include <QLocale>

#include <cmath>

namespace tavimora {

QString sourceKeyNumber(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Zero is handled first because its magnitude is below 1e-4 and would otherwise take the
    // exponent form.
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    const double magnitude = std::fabs(value);
    // Plain decimals between 1e-4 and 2^53, exponent form outside, as the keys have always been written.
    const bool plain = magnitude >= 1e-4 && magnitude < 9007199254740992.0;
    // 12.5 stays 12.5, 3 becomes 3.0 and 0.00005 becomes 5e-05; changing any of these forms
    // changes the keys.
    QString text = QString::number(value, plain ? 'f' : 'e', QLocale::FloatingPointShortest);
    if (plain && !text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

WallpaperContent WallpaperContent::from(const LibraryItem& item, const QString& path)
{
    WallpaperContent c;
    c.kind = item.kind;
    c.path = path;
    c.fit = item.fit;
    c.crop = item.crop;
    c.cropByMonitor = item.cropByMonitor;
    // Missing trims take the structure's own defaults, so an untrimmed video ends its key in
    // 0.0|inf whether it came from an item or a file.
    c.trimStart = item.trimStart.value_or(0);
    c.trimEnd = item.trimEnd.value_or(std::numeric_limits<double>::infinity());
    c.mirrorHorizontal = item.mirrorHorizontal;
    c.mirrorVertical = item.mirrorVertical;
    c.allowNetwork = item.allowNetwork;
    c.itemID = item.id;
    c.transitionID = item.transitionID;
    return c;
}

WallpaperContent WallpaperContent::file(const QString& path, FitMode fit)
{
    WallpaperContent c;
    c.kind = LibraryRules::kindOf(path);
    c.path = path;
    c.fit = fit;
    return c;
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
    // Trims count only for video and network access only for web; other kinds are told apart by
    // kind and path alone.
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
