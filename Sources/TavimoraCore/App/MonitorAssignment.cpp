/*
 * Turns one screen's wallpaper choice into JSON and back, and edits the map that holds these
 * choices by screen ID. `with` and `without` take the map by value and hand back the changed copy,
 * so the caller has to keep the result.
 */
#include "App/MonitorAssignment.h"

#include "Desktop/MonitorIdentity.h"
#include "Support/Json.h"

namespace tavimora {

namespace {

// Text of white space alone counts as absent, but the stored string itself is not trimmed.
bool holdsText(const std::optional<QString>& text)
{
    return text && !text->trimmed().isEmpty();
}

}

bool MonitorAssignment::saysAnything() const
{
    if (holdsText(itemID))
        return true;
    if (holdsText(playlistName))
        return true;
    // With both texts absent or blank, a paused screen still has something to store, while an
    // unpaused one does not and `with` drops its key.
    return paused;
}

std::optional<MonitorAssignment> MonitorAssignment::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    MonitorAssignment a;
    a.itemID = Json::readText(object, QStringLiteral("itemId"));
    a.playlistName = Json::readText(object, QStringLiteral("playlistName"));
    const QJsonValue paused = object.value(QStringLiteral("paused"));
    // When neither reader accepts the value, `paused` keeps its default of false.
    if (const auto flag = Json::readBool(paused)) {
        a.paused = *flag;
    } else if (const auto text = Json::readText(paused)) {
        // Hand-edited files write yes/on/1 as often as true.
        const QString lower = text->toLower();
        // The comparison is on lower case, so "YES" gives true; any other text, such as "no",
        // gives false.
        a.paused = lower == u"yes" || lower == u"true" || lower == u"on" || lower == u"1";
    }
    return a;
}

QJsonObject MonitorAssignment::toJson() const
{
    QJsonObject o;
    // An absent text gets no key at all instead of a null.
    if (itemID)
        o.insert(QStringLiteral("itemId"), *itemID);
    if (playlistName)
        o.insert(QStringLiteral("playlistName"), *playlistName);
    o.insert(QStringLiteral("paused"), paused);
    return o;
}

namespace MonitorAssignments {

bool any(const MonitorAssignmentMap& map)
{
    return !map.isEmpty();
}

MonitorAssignmentMap with(MonitorAssignmentMap map, const QString& stableID,
                          const MonitorAssignment& assignment)
{
    if (!assignment.saysAnything())
        return without(std::move(map), stableID);
    map.insert(stableID, assignment);
    return map;
}

MonitorAssignmentMap without(MonitorAssignmentMap map, const QString& stableID)
{
    map.remove(stableID);
    return map;
}

std::optional<MonitorAssignment> effectiveFor(const MonitorAssignmentMap& map, const QList<QString>& present,
                                              const QString& stableID)
{
    // A plain lookup by `stableID` would miss an entry saved under an ID the screen no longer has,
    // so the matching gets the whole map and all present screens.
    return MonitorIdentity::value(map, present, stableID);
}

}

}
