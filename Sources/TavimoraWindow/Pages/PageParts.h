#pragma once

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QLayout;
class QVBoxLayout;
class QWidget;

// Small building blocks the screens, playlists and link pages share: the page header, titled panels and
// the accent colour.
namespace tavimora::PageParts {

QColor crimson();
// A label that shows outside text as it is.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// Secondary and caption texts.
QLabel* secondaryLabel(const QString& text, QWidget* parent = nullptr, bool caption = false);
// The large title over its subtitle.
QWidget* header(const QString& title, const QString& subtitle, QWidget* trailing = nullptr);
// A rounded panel with a title, an optional subtitle and a column for its content (12 apart).
struct Panel
{
    QFrame* frame = nullptr;
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
    QVBoxLayout* content = nullptr;
};
Panel panel(const QString& title, const QString& subtitle = QString(), QWidget* parent = nullptr);
// Doubles "&" so a button or menu text shows it rather than making a shortcut.
QString buttonText(const QString& text);

}
