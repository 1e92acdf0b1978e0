/*
 * Covers the part of a clip that is played, given as a start and an end in seconds, where an
 * infinite end means up to the end of the clip. The tests go from judging a range on its own,
 * through comparing it with a duration and deciding when playback must jump back, to what an
 * editor stores and what JSON accepts.
 */
#include "Rendering/TrimRange.h"

#include "Support/Json.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tavimora;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(TrimRange, Usability)
{
    struct Case
    {
        TrimRange trim;
        bool usable;
    };
    // The start must be finite and not negative, and the end must lie more than 0.05 seconds after
    // it: 0.05 itself fails, 0.0501 passes. Negative zero compares equal to zero and is accepted.
    const Case cases[] = {
        {TrimRange::whole(), true}, {{0, 0.05}, false},    {{0, 0.0501}, true},
        {{-1, 10}, false},          {{-0.0, 10}, true},    {{0, kInf}, true},
        {{kNaN, 10}, false},        {{kInf, kInf}, false}, {{5, 4}, false},
        {{0, kNaN}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.trim.isUsable(), c.usable) << c.trim.start << ".." << c.trim.end;
}

TEST(TrimRange, WholeClip)
{
    for (double duration : {10.0, 0.0, -1.0, kNaN, kInf})
        EXPECT_TRUE(TrimRange::whole().isWholeClip(duration)) << duration;

    struct Case
    {
        TrimRange trim;
        double duration;
        bool whole;
    };
    // The end may fall slightly short, as 9.96 of 10 does, while the start is held tighter: 0.0001
    // passes and 0.001 does not. Without a known duration a finite end cannot be matched to the
    // clip's end.
    const Case cases[] = {
        {{0, 9.96}, 10, true},
        {{0, 9.9}, 10, false},
        {{0.001, 10}, 10, false},
        {{0, 10}, 0, false},
        {{0, 10}, kNaN, false},
        {{0.0001, 10}, 10, true},
        {{-1, 3}, 10, true}, // not usable, so the whole
                             // clip plays
        {{0, 12}, 10, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.trim.isWholeClip(c.duration), c.whole)
            << c.trim.start << ".." << c.trim.end << " of " << c.duration;
}

TEST(TrimRange, SeekBackAtTheEndOrBeforeTheStart)
{
    struct Case
    {
        TrimRange trim;
        double position;
        double duration;
        std::optional<double> seek;
    };
    // The end in force is the smaller of the range's end and the duration, so {2, 30} in a 10
    // second clip jumps back at 10. A position just before the start, 1.96 for 2, is tolerated.
    // {9.97, 30} leaves only 0.03 seconds and causes no jump.
    const Case cases[] = {
        {{2, 8}, 8.0, 10, 2},
        {{2, 8}, 1.9, 10, 2},
        {{2, 8}, 1.96, 10, std::nullopt},
        {{2, 8}, 5, 10, std::nullopt},
        {{2, 30}, 9.99, 10, std::nullopt},
        {{2, 30}, 10, 10, 2},
        {{2, 8}, 9, 0, std::nullopt},
        {{-1, 8}, 9, 10, std::nullopt},
        {{9.97, 30}, 10, 10, std::nullopt},
        {{2, 2.05}, 3, 10, std::nullopt},
        {{2, 8}, kNaN, 10, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.trim.seekTo(c.position, c.duration), c.seek)
            << c.trim.start << ".." << c.trim.end << " at " << c.position << " of " << c.duration;
}

TEST(TrimRange, EditorHandlesAreStoredOnlyAwayFromTheClipEdges)
{
    struct Case
    {
        double start, end, duration;
        TrimRange::Saved saved;
    };
    // The last argument of saved is a minimum length of 0.5. For 9.8 to 9.9 the start moves back
    // to 10 - 0.5 = 9.5 and the end reaches the clip's edge, which is stored as nothing.
    const Case cases[] = {
        {9.8, 9.9, 10, {9.5, std::nullopt}},
        {0.02, 4, 10, {std::nullopt, 4}},
        {3, 3.1, 10, {3, 3.5}},
        {2, 9.96, 10, {2, std::nullopt}},
        {-4, 20, 10, {std::nullopt, std::nullopt}},
        {0.1, 0.2, 0.3, {std::nullopt, std::nullopt}}, // shortest becomes the 0.3 s clip
        {1, kInf, 10, {std::nullopt, std::nullopt}},
        {kNaN, 4, 10, {std::nullopt, std::nullopt}},
        {1, 4, 0, {std::nullopt, std::nullopt}},
        {1, 4, kNaN, {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        const TrimRange::Saved s = TrimRange::saved(c.start, c.end, c.duration, 0.5);
        // Presence is compared first, so a missing value fails here and the guarded reads below
        // stay valid.
        EXPECT_EQ(s.start.has_value(), c.saved.start.has_value()) << c.start << ".." << c.end;
        EXPECT_EQ(s.end.has_value(), c.saved.end.has_value()) << c.start << ".." << c.end;
        if (s.start && c.saved.start) {
            EXPECT_NEAR(*s.start, *c.saved.start, 1e-12);
        }
        if (s.end && c.saved.end) {
            EXPECT_NEAR(*s.end, *c.saved.end, 1e-12);
        }
    }
}

TEST(TrimRange, JsonNeedsBothNumbersAndRefusesAnInfiniteEndOnWrite)
{
    EXPECT_EQ(TrimRange::fromJson(TrimRange{1.5, 4}.toJson()), (TrimRange{1.5, 4}));
    // A missing end, an end written as text and a value that is no object are each refused, with
    // no default filled in.
    EXPECT_EQ(TrimRange::fromJson(QJsonObject{{"start", 1}}), std::nullopt);
    EXPECT_EQ(TrimRange::fromJson(QJsonObject{{"start", 1}, {"end", "4"}}), std::nullopt);
    EXPECT_EQ(TrimRange::fromJson(QJsonValue(2)), std::nullopt);
    // Qt would silently write infinity as null; the shared writer refuses it instead.
    EXPECT_FALSE(Json::writePretty(TrimRange::whole().toJson()).ok());
}
