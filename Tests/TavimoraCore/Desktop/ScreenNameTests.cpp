#include "Desktop/ScreenName.h"

#include <gtest/gtest.h>

using namespace tavimora;

TEST(ScreenName, MonitorNameThenAUniqueOutputNameThenItsPlace)
{
    const QList<QString> twoXvfb{"screen", "screen"};
    const QList<QString> outputs{"DP-1", "HDMI-1"};
    EXPECT_EQ(screenName("DELL U2720Q", "DP-1", 0, outputs), "DELL U2720Q");
    EXPECT_EQ(screenName("  ", "HDMI-1", 1, outputs), "HDMI-1");
    EXPECT_EQ(screenName("", "screen", 0, twoXvfb), "Screen 1");
    EXPECT_EQ(screenName("", "screen", 1, twoXvfb), "Screen 2");
    EXPECT_EQ(screenName("", "", 2, {"DP-1", "DP-2", ""}), "Screen 3");
}

TEST(ScreenName, BottomEdgeGrowsUpwardFromTheFirstScreen)
{
    // First screen 1920x1080 at the origin; Qt's y grows downward.
    EXPECT_EQ(bottomEdgeUpward(0, 1080, 0, 1080), 0);
    // A 1440-high screen placed above the first one.
    EXPECT_EQ(bottomEdgeUpward(-1440, 1440, 0, 1080), 1080);
    // A screen below the first one.
    EXPECT_EQ(bottomEdgeUpward(1080, 1024, 0, 1080), -1024);
    // Side by side, tops aligned, shorter: its bottom sits above the first one's.
    EXPECT_EQ(bottomEdgeUpward(0, 1024, 0, 1080), 56);
}
