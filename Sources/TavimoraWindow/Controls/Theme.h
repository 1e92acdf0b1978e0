#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

class QLabel;
class QWidget;

namespace tavimora::Theme {

// The application's accent: sRGB 0.788, 0.122, 0.149.
QColor crimson();

// Makes crimson the accent (selection, links, default buttons) of a window or sheet and its children.
void tint(QWidget* widget);

// The secondary text colour of the widget's palette, for subtitles and captions.
void makeSecondary(QWidget* widget);

// Fonts of the text styles the pages use, from the application font.
QFont largeTitleFont();
QFont titleFont();
QFont title2Font();
QFont headlineFont();
QFont calloutFont();
QFont captionFont();

// The icon for a symbol name ("photo.stack", "pause.fill" …): the desktop theme's icon of that meaning,
// else the style's nearest standard icon, so a symbol never draws as nothing.
QIcon symbol(const QString& name);

// A plain-text label: outside text (titles, paths, notices) never turns into markup.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// A tooltip that shows `text` exactly as written. Qt reads a tooltip that looks like markup as markup,
// so outside text (titles, statuses, paths) goes in escaped, inside markup of our own that keeps it on
// its lines as a plain tooltip would; empty stays empty.
QString plainToolTip(const QString& text);

}
