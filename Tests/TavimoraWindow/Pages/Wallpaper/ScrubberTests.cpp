/*
 * Checks that Scrubber runs one seek at a time and, when it ends, goes straight to the newest
 * wanted time. The fake player never finishes a seek by itself: it stores the time and the
 * callback in vectors owned by the test, which decides when and how each one completes. Running a
 * callback can start the next seek and so add to the same vectors.
 */
#include "Pages/Wallpaper/Scrubber.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tavimora::test {

namespace {

// Seeks are recorded and completed by the test.
struct FakePlayer : SeekablePlayer
{
    // Not owned. The player is moved into the scrubber, so the test reads its records through
    // vectors that must outlive it.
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
        // Copied before the call, because the callback may start another seek. That appends to
        // this vector, and a reallocation would destroy the function while it runs.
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
    // While the seek to 1 is pending, each new target replaces the last, so 2 and 3 are never
    // sought.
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
    // The editor opened again: a new scrubber lives where the old one did when the old one's seek
    // completes. That completion must not take the new scrubber's seek for its own and start the next.
    struct Recorded
    {
        std::vector<double> seeks;
        std::vector<std::function<void(bool)>> completions;
        std::unique_ptr<SeekablePlayer> player()
        {
            auto made = std::make_unique<FakePlayer>();
            made->seeks = &seeks;
            made->completions = &completions;
            return made;
        }
    } old, fresh;
    // Raw storage lets the second scrubber take exactly the address of the first, so comparing
    // addresses could not tell them apart.
    alignas(Scrubber) unsigned char place[sizeof(Scrubber)];

    auto* first = new (place) Scrubber(old.player());
    first->show(1);
    const auto late = old.completions.back();
    // Placement new leaves destruction to the test.
    first->~Scrubber();

    auto* second = new (place) Scrubber(fresh.player());
    second->show(5);
    second->show(6); // waits for the seek to 5
    late(true);
    EXPECT_EQ(fresh.seeks, std::vector<double>({5}));
    EXPECT_TRUE(second->seeking());
    EXPECT_EQ(old.seeks, std::vector<double>({1}));
    second->~Scrubber();
}

}
