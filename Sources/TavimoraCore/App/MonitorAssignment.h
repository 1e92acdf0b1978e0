#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tavimora {

// What one screen is set to show: a wallpaper of its own, a playlist, and whether it is held still.
struct MonitorAssignment
{
    std::optional<QString> itemID;
    std::optional<QString> playlistName;
    bool paused = false;

    // False when the assignment means the same as having none.
    bool saysAnything() const;

    // Lenient member by member; only a value that is not an object fails.
    static std::optional<MonitorAssignment> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    bool operator==(const MonitorAssignment&) const = default;
};

// The "monitorWallpapers" map, keyed by the stable screen ID under which each entry was saved.
using MonitorAssignmentMap = QMap<QString, MonitorAssignment>;

namespace MonitorAssignments {

inline MonitorAssignmentMap none()
{
    return {};
}
bool any(const MonitorAssignmentMap& map);
// Stores the assignment under exactly `stableID`; one that says nothing removes the key instead.
MonitorAssignmentMap with(MonitorAssignmentMap map, const QString& stableID,
                          const MonitorAssignment& assignment);
MonitorAssignmentMap without(MonitorAssignmentMap map, const QString& stableID);
// The entry bound to the present screen by the saved-key matching, so an assignment follows a screen
// that changed size; none when `stableID` is not present or nothing is bound to it.
std::optional<MonitorAssignment> effectiveFor(const MonitorAssignmentMap& map, const QList<QString>& present,
                                              const QString& stableID);

}

}
