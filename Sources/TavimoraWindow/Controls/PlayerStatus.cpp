#include "Controls/PlayerStatus.h"

#include "Model/AppModel.h"

namespace tavimora {

PlayerState PlayerState::from(const AppModel& model)
{
    PlayerState state;
    state.stoppedBecause = model.stoppedBecause();
    state.manuallyPaused = model.manuallyPaused();
    state.showingPath = model.showingPath();
    state.showingItemID = model.showingItemID();
    state.showingByScreen = model.showingByScreen();
    const QList<QString> stopped = model.stoppedScreens();
    state.stoppedScreens = QSet<QString>(stopped.begin(), stopped.end());
    for (const AppModel::ScreenInfo& screen : model.screens()) {
        state.screens.append(screen.stableID);
        if (model.assignment(screen.stableID).paused)
            state.heldStill.insert(screen.stableID);
    }
    return state;
}

QString playerStatus(const PlayerState& state)
{
    if (state.stoppedBecause) {
        // A rule that holds only some screens must not read as if everything stood still.
        qsizetype stopped = 0;
        qsizetype still = 0;
        for (const QString& id : state.screens) {
            if (state.stoppedScreens.contains(id))
                ++stopped;
            if (state.stoppedScreens.contains(id) || state.heldStill.contains(id))
                ++still;
        }
        if (!state.manuallyPaused && stopped > 0 && still < state.screens.size())
            return QStringLiteral("Playing, %1 of %2 screens stopped: %3")
                .arg(stopped)
                .arg(state.screens.size())
                .arg(*state.stoppedBecause);
        return QStringLiteral("Stopped: ") + *state.stoppedBecause;
    }
    if (state.manuallyPaused)
        return QStringLiteral("Paused");
    if (!state.showingPath && state.showingByScreen.isEmpty())
        return QStringLiteral("Choose a wallpaper from your library");

    const qsizetype screens = state.screens.size();
    qsizetype held = 0;
    for (const QString& id : state.screens)
        if (state.heldStill.contains(id))
            ++held;
    if (held > 0) {
        if (held != screens)
            return QStringLiteral("Playing, %1 of %2 screens held still").arg(held).arg(screens);
        return screens != 1 ? QStringLiteral("Held still on every screen") : QStringLiteral("Held still");
    }
    if (screens < 2)
        return QStringLiteral("Playing");
    if (!state.showingItemID)
        return QStringLiteral("Playing on %1 screens").arg(screens);

    qsizetype onItem = 0;
    for (const QString& id : state.screens) {
        const auto shown = state.showingByScreen.constFind(id);
        if (shown != state.showingByScreen.constEnd() && *shown == *state.showingItemID)
            ++onItem;
    }
    if (onItem > 0 && onItem < screens)
        return QStringLiteral("Playing on %1 of %2 screens").arg(onItem).arg(screens);
    return QStringLiteral("Playing on %1 screens").arg(screens);
}

}
