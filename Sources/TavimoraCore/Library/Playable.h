#pragma once

#include "Library/LibraryItem.h"

#include <QSet>
#include <QString>

namespace tavimora {

// The video file extensions the player takes as they are, lower case: "mov", "mp4" and "m4v". Matroska and
// WebM files are repackaged on import before they can play.
const QSet<QString>& playableVideoExtensions();

// Whether the application can show the item's file without converting it first: the import rules'
// verdict on its file must be the row's kind and play as it is (a video only in a container the player
// takes); nothing of kind none or solid.
bool playableHere(const LibraryItem& item);

}
