// The playlist tick on the two test screens: real surfaces and stills, the runner's one-second timer and
// a clock the test moves, the flash guard's known flashers stepped over.
#include "AppTestSupport.h"

#include "PlacementController.h"
#include "PlaylistRunner.h"

#include "Surfaces/DisplayInfo.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

class PlaylistTick : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_screens = QGuiApplication::screens();
        ASSERT_GE(m_screens.size(), 2) << "the tests need the two Xvfb screens";
        for (QScreen* screen : m_screens)
            m_ids.append(ScreenIdentity::stableID(screen));
        AppDelegate::Setup setup;
        setup.statePath = m_folder.file("state/placement.json");
        delegate = makeDelegate(m_folder, setup);
        const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
        for (int i = 0; i < 3; ++i) {
            const QString path = makeStill(m_folder, QStringLiteral("%1.png").arg(i), colours[i], {64, 36});
            items.append(*delegate->library().importItem(path));
        }
        delegate->publishLibrary();
        // Starts at the first item: no shuffle, an interval of one minute.
        delegate->model().setPlaylists(
            {Playlist{"P", {items[0].id, items[1].id, items[2].id}, 1, false, {}}});
        delegate->playlistRunner().now = [this] { return clock; };
    }

    void TearDown() override
    {
        if (delegate)
            delegate->quit();
    }

    void assign(bool pausedSecond = false)
    {
        MonitorAssignmentMap map;
        map.insert(m_ids[0], MonitorAssignment{std::nullopt, QStringLiteral("P"), false});
        map.insert(m_ids[1], MonitorAssignment{std::nullopt, QStringLiteral("P"), pausedSecond});
        delegate->model().setAssignments(map);
    }

    void markFlashing(int index)
    {
        LibraryItem item = *delegate->library().find(items[index].id);
        item.flashedAt = QDateTime::currentDateTimeUtc();
        item.flashPeakPerSecond = 6;
        ASSERT_TRUE(delegate->library().update(item));
    }

    // Starts the screens and waits until both show the playlist's first item.
    void start()
    {
        clock = QDateTime::currentDateTimeUtc();
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return shows(0, 0) && shows(1, 0); }, 20000));
        // The launch queues a second load of its own; let it pass.
        pump(500);
        // The playlists started on the real clock, a moment after the test's; go on from the later one.
        for (const PlaylistState& state : std::as_const(delegate->playlistRunner().playlistStates))
            clock = std::max(clock, state.changedAt);
    }

    bool shows(int screen, int item)
    {
        const auto& shown = delegate->placement().shownByScreen;
        const auto it = shown.constFind(m_ids[screen]);
        return it != shown.cend() && it->path == delegate->library().path(items[item]);
    }

    QStringList runFor(int ms)
    {
        return capturedOutput([&] { pump(ms); });
    }

    TempFolder m_folder;
    QList<QScreen*> m_screens;
    QList<QString> m_ids;
    std::unique_ptr<AppDelegate> delegate;
    QList<LibraryItem> items;
    QDateTime clock;
};

TEST_F(PlaylistTick, ScreensAdvanceOnTheIntervalEachOnItsOwnAndOneLoadFollows)
{
    assign();
    start();
    // Not due before the minute has passed.
    clock = clock.addSecs(59);
    QStringList lines = runFor(1500);
    EXPECT_TRUE(lines.filter(" -> ").filter("playlist P").isEmpty()) << lines.join('\n').toStdString();

    clock = clock.addSecs(2);
    lines =
        capturedOutput([&] { ASSERT_TRUE(waitUntil([&] { return shows(0, 1) && shows(1, 1); }, 10000)); });
    for (const QString& id : m_ids.mid(0, 2))
        EXPECT_EQ(lines.filter("playlist P on " + id + ": " + items[0].id + " -> " + items[1].id).size(), 1)
            << lines.join('\n').toStdString();
    // One load for both screens: each screen is placed once.
    EXPECT_EQ(lines.filter("screen " + m_ids[0] + " -> ").size(), 1) << lines.join('\n').toStdString();

    // Nothing due: no step and no load.
    lines = runFor(1500);
    EXPECT_TRUE(lines.filter("screen ").isEmpty()) << lines.join('\n').toStdString();
}

TEST_F(PlaylistTick, PausedScreenKeepsItsItemAndFlashingItemsAreSteppedOver)
{
    assign(true);
    start();
    markFlashing(1);
    clock = clock.addSecs(61);
    const QStringList lines =
        capturedOutput([&] { ASSERT_TRUE(waitUntil([&] { return shows(0, 2); }, 10000)); });
    EXPECT_EQ(lines.filter("playlist P on " + m_ids[0] + ": " + items[0].id + " -> " + items[2].id).size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("playlist P on " + m_ids[1]).isEmpty()) << lines.join('\n').toStdString();
    EXPECT_TRUE(shows(1, 0));
}

TEST_F(PlaylistTick, EveryItemFlashingStaysAndWaitsAWholeInterval)
{
    assign();
    start();
    markFlashing(1);
    markFlashing(2);
    clock = clock.addSecs(61);
    QStringList lines = runFor(1500);
    const QString staying = ": every wallpaper in it is known to flash; staying on this one";
    // Said once per screen: the failed try restarts the interval.
    EXPECT_EQ(lines.filter("playlist P on " + m_ids[0] + staying).size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter("playlist P on " + m_ids[1] + staying).size(), 1);
    EXPECT_TRUE(lines.filter("screen ").isEmpty()) << "no load follows";
    EXPECT_EQ(delegate->playlistRunner().playlistStates.value(m_ids[0]).changedAt, clock);

    // With the guard keeping flashing content running, the flashing items come in turn.
    AccessibilitySettings keep = delegate->model().accessibility();
    keep.onFlashing = PauseAction::keepRunning;
    delegate->model().setAccessibility(keep);
    clock = clock.addSecs(61);
    lines = capturedOutput([&] { ASSERT_TRUE(waitUntil([&] { return shows(0, 1); }, 10000)); });
    EXPECT_EQ(lines.filter("playlist P on " + m_ids[0] + ": " + items[0].id + " -> " + items[1].id).size(),
              1);
}

}
