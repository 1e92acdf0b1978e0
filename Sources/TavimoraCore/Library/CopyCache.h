#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavimora {

// One cached copy (a ping-pong loop, an upscaled picture) as the eviction sees it.
struct CachedCopy
{
    QString path;
    qint64 bytes = 0;
    QDateTime lastUsed;

    bool operator==(const CachedCopy&) const = default;
};

namespace CopyCache {

// Paths to remove, least recently used first, until the rest fits the budget; never `keep` (compared
// without letter case).
QStringList evict(const QList<CachedCopy>& entries, qint64 budgetBytes,
                  const std::optional<QString>& keep = std::nullopt);

}

}
