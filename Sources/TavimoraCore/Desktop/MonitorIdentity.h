#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tavimora {

// How a present screen was bound to a saved per-screen key. Stored as its raw text.
enum class MonitorMatch { none, exact, sameDevice };

QString toString(MonitorMatch match);
std::optional<MonitorMatch> monitorMatchFromString(const QString& text);
QJsonValue toJson(MonitorMatch match);
std::optional<MonitorMatch> monitorMatchFromJson(const QJsonValue& value);

struct MonitorBinding
{
    QString stableID;
    std::optional<QString> savedKey;
    MonitorMatch quality = MonitorMatch::none;

    bool found() const { return quality != MonitorMatch::none; }
    // A log line for a screen that took over the entry saved at another size; none otherwise.
    std::optional<QString> note() const;

    bool operator==(const MonitorBinding&) const = default;
};

// A present screen's place and size in points, for the window-activity rules.
struct MonitorInfo
{
    QString deviceName;
    qint64 x = 0;
    qint64 y = 0;
    qint64 width = 0;
    qint64 height = 0;

    qint64 right() const { return x + width; }
    qint64 bottom() const { return y + height; }
    bool isPortrait() const { return width < height; }

    bool operator==(const MonitorInfo&) const = default;
};

// Which saved per-screen key belongs to which present screen: a screen keeps the entry saved under its
// own stable ID, else takes over the one leftover entry of the same display device.
namespace MonitorIdentity {

// The text before the first "|"; none for none, an empty text, no "|" or a leading "|".
std::optional<QString> deviceName(const std::optional<QString>& stableID);

// One binding per present ID, in the order of `present`.
QList<MonitorBinding> resolve(const QList<QString>& savedKeys, const QList<QString>& present);

// The value saved under the key bound to the present screen `stableID`.
template <class T>
std::optional<T> value(const QMap<QString, T>& map, const QList<QString>& present, const QString& stableID)
{
    if (map.isEmpty())
        return std::nullopt;
    for (const MonitorBinding& binding : resolve(map.keys(), present)) {
        if (binding.stableID != stableID)
            continue;
        if (!binding.savedKey)
            return std::nullopt;
        return map.value(*binding.savedKey);
    }
    return std::nullopt;
}

}

}
