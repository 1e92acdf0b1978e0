#include "Pages/Wallpaper/Scrubber.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavimora::test {

namespace {

// Seeks are recorded and completed by the test.
struct FakePlayer : SeekablePlayer
{
    std::vector<double>* seeks;
    std::vector<std::function<void(bool)>>* completions;

    void seek(double seconds, std::function<void(bool)> completed) override
    {
        seeks->push_back(seconds);
        completions->push_back(std::move(completed));
    }
};

struct Fixture
{
    std::vector<double> seeks;
    std::vector<std::function<void(bool)>> completions;
    std::unique_ptr<Scrubber> scrubber;

    Fixture()
    {
        auto player = std::make_unique<FakePlayer>();
        player->seeks = &seeks;
        player->completions = &completions;
        scrubber = std::make_unique<Scrubber>(std::move(player));
    }
    void complete(bool finished = true)
    {
        auto done = completions.back();
        done(finished);
    }
};

}

TEST(Scrubber, TargetsDuringASeekCoalesceToTheLast)
{
    Fixture f;
    f.scrubber->show(1);
    EXPECT_EQ(f.seeks, std::vector<double>({1}));
    EXPECT_TRUE(f.scrubber->seeking());
    f.scrubber->show(2);
    f.scrubber->show(3);
    f.scrubber->show(4);
    EXPECT_EQ(f.seeks.size(), 1u);
    f.complete();
    EXPECT_EQ(f.seeks, std::vector<double>({1, 4}));
    EXPECT_TRUE(f.scrubber->seeking());
    f.complete();
    EXPECT_FALSE(f.scrubber->seeking());
    EXPECT_EQ(f.seeks.size(), 2u);
}

TEST(Scrubber, AnInterruptedSeekStillMovesOnToTheNewestTarget)
{
    Fixture f;
    f.scrubber->show(5);
    f.scrubber->show(6);
    f.complete(false);
    EXPECT_EQ(f.seeks, std::vector<double>({5, 6}));
}

TEST(Scrubber, WantedAloneDoesNotSeekAndNothingWantedDoesNothing)
{
    Fixture f;
    f.scrubber->seekToWanted();
    EXPECT_TRUE(f.seeks.empty());
    EXPECT_FALSE(f.scrubber->seeking());
    f.scrubber->setWanted(-3);
    EXPECT_TRUE(f.seeks.empty());
    EXPECT_EQ(f.scrubber->wanted(), 0.0); // negative times count as 0
    f.scrubber->seekToWanted();
    EXPECT_EQ(f.seeks, std::vector<double>({0}));
}

TEST(Scrubber, ACompletionAfterTheScrubberIsGoneDoesNothing)
{
    Fixture f;
    f.scrubber->show(1);
    auto late = f.completions.back();
    f.scrubber.reset();
    late(true); // must not touch the freed scrubber
    SUCCEED();
}

}
