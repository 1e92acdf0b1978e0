/*
 * Opens real windows from another client on two X screens and checks what the watcher makes of
 * them: which monitor they count on, how much they cover, and which are left out. A window takes
 * time to be framed and listed, so tests create it, wait with listed(), and only then probe. The
 * last test goes one step further and follows a meeting window through PlaybackController to a
 * pause decision. The window managers are shared by the whole suite, while each test has its own
 * client, watcher and notes.
 */
#include "SystemTestSupport.h"

#include "System/PlaybackController.h"
#include "System/SystemWatcher.h"

#include "Surfaces/DisplayInfo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

using namespace tavimora;
using namespace tavimora::systemtest;

namespace {

// Real windows of another client under openbox, on the two X screens of the test display.
class SystemWatcherWindows : public ::testing::Test
{
protected:
    // Started once for the suite rather than per test; every window below depends on them to be
    // listed and to get its states.
    static void SetUpTestSuite() { s_managers = new ScreenManagers; }
    static void TearDownTestSuite()
    {
        delete s_managers;
        s_managers = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(windows.ok());
        // The tests index screens and monitors 0 and 1 directly, so a display with any other
        // number of screens stops them here.
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        watcher.onNote = [this](const QString& note) { notes << note; };
    }

    // Waits until the probe satisfies the condition, then answers the last state read.
    SystemState probeUntil(const std::function<bool(const SystemState&)>& condition)
    {
        SystemState state;
        // The result of the wait is dropped on purpose: after a timeout the caller still gets the
        // last state, and its own assertion can print what was read.
        waitUntil([&] {
            state = watcher.probe();
            return condition(state);
        });
        return state;
    }

    // Waits until the window manager lists the window (it is framed and shown).
    bool listed(quint32 id)
    {
        // Takes a new snapshot on each try and looks on every screen. Being in the list is not
        // enough, the window must also be visible.
        return waitUntil([&] {
            for (const ScreenWindows& screen : watcher.snapshotWindows().screens)
                for (const SampledWindow& window : screen.windows)
                    if (window.snapshot.id == qint64(id) && window.snapshot.isVisible)
                        return true;
            return false;
        });
    }

    static inline ScreenManagers* s_managers = nullptr;
    ForeignWindows windows;
    // The tests of this fixture never start this watcher; monitors(), snapshotWindows() and
    // probe() read the windows on demand.
    SystemWatcher watcher{SystemWatcher::Sources{}};
    QStringList notes;
};

}

TEST_F(SystemWatcherWindows, ScreensAreReadInPixelsWithTheirStableIDs)
{
    const QList<MonitorInfo> monitors = watcher.monitors();
    ASSERT_EQ(monitors.size(), 2);
    // Both monitors begin at 0, 0, because each X screen has its own origin and they are not laid
    // side by side.
    EXPECT_EQ(monitors[0],
              (MonitorInfo{ScreenIdentity::stableID(QGuiApplication::screens()[0]), 0, 0, 1920, 1080}));
    EXPECT_EQ(monitors[1],
              (MonitorInfo{ScreenIdentity::stableID(QGuiApplication::screens()[1]), 0, 0, 1280, 1024}));
}

TEST_F(SystemWatcherWindows, EachKindOfWindowCountsOnItsOwnScreen)
{
    struct Case
    {
        const char* name;
        int screen;
        QRect rect;
        QStringList states;
        std::function<bool(const QList<MonitorActivity>&)> expected;
    };
    // The fullscreen and maximized windows ask for a mere 300 by 200, so their coverage can only
    // come from the state that the window manager applied. Each case also checks that the screen
    // without the window stays uncovered.
    const Case cases[] = {
        {"fullscreen",
         0,
         {200, 200, 300, 200},
         {"FULLSCREEN"},
         [](const QList<MonitorActivity>& m) {
             return m[0].hasFullscreenWindow && !m[0].hasMaximizedWindow && m[0].coveredFraction == 1.0 &&
                    !m[1].hasFullscreenWindow && m[1].coveredFraction == 0;
         }},
        {"maximized",
         0,
         {200, 200, 300, 200},
         {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"},
         [](const QList<MonitorActivity>& m) {
             return m[0].hasMaximizedWindow && !m[0].hasFullscreenWindow && m[0].coveredFraction > 0.9 &&
                    m[1].coveredFraction == 0;
         }},
        // About 95 % of the first screen once framed: covered, but neither fullscreen nor maximized.
        {"95 %",
         0,
         {0, 0, 1872, 1030},
         {},
         [](const QList<MonitorActivity>& m) {
             // The client area alone is 1872 × 1030 of 1920 × 1080, about 0.93, and the frame adds
             // to it. The bounds leave room for frames of different sizes but still exclude a full
             // cover.
             return !m[0].hasFullscreenWindow && !m[0].hasMaximizedWindow && m[0].coveredFraction > 0.92 &&
                    m[0].coveredFraction < 0.99 && m[1].coveredFraction == 0;
         }},
        {"other screen",
         1,
         {100, 100, 300, 200},
         {"FULLSCREEN"},
         [](const QList<MonitorActivity>& m) {
             return m[1].hasFullscreenWindow && m[1].coveredFraction == 1.0 && !m[0].hasFullscreenWindow &&
                    m[0].coveredFraction == 0;
         }},
    };
    for (const Case& c : cases) {
        const quint32 id = windows.create(c.screen, c.rect, c.states);
        ASSERT_TRUE(listed(id)) << c.name;
        // A listed window may not have reached its final size or state yet, hence the repeated
        // probing. The condition is evaluated again below, so a timeout fails with the figures.
        const SystemState state = probeUntil([&](const SystemState& s) { return c.expected(s.monitors); });
        ASSERT_EQ(state.monitors.size(), 2);
        EXPECT_TRUE(c.expected(state.monitors))
            << c.name << ": " << state.monitors[0].coveredFraction << " "
            << state.monitors[0].hasFullscreenWindow << state.monitors[0].hasMaximizedWindow
            << state.monitors[0].hasForegroundWindow << " / " << state.monitors[1].coveredFraction << " "
            << state.monitors[1].hasFullscreenWindow;
        windows.destroy(id);
        // The next case would otherwise still find this window covering the first screen.
        probeUntil([](const SystemState& s) { return s.monitors.value(0).coveredFraction == 0; });
    }
    EXPECT_TRUE(notes.filter(QStringLiteral("window manager")).isEmpty()) << notes.join(u'|').toStdString();
}

TEST_F(SystemWatcherWindows, WindowsThatDoNotCountCoverNothing)
{
    // This application's own window, a window hidden away, and a nearly transparent one.
    QWindow own;
    own.setScreen(QGuiApplication::screens()[0]);
    own.showFullScreen();
    const quint32 hidden = windows.create(0, {0, 0, 1920, 1080}, {"FULLSCREEN", "HIDDEN"});
    // The last two arguments are the owning process, 0 here, and the opacity.
    const quint32 clear = windows.create(0, {0, 0, 1920, 1080}, {"FULLSCREEN"}, 0, 0.04);
    ASSERT_TRUE(listed(clear));
    ASSERT_TRUE(listed(quint32(own.winId())));

    // Shows that the loop met the application's own window, so its check cannot pass by being
    // skipped.
    bool sawOwn = false;
    for (const SampledWindow& window : watcher.snapshotWindows().screens.value(0).windows) {
        if (window.snapshot.id == qint64(own.winId())) {
            sawOwn = true;
            EXPECT_TRUE(window.snapshot.isOurs);
        }
        if (window.snapshot.id == qint64(hidden)) {
            EXPECT_TRUE(window.snapshot.isMinimized);
        }
        if (window.snapshot.id == qint64(clear)) {
            EXPECT_TRUE(window.snapshot.isClickThrough);
        }
    }
    EXPECT_TRUE(sawOwn);
    const SystemState state = watcher.probe();
    // All three windows ask for the full screen, yet no flag is set and the fraction is 0. The id
    // is copied from the state itself, so only the other fields are really compared.
    EXPECT_EQ(state.monitors[0], (MonitorActivity{state.monitors[0].monitorId, false, false, false, 0}));
}

TEST_F(SystemWatcherWindows, AWindowOfAMeetingApplicationAppliesTheScreenShareRule)
{
    // A process whose name is Zoom's on this system, and a window that names it as its owner.
    test::TempFolder folder;
    // A link gives the process the link's name while it merely sleeps. "zoomer" begins with the
    // wanted name, so a match on the prefix alone would show up.
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), folder.file(QStringLiteral("zoom"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/sleep"), folder.file(QStringLiteral("zoomer"))));
    QProcess zoom, other;
    zoom.start(folder.file(QStringLiteral("zoom")), {QStringLiteral("60")});
    other.start(folder.file(QStringLiteral("zoomer")), {QStringLiteral("60")});
    ASSERT_TRUE(zoom.waitForStarted() && other.waitForStarted());

    PlaybackController controller{SystemWatcher::Sources{}};
    QList<PlaybackDecision> decisions;
    controller.onDecision = [&](const PlaybackDecision& d) { decisions << d; };
    controller.start();
    // start() decides at once, which gives the count that the later steps build on.
    ASSERT_EQ(decisions.size(), 1);
    EXPECT_TRUE(decisions.last().allRunning());

    // A look-alike name, and the meeting application's window while it cannot be seen, do not count.
    const quint32 lookAlike = windows.create(0, {50, 50, 300, 200}, {}, quint32(other.processId()));
    const quint32 invisible = windows.create(0, {400, 50, 300, 200}, {}, quint32(zoom.processId()), 0.0);
    ASSERT_TRUE(listed(lookAlike) && listed(invisible));
    EXPECT_FALSE(controller.watcher().snapshotWindows().meetingApp);
    controller.evaluate();
    // Evaluating again with the same outcome reports nothing, so the count stays at 1.
    EXPECT_EQ(decisions.size(), 1);

    const quint32 meeting = windows.create(0, {800, 50, 300, 200}, {}, quint32(zoom.processId()));
    ASSERT_TRUE(listed(meeting));
    // evaluate() is not called this time: the controller has to notice the new window by itself.
    ASSERT_TRUE(waitUntil([&] { return decisions.size() == 2; }));
    EXPECT_EQ(decisions.last().monitors[0].mode, PlaybackMode::paused);
    EXPECT_EQ(decisions.last().monitors[0].reason, QStringLiteral("meeting app running"));
    // The controller stops before the processes go, and both are waited for so that neither
    // QProcess is destroyed while its child still runs.
    controller.stop();
    zoom.kill();
    other.kill();
    zoom.waitForFinished();
    other.waitForFinished();
}
