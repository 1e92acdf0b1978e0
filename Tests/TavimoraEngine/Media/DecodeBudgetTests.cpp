#include "Media/DecodeBudget.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

using namespace tavimora;

namespace {

constexpr qint64 kMB = 1024 * 1024;

// A share taken and held on a thread of its own (the window's thread never waits), until let go. The thread
// is not waited for: a share that never comes must not hold the test.
class HeldShare
{
public:
    explicit HeldShare(qint64 bytes) : m_state(std::make_shared<State>())
    {
        std::thread([state = m_state, bytes] {
            const DecodeBudget share(bytes);
            state->taken = true;
            state->letGo.get_future().wait();
        }).detach();
    }
    ~HeldShare() { m_state->letGo.set_value(); }
    bool taken() const { return m_state->taken; }

private:
    struct State
    {
        std::atomic<bool> taken = false;
        std::promise<void> letGo;
    };
    std::shared_ptr<State> m_state;
};

bool eventually(const std::function<bool()>& condition)
{
    return test::waitUntil(condition, 30000);
}

}

// Shares that do not fit beside those held wait for them, however many roads ask; one larger than the
// whole budget waits only until it is alone, then runs.
TEST(DecodeBudget, SharesWaitUntilTheyFitAndOneLargerThanTheBudgetRunsAlone)
{
    ASSERT_EQ(DecodeBudget::inUse(), 0);
    const qint64 photo = 73 * kMB; // a 24-megapixel progressive photo's coefficients and its band
    auto first = std::make_unique<HeldShare>(photo);
    ASSERT_TRUE(eventually([&] { return first->taken(); }));
    auto second = std::make_unique<HeldShare>(photo);
    auto larger = std::make_unique<HeldShare>(DecodeBudget::kBudget * 3);
    // Neither fits beside the first: the second would take decodes past the budget, the larger one is
    // more than the budget on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(second->taken());
    EXPECT_FALSE(larger->taken());
    EXPECT_EQ(DecodeBudget::inUse(), photo);

    first.reset();
    // One of them runs now, the other after it: the larger one only alone.
    ASSERT_TRUE(eventually([&] { return second->taken() || larger->taken(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(second->taken(), larger->taken());
    const bool secondFirst = second->taken();
    EXPECT_EQ(DecodeBudget::inUse(), secondFirst ? photo : DecodeBudget::kBudget);
    (secondFirst ? second : larger).reset();
    auto& last = secondFirst ? larger : second;
    ASSERT_TRUE(eventually([&] { return last->taken(); }));
    EXPECT_EQ(DecodeBudget::inUse(), secondFirst ? DecodeBudget::kBudget : photo);
    last.reset();
    EXPECT_TRUE(eventually([] { return DecodeBudget::inUse() == 0; }));
}

// A decode that holds a share and asks for more (a reader's canvas, then a frame drawn from it) is counted
// but never waits: it would wait on itself, and two such decodes on each other.
TEST(DecodeBudget, ADecodeHoldingAShareNeverWaitsForMore)
{
    ASSERT_EQ(DecodeBudget::inUse(), 0);
    const qint64 half = DecodeBudget::kBudget / 2 + 8 * kMB;
    auto done = std::make_shared<std::promise<qint64>>();
    std::future<qint64> counted = done->get_future();
    // Detached: on a fault it never ends, and the test must still end.
    std::thread([half, done] {
        const DecodeBudget held(half);
        const DecodeBudget more(half);
        done->set_value(DecodeBudget::inUse());
    }).detach();
    ASSERT_EQ(counted.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the decode waited on its own share";
    EXPECT_EQ(counted.get(), 2 * half);
    EXPECT_TRUE(eventually([] { return DecodeBudget::inUse() == 0; }));
}
