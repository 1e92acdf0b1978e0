// Colours of video frames as they reach the screen, on whichever scene graph the run forces: the
// frame's own matrix and range, the look (dim, saturation, sharpening) and, on the software path, one
// conversion per distinct size and look however many screens share the source.
#include "Media/VideoWallpaper.h"
#include "Surfaces/ContentItem.h"
#include "Surfaces/RenderPath.h"
#include "Surfaces/ScreenSurface.h"

#include "SurfaceTestSupport.h"

#include <gtest/gtest.h>

#include <QQuickWindow>

#include <memory>

using namespace tavimora;
using namespace tavimora::surfacetest;

namespace {

// Lossless H.264 (qp 0), so the only error left is the conversion's own rounding.
QStringList solidClip(const QString& colour, const QString& matrix, const QString& range)
{
    return {"-f",
            "lavfi",
            "-i",
            "color=c=" + colour + ":size=64x64:rate=30",
            "-t",
            "1",
            "-vf",
            "scale=out_color_matrix=" + matrix + ":out_range=" + range + ",format=yuv420p",
            "-c:v",
            "libx264",
            "-qp",
            "0",
            "-colorspace",
            matrix == "bt601" ? "smpte170m" : matrix,
            "-color_range",
            range,
            "-color_primaries",
            matrix == "bt601" ? "smpte170m" : matrix,
            "-color_trc",
            matrix == "bt601" ? "smpte170m" : matrix};
}

bool loadAndWait(VideoWallpaper& video)
{
    bool done = false;
    bool ok = false;
    video.load([&](const Result<QSize>& r) {
        done = true;
        ok = r.ok();
    });
    waitUntil([&] { return done; }, 10000);
    return ok;
}

// A small window with a slot (so the look applies as on a screen) and the video's layer in it.
struct Stage
{
    explicit Stage(VideoWallpaper& video, QSize size = QSize(64, 64))
    {
        window = std::make_unique<QQuickWindow>();
        window->setColor(Qt::black);
        window->resize(size);
        window->show();
        slot = ScreenSurface::makeLayers(QSizeF(size), window->contentItem());
        slot->content()->setSize(QSizeF(size));
        layer = video.makeLayer();
        layer->setParentItem(slot->content());
        layer->setSize(QSizeF(size));
    }
    // The shown picture once the given pixel has settled away from black.
    QImage shown(QPoint at = QPoint(32, 32))
    {
        QImage shot;
        waitUntil(
            [&] {
                shot = window->grabWindow();
                return !shot.isNull() && qGray(shot.pixel(at)) > 0;
            },
            5000);
        pump(200);
        return window->grabWindow();
    }
    std::unique_ptr<QQuickWindow> window;
    SlotItem* slot = nullptr;
    PlayerLayer* layer = nullptr;
};

}

TEST(VideoColours, FollowTheFramesMatrixAndRange)
{
    struct Case
    {
        const char* name;
        QString matrix;
        QString range;
    };
    // Read with the other matrix this green comes out 13 to 26 levels off; with the other range far more.
    const QColor green(40, 200, 60);
    const QList<Case> cases{
        {"BT.601 limited", "bt601", "tv"},
        {"BT.709 limited", "bt709", "tv"},
        {"BT.601 full", "bt601", "pc"},
        {"BT.709 full", "bt709", "pc"},
    };
    test::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Qt 6.4's GStreamer frames call a full-range clip limited, and its video shader believes them;
        // the software path takes the range from the stream itself.
        if (!RenderPath::isSoftware() && c.range == "pc")
            continue;
        const QString path = folder.file(c.matrix + c.range + ".mp4");
        ASSERT_TRUE(test::makeMedia(path, solidClip("0x28C83C", c.matrix, c.range)));
        VideoWallpaper video(path);
        ASSERT_TRUE(loadAndWait(video));
        Stage stage(video);
        const QColor actual = stage.shown().pixelColor(32, 32);
        EXPECT_TRUE(near(actual, green, 8)) << describe(actual).toStdString();
        video.stop();
    }
}

TEST(VideoColours, DimSaturationAndSharpeningApplyToVideo)
{
    test::TempFolder folder;
    const QString white = folder.file("white.mp4");
    const QString red = folder.file("red.mp4");
    const QString green = folder.file("green.mp4");
    const QString edge = folder.file("edge.mp4");
    ASSERT_TRUE(test::makeMedia(white, solidClip("white", "bt709", "tv")));
    ASSERT_TRUE(test::makeMedia(red, solidClip("red", "bt709", "tv")));
    ASSERT_TRUE(test::makeMedia(green, solidClip("0x28C83C", "bt709", "tv")));
    // Grey 100 on the left half, 150 on the right: an edge without chroma.
    ASSERT_TRUE(test::makeMedia(edge, {"-f", "lavfi", "-i",
                                       "color=c=0x646464:size=32x64:rate=30,pad=64:64:0:0:0x969696", "-t",
                                       "1", "-vf", "format=yuv420p", "-c:v", "libx264", "-qp", "0"}));
    struct Case
    {
        const char* name;
        QString path;
        double dim;
        double saturation;
        QColor expected;
        bool rhiToo = true;
    };
    // The surface's matrix uses BT.709's luminance weights: the green 40, 200, 60 is 156 grey.
    const QList<Case> cases{
        // Qt 6.4's video shader shows this full red as 253, 44, 0; the software path keeps it.
        {"red as it is", red, 0, 1, QColor(255, 0, 0), false},
        {"half dimmed white", white, 0.5, 1, QColor(128, 128, 128)},
        {"grey green", green, 0, 0, QColor(156, 156, 156)},
        {"dimmed grey green", green, 0.5, 0, QColor(78, 78, 78)},
        {"half saturated green", green, 0, 0.5, QColor(98, 178, 108)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.rhiToo && !RenderPath::isSoftware())
            continue;
        VideoWallpaper video(c.path);
        ASSERT_TRUE(loadAndWait(video));
        Stage stage(video);
        stage.slot->applyAppearance(c.dim, c.saturation, 0);
        const QColor actual = stage.shown().pixelColor(32, 32);
        EXPECT_TRUE(near(actual, c.expected, 8)) << describe(actual).toStdString();
        video.stop();
    }

    VideoWallpaper video(edge);
    ASSERT_TRUE(loadAndWait(video));
    Stage plain(video);
    const QImage before = plain.shown(QPoint(10, 32));
    plain.window->hide();
    video.prepareForRebuild();
    Stage sharp(video);
    sharp.slot->applyAppearance(0, 1, 1.0);
    pump(300);
    const QImage after = sharp.shown(QPoint(10, 32));
    EXPECT_NEAR(before.pixelColor(31, 32).red(), 100, 4);
    EXPECT_NEAR(before.pixelColor(32, 32).red(), 150, 4);
    EXPECT_LT(after.pixelColor(31, 32).red(), before.pixelColor(31, 32).red() - 5);
    EXPECT_GT(after.pixelColor(32, 32).red(), before.pixelColor(32, 32).red() + 5);
    EXPECT_NEAR(after.pixelColor(10, 32).red(), 100, 4) << "flat areas stay as they were";
    video.stop();
}

TEST(VideoColours, SharedSourceIsConvertedOncePerDistinctSizeAndLook)
{
    if (!RenderPath::isSoftware())
        GTEST_SKIP() << "frames are converted on the CPU only on the software scene graph";
    test::TempFolder folder;
    const QString path = folder.file("moving.mp4");
    ASSERT_TRUE(test::makeMedia(path, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-t", "2", "-c:v",
                                       "libx264", "-pix_fmt", "yuv420p"}));
    VideoWallpaper video(path);
    ASSERT_TRUE(loadAndWait(video));
    ASSERT_NE(video.converter(), nullptr);
    Stage first(video, QSize(160, 90));
    Stage second(video, QSize(160, 90));
    ASSERT_TRUE(waitUntil([&] { return !first.layer->image().isNull() && !second.layer->image().isNull(); }));
    // Two screens of one size share one picture per frame.
    ASSERT_TRUE(
        waitUntil([&] { return first.layer->image().cacheKey() == second.layer->image().cacheKey(); }));
    EXPECT_EQ(first.layer->image().size(), QSize(160, 90));

    // A third screen of another size gets a picture of its own size; a look makes a fourth target.
    Stage large(video, QSize(320, 180));
    large.slot->applyAppearance(0.5, 1, 0);
    ASSERT_TRUE(waitUntil([&] { return large.layer->image().size() == QSize(320, 180); }));
    EXPECT_TRUE(waitUntil([&] { return qGray(large.layer->image().pixel(300, 10)) < 140; }))
        << "the look is folded into that screen's picture only";
    EXPECT_EQ(first.layer->image().size(), QSize(160, 90));
    video.stop();
    EXPECT_TRUE(first.layer->image().isNull()) << "a stopped video leaves no picture behind";
}
