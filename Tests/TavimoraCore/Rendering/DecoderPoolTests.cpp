/*
 * Checks how DecoderPool shares one handle per key, counts the references to it and limits how
 * many keys are open at once. Most tests build the pool through Recorder, whose factory and
 * disposer append to one event list, so the expectations can set that list against the pool's own
 * counts. Those callbacks capture the recorder by address, so it is declared before the pool and
 * must outlive it.
 */
#include "Rendering/DecoderPool.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

using namespace tavimora;

namespace {

struct FakeDecoder
{
    QString key;
};
using Handle = std::shared_ptr<FakeDecoder>;

// Records every create and dispose so the tests can check counts and order.
struct Recorder
{
    QStringList events;
    // Read at each factory call, not when the pool is built, so a test can switch it while the
    // pool is in use.
    bool refuse = false;

    DecoderPool<Handle> pool(int ceiling)
    {
        return DecoderPool<Handle>(
            ceiling,
            [this](const QString& key) {
                events << "open " + key;
                return refuse ? Handle{} : std::make_shared<FakeDecoder>(FakeDecoder{key});
            },
            [this](Handle decoder) { events << "dispose " + decoder->key; });
    }
};

}

TEST(DecoderPool, CeilingStopsNewKeysButNotShares)
{
    Recorder r;
    DecoderPool<Handle> pool = r.pool(4);
    for (const char* key : {"a", "b", "c", "d"})
        ASSERT_TRUE(pool.acquire(key)) << key;
    EXPECT_EQ(pool.liveCount(), 4);
    // Drops the four "open" lines, so an empty list below means no factory call since this point.
    r.events.clear();

    EXPECT_FALSE(pool.acquire("e"));
    EXPECT_TRUE(r.events.isEmpty()); // the factory was not asked
    EXPECT_EQ(pool.liveCount(), 4);

    // Sharing works in a full pool because "b" is already open: its references go from 1 to 2
    // while the live keys stay at 4.
    const Handle shared = pool.acquire("b");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->key, "b");
    EXPECT_EQ(pool.references("b"), 2);
    EXPECT_TRUE(r.events.isEmpty());

    // The overload that brings its own factory obeys the same ceiling and is refused before that
    // factory runs.
    bool factoryCalled = false;
    EXPECT_FALSE(pool.acquire("f", [&] {
        factoryCalled = true;
        return std::make_shared<FakeDecoder>();
    }));
    EXPECT_FALSE(factoryCalled);
}

TEST(DecoderPool, CeilingBelowOneBecomesOne)
{
    Recorder r;
    for (int ceiling : {0, -3}) {
        DecoderPool<Handle> pool = r.pool(ceiling);
        EXPECT_EQ(pool.ceiling(), 1);
        EXPECT_TRUE(pool.acquire("a"));
        EXPECT_FALSE(pool.acquire("b"));
        pool.releaseAll();
    }
    EXPECT_EQ(DecoderPool<Handle>::defaultCeiling, 4);
}

TEST(DecoderPool, FactoryThatGivesNothingStoresNothing)
{
    Recorder r;
    DecoderPool<Handle> pool = r.pool(2);
    r.refuse = true;
    EXPECT_FALSE(pool.acquire("a"));
    EXPECT_EQ(pool.liveCount(), 0);
    EXPECT_EQ(pool.references("a"), 0);
    r.refuse = false;
    EXPECT_TRUE(pool.acquire("a"));
    // Two "open a" lines show that the failed attempt was not remembered: the second acquire asked
    // the factory again, and the count starts at 1.
    EXPECT_EQ(r.events, (QStringList{"open a", "open a"}));
    EXPECT_EQ(pool.references("a"), 1);
}

TEST(DecoderPool, LastReleaseDisposesOnceAfterRemovingTheEntry)
{
    Recorder r;
    // Declared before it is filled, so the disposer can capture it by reference and query the pool
    // during disposal.
    std::unique_ptr<DecoderPool<Handle>> pool;
    // No live count is -1, so reading 0 later proves both that the disposer ran and that the entry
    // was already gone.
    int liveAtDisposal = -1;
    pool = std::make_unique<DecoderPool<Handle>>(
        4, [](const QString& key) { return std::make_shared<FakeDecoder>(FakeDecoder{key}); },
        [&](Handle decoder) {
            r.events << "dispose " + decoder->key;
            liveAtDisposal = pool->liveCount();
        });

    const Handle first = pool->acquire("a");
    EXPECT_EQ(pool->acquire("a"), first);
    EXPECT_EQ(pool->find("a"), first);
    EXPECT_EQ(pool->references("a"), 2); // find takes no reference

    pool->release("a");
    EXPECT_EQ(pool->references("a"), 1);
    EXPECT_TRUE(r.events.isEmpty());
    pool->release("a");
    EXPECT_EQ(r.events, QStringList{"dispose a"});
    EXPECT_EQ(liveAtDisposal, 0);
    EXPECT_EQ(pool->liveCount(), 0);
    EXPECT_FALSE(pool->find("a"));
    // Releasing a key without an entry does nothing, whether it was closed before or never opened.
    pool->release("a");
    pool->release("never opened");
    EXPECT_EQ(r.events, QStringList{"dispose a"});
}

TEST(DecoderPool, ReleaseAllDisposesEachOnceWhateverItsCount)
{
    Recorder r;
    DecoderPool<Handle> pool = r.pool(4);
    for (int i = 0; i < 3; ++i)
        pool.acquire("a");
    pool.acquire("b");
    r.events.clear();

    pool.releaseAll();
    // Sorted because the order of disposal between keys is not part of what is checked.
    r.events.sort();
    EXPECT_EQ(r.events, (QStringList{"dispose a", "dispose b"}));
    EXPECT_EQ(pool.liveCount(), 0);
    pool.release("a");
    EXPECT_EQ(r.events.size(), 2);
    // Room is back after releasing everything.
    EXPECT_TRUE(pool.acquire("c"));
    pool.releaseAll();
}

TEST(DecoderPool, WorksWithRawPointerHandles)
{
    FakeDecoder one{"one"};
    int disposed = 0;
    // Adds 1 only when the disposer receives the very pointer that the factory returned.
    DecoderPool<FakeDecoder*> pool(
        1, [&](const QString&) { return &one; }, [&](FakeDecoder* d) { disposed += d == &one; });
    EXPECT_EQ(pool.acquire("k"), &one);
    EXPECT_EQ(pool.find("other"), nullptr);
    pool.release("k");
    EXPECT_EQ(disposed, 1);
}
