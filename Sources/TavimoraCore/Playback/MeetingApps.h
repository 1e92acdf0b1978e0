#pragma once

#include <QList>
#include <QString>

// The meeting applications the screen-share list names by default: the identifiers stored in the
// settings, the name a user knows each by, and what the same program is called on this system (process
// names, desktop and Flatpak ids). The system watcher matches windows with it and the settings page shows
// its names, so the two never disagree.
namespace tavimora::MeetingApps {

struct App
{
    QString identifier; // lower case, as matched
    QString name;
    QList<QString> localNames;
};

const QList<App>& known();

// What the program of `identifier` is called here; empty for an identifier not in the table. The
// identifier is compared without regard to case.
QList<QString> localNames(const QString& identifier);

// The name a user knows: the application's name for a known identifier or one of its local names, else
// the entry as it is stored.
QString displayName(const QString& entry);

// The names of a stored list, each once, in the list's order (two identifiers of one application read
// as one name).
QList<QString> displayNames(const QList<QString>& entries);

}
