/*
 * Checks how window frames and flags become a per-screen activity report: fullscreen, maximized,
 * foreground and covered fraction. The tests build up from the parts to the whole: which windows
 * count, the area of a union of rectangles, then classification of windows against a list of
 * screens. Screens are given as an origin and a size, windows and rectangles as four edges, so the
 * same numbers mean different things in each. The union area is also compared with a simple
 * reference computation on repeatable random input. The last test covers the system state that
 * holds such reports.
 */
#include "Playback/ActivityClassifier.h"
#include "Playback/SystemState.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <limits>

using namespace tavimora;
using ActivityClassifier::Rect;

namespace {

// The two screens stand side by side and share the edge x = 1920: the left one covers 0 to 1920,
// the right one 1920 to 3840.
const MonitorInfo kLeft{"left", 0, 0, 1920, 1080};
const MonitorInfo kRight{"right", 1920, 0, 1920, 1080};

// Takes the four edges, not a width and height. The flags stay at their defaults, with which a
// window that has area counts.
WindowSnapshot window(qint64 left, qint64 top, qint64 right, qint64 bottom)
{
    WindowSnapshot w;
    w.id = left * 7 + top;
    w.left = left;
    w.top = top;
    w.right = right;
    w.bottom = bottom;
    return w;
}

// Works on its own copy, so it can be nested with foreground() and leaves the caller's window as
// it was.
WindowSnapshot maximized(WindowSnapshot w)
{
    w.isMaximized = true;
    return w;
}

WindowSnapshot foreground(WindowSnapshot w)
{
    w.isForeground = true;
    return w;
}

// The grid definition of the union area, cell by cell: slow but plainly right.
qint64 gridUnionArea(const QList<Rect>& rects)
{
    // The edges of all rectangles cut the plane into cells that no edge crosses, so a cell is
    // either wholly inside a rectangle or wholly outside it. For {0, 0, 10, 10} and {5, 5, 15, 15}
    // the cuts are 0, 5, 10 and 15 both ways: nine cells of 25, seven of them covered, 175 in all.
    QList<qint64> xs;
    QList<qint64> ys;
    for (const Rect& r : rects) {
        xs << r.l << r.r;
        ys << r.t << r.b;
    }
    std::sort(xs.begin(), xs.end());
    // std::unique drops only equal neighbours, so the sort has to come first.
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    qint64 area = 0;
    for (qsizetype i = 0; i + 1 < xs.size(); ++i)
        for (qsizetype j = 0; j + 1 < ys.size(); ++j)
            for (const Rect& r : rects)
                if (r.l <= xs[i] && r.r >= xs[i + 1] && r.t <= ys[j] && r.b >= ys[j + 1]) {
                    area += (xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
                    // Leaving at the first rectangle that holds the cell counts it once however
                    // many overlap there. An inverted rectangle can hold no cell, as its left edge
                    // would have to lie before its right one.
                    break;
                }
    return area;
}

}

TEST(WindowSnapshot, CountsOnlyShownApplicationWindowsWithArea)
{
    struct Case
    {
        const char* what;
        WindowSnapshot w;
        bool counts;
    };
    // Changes a single flag on a window that otherwise counts, so that flag alone decides the
    // outcome.
    auto with = [](bool WindowSnapshot::*flag, bool value) {
        WindowSnapshot w = window(0, 0, 100, 100);
        w.*flag = value;
        return w;
    };
    const Case cases[] = {
        {"plain", window(0, 0, 100, 100), true},
        {"one point", window(5, 5, 6, 6), true},
        {"hidden", with(&WindowSnapshot::isVisible, false), false},
        {"minimized", with(&WindowSnapshot::isMinimized, true), false},
        {"cloaked", with(&WindowSnapshot::isCloaked, true), false},
        {"click-through", with(&WindowSnapshot::isClickThrough, true), false},
        {"shell", with(&WindowSnapshot::isShell, true), false},
        {"ours", with(&WindowSnapshot::isOurs, true), false},
        {"zero width", window(5, 0, 5, 100), false},
        {"zero height", window(0, 5, 100, 5), false},
        {"inverted", window(100, 100, 0, 0), false},
        {"beyond 64 bits wide",
         window(std::numeric_limits<qint64>::min(), 0, std::numeric_limits<qint64>::max(), 1), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.w.counts(), c.counts) << c.what;
    // The true width, 2^64 - 1, does not fit; it stops at the largest value, where wrapping round
    // would make it negative and the window would seem to have no area.
    EXPECT_EQ(window(std::numeric_limits<qint64>::min(), 0, std::numeric_limits<qint64>::max(), 1).width(),
              std::numeric_limits<qint64>::max());
}

TEST(WindowSnapshot, MeetingWindows)
{
    const QSet<QString> apps{"us.zoom.xos", "org.example.meet"};
    const WindowSnapshot w = window(0, 0, 10, 10);
    // The application's name is matched whatever its letter case, because the window's side of the
    // comparison is folded.
    EXPECT_TRUE(w.isMeetingWindow("US.Zoom.xos", apps));
    EXPECT_FALSE(w.isMeetingWindow("firefox", apps));
    EXPECT_FALSE(w.isMeetingWindow("", apps));
    EXPECT_FALSE(w.isMeetingWindow("us.zoom.xos", {}));
    // The set is expected lower-cased already; it is not folded here.
    EXPECT_FALSE(w.isMeetingWindow("org.example.meet", {"Org.Example.Meet"}));
    // A matching application is not enough: the window itself has to be one that is shown.
    WindowSnapshot hidden = w;
    hidden.isVisible = false;
    EXPECT_FALSE(hidden.isMeetingWindow("us.zoom.xos", apps));
}

TEST(ActivityClassifier, UnionAreaCountsOverlapsOnce)
{
    EXPECT_EQ(ActivityClassifier::unionArea({}), 0);
    EXPECT_EQ(ActivityClassifier::unionArea({{0, 0, 10, 10}}), 100);
    EXPECT_EQ(ActivityClassifier::unionArea({{0, 0, 10, 10}, {0, 0, 10, 10}}), 100);
    // 100 + 100 less the shared 5 by 5 corner.
    EXPECT_EQ(ActivityClassifier::unionArea({{0, 0, 10, 10}, {5, 5, 15, 15}}), 175);
    EXPECT_EQ(ActivityClassifier::unionArea({{0, 0, 10, 10}, {10, 0, 20, 10}}), 200);  // touching edges
    EXPECT_EQ(ActivityClassifier::unionArea({{0, 0, 30, 30}, {10, 10, 20, 20}}), 900); // nested
    EXPECT_EQ(ActivityClassifier::unionArea({{0, 0, 0, 10}, {5, 5, 5, 5}}), 0);        // no area
    EXPECT_EQ(ActivityClassifier::unionArea({{10, 10, 0, 0}, {0, 0, 2, 2}}), 4);       // inverted adds none
    // Negative coordinates: 100 for the square and 40 for the bar, less the 2 by 10 they share,
    // make 120.
    EXPECT_EQ(ActivityClassifier::unionArea({{-5, -5, 5, 5}, {0, -10, 2, 10}}), 120);
    // A plus sign: two bars crossing.
    EXPECT_EQ(ActivityClassifier::unionArea({{0, 10, 30, 20}, {10, 0, 20, 30}}), 500);
    // Too large for 64 bits: saturates rather than wrapping.
    const qint64 big = std::numeric_limits<qint64>::max() / 2;
    // Each side, 2^63 - 2, still fits in 64 bits; it is their product that does not.
    EXPECT_EQ(ActivityClassifier::unionArea({{-big, -big, big, big}}), std::numeric_limits<qint64>::max());
}

TEST(ActivityClassifier, UnionAreaMatchesTheGridDefinition)
{
    // The fixed seed gives the same rectangles each run, so a failing round can be repeated.
    QRandomGenerator random(20261214);
    for (int round = 0; round < 300; ++round) {
        QList<Rect> rects;
        // The upper bound is exclusive: 1 to 11 rectangles a round.
        const int n = random.bounded(1, 12);
        for (int i = 0; i < n; ++i) {
            const qint64 l = random.bounded(-50, 50);
            const qint64 t = random.bounded(-50, 50);
            // Sizes run from -5 to 59, so some rectangles are empty or inverted. The narrow range
            // of positions makes overlaps and shared edges frequent.
            rects.append({l, t, l + random.bounded(-5, 60), t + random.bounded(-5, 60)});
        }
        ASSERT_EQ(ActivityClassifier::unionArea(rects), gridUnionArea(rects)) << "round " << round;
    }
}

TEST(ActivityClassifier, FullscreenAndMaximized)
{
    // A window exactly the size of the screen, not maximized: fullscreen.
    auto a = ActivityClassifier::classify({kLeft, kRight}, {window(0, 0, 1920, 1080)}, false);
    ASSERT_EQ(a.size(), 2);
    EXPECT_TRUE(a[0].hasFullscreenWindow);
    EXPECT_FALSE(a[0].hasMaximizedWindow);
    EXPECT_EQ(a[0].coveredFraction, 1.0);
    // The window ends where the right screen begins, so that screen is still listed but reports
    // nothing.
    EXPECT_EQ(a[1], (MonitorActivity{"right", false, false, false, 0.0}));

    // The same frame flagged maximized: maximized, never fullscreen.
    a = ActivityClassifier::classify({kLeft}, {maximized(window(-10, -10, 5000, 5000))}, false);
    // The frame overhangs the screen on all sides and would pass for fullscreen by size; the
    // maximized flag takes precedence.
    EXPECT_FALSE(a[0].hasFullscreenWindow);
    EXPECT_TRUE(a[0].hasMaximizedWindow);

    // A maximized window of any size counts, even a small one.
    a = ActivityClassifier::classify({kLeft}, {maximized(window(10, 10, 20, 20))}, false);
    EXPECT_TRUE(a[0].hasMaximizedWindow);

    // One window larger than both screens is fullscreen on each.
    a = ActivityClassifier::classify({kLeft, kRight}, {window(-100, -100, 5000, 2000)}, false);
    // The frame spans -100 to 5000 across and -100 to 2000 down, which contains both screens
    // entirely.
    EXPECT_TRUE(a[0].hasFullscreenWindow);
    EXPECT_TRUE(a[1].hasFullscreenWindow);

    // One point short of the edge is not fullscreen.
    a = ActivityClassifier::classify({kLeft}, {window(0, 0, 1920, 1079)}, false);
    EXPECT_FALSE(a[0].hasFullscreenWindow);
}

TEST(ActivityClassifier, TouchingAnEdgeIsNotBeingOnTheScreen)
{
    // The right edge of this window is the left screen's far edge: it lies only on the right screen.
    auto a = ActivityClassifier::classify({kLeft, kRight}, {maximized(window(1920, 0, 2500, 500))}, false);
    EXPECT_FALSE(a[0].hasMaximizedWindow);
    EXPECT_EQ(a[0].coveredFraction, 0.0);
    EXPECT_TRUE(a[1].hasMaximizedWindow);
    // The mirror case: a window ending at x = 1920 has no width on the right screen.
    a = ActivityClassifier::classify({kLeft, kRight}, {foreground(window(1000, 0, 1920, 500))}, false);
    EXPECT_TRUE(a[0].hasForegroundWindow);
    EXPECT_FALSE(a[1].hasForegroundWindow);
}

TEST(ActivityClassifier, ForegroundScreen)
{
    // Equal overlap on both screens: the earlier screen in the list wins.
    auto a = ActivityClassifier::classify({kLeft, kRight}, {foreground(window(1820, 0, 2020, 100))}, false);
    // The window spans 1820 to 2020, which puts 100 points on either side of the shared edge.
    EXPECT_TRUE(a[0].hasForegroundWindow);
    EXPECT_FALSE(a[1].hasForegroundWindow);
    // The same window with the list turned round shows that the tie is settled by list order and
    // not by position. The results come in the order the screens were given.
    a = ActivityClassifier::classify({kRight, kLeft}, {foreground(window(1820, 0, 2020, 100))}, false);
    EXPECT_TRUE(a[0].hasForegroundWindow);
    EXPECT_EQ(a[0].monitorId, "right");

    // The larger overlap wins.
    a = ActivityClassifier::classify({kLeft, kRight}, {foreground(window(1900, 0, 2020, 100))}, false);
    // 20 points of width lie on the left screen and 100 on the right, so being later in the list
    // does not matter here.
    EXPECT_TRUE(a[1].hasForegroundWindow);

    // Only the first flagged window that counts is looked at.
    a = ActivityClassifier::classify(
        {kLeft, kRight}, {foreground(window(2000, 0, 2100, 100)), foreground(window(0, 0, 100, 100))}, false);
    // The second flagged window lies on the left screen, which must not be marked as well.
    EXPECT_FALSE(a[0].hasForegroundWindow);
    EXPECT_TRUE(a[1].hasForegroundWindow);

    // A flagged window that does not count gives no foreground screen at all.
    const auto hiddenFlags = {&WindowSnapshot::isOurs, &WindowSnapshot::isShell,
                              &WindowSnapshot::isClickThrough, &WindowSnapshot::isMinimized};
    // The other window, on the right screen, does count but is not flagged; it must not be taken
    // as a replacement for the one left out.
    for (bool WindowSnapshot::*flag : hiddenFlags) {
        WindowSnapshot w = foreground(window(0, 0, 100, 100));
        w.*flag = true;
        a = ActivityClassifier::classify({kLeft, kRight}, {w, window(2000, 0, 2100, 100)}, false);
        EXPECT_FALSE(a[0].hasForegroundWindow);
        EXPECT_FALSE(a[1].hasForegroundWindow);
    }
    a = ActivityClassifier::classify({kLeft}, {foreground(window(0, 0, 0, 100))}, false);
    EXPECT_FALSE(a[0].hasForegroundWindow);
    // A foreground window off every screen.
    a = ActivityClassifier::classify({kLeft, kRight}, {foreground(window(-500, -500, -10, -10))}, false);
    EXPECT_FALSE(a[0].hasForegroundWindow);
    EXPECT_FALSE(a[1].hasForegroundWindow);
}

TEST(ActivityClassifier, ExclusiveFullscreenMarksOnlyTheForegroundScreen)
{
    // The window is only 100 by 90 points, far from covering its screen. The last argument alone
    // makes the result fullscreen, and the foreground window says on which screen.
    auto a = ActivityClassifier::classify({kLeft, kRight}, {foreground(window(2000, 10, 2100, 100))}, true);
    EXPECT_FALSE(a[0].hasFullscreenWindow);
    EXPECT_TRUE(a[1].hasFullscreenWindow);
    // With no foreground window there is nothing to tell which screen is meant, so the argument
    // marks none.
    a = ActivityClassifier::classify({kLeft, kRight}, {window(2000, 10, 2100, 100)}, true);
    EXPECT_FALSE(a[0].hasFullscreenWindow);
    EXPECT_FALSE(a[1].hasFullscreenWindow);
}

TEST(ActivityClassifier, CoveredFractionIsTheUnionOfTheWindows)
{
    // The screen covers 100 to 300 across and 100 to 200 down, an area of 20000. Its origin is
    // away from zero so that a mix-up of size and far edge would show.
    const MonitorInfo screen{"s", 100, 100, 200, 100};
    struct Case
    {
        const char* what;
        QList<WindowSnapshot> windows;
        double fraction;
    };
    // Windows are cut to the screen before they are measured: the one half off it keeps 50 by 100,
    // or 5000 of 20000, which is 0.25. The overlapping quarters are 5000 each and share 2500, so
    // 7500 of 20000 gives 0.375.
    const Case cases[] = {
        {"nothing", {}, 0.0},
        {"two windows over the same half", {window(100, 100, 200, 200), window(100, 100, 200, 200)}, 0.5},
        {"the two halves", {window(100, 100, 200, 200), window(200, 100, 300, 200)}, 1.0},
        {"several times over",
         {window(0, 0, 400, 400), window(50, 50, 350, 350), window(100, 100, 300, 200)},
         1.0},
        {"half off the screen", {window(0, 100, 150, 200)}, 0.25},
        {"overlapping quarters", {window(100, 100, 200, 150), window(150, 100, 250, 150)}, 0.375},
        {"touching the edge only", {window(300, 100, 400, 200)}, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ActivityClassifier::coveredFraction(screen, c.windows), c.fraction) << c.what;
        // Classification reaches the same figure, foreground and maximized windows included.
        QList<WindowSnapshot> flagged = c.windows;
        // The case without windows has no first element to flag. In the other cases the flags must
        // not change the figure: a maximized window over half the screen still covers 0.5, not all
        // of it.
        if (!flagged.isEmpty())
            flagged[0] = maximized(foreground(flagged[0]));
        EXPECT_DOUBLE_EQ(ActivityClassifier::classify({screen}, flagged, false)[0].coveredFraction,
                         c.fraction)
            << c.what;
    }

    // coveredFraction takes every window it is given; classification leaves out those that do not count.
    WindowSnapshot ours = window(100, 100, 300, 200);
    ours.isOurs = true;
    EXPECT_EQ(ActivityClassifier::coveredFraction(screen, {ours}), 1.0);
    EXPECT_EQ(ActivityClassifier::classify({screen}, {ours}, false)[0].coveredFraction, 0.0);

    // A screen without area is covered by nothing.
    EXPECT_EQ(ActivityClassifier::coveredFraction({"flat", 0, 0, 0, 100}, {window(-10, -10, 10, 200)}), 0.0);
    // No height is the same as no width: the fraction of an area of zero is given as 0.0.
    EXPECT_EQ(ActivityClassifier::coveredFraction({"flat", 0, 0, 100, 0}, {window(-10, -10, 200, 200)}), 0.0);
    EXPECT_EQ(
        ActivityClassifier::coveredFraction({"inverted", 0, 0, -100, -100}, {window(-200, -200, 200, 200)}),
        0.0);
}

TEST(ActivityClassifier, EmptyInputs)
{
    // The result has one entry per screen, so without screens it is empty, whatever the windows
    // and the exclusive fullscreen argument say.
    EXPECT_TRUE(ActivityClassifier::classify({}, {window(0, 0, 10, 10)}, true).isEmpty());
    const auto a = ActivityClassifier::classify({kLeft, kRight}, {}, false);
    // ASSERT and not EXPECT, since the lines below index the list and must not run if it is
    // shorter.
    ASSERT_EQ(a.size(), 2);
    EXPECT_EQ(a[0], (MonitorActivity{"left", false, false, false, 0.0}));
    EXPECT_EQ(a[1], (MonitorActivity{"right", false, false, false, 0.0}));
}

TEST(ActivityClassifier, AbsurdFramesDoNotOverflow)
{
    const qint64 lo = std::numeric_limits<qint64>::min();
    const qint64 hi = std::numeric_limits<qint64>::max();
    // The last two numbers are a size, so this screen ends at lo + hi = -1 and does not overlap
    // the left screen. The window reaches from lo to hi and so contains both.
    const MonitorInfo huge{"huge", lo, lo, hi, hi};
    const auto a = ActivityClassifier::classify({huge, kLeft}, {foreground(window(lo, lo, hi, hi))}, false);
    EXPECT_TRUE(a[0].hasFullscreenWindow);
    // The foreground choice compares an overlap too large for 64 bits with one of 1920 by 1080; a
    // wrapped product could come out as the smaller.
    EXPECT_TRUE(a[0].hasForegroundWindow); // the larger overlap
    EXPECT_EQ(a[0].coveredFraction, 1.0);
    EXPECT_TRUE(a[1].hasFullscreenWindow);
    EXPECT_EQ(a[1].coveredFraction, 1.0);
}

TEST(SystemState, StartsQuietAndComparesEveryField)
{
    SystemState a;
    // One expression covers all twelve flags: it fails if any of them starts set, but does not
    // tell which.
    EXPECT_FALSE(a.onBattery || a.powerSaving || a.locked || a.remoteSession || a.displayOff || a.suspended ||
                 a.manuallyPaused || a.screensaverShowing || a.reducedMotion || a.screenShareAppRunning ||
                 a.screenShareSafe || a.contentFlashes);
    EXPECT_TRUE(a.monitors.isEmpty());
    SystemState b = a;
    // The list of screens takes part in the comparison; giving the other state an equal list makes
    // the two equal again.
    b.monitors = {{"x", false, false, false, 0.5}};
    EXPECT_NE(a, b);
    a.monitors = {{"x", false, false, false, 0.5}};
    EXPECT_EQ(a, b);
    // With equal screens, a single differing flag is enough to make the states unequal.
    a.contentFlashes = true;
    EXPECT_NE(a, b);
}
