// Loading a picture for the screens: a cut file ends its reads, an animation's first frame comes alone and
// its other frames are learned after, and the work of a loop is bounded.
#include "TestSupport.h"

#include "Media/ImageWallpaper.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

using namespace tavimora;

namespace {

using Loaded = std::variant<DecodedImage, ImageWallpaper::LoadError>;

// The load on a thread of its own, so a read that never ends fails the test instead of holding it.
std::optional<Loaded> loadWithin(const QString& path, int seconds)
{
    auto promise = std::make_shared<std::promise<Loaded>>();
    std::future<Loaded> answer = promise->get_future();
    std::thread([promise, path] { promise->set_value(ImageWallpaper::load(path)); }).detach();
    if (answer.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

QByteArray firstPart(const QString& path, double share)
{
    const QByteArray whole = test::readAll(path);
    return whole.left(qsizetype(whole.size() * share));
}

}

TEST(AnimationLoad, ACutPictureEndsItsReadsAndIsRefused)
{
    test::TempFolder folder;
    const QString still = folder.file("still.webp");
    const QString moving = folder.file("moving.webp");
    const QString gif = folder.file("moving.gif");
    ASSERT_TRUE(test::makeMedia(still, {"-f", "lavfi", "-i", "color=c=red:size=64x64", "-frames:v", "1"}));
    ASSERT_TRUE(test::makeMedia(
        moving, {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10", "-t", "1", "-loop", "0"}));
    ASSERT_TRUE(test::makeMedia(gif, {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=10", "-t", "1"}));
    // A half-finished download: the reader says it can read, and every read fails.
    for (const QString& whole : {still, moving, gif}) {
        for (double share : {0.33, 0.6}) {
            const QString name =
                QStringLiteral("cut-%1-").arg(int(share * 100)) + QFileInfo(whole).fileName();
            SCOPED_TRACE(name.toStdString());
            const QString cut = folder.write(name, firstPart(whole, share));
            const std::optional<Loaded> loaded = loadWithin(cut, 30);
            ASSERT_TRUE(loaded) << "the load never ended";
            // A cut animation may still give its first frames; a cut still gives none.
            if (whole == still) {
                ASSERT_TRUE(std::holds_alternative<ImageWallpaper::LoadError>(*loaded));
                EXPECT_NE(std::get<ImageWallpaper::LoadError>(*loaded).kind,
                          ImageWallpaper::LoadError::Kind::tooLarge);
            }
        }
    }
}

// An animated WebP is read a frame at a time from its file by a reader of our own: its frames, drawn onto
// the canvas as the encoder placed, blended and let go of them, are the ones Qt's reader gives, and its
// header answers without Qt's reader reading the whole file.
TEST(AnimationLoad, AnAnimatedWebPReadAFrameAtATimeGivesQtsFrames)
{
    test::TempFolder folder;
    const QString moving = folder.file("moving.webp");
    // Frames with transparency that change in part: the encoder stores rectangles blended or not.
    ASSERT_TRUE(test::makeMedia(moving, {"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10", "-t", "2", "-vf",
                                         "format=yuva420p,geq=lum='lum(X,Y)':a='if(lt(X,48),255,40)'", "-c:v",
                                         "libwebp_anim", "-loop", "0"}));
    QImageReader qt(moving);
    ImageWallpaper::FrameReader ours(moving);
    QImage frame;
    int frames = 0;
    while (qt.read(&frame)) {
        SCOPED_TRACE(frames);
        const QImage expected = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage read = ours.next();
        ASSERT_EQ(read.size(), expected.size());
        ASSERT_EQ(read.format(), QImage::Format_ARGB32_Premultiplied);
        int worst = 0;
        // Compared as premultiplied, as the screens take them.
        for (int y = 0; y < read.height(); ++y)
            for (int x = 0; x < read.width(); ++x) {
                const QRgb a = reinterpret_cast<const QRgb*>(read.constScanLine(y))[x];
                const QRgb b = reinterpret_cast<const QRgb*>(expected.constScanLine(y))[x];
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        EXPECT_LE(worst, 2);
        EXPECT_NEAR(ours.delay(), ImageWallpaper::delayFromMilliseconds(qt.nextImageDelay()), 1e-9);
        ++frames;
    }
    EXPECT_EQ(frames, 20);
    EXPECT_TRUE(ours.next().isNull());

    QImageReader header(moving);
    const std::optional<LibraryRules::PictureHeader> told = ImageWallpaper::header(header);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->canvas, QSize(96, 64));
    EXPECT_EQ(told->frames, 20);
    EXPECT_TRUE(told->animated);
}

TEST(AnimationLoad, TheFirstFrameComesAloneAndTheOthersAreLearnedAfter)
{
    test::TempFolder folder;
    const QString gif = folder.file("ten.gif");
    // Ten frames; only the first is blue.
    ASSERT_TRUE(test::makeMedia(gif, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "1", "-vf",
                                      "drawbox=x=0:y=0:w=iw:h=ih:color=blue:t=fill:enable='eq(n\\,0)'"}));
    Loaded first = ImageWallpaper::loadFirst(gif);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(first));
    DecodedImage image = std::get<DecodedImage>(first);
    EXPECT_EQ(image.delays.size(), 1);
    EXPECT_FALSE(image.isAnimated()) << "one frame alone is shown as a still, and cannot flash";
    EXPECT_EQ(image.framesToLearn, 10);
    EXPECT_EQ(image.first.pixelColor(80, 45).blue(), 255);
    EXPECT_EQ(QSize(image.width, image.height), QSize(160, 90));

    // Asked to stop, the pass leaves the picture as it was.
    DecodedImage stopped = image;
    EXPECT_TRUE(ImageWallpaper::learnFrames(stopped, [] { return true; }));
    EXPECT_EQ(stopped.framesToLearn, 10);

    EXPECT_FALSE(ImageWallpaper::learnFrames(image, [] { return false; }));
    EXPECT_EQ(image.framesToLearn, 0);
    EXPECT_EQ(image.frameCount(), 10);
    EXPECT_EQ(image.samples.size(), 10);
    // The whole load reads the same.
    const Loaded whole = ImageWallpaper::load(gif);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(whole));
    EXPECT_EQ(std::get<DecodedImage>(whole).delays, image.delays);
    EXPECT_EQ(std::get<DecodedImage>(whole).samples, image.samples);

    // A canvas far larger than the screens keeps its first frame at what covers them.
    const QString wide = folder.write("wide.gif", test::pixelFramesOnCanvas({7680, 4320}, {0, 1, 0}));
    const Loaded covered = ImageWallpaper::loadFirst(wide, QSize(1920, 1080));
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(covered));
    EXPECT_EQ(std::get<DecodedImage>(covered).first.size(), QSize(1920, 1080));
    EXPECT_EQ(QSize(std::get<DecodedImage>(covered).width, std::get<DecodedImage>(covered).height),
              QSize(7680, 4320));
}

TEST(AnimationLoad, ALoopOfMoreCanvasThanAThousand8KFramesIsRefusedFromItsHeader)
{
    test::TempFolder folder;
    const QString vast =
        folder.write("vast.gif", test::pixelFramesOnCanvas({7680, 4320}, QList<int>(1001, 0)));
    const Loaded refused = ImageWallpaper::loadFirst(vast);
    ASSERT_TRUE(std::holds_alternative<ImageWallpaper::LoadError>(refused));
    EXPECT_EQ(
        std::get<ImageWallpaper::LoadError>(refused).description(),
        "vast.gif is not shown: its 1,001 frames of 7680\u00d74320 pixels are more than an animation may "
        "hold (1,000 frames of 7680\u00d74320)");
    // At the bound it loads.
    const QString full =
        folder.write("full.gif", test::pixelFramesOnCanvas({7680, 4320}, QList<int>(1000, 0)));
    EXPECT_TRUE(std::holds_alternative<DecodedImage>(ImageWallpaper::loadFirst(full)));
}
