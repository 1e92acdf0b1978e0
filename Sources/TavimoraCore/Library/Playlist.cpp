/*
 * Turns playlists and their schedule rows into JSON and back. Playlist::fromJson goes key by key
 * and hands each row to ScheduleEntry::fromJson, wrapping a row's error in a sentence that names
 * the playlist. The first failure ends the read, so a half-read playlist is never returned. The
 * interval and the shuffle flag are lenient instead: a value that cannot be read becomes a
 * default.
 */
#include "Library/Playlist.h"

#include "Support/Json.h"

#include <QJsonArray>

#include <cmath>

namespace tavimora {

namespace {

// A key that is missing reads as undefined; an explicit null is treated the same way.
bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// Whole numbers are taken as they are, 0 and negatives included; other numbers are rounded half away
// from zero and raised to at least 1. Anything unreadable, or too large for 64 bits, is the default.
qint64 readInterval(const QJsonValue& value)
{
    // Tried first so that whole numbers skip the rounding and the lower limit below: 0 stays 0,
    // while 0.2 rounds to 0 and is raised to 1, and 2.5 becomes 3.
    if (auto whole = Json::readWholeInt64(value))
        return *whole;
    const auto number = Json::readDouble(value);
    if (!number || !std::isfinite(*number))
        return 30;
    const double rounded = std::round(*number);
    // This is 2^63, the first double beyond the range of qint64; casting it or anything larger
    // would be undefined. Large negative numbers need no such test, since the next check returns
    // before the cast.
    if (rounded >= 9223372036854775808.0)
        return 30;
    if (rounded < 1)
        return 1;
    return qint64(rounded);
}

}

Result<ScheduleEntry> ScheduleEntry::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return Result<ScheduleEntry>::failure(QStringLiteral("a schedule entry is not an object"));
    const QJsonObject object = value.toObject();
    const QJsonValue from = object.value(QStringLiteral("from"));
    // Checked apart from the time parser so that a missing key gets its own message.
    if (isAbsent(from))
        return Result<ScheduleEntry>::failure(QStringLiteral("a schedule entry has no \"from\" time"));
    const auto time = TimeOfDay::fromJson(from);
    if (!time)
        return Result<ScheduleEntry>::failure(time.error());
    // Read after the time, because the error names the row by it.
    const auto itemID = Json::readText(object, QStringLiteral("itemId"));
    if (!itemID)
        return Result<ScheduleEntry>::failure(
            QStringLiteral("the schedule entry at %1 has no \"itemId\" text").arg(time->toString()));
    return ScheduleEntry{*time, *itemID};
}

QJsonObject ScheduleEntry::toJson() const
{
    return QJsonObject{{QStringLiteral("from"), from.toJson()}, {QStringLiteral("itemId"), itemID}};
}

Result<Playlist> Playlist::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return Result<Playlist>::failure(QStringLiteral("a playlist is not an object"));
    const QJsonObject object = value.toObject();
    Playlist playlist;

    // The name comes first because the later error messages quote it.
    const auto name = Json::readText(object, QStringLiteral("name"));
    if (!name)
        return Result<Playlist>::failure(QStringLiteral("a playlist has no \"name\" text"));
    playlist.name = *name;

    const QJsonValue ids = object.value(QStringLiteral("itemIds"));
    // An absent list leaves the playlist empty and is no error; a value of another type is.
    if (!isAbsent(ids)) {
        if (!ids.isArray())
            return Result<Playlist>::failure(
                QStringLiteral("the \"itemIds\" of playlist %1 is not a list of texts").arg(playlist.name));
        for (const QJsonValue& id : ids.toArray()) {
            // One id that is not text fails the whole playlist rather than being dropped from it.
            if (!id.isString())
                return Result<Playlist>::failure(
                    QStringLiteral("the \"itemIds\" of playlist %1 is not a list of texts")
                        .arg(playlist.name));
            playlist.itemIDs.append(id.toString());
        }
    }

    // A missing key arrives here as undefined and so gives 30 minutes.
    playlist.intervalMinutes = readInterval(object.value(QStringLiteral("intervalMinutes")));
    playlist.shuffle = Json::readBool(object, QStringLiteral("shuffle")).value_or(false);

    const QJsonValue schedule = object.value(QStringLiteral("schedule"));
    if (!isAbsent(schedule)) {
        if (!schedule.isArray())
            return Result<Playlist>::failure(
                QStringLiteral("the \"schedule\" of playlist %1 is not a list").arg(playlist.name));
        // Rows keep the order of the file, even when times are out of order or repeated;
        // scheduledItem sorts its own copy and relies on this order to settle ties.
        for (const QJsonValue& row : schedule.toArray()) {
            auto entry = ScheduleEntry::fromJson(row);
            if (!entry)
                return Result<Playlist>::failure(
                    QStringLiteral("the schedule of playlist %1 could not be read: %2")
                        .arg(playlist.name, entry.error()));
            playlist.schedule.append(*entry);
        }
    }
    return playlist;
}

// Writes the values as they were settled on reading: an interval read as 2.5 goes out as 3, and a
// shuffle flag that was missing goes out as false.
QJsonObject Playlist::toJson() const
{
    QJsonArray ids;
    for (const QString& id : itemIDs)
        ids.append(id);
    QJsonArray rows;
    for (const ScheduleEntry& entry : schedule)
        rows.append(entry.toJson());
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("itemIds"), ids},
                       {QStringLiteral("intervalMinutes"), intervalMinutes},
                       {QStringLiteral("shuffle"), shuffle},
                       {QStringLiteral("schedule"), rows}};
}

}
