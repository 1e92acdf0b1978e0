#pragma once

#include <QString>

namespace tavimora {

class AppModel;

// Opening the application at login: an XDG autostart entry "tavimora.desktop" in
// $XDG_CONFIG_HOME/autostart whose command line carries the login marker. The entry is the only record of
// the choice; an entry that is hidden or switched off counts as off.
namespace LaunchAtLogin {

// The entry's file; tests point it elsewhere (empty restores the default).
QString entryPath();
void setEntryPath(const QString& path);

// Reads the entry into the model's launchAtLogin and launchAtLoginProblem.
void refresh(AppModel& model);
// Writes or removes the entry, then refreshes; a failure that the state does not explain becomes the
// problem text.
void set(bool on, AppModel& model);

// The entry's text for an executable; empty when the path cannot be written into one (a line break).
QString entryText(const QString& executable, const QString& marker);

}

}
