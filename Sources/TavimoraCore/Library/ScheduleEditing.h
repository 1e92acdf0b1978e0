#pragma once

#include "Library/Playlist.h"

#include <QList>
#include <QString>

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

// Checks the rows in order and stops at the first problem; a good schedule comes back sorted by time.
BuildResult build(const QList<Row>& rows);

}
