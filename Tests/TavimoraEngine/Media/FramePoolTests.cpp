// The memory an animation's frames are made into: given again only once every image over it is let go,
// to a frame of its size, and no more of it kept than the pool is told.
#include "Media/FramePool.h"

#include <gtest/gtest.h>

#include <QImage>

#include <set>

using namespace tavimora;

TEST(FramePool, GivesMemoryAgainOnlyOnceEveryImageOverItIsLetGo)
{
    const auto pool = FramePool::make(1);
    QImage shown = pool->take({64, 32});
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.format(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::red);
    const uchar* kept = shown.constBits();
    // A copy held elsewhere (the scene graph's texture) keeps the memory taken.
    QImage drawn = shown;
    shown = QImage();
    QImage next = pool->take({64, 32});
    EXPECT_NE(next.constBits(), kept);
    EXPECT_EQ(drawn.pixel(10, 10), QColor(Qt::red).rgba());
    // Both let go: one is kept for the next frame, the other freed.
    next = QImage();
    drawn = QImage();
    EXPECT_EQ(pool->spare(), 1);
    QImage again = pool->take({64, 32});
    EXPECT_EQ(pool->spare(), 0);
    // A frame of another size never takes memory of the old size, which is freed.
    again = QImage();
    EXPECT_EQ(pool->spare(), 1);
    const QImage larger = pool->take({128, 64});
    EXPECT_EQ(larger.size(), QSize(128, 64));
    EXPECT_EQ(pool->spare(), 0);
}

TEST(FramePool, ImagesOutliveTheirPool)
{
    QImage held;
    {
        const auto pool = FramePool::make();
        held = pool->take({16, 16});
        held.fill(Qt::blue);
    }
    EXPECT_EQ(held.pixel(3, 3), QColor(Qt::blue).rgba());
    held = QImage(); // freed with no pool to go back to
}

TEST(FramePool, FramesInFlightNeverShareMemory)
{
    const auto pool = FramePool::make(2);
    std::set<const uchar*> inFlight;
    QList<QImage> frames;
    for (int i = 0; i < 40; ++i) {
        frames.append(pool->take({32, 32}));
        ASSERT_TRUE(inFlight.insert(frames.constLast().constBits()).second) << "frame " << i;
        // The screen lets go of the oldest once three are out.
        if (frames.size() > 3) {
            inFlight.erase(frames.constFirst().constBits());
            frames.removeFirst();
        }
    }
    EXPECT_LE(pool->spare(), 2);
}
