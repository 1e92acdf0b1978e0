/*
 * Works out a library card's badges and whether its item can be applied, from the item and a flag
 * the caller supplies; it keeps no state between calls.
 */
#include "Pages/Library/CardRules.h"

#include "Controls/Theme.h"
#include "Library/Playable.h"

namespace tavimora::CardRules {

const QColor purple = QColor(175, 82, 222);
const QColor orange = QColor(255, 149, 0);

QList<CardBadge> badges(const LibraryItem& item, bool showing)
{
    QList<CardBadge> result;
    if (showing)
        result.append({QStringLiteral("ON SCREEN"), Theme::crimson()});
    if (item.aiGenerated)
        result.append({QStringLiteral("AI-GENERATED"), purple});
    if (item.missing)
        result.append({QStringLiteral("FILE MISSING"), orange});
    // The network flag counts only for web items and is ignored on other kinds.
    if (item.kind == WallpaperKind::web && item.allowNetwork)
        result.append({QStringLiteral("NETWORK"), orange});
    return result;
}

bool applyButtonEnabled(const LibraryItem& item, bool applyWouldDoNothing)
{
    // Builds on the menu's rule, so the button is never on while the menu entry is off.
    return applyMenuEnabled(item) && !applyWouldDoNothing;
}

bool applyMenuEnabled(const LibraryItem& item)
{
    return playableHere(item) && !item.missing;
}

}
