#pragma once

#include "Library/LibraryItem.h"

#include <QLocale>
#include <QString>

namespace tavimora {

// The item's kind as a short English word: "Picture", "Animated" (a GIF or APNG picture), "Video", "Web",
// and "Unknown" for kinds without a file.
QString kindLabel(const LibraryItem& item);

// The symbol name drawn for the item where it has no picture.
QString kindSymbol(const LibraryItem& item);

// One line: the kind, "1920×1080" when both sides are known, and the file size, joined by " · ".
QString summary(const LibraryItem& item, const QLocale& locale = QLocale());

// A short time text: "end" when not finite, "12.3 s" below a minute, else "m:ss.s". A remainder that
// would print as 60.0 is carried into the minutes.
QString formatSeconds(double seconds);

// Outside text as a button or menu item shows it: "&" doubled, so it never becomes a shortcut.
QString literalMnemonic(const QString& text);

}
