#pragma once

#include "Library/CopyCache.h"
#include "Support/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavimora {

// The record beside each upscaled copy. Its file keeps the keys in field order rather than sorted.
struct UpscaleManifest
{
    qint64 schemaVersion = 0;
    QString sourceSha256;
    qint64 sourceLengthBytes = 0;
    QString model;
    qint64 scale = 0;
    qint64 outputWidth = 0;
    qint64 outputHeight = 0;
    QDateTime builtUtc;
    qint64 outputBytes = 0;

    // Pretty-printed, keys in field order, the date in UTC with whole seconds.
    QByteArray encode() const;
    // Strict: all nine keys with values of their type, or nothing.
    static std::optional<UpscaleManifest> decode(const QByteArray& bytes);

    bool operator==(const UpscaleManifest&) const = default;
};

using UpscaleCacheEntry = CachedCopy;

namespace Upscale {

bool isValid(const std::optional<UpscaleManifest>& manifest, const QString& sourceSha256,
             qint64 sourceLengthBytes);
// Paths to delete, least recently used first, never `keep` (compared without letter case).
QStringList evict(const QList<UpscaleCacheEntry>& entries, qint64 budgetBytes,
                  const std::optional<QString>& keep);

}

}
