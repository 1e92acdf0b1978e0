#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>

class QLabel;
class QWidget;

namespace tavimora::Theme {

// The application's accent: sRGB 0.788, 0.122, 0.149.
QColor crimson();
// The desktop's green, for something done.
QColor green();

// Makes crimson the accent (selection, links, default buttons) of a window or sheet and its children.
void tint(QWidget* widget);

// The secondary text colour of the widget's palette, for subtitles and captions.
void makeSecondary(QWidget* widget);
// That secondary colour itself: the palette's text colour, partly transparent.
QColor secondaryText(const QPalette& palette);

// Fonts of the text styles the pages use, from the application font.
QFont largeTitleFont();
QFont titleFont();
QFont title2Font();
QFont headlineFont();
QFont calloutFont();
QFont captionFont();

// `font`, or where its digits are not all of one width, the same size in the desktop's fixed-width font,
// so a number that changes (a count, a percentage) never makes its text jitter.
QFont equalDigits(const QFont& font);

// The icon for a symbol name ("photo.stack", "pause.fill" …): the desktop theme's icon of that meaning,
// else (also in its one-colour form) the style's nearest standard icon or a drawing of our own, so a
// symbol never draws as nothing.
QIcon symbol(const QString& name);
// The symbol in one colour (crimson for a problem, green for done): the theme's one-colour form of the
// icon where it has one, else its icon or our drawing, painted over in `colour`.
QIcon symbol(const QString& name, const QColor& colour);
// The symbol in a control's text colour, `role` of `palette`, and while the control is disabled in that
// role's disabled colour, as its text would be.
QIcon symbol(const QString& name, const QPalette& palette, QPalette::ColorRole role);

// A plain-text label: outside text (titles, paths, notices) never turns into markup.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// A tooltip that shows `text` exactly as written. Qt reads a tooltip that looks like markup as markup,
// so outside text (titles, statuses, paths) goes in escaped, inside markup of our own that keeps it on
// its lines as a plain tooltip would; empty stays empty.
QString plainToolTip(const QString& text);

}
