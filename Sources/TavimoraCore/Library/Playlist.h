#pragma once

#include "Library/TimeOfDay.h"
#include "Support/Result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace tavimora {

// One row of a daily schedule: from `from` on, the screen shows `itemID`.
struct ScheduleEntry
{
    TimeOfDay from;
    QString itemID;

    // Both keys are required; a time that does not read fails the entry.
    static Result<ScheduleEntry> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const ScheduleEntry&) const = default;
};

// A named list of library item ids that rotates on an interval or follows a daily schedule.
struct Playlist
{
    QString name;
    QList<QString> itemIDs;
    qint64 intervalMinutes = 30;
    bool shuffle = false;
    QList<ScheduleEntry> schedule;

    bool isScheduled() const { return !schedule.isEmpty(); }

    // Fails (with a sentence for the settings notes) when the name is missing, "itemIds" is not a
    // list of texts, or any schedule entry does not read.
    static Result<Playlist> fromJson(const QJsonValue& value);
    // Always writes all five keys, empty lists included.
    QJsonObject toJson() const;

    bool operator==(const Playlist&) const = default;
};

}
