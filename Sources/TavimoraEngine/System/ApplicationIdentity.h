#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// Which application a process on this machine is, in the terms of the screen-share list.
namespace tavimora::ApplicationIdentity {

// The list as the watcher matches it: every entry lower-cased, and for the meeting applications known
// by their identifiers elsewhere, also the names they go by here (process names, desktop and Flatpak
// ids).
QSet<QString> matchSet(const QList<QString>& apps);

// The Flatpak id of a process from the text of its /proc/<pid>/cgroup: Flatpak runs every application in
// a scope named "app-flatpak-<id>-<number>.scope".
std::optional<QString> flatpakId(const QByteArray& cgroup);

// The identifier of a process: its Flatpak id, else the desktop id its window names, else its process
// name; empty when the process is gone. `procRoot` is normally "/proc".
QString ofProcess(const QString& procRoot, qint64 pid, const QString& desktopId);

}
