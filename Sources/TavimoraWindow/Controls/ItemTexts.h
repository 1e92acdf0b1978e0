#pragma once

#include "Library/LibraryItem.h"

#include <QDateTime>
#include <QFontMetrics>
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

// A file size as file managers write it: decimal units, "1 byte", "999 bytes", "12 KB", "2.5 MB",
// "1.23 GB" (whole kilobytes, tenths of megabytes, hundredths above), trailing zeros dropped; a count that
// rounds up to 1000 of one unit is written in the next.
QString fileSizeText(qint64 bytes, const QLocale& locale = QLocale());

// A moment in local time with an abbreviated date and a short time, in the locale's order:
// "Dec 15, 2026, 6:56 AM", "15 Dec 2026, 06:56".
QString abbreviatedDateTime(const QDateTime& moment, const QLocale& locale = QLocale());

// A short time text: "end" when not finite, "12.3 s" below a minute, else "m:ss.s". A remainder that
// would print as 60.0 is carried into the minutes.
QString formatSeconds(double seconds);

// A file's name within `width` as `metrics` draw it, its extension kept whole: the rest is cut at its
// end with an ellipsis ("A very long na….mp4"). A name that fits is as it is; one whose extension alone
// does not fit is cut at its end.
QString elidedFileName(const QString& name, int width, const QFontMetrics& metrics);

// Outside text as a button or menu item shows it: "&" doubled, so it never becomes a shortcut.
QString literalMnemonic(const QString& text);

}
