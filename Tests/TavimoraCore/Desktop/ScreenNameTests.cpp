#include "Desktop/ScreenName.h"

#include <gtest/gtest.h>

using namespace tavimora;

TEST(ScreenName, MakerAndModelReadAsOneName)
{
    const struct
    {
        const char* maker;
        const char* model;
        const char* code;
        const char* name;
    } cases[] = {
        {"Dell Inc.", "DELL U2720Q", "", "DELL U2720Q"},
        {"BenQ Corporation", "GW2765", "", "BenQ GW2765"},
        {"Goldstar Company Ltd", "27GL850", "", "Goldstar 27GL850"},
        {"Lenovo Group Limited", "LEN T24i-10", "LEN", "LEN T24i-10"},
        {"Lenovo Group Limited", "lenovo T24i-10", "", "lenovo T24i-10"},
        {"Acme Display Co., Ltd.", "AD27", "", "Acme Display AD27"},
        // The brand must be a whole word of the model, not a piece of one.
        {"HP Inc.", "HPZ27", "", "HP HPZ27"},
        {"  Samsung  Electric Company ", " S24R35x  ", "", "Samsung Electric S24R35x"},
        // A maker Qt does not know keeps its three-letter code.
        {"XYZ", "Panel 24", "", "XYZ Panel 24"},
        {"Dell Inc.", "", "", "Dell display"},
        {"", "U2720Q", "", "U2720Q"},
        {"", "", "", ""},
        {"Philips Consumer Electronics Company", "PHL 243V7", "PHL", "PHL 243V7"},
        {"Philips Consumer Electronics Company", "243V7", "PHL", "Philips Consumer Electronics 243V7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(monitorName(c.maker, c.model, c.code), c.name) << c.maker << " / " << c.model;
}

TEST(ScreenName, MakerCodesAreThreeLettersOfFiveBitsEach)
{
    EXPECT_EQ(makerCode(0x10ac), "DEL");
    EXPECT_EQ(makerCode(0x1e6d), "GSM");
    EXPECT_EQ(makerCode(0x4c2d), "SAM");
    // Letter 0 and letters past Z are no code.
    EXPECT_EQ(makerCode(0), "");
    EXPECT_EQ(makerCode(0x7fff), "");
}

TEST(ScreenName, EachScreenIsNamedAsItsOwnerKnowsIt)
{
    using Facts = QList<ScreenFacts>;
    using Names = QList<QString>;
    const ScreenFacts dellOnDp1{"Dell Inc.", "DEL", "DELL U2720Q", "DP-1", false};
    const ScreenFacts dellOnDp2{"Dell Inc.", "DEL", "DELL U2720Q", "DP-2", false};
    const ScreenFacts laptop{"BOE", "BOE", "", "eDP-1", true};
    const ScreenFacts bareHdmi{"", "", "", "HDMI-1", false};
    const ScreenFacts xvfb{"", "", "", "screen", false};
    const struct
    {
        const char* what;
        Facts screens;
        Names names;
    } cases[] = {
        {"a laptop with a monitor", {laptop, dellOnDp1}, {"Built-in display", "DELL U2720Q"}},
        {"two of one model", {dellOnDp1, dellOnDp2}, {"DELL U2720Q (DP-1)", "DELL U2720Q (DP-2)"}},
        {"a monitor without an EDID", {dellOnDp1, bareHdmi}, {"DELL U2720Q", "HDMI-1"}},
        {"two X screens of Xvfb", {xvfb, xvfb}, {"Screen 1", "Screen 2"}},
        {"no connector name", {ScreenFacts{}}, {"Screen 1"}},
        // The same monitor twice on one connector name (two X screens of one server): the connector
        // cannot tell them apart, the number on each tile does.
        {"twins behind one connector",
         {ScreenFacts{"Dell Inc.", "DEL", "DELL U2720Q", "screen"},
          ScreenFacts{"Dell Inc.", "DEL", "DELL U2720Q", "screen"}},
         {"DELL U2720Q", "DELL U2720Q"}},
        {"none", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screenNames(c.screens), c.names) << c.what;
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
