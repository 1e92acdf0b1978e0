#pragma once

#include "Rendering/TrimRange.h"
#include "Rendering/VideoFit.h"
#include "WallpaperKind.h"

#include <QMap>
#include <QString>

#include <limits>
#include <optional>

namespace tavimora {

struct LibraryItem;

// What one screen shows: which file or folder, fitted, cropped, trimmed and mirrored how.
struct WallpaperContent
{
    WallpaperKind kind = WallpaperKind::none;
    QString path;
    FitMode fit = FitMode::fill;
    std::optional<CropRect> crop;
    QMap<QString, CropRect> cropByMonitor;
    double trimStart = 0;
    double trimEnd = std::numeric_limits<double>::infinity();
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    bool allowNetwork = false;
    std::optional<QString> itemID;
    std::optional<QString> transitionID;

    // A library item's content; the caller has already resolved its file to `path`. Nothing is checked.
    static WallpaperContent from(const LibraryItem& item, const QString& path);
    // A plain file outside the library, its kind told by its extension; nothing is read from disk.
    static WallpaperContent file(const QString& path, FitMode fit);

    TrimRange trim() const { return TrimRange{trimStart, trimEnd}; }
    bool isMirrored() const { return mirrorHorizontal || mirrorVertical; }
    // The crop of exactly that screen, else the general crop.
    std::optional<CropRect> cropFor(const QString& stableID) const;
    // The identity of what is shown: players shared between screens and the flash guard's findings are
    // keyed by it, so fit, crop, mirroring, item and transition never change it.
    QString sourceKey() const;

    bool operator==(const WallpaperContent&) const = default;
};

// A double as the source key writes it: the shortest text that reads back, whole values with ".0",
// and "inf" for positive infinity.
QString sourceKeyNumber(double value);

}
