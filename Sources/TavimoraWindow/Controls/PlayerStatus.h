#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace tavimora {

class AppModel;

// What the player bar's status line is made of, read from the model in one go.
struct PlayerState
{
    std::optional<QString> stoppedBecause;
    bool manuallyPaused = false;
    std::optional<QString> showingPath;
    std::optional<QString> showingItemID;
    QMap<QString, QString> showingByScreen;
    // The connected screens' stable IDs, in the model's order.
    QList<QString> screens;
    // The screens whose assignment holds them still.
    QSet<QString> heldStill;
    // The screens a rule of the policy pauses or stops.
    QSet<QString> stoppedScreens;
    // The screens that show nothing: never counted as playing.
    QSet<QString> blank;

    static PlayerState from(const AppModel& model);
    bool operator==(const PlayerState&) const = default;
};

// The one line under the shown wallpaper's title: the first rule that applies, in order.
QString playerStatus(const PlayerState& state);

}
