#pragma once

#include "Library/Playlist.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Turns the rows typed into the playlist editor into a schedule, or into the one sentence shown under it.
namespace tavimora::ScheduleEditing {

struct Row
{
    QString time;
    std::optional<QString> itemID;
};

// Exactly one of the two is set.
struct BuildResult
{
    std::optional<QList<ScheduleEntry>> schedule;
    std::optional<QString> error;
    bool operator==(const BuildResult&) const = default;
};

// "7", "07", "0730", "7:30", "07.30"; none for anything else or out of range.
std::optional<TimeOfDay> parseTime(const QString& text);

// Every row's problem, in row order: a time that is not one, a time without a wallpaper, a time an earlier
// row starts at. A row with neither a time nor a wallpaper is no entry and has none.
QStringList problems(const QList<Row>& rows);

// The first of the problems, else the rows' entries sorted by time.
BuildResult build(const QList<Row>& rows);

}
