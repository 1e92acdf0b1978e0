/*
 * Picks the library items that fit a search text and a kind. shownItems() splits the text into
 * words once, then keeps the index of each item that passes both admits() and matchesSearch().
 * Words and item text go through the same folding, without which a difference in case or accent
 * composition would hide a match.
 */
#include "Pages/Library/LibraryFilter.h"

#include "Controls/ItemTexts.h"

namespace tavimora {

namespace {

// Composing makes an e followed by a combining acute accent equal to the single letter é.
QString folded(const QString& text)
{
    // QString::toLower uses Unicode's default mapping, never the locale's (no Turkish dotless i).
    return text.toLower().normalized(QString::NormalizationForm_C);
}

}

QString toString(KindFilter filter)
{
    switch (filter) {
    case KindFilter::all:
        return QStringLiteral("All");
    case KindFilter::pictures:
        return QStringLiteral("Pictures");
    case KindFilter::animated:
        return QStringLiteral("Animated");
    case KindFilter::videos:
        return QStringLiteral("Videos");
    case KindFilter::web:
        return QStringLiteral("Web");
    }
    return {};
}

// The comparison is exact: "Videos" is found, "videos" gives nullopt.
std::optional<KindFilter> kindFilterFromString(const QString& text)
{
    for (KindFilter filter : allKindFilters())
        if (toString(filter) == text)
            return filter;
    return std::nullopt;
}

// The page pairs its kind buttons with this list by position, so the order must stay fixed during
// a run.
const QList<KindFilter>& allKindFilters()
{
    static const QList<KindFilter> filters{KindFilter::all, KindFilter::pictures, KindFilter::animated,
                                           KindFilter::videos, KindFilter::web};
    return filters;
}

// Pictures and animated items are told apart by the text of kindLabel(), so rewording those labels
// would empty both filters.
bool admits(KindFilter filter, const LibraryItem& item)
{
    switch (filter) {
    case KindFilter::all:
        return true;
    case KindFilter::pictures:
        return kindLabel(item) == QLatin1String("Picture");
    case KindFilter::animated:
        return kindLabel(item) == QLatin1String("Animated");
    case KindFilter::videos:
        return item.kind == WallpaperKind::video;
    case KindFilter::web:
        return item.kind == WallpaperKind::web;
    }
    return false;
}

QList<QString> searchWords(const QString& search)
{
    QList<QString> words;
    for (const QString& piece : folded(search).split(u' ', Qt::SkipEmptyParts))
        words.append(piece);
    return words;
}

// Expects words already folded by searchWords(). The spaces between the fields stop a word from
// matching across two of them: a title ending in "sun" before a kind label starting with "set"
// does not match "sunset".
bool matchesSearch(const LibraryItem& item, const QList<QString>& words)
{
    if (words.isEmpty())
        return true;
    QString text = item.title + u' ' + kindLabel(item) + u' ' + item.author.value_or(QString());
    for (const QString& tag : item.tags)
        text += u' ' + tag;
    text = folded(text);
    for (const QString& word : words)
        if (!text.contains(word))
            return false;
    return true;
}

QList<qsizetype> shownItems(const QList<LibraryItem>& items, const QString& search, KindFilter filter)
{
    const QList<QString> words = searchWords(search);
    QList<qsizetype> shown;
    for (qsizetype index = 0; index < items.size(); ++index)
        if (admits(filter, items[index]) && matchesSearch(items[index], words))
            shown.append(index);
    return shown;
}

}
