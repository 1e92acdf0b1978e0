#pragma once

#include "Library/LibraryItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavimora {

// The library page's kind picker, in the order of its segments; the raw value is the segment's label.
enum class KindFilter { all, pictures, animated, videos, web };
QString toString(KindFilter filter);
std::optional<KindFilter> kindFilterFromString(const QString& text);
const QList<KindFilter>& allKindFilters();

bool admits(KindFilter filter, const LibraryItem& item);

// The search text's words: lower-cased without regard to the locale, split at spaces only (a tab stays
// inside its word), empty pieces dropped, in canonical composed form.
QList<QString> searchWords(const QString& search);
// Every word occurs somewhere in the item's title, kind label, author and tags.
bool matchesSearch(const LibraryItem& item, const QList<QString>& words);
// The indexes of the items the grid shows, in the library's order.
QList<qsizetype> shownItems(const QList<LibraryItem>& items, const QString& search, KindFilter filter);

}
