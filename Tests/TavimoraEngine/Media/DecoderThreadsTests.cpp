/*
 * Checks how many threads a video decoder gets, from the sum to a playing clip. threadsFor turns
 * frame size, rate and cores into a count, want and release keep one count per owner, and current
 * gives the largest. These counts are shared by the whole process, so the tests compare with the
 * value found at the start and let go of what they asked for.
 */
#include "Media/DecoderThreads.h"
#include "Media/VideoWallpaper.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <cmath>
#include <memory>

using namespace tavimora;

TEST(DecoderThreads, ThreadsFollowThePixelRateWithinTheCores)
{
    struct Case
    {
        const char* name;
        QSize frame;
        double rate;
        int cores;
        int threads;
    };
    // 1080p30 is about 62 million pixels a second and gets one thread. 4K30 is four times that and
    // gets 4, 4K60 gets 8, and 8K30 gets 16; four cores cut 4K60 down to 4. A rate of zero or NaN
    // counts as 60, and a missing size or core count gives 1.
    const QList<Case> cases{
        {"1080p30", {1920, 1080}, 30, 8, 1},
        {"1080p29.97", {1920, 1080}, 30000.0 / 1001, 8, 1},
        {"1080p60", {1920, 1080}, 60, 8, 2},
        {"1080p, rate unknown: as 60", {1920, 1080}, 0, 8, 2},
        {"1080p, rate not a number", {1920, 1080}, std::nan(""), 8, 2},
        {"4K30", {3840, 2160}, 30, 8, 4},
        {"4K60", {3840, 2160}, 60, 8, 8},
        {"4K60 on four cores", {3840, 2160}, 60, 4, 4},
        {"8K30 on many cores", {7680, 4320}, 30, 64, 16},
        {"tiny", {320, 180}, 30, 8, 1},
        {"no size", {}, 30, 8, 1},
        {"no cores reported", {3840, 2160}, 60, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecoderThreads::threadsFor(c.frame, c.rate, c.cores), c.threads);
    }
}

TEST(DecoderThreads, TheMostWantedCountHoldsUntilItsOwnerLetsGo)
{
    // The addresses of these two stand for the owners; their values are not used.
    int a = 0;
    int b = 0;
    const int none = DecoderThreads::current();
    EXPECT_GE(none, 1);
    DecoderThreads::want(&a, 2);
    DecoderThreads::want(&b, 5);
    EXPECT_EQ(DecoderThreads::current(), 5);
    DecoderThreads::want(&b, 1); // a new stream of the same owner replaces its old count
    EXPECT_EQ(DecoderThreads::current(), 2);
    DecoderThreads::release(&a);
    EXPECT_EQ(DecoderThreads::current(), 1);
    DecoderThreads::release(&b);
    // A second release by the same owner changes nothing.
    DecoderThreads::release(&b);
    EXPECT_EQ(DecoderThreads::current(), none);
}

TEST(DecoderThreads, ARealDecoderGetsTheCountOfItsStream)
{
    // 720p at 120 frames a second is about twice 1080p30's pixels: two threads, neither libav's
    // default (0, one per core) nor the count for a stream nobody asked about.
    test::TempFolder folder;
    const QString clip = folder.path() + "/fast.mp4";
    ASSERT_TRUE(test::makeMedia(clip, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=120", "-t", "1",
                                       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    // 1280 x 720 x 120 is about 1.8 times the pixels of 1080p30, rounded up to 2. A machine with
    // one core can give only 1, hence the min.
    ASSERT_EQ(DecoderThreads::threadsFor({1280, 720}, 120, QThread::idealThreadCount()),
              std::min(2, QThread::idealThreadCount()));

    // The count of capped decoders runs on through the process, so only its growth from here is
    // meaningful.
    const int before = DecoderThreads::cappedCount();
    const int none = DecoderThreads::current();
    auto video = std::make_unique<VideoWallpaper>(clip);
    bool loaded = false;
    video->load([&](const Result<QSize>& r) { loaded = r.ok(); });
    ASSERT_TRUE(test::waitUntil([&] { return loaded; }, 15000));
    // Frames coming out show that the decoder exists and runs, so its cap can be read.
    ASSERT_TRUE(test::waitUntil([&] { return video->frameCount() > 3; }, 10000));
    EXPECT_GT(DecoderThreads::cappedCount(), before);
    EXPECT_EQ(DecoderThreads::lastCap(), std::min(2, QThread::idealThreadCount()));
    EXPECT_EQ(DecoderThreads::current(), std::min(2, QThread::idealThreadCount()));

    // Stopping lets go of the count; the next video asks again.
    video->stop();
    EXPECT_EQ(DecoderThreads::current(), none);
}
