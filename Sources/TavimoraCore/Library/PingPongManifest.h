#pragma once

#include "Library/CopyCache.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavimora {

// The record beside each cached ping-pong copy: which source and size it was built from.
struct PingPongManifest
{
    int schemaVersion = 0;
    QString sourceSha256;
    qint64 sourceLengthBytes = 0;
    QString encoder;
    QDateTime builtUtc;
    qint64 outputBytes = 0;

    // Strict: a missing key or a value of the wrong type makes the whole manifest unreadable.
    static std::optional<PingPongManifest> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const PingPongManifest&) const = default;
};

using PingPongCacheEntry = CachedCopy;

namespace PingPong {

inline constexpr auto cacheDirectory = "cache/pingpong";

// <root>/cache/pingpong/<first 16 of the SHA-256>-<start>-<end or "end">.mp4
QString cachePath(const QString& root, const QString& sourceSha256, double trimStart, double trimEnd);
QString manifestPath(const QString& copyPath);
bool isValid(const std::optional<PingPongManifest>& manifest, const QString& sourceSha256,
             qint64 sourceLengthBytes);
// Paths to remove, least recently used first, until the rest fits the budget.
QStringList evict(const QList<PingPongCacheEntry>& entries, qint64 budgetBytes);

}

}
