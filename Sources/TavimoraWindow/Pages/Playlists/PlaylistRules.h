#pragma once

#include "Library/Playlist.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// The playlists page's rules over its draft, without a window.
namespace tavimora::PlaylistRules {

// One editable row of a daily schedule: the time as typed and the chosen wallpaper.
struct ScheduleRow
{
    QUuid id = QUuid::createUuid();
    QString time;
    std::optional<QString> itemID;
    bool operator==(const ScheduleRow&) const = default;
};

// The list row's summary: "3 wallpapers, every 30 min", "4 wallpapers, 2 scheduled times".
QString describe(const Playlist& playlist);
// "New Playlist", else "New Playlist 2", 3 … : the first no stored name takes, ignoring letter case.
QString nextNewName(const QList<Playlist>& playlists);
// A fresh draft for a new playlist.
Playlist newDraft(const QList<Playlist>& playlists);
// Unticks the first occurrence, or ticks at the end.
QList<QString> toggle(QList<QString> itemIDs, const QString& itemID);
// The rows of a stored schedule, times written "HH:mm".
QList<ScheduleRow> rowsOf(const Playlist& playlist);

// The playlist to send, or the schedule's first problem in row order. The schedule comes sorted by time,
// and every scheduled wallpaper not yet ticked is appended to the items.
struct SavePreparation
{
    std::optional<Playlist> playlist;
    std::optional<QString> scheduleError;
};
SavePreparation prepareSave(const Playlist& draft, const QList<ScheduleRow>& rows);

// The schedule problem still to show once the rows have changed: the shown one while a row still has it,
// none once its cause has gone with its row or been mended. A new problem waits for the next save.
std::optional<QString> standingError(const std::optional<QString>& shown, const QList<ScheduleRow>& rows);

// The playlist's name as the application stores it.
QString storedName(const QString& name);

}
