#pragma once

#include "Library/LibraryItem.h"

#include <QColor>
#include <QList>
#include <QString>

namespace tavimora {

// A small label over a card's picture.
struct CardBadge
{
    QString text;
    QColor colour;
    bool operator==(const CardBadge&) const = default;
};

namespace CardRules {

extern const QColor purple;
extern const QColor orange;

// Up to four badges, in their fixed order, each only when it applies.
QList<CardBadge> badges(const LibraryItem& item, bool showing);
// The card's button also stays off when applying would change nothing on any screen.
bool applyButtonEnabled(const LibraryItem& item, bool applyWouldDoNothing);
// The context menu's entry applies again even then: it is the way to re-show an item on purpose.
bool applyMenuEnabled(const LibraryItem& item);

}

}
