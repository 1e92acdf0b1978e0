// Saving, renaming and deleting playlists, moving them on by hand and assigning screens, on the two
// test screens: what reaches the model, settings.json and the screens' playlist positions.
#include "AppTestSupport.h"

#include "AppLog.h"
#include "PlacementController.h"
#include "PlaylistRunner.h"

#include "App/Settings.h"
#include "Desktop/MonitorIdentity.h"

#include <gtest/gtest.h>

using namespace tavimora;
using namespace tavimora::apptest;

namespace {

// Shuffle and schedule keep their defaults, so the result rotates in order unless a test changes
// it. Name and interval are passed on unchecked, which lets tests hand savePlaylist bad values.
Playlist rotating(const QString& name, QList<QString> items, qint64 interval = 10)
{
    Playlist playlist;
    playlist.name = name;
    playlist.itemIDs = std::move(items);
    playlist.intervalMinutes = interval;
    return playlist;
}

// The session is started but the application launch is not run, so a test gives its screens
// playlists and positions through run(). Asking for a tick only counts it in `ticks`; that keeps
// the positions a test set readable afterwards.
class PlaylistActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A process-wide switch, turned back on in TearDown so that later tests find it as it was.
        AppLog::setWritesTranscript(false);
        AppDelegate::Setup setup;
        // A power rule that no playlist action touches. The saving test reads it back from disk to
        // show that the other sections survive a save.
        setup.settings.power.onBattery = PauseAction::pause;
        delegate = makeDelegate(folder, setup);
        delegate->session().start();
        ids = delegate->session().stableIDs();
        // A fatal failure here skips the test body, so the tests can use ids.at(1) without
        // checking. TearDown still runs.
        ASSERT_GE(ids.size(), 2);
        delegate->playlistRunner().tickNow = [this] { ++ticks; };
        // Writes settings.json once up front, so the tests compare against a document that already
        // exists.
        delegate->persist("start");
    }
    void TearDown() override
    {
        // The delegate quits before it is destroyed, and the short pump then lets queued events
        // run out while the folder is still there. `folder` is declared before `delegate`, so it
        // outlives it in any case.
        delegate->quit();
        delegate.reset();
        test::pump(100);
        AppLog::setWritesTranscript(true);
    }

    TavimoraSettings onDisk() const
    {
        // Reads the file anew on each call, so a check through it sees what was really saved and
        // not what the model holds in memory.
        return Settings::deserialize(QString::fromUtf8(test::readAll(folder.file("settings.json")))).value();
    }
    // Keeps the order and the letter case of the list, as the tests check both.
    QStringList names(const QList<Playlist>& playlists) const
    {
        QStringList out;
        for (const Playlist& p : playlists)
            out.append(p.name);
        return out;
    }
    // Screens running a playlist, each with a position as a content load would have started it.
    void run(const QString& name, const QList<QString>& screens)
    {
        // Begins from the assignments already set, so a second call for another screen adds to the
        // first. It does not check that a playlist of that name exists.
        MonitorAssignmentMap map = delegate->model().assignments();
        for (const QString& id : screens) {
            map.insert(id, MonitorAssignment{std::nullopt, name, false});
            PlaylistState state;
            // Stands for no item of any playlist here; the tests look at whether a position exists
            // and when it last changed.
            state.currentID = QStringLiteral("x");
            state.changedAt = QDateTime::currentDateTimeUtc();
            delegate->playlistRunner().playlistStates.insert(id, state);
        }
        delegate->model().setAssignments(map);
    }

    TempFolder folder;
    std::unique_ptr<AppDelegate> delegate;
    QList<QString> ids;
    int ticks = 0;
};

TEST_F(PlaylistActions, SavingChecksTheNameAndTheItemsAndStoresTheListSorted)
{
    AppDelegate& d = *delegate;
    ASSERT_TRUE(d.savePlaylist(rotating("Rain", {"r"}), std::nullopt));
    QStringList lines;
    lines = capturedOutput([&] {
        // Two corrections at once: the name loses the white space around it, and an interval of 0
        // is raised to 1 minute, which the log line and the file must both show.
        EXPECT_TRUE(d.savePlaylist(rotating("  calm\n", {"a", "b"}, 0), std::nullopt));
    });
    EXPECT_EQ(countContaining(lines, "action: playlist calm saved: 2 item(s), every 1m"), 1);
    EXPECT_EQ(countContaining(lines, "settings: saved (playlist calm)"), 1);
    // Sorted without regard to case: by plain character codes the capital R of Rain would come
    // before the small c of calm.
    EXPECT_EQ(names(d.model().playlists()), (QStringList{"calm", "Rain"}));

    // The exact bytes, so that a refused save is shown not to touch the file at all, not even to
    // write the same content again.
    const QByteArray before = test::readAll(folder.file("settings.json"));
    // No items, which is refused for a rotating playlist but allowed here because the schedule
    // names its own.
    Playlist scheduledEmpty = rotating("Dawn", {});
    scheduledEmpty.schedule = {ScheduleEntry{TimeOfDay{6, 0}, "a"}, ScheduleEntry{TimeOfDay{9, 0}, "b"}};
    struct Refusal
    {
        Playlist playlist;
        // The name of the playlist being edited; none for a new one.
        std::optional<QString> original;
        QString notice;
    };
    // In turn: a name that is empty once trimmed, a new name that differs from calm only in case,
    // a rename of calm onto the existing Rain, and a playlist with neither items nor a schedule.
    const QList<Refusal> refusals = {
        {rotating(" \t", {"a"}), std::nullopt, "A playlist needs a name."},
        {rotating("CALM", {"a"}), std::nullopt, "There is already a playlist called CALM."},
        {rotating("rain", {"a"}), QStringLiteral("calm"), "There is already a playlist called rain."},
        {rotating("Dusk", {}), std::nullopt, "Tick at least one wallpaper for Dusk to rotate through."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.notice.toStdString());
        // Cleared each time, or the notice of the refusal before could stand in for one that was
        // not given.
        d.model().setNotice(std::nullopt);
        EXPECT_FALSE(d.savePlaylist(r.playlist, r.original));
        ASSERT_TRUE(d.model().notice());
        EXPECT_EQ(d.model().notice()->text, r.notice);
        EXPECT_TRUE(d.model().notice()->isProblem);
        EXPECT_EQ(names(d.model().playlists()), (QStringList{"calm", "Rain"}));
        EXPECT_EQ(test::readAll(folder.file("settings.json")), before);
    }

    lines = capturedOutput([&] { EXPECT_TRUE(d.savePlaylist(scheduledEmpty, std::nullopt)); });
    EXPECT_EQ(countContaining(lines, "action: playlist Dawn saved: 0 item(s), scheduled, 2 entries"), 1);
    Playlist shuffled = rotating("Rain", {"r", "s"}, 5);
    shuffled.shuffle = true;
    // Saving under its own name is an edit and not a clash, because the original name is passed
    // along. The entry is replaced, so the file later holds one Rain with the new items.
    lines = capturedOutput([&] { EXPECT_TRUE(d.savePlaylist(shuffled, QStringLiteral("Rain"))); });
    EXPECT_EQ(countContaining(lines, "action: playlist Rain saved: 2 item(s), every 5m, shuffled"), 1);

    const TavimoraSettings disk = onDisk();
    // Neither Dusk nor any other refused list has slipped in with the later saves.
    EXPECT_EQ(names(disk.playlists), (QStringList{"calm", "Dawn", "Rain"}));
    EXPECT_EQ(disk.playlists.at(0).intervalMinutes, 1);
    EXPECT_EQ(disk.playlists.at(2).itemIDs, (QList<QString>{"r", "s"}));
    // Saving playlists leaves the other sections as the document holds them.
    EXPECT_TRUE(disk.monitorWallpapers.isEmpty());
    EXPECT_EQ(disk.power.onBattery, PauseAction::pause);
}

TEST_F(PlaylistActions, RenamingCarriesTheScreensAlongAndStartsThemAfresh)
{
    AppDelegate& d = *delegate;
    ASSERT_TRUE(d.savePlaylist(rotating("Calm", {"a"}), std::nullopt));
    ASSERT_TRUE(d.savePlaylist(rotating("Busy", {"b"}), std::nullopt));
    run("Calm", {ids.at(0)});
    run("Busy", {ids.at(1)});
    // Puts both assignments into the file, so the rename has a stored entry to carry over as well
    // as the one in the model.
    d.writeAssignments({});

    // A change of case alone is a valid rename: Calm and CALM count as the same name, but the
    // playlist does not clash with itself.
    EXPECT_TRUE(d.savePlaylist(rotating("CALM", {"a", "c"}), QStringLiteral("Calm")));
    EXPECT_EQ(names(d.model().playlists()), (QStringList{"Busy", "CALM"}));
    EXPECT_EQ(d.model().assignments().value(ids.at(0)).playlistName, "CALM");
    // The renamed playlist's screen loses its position and starts over, while the screen on Busy
    // keeps its own.
    EXPECT_FALSE(d.playlistRunner().playlistStates.contains(ids.at(0)));
    EXPECT_TRUE(d.playlistRunner().playlistStates.contains(ids.at(1)));
    const TavimoraSettings disk = onDisk();
    EXPECT_EQ(names(disk.playlists), (QStringList{"Busy", "CALM"}));
    EXPECT_EQ(disk.monitorWallpapers.value(ids.at(0)).playlistName, "CALM");
    EXPECT_EQ(disk.monitorWallpapers.value(ids.at(1)).playlistName, "Busy");
}

TEST_F(PlaylistActions, TwoPlaylistsOfOneNameInTheDocumentCollapseToTheLater)
{
    AppDelegate& d = *delegate;
    // Set straight in the settings, because savePlaylist would refuse the second Twin. Saving an
    // unrelated playlist is then enough to merge the two.
    d.settings().playlists = {rotating("Twin", {"first"}), rotating("Twin", {"second"})};
    ASSERT_TRUE(d.savePlaylist(rotating("Solo", {"s"}), std::nullopt));
    const TavimoraSettings disk = onDisk();
    ASSERT_EQ(names(disk.playlists), (QStringList{"Solo", "Twin"}));
    EXPECT_EQ(disk.playlists.at(1).itemIDs, QList<QString>{"second"});
}

TEST_F(PlaylistActions, DeletingKeepsWhatElseTheScreensSayAndLogsOnce)
{
    AppDelegate& d = *delegate;
    ASSERT_TRUE(d.savePlaylist(rotating("Evening", {"a"}), std::nullopt));
    run("Evening", ids);
    // The first screen now has an item and a hold beside its playlist; the second has nothing but
    // the playlist.
    d.model().editAssignments([&](MonitorAssignmentMap& map) {
        map[ids.at(0)].itemID = QStringLiteral("still");
        map[ids.at(0)].paused = true;
    });
    d.writeAssignments({});

    QStringList lines = capturedOutput([&] { d.deletePlaylist("Evening"); });
    EXPECT_EQ(countContaining(lines, "action: playlist Evening deleted"), 1);
    EXPECT_EQ(countContaining(lines, "settings: saved (deleted playlist Evening)"), 1);
    // The first screen keeps its item and its hold. The second has nothing left to say once the
    // playlist is gone, so its entry disappears instead of staying behind empty.
    const MonitorAssignmentMap expected{{ids.at(0), MonitorAssignment{"still", std::nullopt, true}}};
    EXPECT_EQ(d.model().assignments(), expected);
    EXPECT_TRUE(d.model().playlists().isEmpty());
    // The screens' positions go with the next content load, which finds no playlist for them.
    EXPECT_TRUE(waitUntil([&] { return d.playlistRunner().playlistStates.isEmpty(); }));
    EXPECT_EQ(onDisk().monitorWallpapers, expected);
    EXPECT_TRUE(onDisk().playlists.isEmpty());

    // A name no playlist has is logged and saved all the same.
    lines = capturedOutput([&] { d.deletePlaylist("evening"); });
    EXPECT_EQ(countContaining(lines, "action: playlist evening deleted"), 1);
    EXPECT_EQ(countContaining(lines, "settings: saved (deleted playlist evening)"), 1);
}

TEST_F(PlaylistActions, NextMovesOnlyUnscheduledPlaylistsAndSaysWhyWhenNothingMoves)
{
    AppDelegate& d = *delegate;
    // No screen has a playlist yet, so both counts are 0 and the notice says where to choose one.
    QStringList lines = capturedOutput([&] { d.nextInPlaylist(); });
    EXPECT_EQ(countContaining(lines, "action: next (0 screen(s), 0 scheduled)"), 1);
    EXPECT_EQ(d.model().notice()->text,
              "No playlist is running. Choose one for a screen on the Screens page.");

    Playlist timed = rotating("Timed", {});
    timed.schedule = {ScheduleEntry{TimeOfDay{8, 0}, "a"}};
    ASSERT_TRUE(d.savePlaylist(timed, std::nullopt));
    run("Timed", {ids.at(0)});
    lines = capturedOutput([&] { d.nextInPlaylist(); });
    EXPECT_EQ(countContaining(lines, "action: next (0 screen(s), 1 scheduled)"), 1);
    EXPECT_EQ(d.model().notice()->text,
              "This playlist follows a time-of-day schedule; it changes at its set times.");
    EXPECT_TRUE(d.model().notice()->isProblem);
    // Moving on by hand must not ask for a tick when the only running playlist is scheduled.
    EXPECT_EQ(ticks, 0);

    ASSERT_TRUE(d.savePlaylist(rotating("Loop", {"a", "b"}), std::nullopt));
    run("Loop", {ids.at(1)});
    d.model().setNotice(std::nullopt);
    // One screen of each sort: the rotating one moves, which is enough for no notice to appear,
    // and the scheduled one is merely counted.
    lines = capturedOutput([&] { d.nextInPlaylist(); });
    EXPECT_EQ(countContaining(lines, "action: next (1 screen(s), 1 scheduled)"), 1);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(d.model().notice());
    // Next dates the position back to the year 1, so any interval has long run out by the
    // following tick. A missing position would not pass, as an invalid date gives the year 0. The
    // scheduled screen keeps its recent time.
    EXPECT_EQ(d.playlistRunner().playlistStates.value(ids.at(1)).changedAt.date().year(), 1);
    EXPECT_GT(d.playlistRunner().playlistStates.value(ids.at(0)).changedAt.date().year(), 2000);
}

TEST_F(PlaylistActions, AssigningAScreenMovesItsEntryToItsCurrentKey)
{
    AppDelegate& d = *delegate;
    const auto device = MonitorIdentity::deviceName(ids.at(0));
    ASSERT_TRUE(device);
    // The same device at another size, as a key stored before a change of resolution would be. The
    // assertion after it makes sure that the screen is not really 640x480.
    const QString olderKey = *device + QStringLiteral("|640x480");
    ASSERT_NE(olderKey, ids.at(0));
    d.model().setAssignments({{olderKey, MonitorAssignment{"old", std::nullopt, false}}});
    d.writeAssignments({});
    // Inserted once, before the loop: the first case shows that assigning removes the position,
    // the later ones that none has come back.
    d.playlistRunner().playlistStates.insert(ids.at(0), PlaylistState{});

    struct Case
    {
        MonitorAssignment assignment;
        QString what;
        // What the file holds for the screen afterwards. None means no entry at all, which is how
        // an assignment without item, playlist or hold is kept.
        std::optional<MonitorAssignment> stored;
    };
    // The cases run on the state the one before left, so the older key has to go with the first.
    // Loop is not a saved playlist; its name is stored regardless.
    const QList<Case> cases = {
        {MonitorAssignment{std::nullopt, "Loop", true}, "playlist:Loop (paused)",
         MonitorAssignment{std::nullopt, "Loop", true}},
        {MonitorAssignment{"item", std::nullopt, false}, "item",
         MonitorAssignment{"item", std::nullopt, false}},
        {MonitorAssignment{}, "same as all", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        const QStringList lines = capturedOutput([&] { d.setAssignment(c.assignment, ids.at(0)); });
        const QString line = "action: screen " + ids.at(0) + " = " + c.what;
        // Matched at the end of the line, so that "item" would not also accept "item (paused)".
        EXPECT_TRUE(
            std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.endsWith(line); }));
        EXPECT_EQ(countContaining(lines, "settings: saved (screen " + ids.at(0) + ")"), 1);
        const TavimoraSettings disk = onDisk();
        EXPECT_FALSE(disk.monitorWallpapers.contains(olderKey));
        // Together with the check of the older key this shows that the entry was moved and not
        // copied.
        EXPECT_EQ(disk.monitorWallpapers.size(), c.stored ? 1 : 0);
        if (c.stored) {
            EXPECT_EQ(disk.monitorWallpapers.value(ids.at(0)), *c.stored);
        }
        EXPECT_EQ(d.model().assignments(), disk.monitorWallpapers);
        EXPECT_FALSE(d.playlistRunner().playlistStates.contains(ids.at(0)));
    }

    // A screen that is not present is stored all the same.
    d.setAssignment(MonitorAssignment{"item", std::nullopt, false}, "elsewhere|1x1");
    EXPECT_TRUE(onDisk().monitorWallpapers.contains("elsewhere|1x1"));
}

}
