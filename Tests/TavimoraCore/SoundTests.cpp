/*
 * Checks the arithmetic and wording behind a sound setting made of a muted flag and a level from 0
 * to 1. The tests share no state: plain values go in and exact results are compared. Levels are
 * brought into range along the way, so an odd number ends as silence, full volume or a fallback.
 */
#include "Sound.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavimora;

TEST(Sound, EffectiveLevel)
{
    // A level outside the range goes to the nearer end, NaN counts as silence, and either flag
    // alone forces 0.
    const double nan = std::nan("");
    EXPECT_EQ(Sound::effective(false, false, 1.7), 1.0);
    EXPECT_EQ(Sound::effective(false, false, -0.3), 0.0);
    EXPECT_EQ(Sound::effective(false, false, 0.4), 0.4);
    EXPECT_EQ(Sound::effective(false, false, nan), 0.0);
    EXPECT_EQ(Sound::effective(false, true, 1.0), 0.0);
    EXPECT_EQ(Sound::effective(true, false, 1.0), 0.0);
    EXPECT_TRUE(Sound::isSilent(false, false, nan));
    EXPECT_TRUE(Sound::isSilent(false, false, 0));
    EXPECT_FALSE(Sound::isSilent(false, false, 0.01));
    EXPECT_EQ(Sound::clamp(nan), 0.0);
    EXPECT_EQ(Sound::clamp(-0.0), 0.0);
    EXPECT_EQ(Sound::clamp(INFINITY), 1.0);
}

TEST(Sound, PercentRoundsHalvesToEven)
{
    struct Case
    {
        double volume;
        qint64 percent;
    };
    // 0.125 is 12.5 percent and goes to the even 12, while 0.375 is 37.5 and goes to the even 38.
    const Case cases[] = {{0.125, 12}, {0.375, 38},       {0.5, 50},  {1.5, 100},  {0, 0},
                          {-1, 0},     {std::nan(""), 0}, {0.004, 0}, {0.996, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(Sound::toPercent(c.volume), c.percent) << c.volume;
}

TEST(Sound, ParsePercentFallsBackToTheCurrentLevel)
{
    EXPECT_EQ(Sound::parsePercent(QString("50"), 0.2), 0.5);
    // Spaces around the number are ignored. Text that does not read as a number gives the second
    // argument, itself clamped, so "50%" with -4 ends at 0.
    EXPECT_EQ(Sound::parsePercent(QString(" 12.5 "), 0.2), 0.125);
    EXPECT_EQ(Sound::parsePercent(QString("250"), 0.2), 1.0);
    EXPECT_EQ(Sound::parsePercent(QString("-5"), 0.2), 0.0);
    EXPECT_EQ(Sound::parsePercent(std::nullopt, 2), 1.0);
    EXPECT_EQ(Sound::parsePercent(QString("loud"), 0.3), 0.3);
    EXPECT_EQ(Sound::parsePercent(QString("50%"), -4), 0.0);
    EXPECT_EQ(Sound::parsePercent(QString("1e400"), 0.7), 0.7); // not finite
    EXPECT_EQ(Sound::parsePercent(QString("NaN"), std::nan("")), 0.0);
}

TEST(Sound, ToggleAndSlide)
{
    using S = Sound::Setting;
    // Unmuting at zero or below picks 0.5, as the old level would stay inaudible. Muting keeps the
    // clamped level.
    EXPECT_EQ(Sound::toggled(true, 0), (S{false, 0.5}));
    EXPECT_EQ(Sound::toggled(true, -2), (S{false, 0.5}));
    EXPECT_EQ(Sound::toggled(true, 0.3), (S{false, 0.3}));
    EXPECT_EQ(Sound::toggled(false, 0), (S{true, 0}));
    EXPECT_EQ(Sound::toggled(false, 1.4), (S{true, 1.0}));

    // A slide above zero lifts the mute; a slide to zero leaves the flag as it was.
    EXPECT_EQ(Sound::slid(true, 0.2), (S{false, 0.2}));
    EXPECT_EQ(Sound::slid(true, 0), (S{true, 0}));
    EXPECT_EQ(Sound::slid(false, 0), (S{false, 0}));
    EXPECT_EQ(Sound::slid(false, 3), (S{false, 1}));
}

TEST(Sound, LabelAndHeldQuiet)
{
    EXPECT_EQ(Sound::label(true, false, 0), "off");
    EXPECT_EQ(Sound::label(true, true, 0.8), "off");
    // The second flag permits sound here, the reverse of effective, where true silences.
    EXPECT_EQ(Sound::label(false, false, 0.4), "quiet");
    EXPECT_EQ(Sound::label(false, false, 0), "0%");
    EXPECT_EQ(Sound::label(false, true, 0.125), "12%");
    EXPECT_EQ(Sound::label(false, true, 1), "100%");

    EXPECT_TRUE(Sound::isHeldQuiet(false, false, 0.4));
    EXPECT_FALSE(Sound::isHeldQuiet(true, false, 0.4));
    EXPECT_FALSE(Sound::isHeldQuiet(false, true, 0.4));
    EXPECT_FALSE(Sound::isHeldQuiet(false, false, 0));
    EXPECT_EQ(Sound::heldQuietExplanation, "A power or accessibility rule is keeping the wallpaper silent");
}
