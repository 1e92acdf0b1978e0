#include "Media/FirstFrames.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tavimora;
using namespace tavimora::test;

// At launch the decode starts before the screens are known and is sized for them once they are; only a
// video that plays as it is starts one, and a later start time for the same clip replaces it.
TEST(FirstFrames, ALaunchDecodeWaitsForTheScreensAndServesOnlyItsOwnClip)
{
    TempFolder folder;
    const QString clip = folder.file(QStringLiteral("launch.mp4"));
    ASSERT_TRUE(makeMedia(clip, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc2=size=640x360:rate=30"), QStringLiteral("-t"),
                                 QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                 QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}));
    const QString picture = folder.write(QStringLiteral("still.png"), QByteArray("not decoded here"));
    FirstFrames& frames = FirstFrames::instance();

    frames.startAtLaunch(picture);
    frames.startAtLaunch(QString());
    EXPECT_FALSE(frames.isKnown(picture, 0));

    frames.startAtLaunch(clip);
    EXPECT_TRUE(frames.isKnown(clip, 0));
    pump(200);
    EXPECT_FALSE(frames.frame(clip, 0).has_value()) << "sized before the screens were known";
    FirstFrames::setScreens(QSize(320, 90));
    ASSERT_TRUE(waitUntil([&] { return frames.frame(clip, 0).has_value(); }, 10000));
    EXPECT_EQ(frames.frame(clip, 0)->size(), QSize(320, 180));

    // The clip turns out to start later (a trimmed library item): the launch's picture is dropped.
    frames.start(clip, 1, QSize(640, 360));
    EXPECT_FALSE(frames.isKnown(clip, 0));
    ASSERT_TRUE(waitUntil([&] { return frames.frame(clip, 1).has_value(); }, 10000));
    EXPECT_EQ(frames.frame(clip, 1)->size(), QSize(640, 360));

    frames.forgetAllBut({});
    EXPECT_FALSE(frames.isKnown(clip, 1));
}
