#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>

// The product's own artwork for the tray icon and the main window's sidebar: "tavimora-crane.png" beside
// the executable or in its ../share/tavimora/ folder.
namespace tavimora::StatusItemImage {

// Where the artwork is looked for, in order; tests replace the list, an empty list restores the default.
QStringList searchFolders();
void setSearchFolders(const QStringList& folders);

std::optional<QString> artworkURL();
// The artwork drawn at 36 x 36 pixels for an 18-point icon (two pixels per point); none when the file is
// missing or unreadable.
std::optional<QIcon> load();

}
