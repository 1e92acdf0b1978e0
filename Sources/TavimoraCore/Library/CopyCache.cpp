/*
 * Chooses cached files to drop: it adds up the sizes, sorts a copy of the list by last use and
 * walks it until the running total fits; it only names paths and deletes nothing.
 */
#include "Library/CopyCache.h"

#include <algorithm>

namespace tavimora::CopyCache {

QStringList evict(const QList<CachedCopy>& entries, qint64 budgetBytes, const std::optional<QString>& keep)
{
    qint64 total = 0;
    for (const CachedCopy& entry : entries)
        total += entry.bytes;
    if (total <= budgetBytes)
        return {};
    QList<CachedCopy> oldestFirst = entries;
    std::stable_sort(oldestFirst.begin(), oldestFirst.end(),
                     [](const CachedCopy& a, const CachedCopy& b) { return a.lastUsed < b.lastUsed; });
    QStringList victims;
    for (const CachedCopy& entry : oldestFirst) {
        if (total <= budgetBytes)
            break;
        // Its bytes stay in the total, so the rest may still exceed the budget.
        if (keep && entry.path.compare(*keep, Qt::CaseInsensitive) == 0)
            continue;
        victims.append(entry.path);
        total -= entry.bytes;
    }
    return victims;
}

}
