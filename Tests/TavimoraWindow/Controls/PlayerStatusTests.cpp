/*
 * Checks the one line of text that playerStatus makes from a PlayerState: which condition wins
 * when several hold, and how screens are counted. The first test builds states by hand in a table,
 * often changing one state step by step, so the order of statements within a block matters. The
 * second sets an AppModel and goes through PlayerState::from, which covers the way from the
 * model's setters to the text.
 */
#include "Controls/PlayerStatus.h"

#include "Model/AppModel.h"

#include <gtest/gtest.h>

namespace tavimora::test {

namespace {

// Three screens, a, b and c, unless a case says otherwise.
PlayerState playing(QList<QString> screens = {"a", "b", "c"})
{
    // A shared path and no item id: unless a case adds more, every screen in the list counts as
    // playing.
    PlayerState state;
    state.showingPath = QStringLiteral("/lib/items/x/clip.mp4");
    state.screens = std::move(screens);
    return state;
}

}

TEST(PlayerStatus, FirstRuleThatAppliesGivesTheLine)
{
    struct Case
    {
        const char* name;
        PlayerState state;
        QString expected;
    };
    // append stores a copy of the state, so a block can go on changing its own without touching
    // the cases already added.
    QList<Case> cases;
    {
        // No stopped screens are named, so the reason covers all three and also hides the pause.
        PlayerState s = playing();
        s.stoppedBecause = QStringLiteral("on battery, fullscreen app");
        s.manuallyPaused = true;
        cases.append({"stopped wins over paused", s, "Stopped: on battery, fullscreen app"});
    }
    {
        // A rule that holds only the first of two screens: the second still plays.
        PlayerState s = playing({"a", "b"});
        s.stoppedBecause = QStringLiteral("app in focus");
        s.stoppedScreens = {"a"};
        cases.append({"a rule holds one of two screens", s, "Playing, 1 of 2 screens stopped: app in focus"});
        // With a stopped and b held, none of the two screens plays, so the "1 of 2" count gives
        // way to the plain reason.
        s.heldStill = {"b"};
        cases.append({"the other screen held still: nothing plays", s, "Stopped: app in focus"});
        // Cleared so that the next case tests the pause alone as the cause that keeps b from
        // playing.
        s.heldStill.clear();
        s.manuallyPaused = true;
        cases.append({"the user's pause holds the other screen", s, "Stopped: app in focus"});
        s.manuallyPaused = false;
        s.stoppedScreens = {"a", "b"};
        cases.append({"a rule holds every screen", s, "Stopped: app in focus"});
        s.stoppedScreens.clear();
        cases.append({"no screen named: the reason stands for all", s, "Stopped: app in focus"});
    }
    {
        // The pause is named even with nothing to show; without it the same state gives the
        // invitation, as the next case has it.
        PlayerState s;
        s.manuallyPaused = true;
        cases.append({"paused with nothing shown", s, "Paused"});
    }
    cases.append({"nothing shown anywhere", PlayerState{}, "Choose a wallpaper from your library"});
    {
        PlayerState s = playing();
        // Only the entries by screen are left: a and b match item x and c has no entry, which
        // gives 2 of 3.
        s.showingPath.reset();
        s.showingItemID = QStringLiteral("x");
        s.showingByScreen = {{"a", "x"}, {"b", "x"}};
        cases.append(
            {"no shared path but screens show items: counting runs", s, "Playing on 2 of 3 screens"});
    }
    {
        PlayerState s = playing({"a"});
        s.heldStill = {"a"};
        cases.append({"one screen held still", s, "Held still"});
    }
    {
        PlayerState s = playing({"a", "b"});
        s.heldStill = {"a", "b"};
        cases.append({"two of two held still", s, "Held still on every screen"});
    }
    {
        PlayerState s = playing();
        s.heldStill = {"b"};
        cases.append({"one of three held still", s, "Playing, 1 of 3 screens held still"});
    }
    {
        PlayerState s = playing();
        // Held screens are counted among the connected ones only, so the unknown id leaves all
        // three playing.
        s.heldStill = {"gone"};
        cases.append({"a held screen that is not connected does not count", s, "Playing on 3 screens"});
    }
    cases.append({"one screen", playing({"a"}), "Playing"});
    // With no screens the line carries no count, the same as with one.
    cases.append({"no screens", playing({}), "Playing"});
    cases.append({"three screens, no item id", playing(), "Playing on 3 screens"});
    {
        PlayerState s = playing();
        s.showingItemID = QStringLiteral("x");
        s.showingByScreen = {{"a", "x"}, {"c", "x"}};
        cases.append({"two of three on the item", s, "Playing on 2 of 3 screens"});
        // No screen matches x, yet the shared path is still set: the line falls back to all three
        // and does not say 0 of 3.
        s.showingByScreen = {{"a", "y"}, {"b", "y"}, {"c", "y"}};
        cases.append({"none of three on the item", s, "Playing on 3 screens"});
        s.showingByScreen = {{"a", "x"}, {"b", "x"}, {"c", "x"}};
        cases.append({"all three on the item", s, "Playing on 3 screens"});
        // Both entries match x, but "old" is not among the three screens, so only a counts.
        s.showingByScreen = {{"a", "x"}, {"old", "x"}};
        cases.append({"entries of screens no longer present do not count", s, "Playing on 1 of 3 screens"});
    }
    {
        // A screen whose wallpaper could not be shown, or that has none, is black: it never plays.
        PlayerState s = playing({"a", "b"});
        s.showingPath.reset();
        s.showingByScreen = {{"b", "picture"}};
        // Black a is left out and b shows something, so one of the two plays.
        s.blank = {"a"};
        cases.append({"one of two screens black", s, "Playing on 1 of 2 screens"});
        // Only b can be held here, so the line is that of a single held screen and not "on every
        // screen".
        s.heldStill = {"b"};
        cases.append({"the other held still: nothing plays", s, "Held still"});
        s.heldStill = {"a"};
        cases.append({"a black screen held still is not held", s, "Playing on 1 of 2 screens"});
        s.heldStill.clear();
        s.stoppedBecause = QStringLiteral("app in focus");
        s.stoppedScreens = {"b"};
        cases.append({"the other stopped by a rule", s, "Stopped: app in focus"});
        s.stoppedBecause.reset();
        s.stoppedScreens.clear();
        // The entry for b is still there, but a black screen does not count as showing it.
        s.blank = {"a", "b"};
        cases.append({"every screen black", s, "Choose a wallpaper from your library"});
    }
    for (const Case& c : cases)
        EXPECT_EQ(playerStatus(c.state), c.expected) << c.name;
}

TEST(PlayerStatus, ReadsHeldScreensFromTheModelsAssignments)
{
    AppModel model;
    model.setShowingPath(QStringLiteral("/x.png"));
    model.setScreens({{"a", "A", 100, 100, true, 0, 0}, {"b", "B", 100, 100, false, 100, 0}});
    // An assignment's pause belongs to one screen and must turn up in heldStill under that
    // screen's id.
    MonitorAssignment held;
    held.paused = true;
    model.setAssignments({{"b", held}});

    // The state is a value made from the model at this moment, so the checks after later changes
    // call from again.
    const PlayerState state = PlayerState::from(model);
    EXPECT_EQ(state.screens, QList<QString>({"a", "b"}));
    EXPECT_EQ(state.heldStill, QSet<QString>({"b"}));
    EXPECT_EQ(playerStatus(state), "Playing, 1 of 2 screens held still");

    // The hold on b goes first; otherwise no screen would be left playing and the line would have
    // no count.
    model.setAssignments({});
    model.setStoppedBecause(QStringLiteral("fullscreen"));
    model.setStoppedScreens({"a"});
    EXPECT_EQ(playerStatus(PlayerState::from(model)), "Playing, 1 of 2 screens stopped: fullscreen");

    model.setStoppedBecause(std::nullopt);
    model.setStoppedScreens({});
    model.setBlankScreens({"b"});
    EXPECT_EQ(PlayerState::from(model).blank, QSet<QString>({"b"}));
    EXPECT_EQ(playerStatus(PlayerState::from(model)), "Playing on 1 of 2 screens");
}

}
