#pragma once

#include "Rendering/Enhance.h"
#include "Rendering/TrimRange.h"
#include "Rendering/VideoFit.h"
#include "Support/Result.h"
#include "WallpaperKind.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tavimora {

// One wallpaper of the library: where its file lies, what it is, and every per-wallpaper choice.
// One row of library.json.
struct LibraryItem
{
    QString id;
    WallpaperKind kind = WallpaperKind::none;
    // "/"-separated below the library root: items/<id>/<file name> or items/<id>/index.html.
    QString relativePath;
    QString title;
    // Lower-case hex SHA-256 of the content.
    QString sha256;
    qint64 sizeBytes = 0;
    qint64 width = 0;
    qint64 height = 0;
    QDateTime addedUTC = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    QString source = QStringLiteral("local");
    std::optional<QString> sourceURL;
    std::optional<QString> author;
    std::optional<QString> authorURL;
    std::optional<QString> licence;
    QList<QString> tags;
    bool aiGenerated = false;
    bool allowNetwork = false;
    FitMode fit = FitMode::fill;
    std::optional<CropRect> crop;
    QMap<QString, CropRect> cropByMonitor;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    bool upscaleEnabled = false;
    std::optional<QString> enhanceResampler;
    std::optional<double> enhanceSharpness;
    std::optional<QString> transitionID;
    bool pingPongEnabled = false;
    std::optional<QString> pingPongPath;
    std::optional<double> trimStart;
    std::optional<double> trimEnd;
    std::optional<QDateTime> flashedAt;
    qint64 flashPeakPerSecond = 0;
    bool missing = false;

    LibraryItem() = default;
    LibraryItem(QString id, WallpaperKind kind, QString relativePath, QString title, QString sha256);

    // Fails as a whole (no partial record) on a missing required key, a value of the wrong JSON type,
    // an incomplete crop or a date that is not an internet date-time.
    static Result<LibraryItem> fromJson(const QJsonValue& value);
    // Optional fields only when set; everything else always.
    QJsonObject toJson() const;

    bool knownToFlash() const { return flashedAt.has_value(); }
    // Unclamped: a missing start is 0, a missing end runs to the end of the clip.
    TrimRange trim() const;
    // The item's own sharpening, or none to use the global setting.
    std::optional<Enhance> enhance() const;

    // Identity is the id and the content hash, so an edited copy still equals the stored item.
    bool operator==(const LibraryItem& other) const { return id == other.id && sha256 == other.sha256; }
    // Every field equal, for callers that need to know whether anything was edited.
    bool sameFieldsAs(const LibraryItem& other) const;
};

inline size_t qHash(const LibraryItem& item, size_t seed = 0)
{
    return qHashMulti(seed, item.id, item.sha256);
}

}

template <> struct std::hash<tavimora::LibraryItem>
{
    size_t operator()(const tavimora::LibraryItem& item) const { return tavimora::qHash(item); }
};
