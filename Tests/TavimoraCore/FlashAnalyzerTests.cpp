#include "Playback/FlashAnalyzer.h"
#include "Playback/FlashGuardChoice.h"
#include "Playback/FlashResponsePlan.h"
#include "Playback/RestoreDecision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace tavimora;

namespace {

constexpr double kRate = 60;

struct Outcome
{
    bool everViolated = false;
    qint64 peak = 0;
    bool violatedAtEnd = false;
};

// Feeds `seconds` of 60 Hz samples of `luminanceAt(sample index)`.
Outcome feed(FlashAnalyzer& analyzer, int samples, const std::function<double(int)>& luminanceAt,
             int firstIndex = 0)
{
    Outcome run;
    for (int i = firstIndex; i < firstIndex + samples; ++i)
        run.everViolated |= analyzer.observe(i / kRate, luminanceAt(i));
    run.peak = analyzer.peakFlashesPerSecond();
    run.violatedAtEnd = analyzer.violated();
    return run;
}

// A square wave of `flashesPerSecond` full dark-bright cycles a second.
std::function<double(int)> squareWave(int flashesPerSecond, double dark, double bright)
{
    return [=](int i) { return (i * 2 * flashesPerSecond / int(kRate)) % 2 ? bright : dark; };
}

QByteArray bgra(std::initializer_list<std::array<uchar, 4>> pixels, int padding = 0)
{
    QByteArray out;
    for (const auto& p : pixels)
        out.append(reinterpret_cast<const char*>(p.data()), 4);
    out.append(QByteArray(padding, '\x7f'));
    return out;
}

}

TEST(FlashAnalyzer, FlashRatesAroundTheLimit)
{
    struct Case
    {
        int flashesPerSecond;
        bool violated;
        qint64 peak;
    };
    const Case cases[] = {{2, false, 2}, {3, false, 3}, {4, true, 4}, {10, true, 10}};
    for (const Case& c : cases) {
        FlashAnalyzer analyzer;
        const Outcome run = feed(analyzer, 4 * int(kRate), squareWave(c.flashesPerSecond, 0.05, 0.9));
        EXPECT_EQ(run.everViolated, c.violated) << c.flashesPerSecond << "/s";
        EXPECT_EQ(run.violatedAtEnd, c.violated) << c.flashesPerSecond << "/s";
        EXPECT_EQ(run.peak, c.peak) << c.flashesPerSecond << "/s";
    }
}

TEST(FlashAnalyzer, SlowFadesAndFineFlickerNeverCount)
{
    // Three seconds up, three seconds down, twice.
    FlashAnalyzer fade;
    const Outcome slow = feed(fade, 12 * int(kRate), [](int i) {
        const int phase = i % (6 * int(kRate));
        return phase < 3 * kRate ? phase / (3 * kRate) : 2 - phase / (3 * kRate);
    });
    EXPECT_FALSE(slow.everViolated);
    EXPECT_EQ(slow.peak, 0);

    // Flicker at 30 Hz but with a swing below 0.1.
    FlashAnalyzer flicker;
    const Outcome fine = feed(flicker, 3 * int(kRate), [](int i) { return i % 2 ? 0.38 : 0.3; });
    EXPECT_FALSE(fine.everViolated);
    EXPECT_EQ(fine.peak, 0);

    // Bright flicker whose darker side is not below 0.8.
    FlashAnalyzer bright;
    EXPECT_FALSE(feed(bright, 3 * int(kRate), [](int i) { return i % 2 ? 1.0 : 0.85; }).everViolated);
    EXPECT_EQ(bright.peakFlashesPerSecond(), 0);
}

TEST(FlashAnalyzer, TripsAtTheTenthAlternatingSample)
{
    FlashAnalyzer analyzer;
    for (int i = 0; i < 20; ++i) {
        const bool tripped = analyzer.observe(i / kRate, i % 2 ? 1.0 : 0.0);
        // The first swing only sets the direction; every later sample is a reversal, and the eighth
        // reversal arrives with the tenth sample.
        EXPECT_EQ(tripped, i >= 9) << "sample " << i + 1;
        if (i == 8) {
            EXPECT_EQ(analyzer.flashesInLastSecond(), 3);
        }
        if (i == 9) {
            EXPECT_EQ(analyzer.flashesInLastSecond(), 4);
        }
    }
}

TEST(FlashAnalyzer, SwingThreshold)
{
    struct Case
    {
        double a;
        double b;
        qint64 peak;
    };
    const Case cases[] = {
        {0.0, 0.09, 0}, {0.0, 0.1, 10}, {0.5, 0.6, 0}, // 0.6 - 0.5 is just short of 0.1 in doubles
        {0.7, 0.8, 10}, {0.8, 0.95, 0}, {0.85, 1.0, 0},
    };
    for (const Case& c : cases) {
        FlashAnalyzer analyzer;
        // 20 samples a second: 10 flashes a second when they count.
        for (int i = 0; i < 40; ++i)
            analyzer.observe(i / 20.0, i % 2 ? c.b : c.a);
        EXPECT_EQ(analyzer.peakFlashesPerSecond(), c.peak) << c.a << "/" << c.b;
    }
}

TEST(FlashAnalyzer, ARampExtendsTheSwing)
{
    FlashAnalyzer analyzer;
    // Up from 0 to 1 in steps of 0.02, each far below the swing.
    for (int i = 0; i <= 50; ++i)
        analyzer.observe(i / 100.0, i / 50.0);
    EXPECT_EQ(analyzer.flashesInLastSecond(), 0);
    analyzer.observe(0.51, 0.0); // one reversal: the fall from the top of the rise
    EXPECT_EQ(analyzer.flashesInLastSecond(), 0);
    analyzer.observe(0.52, 0.5); // and back up: two reversals, one flash
    EXPECT_EQ(analyzer.flashesInLastSecond(), 1);

    // A slow fall keeps extending the dark end, so a rise of 0.1 above the bottom counts.
    FlashAnalyzer down;
    down.observe(0, 0.9);
    for (int i = 1; i <= 40; ++i)
        down.observe(i / 100.0, 0.9 - i * 0.02);
    down.observe(0.41, 0.2);
    down.observe(0.42, 0.0);
    EXPECT_EQ(down.flashesInLastSecond(), 1);
}

TEST(FlashAnalyzer, WindowSlidesButViolationAndPeakStay)
{
    FlashAnalyzer analyzer;
    // Seven reversals within a second: not yet.
    double t = 0;
    bool last = false;
    for (int i = 0; i < 9; ++i, t += 0.1)
        last = analyzer.observe(t, i % 2 ? 1.0 : 0.0);
    EXPECT_FALSE(last);
    EXPECT_EQ(analyzer.flashesInLastSecond(), 3);
    EXPECT_FALSE(analyzer.violated());
    EXPECT_TRUE(analyzer.observe(t, 1.0));
    EXPECT_EQ(analyzer.flashesInLastSecond(), 4);

    // A second of calm: the window empties, the verdict and the peak remain.
    EXPECT_FALSE(analyzer.observe(t + 1.5, 0.0));
    EXPECT_EQ(analyzer.flashesInLastSecond(), 0);
    EXPECT_TRUE(analyzer.violated());
    EXPECT_EQ(analyzer.peakFlashesPerSecond(), 4);

    analyzer.reset();
    EXPECT_EQ(analyzer, FlashAnalyzer{});
    EXPECT_FALSE(analyzer.violated());
    EXPECT_EQ(analyzer.peakFlashesPerSecond(), 0);
}

TEST(FlashAnalyzer, WindowIsOneSecondAndAMicrosecond)
{
    // Eight reversals spanning half a microsecond more than a second still fall in one window.
    FlashAnalyzer analyzer;
    analyzer.observe(-1.0 / 7, 1.0); // sets the starting level
    analyzer.observe(-0.5 / 7, 0.0); // sets the direction
    bool tripped = false;
    for (int k = 0; k < 8; ++k)
        tripped = analyzer.observe(k * (1.0000005 / 7), k % 2 ? 0.0 : 1.0);
    EXPECT_TRUE(tripped);

    // Spread a little wider and the oldest drops out.
    FlashAnalyzer wider;
    wider.observe(-1, 1.0);
    wider.observe(-0.5, 0.0);
    for (int k = 0; k < 8; ++k)
        tripped = wider.observe(k * (1.00001 / 7), k % 2 ? 0.0 : 1.0);
    EXPECT_FALSE(tripped);
}

TEST(FlashAnalyzer, SamplesOutsideTheRange)
{
    // A first sample beyond the range is stored clamped.
    FlashAnalyzer above;
    above.observe(0, 7.5);
    FlashAnalyzer one;
    one.observe(0, 1.0);
    EXPECT_EQ(above, one);
    FlashAnalyzer below;
    below.observe(0, -3);
    FlashAnalyzer zero;
    zero.observe(0, 0.0);
    EXPECT_EQ(below, zero);

    // An unreadable sample changes nothing, and the content is still judged afterwards.
    FlashAnalyzer analyzer;
    analyzer.observe(0, std::nan(""));
    EXPECT_EQ(analyzer, FlashAnalyzer{});
    EXPECT_TRUE(feed(analyzer, 60, squareWave(10, 0.0, 1.0), 1).everViolated);
}

TEST(FlashAnalyzer, MeanLuminance)
{
    EXPECT_EQ(FlashAnalyzer::meanLuminance(bgra({{255, 255, 255, 0}}), 1, 1, 4, 1), 1.0);
    EXPECT_EQ(FlashAnalyzer::meanLuminance(bgra({{0, 0, 0, 255}}), 1, 1, 4, 1), 0.0);

    // Blue, green, red and white in two rows padded to 12 bytes; alpha and padding are ignored.
    QByteArray twoRows =
        bgra({{255, 0, 0, 9}, {0, 255, 0, 9}}, 4) + bgra({{0, 0, 255, 9}, {255, 255, 255, 9}}, 4);
    EXPECT_DOUBLE_EQ(FlashAnalyzer::meanLuminance(twoRows, 2, 2, 12, 1),
                     (0.0722 + 0.7152 + 0.2126 + 1.0) / 4);
    // Every second pixel of every second row: only the blue one.
    EXPECT_DOUBLE_EQ(FlashAnalyzer::meanLuminance(twoRows, 2, 2, 12, 2), 0.0722);

    // sRGB decoding, not a straight average of the bytes.
    const double grey = FlashAnalyzer::meanLuminance(bgra({{128, 128, 128, 0}}), 1, 1, 4, 1);
    EXPECT_NEAR(grey, std::pow((128 / 255.0 + 0.055) / 1.055, 2.4), 1e-12);
    EXPECT_NEAR(FlashAnalyzer::meanLuminance(bgra({{10, 10, 10, 0}}), 1, 1, 4, 1), 10 / 255.0 / 12.92, 1e-15);

    // A buffer shorter than its rows: the pixels that fit, or nothing.
    const QByteArray short1 = bgra({{255, 255, 255, 0}, {0, 0, 0, 0}}).left(6);
    EXPECT_EQ(FlashAnalyzer::meanLuminance(short1, 2, 1, 8, 1), 1.0);
    EXPECT_EQ(FlashAnalyzer::meanLuminance(bgra({}, 2), 4, 4, 16, 1), 0.0);
    // The red byte is the last that must fit: a pixel missing only its alpha still counts.
    EXPECT_EQ(FlashAnalyzer::meanLuminance(bgra({{255, 255, 255, 0}}).left(3), 1, 1, 4, 1), 1.0);
    // A short second row leaves the first one's mean.
    const QByteArray rows = bgra({{255, 255, 255, 0}, {255, 255, 255, 0}}) + bgra({{0, 0, 0, 0}}).left(2);
    EXPECT_EQ(FlashAnalyzer::meanLuminance(rows, 2, 2, 8, 1), 1.0);

    // Nonsense sizes read nothing, and never outside the buffer.
    const QByteArray white = bgra({{255, 255, 255, 0}});
    EXPECT_EQ(FlashAnalyzer::meanLuminance(white, 0, 1, 4, 1), 0.0);
    EXPECT_EQ(FlashAnalyzer::meanLuminance(white, 1, 0, 4, 1), 0.0);
    EXPECT_EQ(FlashAnalyzer::meanLuminance(white, 1, 1, 4, 0), 0.0);
    EXPECT_EQ(FlashAnalyzer::meanLuminance(white, 1, 1000000000000LL, -4, 1), 1.0);
    EXPECT_EQ(FlashAnalyzer::meanLuminance(white, 1000000000000LL, 1000000000000LL, 1LL << 40, 1), 1.0);
    EXPECT_EQ(FlashAnalyzer::meanLuminance(nullptr, 0, 1, 1, 4, 1), 0.0);
}

TEST(FlashAnalyzer, JudgeLoop)
{
    using J = FlashAnalyzer::LoopJudgement;
    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.0}, {0.05}, 1), (J{false, 0}));
    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.0, 1.0}, {0.05}, 1), (J{false, 0}));
    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.0, 1.0}, {0.05, 0.05}, 0), (J{false, 0}));
    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.0, 1.0}, {0.05, 0.05}, std::nan("")), (J{false, 0}));
    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.0, 1.0}, {0.0, 0.0}, 1), (J{false, 0}));
    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.0, 1.0}, {0.05, -0.05}, 1), (J{false, 0}));

    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.0, 1.0}, {0.05, 0.05}, 1), (J{true, 10}));
    // Slowed to a quarter: 2.5 flashes a second, six reversals in the widest window.
    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.0, 1.0}, {0.05, 0.05}, 0.25), (J{false, 3}));
    // A gentle loop.
    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.4, 0.45, 0.5, 0.45}, {0.1, 0.1, 0.1, 0.1}, 1), (J{false, 0}));
    // Tiny frames stop at the sample limit rather than running on for two seconds of them.
    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.0, 1.0}, {1e-9, 1e-9}, 1), (J{true, 24999}));
    EXPECT_EQ(FlashAnalyzer::judgeLoop({0.0, 1.0}, {std::nan(""), 1.0}, 1), (J{false, 0}));
}

TEST(FlashRules, ResponsePlan)
{
    using R = FlashResponsePlan::Response;
    EXPECT_EQ(FlashResponsePlan::decide(false, true),
              (R{FlashOutcome::pause, "content flashes beyond the WCAG limit; playback paused"}));
    EXPECT_EQ(FlashResponsePlan::decide(false, false),
              (R{FlashOutcome::pause, "content flashes beyond the WCAG limit; playback paused"}));
    EXPECT_EQ(FlashResponsePlan::decide(true, true),
              (R{FlashOutcome::skipToNext,
                 "content flashes beyond the WCAG limit; skipping to the next wallpaper"}));
    EXPECT_EQ(
        FlashResponsePlan::decide(true, false),
        (R{FlashOutcome::pause, "content flashes beyond the WCAG limit; there is no playlist to skip to, so "
                                "playback paused instead"}));
}

TEST(FlashRules, RestoreDecision)
{
    AccessibilitySettings guarded;
    AccessibilitySettings off;
    off.flashGuard = false;
    AccessibilitySettings warnOnly;
    warnOnly.onFlashing = PauseAction::keepRunning;
    AccessibilitySettings muteRule;
    muteRule.onFlashing = PauseAction::mute;

    struct Case
    {
        std::optional<bool> known;
        bool remembered;
        AccessibilitySettings rules;
        bool restore;
    };
    const Case cases[] = {
        {std::nullopt, false, guarded, true}, {false, false, guarded, true},  {true, false, guarded, false},
        {std::nullopt, true, guarded, false}, {false, true, guarded, false},  {true, false, off, true},
        {true, true, warnOnly, true},         {true, false, muteRule, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestoreDecision::shouldRestore(c.known, c.remembered, c.rules), c.restore)
            << (c.known ? int(*c.known) : -1) << " " << c.remembered;

    EXPECT_EQ(
        RestoreDecision::explain("Strobe", 7, true),
        "not restoring 'Strobe': it is known to flash (peaked at 7/s). Crop or trim past the flashing part, "
        "choose 'Check it again' on it, or change what happens on flashing in Settings > Accessibility.");
    EXPECT_EQ(
        RestoreDecision::explain("clip.mp4", 12, false),
        "not restoring 'clip.mp4': it is known to flash (peaked at 12/s). Import it into your library to "
        "crop or trim past the flashing part, or change what happens on flashing in Settings > "
        "Accessibility.");
}

TEST(FlashRules, GuardChoices)
{
    EXPECT_EQ(allFlashGuardChoices(),
              (QList<FlashGuardChoice>{FlashGuardChoice::off, FlashGuardChoice::warn, FlashGuardChoice::pause,
                                       FlashGuardChoice::skip}));
    EXPECT_EQ(flashGuardQuestion(), "When a wallpaper flashes more than three times a second");

    struct Case
    {
        FlashGuardChoice choice;
        QString raw;
        QString label;
        PauseAction onFlashing;
        bool guard;
        bool skip;
    };
    const Case cases[] = {
        {FlashGuardChoice::off, "off", "Don't check for flashing", PauseAction::pause, false, false},
        {FlashGuardChoice::warn, "warn", "Warn me, keep playing", PauseAction::keepRunning, true, false},
        {FlashGuardChoice::pause, "pause", "Pause it and tell me", PauseAction::pause, true, false},
        {FlashGuardChoice::skip, "skip", "Skip to the next wallpaper", PauseAction::pause, true, true},
    };
    AccessibilitySettings start;
    start.onFlashing = PauseAction::stop;
    start.skipFlashingWallpaper = true;
    start.dim = 0.3;
    start.screenShareApps = {"x"};
    for (const Case& c : cases) {
        EXPECT_EQ(toString(c.choice), c.raw);
        EXPECT_EQ(flashGuardChoiceFromString(c.raw), c.choice);
        EXPECT_EQ(label(c.choice), c.label);
        const AccessibilitySettings written = writeFlashGuardChoice(c.choice, start);
        EXPECT_EQ(written.onFlashing, c.onFlashing);
        EXPECT_EQ(written.flashGuard, c.guard);
        EXPECT_EQ(written.skipFlashingWallpaper, c.skip);
        AccessibilitySettings rest = written;
        rest.onFlashing = start.onFlashing;
        rest.flashGuard = start.flashGuard;
        rest.skipFlashingWallpaper = start.skipFlashingWallpaper;
        EXPECT_EQ(rest, start) << "only three fields change";
        EXPECT_EQ(readFlashGuardChoice(written), c.choice);
    }
    EXPECT_EQ(flashGuardChoiceFromString("Off"), std::nullopt);
    EXPECT_EQ(flashGuardChoiceFromString(""), std::nullopt);

    // Stop and mute read as pause or skip, like pause.
    AccessibilitySettings stop;
    stop.onFlashing = PauseAction::stop;
    EXPECT_EQ(readFlashGuardChoice(stop), FlashGuardChoice::pause);
    stop.onFlashing = PauseAction::mute;
    stop.skipFlashingWallpaper = true;
    EXPECT_EQ(readFlashGuardChoice(stop), FlashGuardChoice::skip);
    stop.flashGuard = false;
    EXPECT_EQ(readFlashGuardChoice(stop), FlashGuardChoice::off);
}

TEST(FlashRules, NotesAndWarnings)
{
    EXPECT_EQ(note(FlashGuardChoice::off, true),
              "Flashing content will play like anything else. Nothing will warn you.");
    EXPECT_EQ(note(FlashGuardChoice::warn, false),
              "The wallpaper keeps playing; the warning appears above the player.");
    EXPECT_EQ(note(FlashGuardChoice::pause, true),
              "Playback stops on the last frame and the warning appears above the player.");
    EXPECT_EQ(note(FlashGuardChoice::skip, true), "The next wallpaper in the playlist takes over.");
    EXPECT_EQ(note(FlashGuardChoice::skip, false),
              "No playlist is running, so there is nothing to skip to — it will pause instead and tell you.");
    EXPECT_EQ(flashGuardWarning(true),
              "This wallpaper flashes more than three times a second (WCAG 2.3.1). It is "
              "still playing, because Settings is set to warn only.");
    EXPECT_EQ(flashGuardWarning(false),
              "Playback stopped: this wallpaper flashes more than three times a second "
              "(WCAG 2.3.1). Trim past the flashing part, or play it anyway.");
}
