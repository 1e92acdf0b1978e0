/*
 * Words the state of playback as one line of text, in two steps. The model is first copied into a
 * plain value, and the wording is then worked out from that value alone. A stop reason outranks a
 * manual pause, which outranks having nothing to show, then screens held still, then plain
 * playing. Counts walk the connected screens and look each ID up in the sets, so an ID without a
 * connected screen adds nothing.
 */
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
    const QList<QString> blank = model.blankScreens();
    state.blank = QSet<QString>(blank.begin(), blank.end());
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
            if (state.stoppedScreens.contains(id) || state.heldStill.contains(id) || state.blank.contains(id))
                ++still;
        }
        // With three screens, one stopped and one blank, `still` is 2 and the line reads "1 of 3
        // screens stopped"; hold the third still and it becomes "Stopped: ". The reason is filled
        // in last, so a "%1" inside it is left alone.
        if (!state.manuallyPaused && stopped > 0 && still < state.screens.size())
            return QStringLiteral("Playing, %1 of %2 screens stopped: %3")
                .arg(stopped)
                .arg(state.screens.size())
                .arg(*state.stoppedBecause);
        return QStringLiteral("Stopped: ") + *state.stoppedBecause;
    }
    if (state.manuallyPaused)
        return QStringLiteral("Paused");
    const qsizetype screens = state.screens.size();
    // Only screens that show something count, so a black screen is never called playing.
    qsizetype shown = 0;
    qsizetype held = 0;
    for (const QString& id : state.screens) {
        if (state.blank.contains(id))
            continue;
        ++shown;
        if (state.heldStill.contains(id))
            ++held;
    }
    // With no screens connected, `shown` is 0 too, so only a missing wallpaper counts then.
    if ((!state.showingPath && state.showingByScreen.isEmpty()) || (screens > 0 && shown == 0))
        return QStringLiteral("Choose a wallpaper from your library");

    if (held > 0) {
        if (held != shown)
            return QStringLiteral("Playing, %1 of %2 screens held still").arg(held).arg(screens);
        // Two held screens beside a blank third give the plain form, since "every screen" would be
        // untrue.
        return screens != 1 && shown == screens ? QStringLiteral("Held still on every screen")
                                                : QStringLiteral("Held still");
    }
    if (screens < 2)
        return QStringLiteral("Playing");
    const auto playingOn = [screens](qsizetype count) {
        return count < screens ? QStringLiteral("Playing on %1 of %2 screens").arg(count).arg(screens)
                               : QStringLiteral("Playing on %1 screens").arg(screens);
    };
    if (!state.showingItemID)
        return playingOn(shown);

    // Screens on another item are left out: two of three on this one give "Playing on 2 of 3
    // screens". If none matches, the count falls back to `shown`, never zero.
    qsizetype onItem = 0;
    for (const QString& id : state.screens) {
        const auto shownThere = state.showingByScreen.constFind(id);
        if (shownThere != state.showingByScreen.constEnd() && *shownThere == *state.showingItemID &&
            !state.blank.contains(id))
            ++onItem;
    }
    return playingOn(onItem > 0 ? onItem : shown);
}

}
