// An animated WebP's reader told the size its frames are shown at: frames drawn at that size match the
// frames drawn whole and scaled down, partial frames, blending and disposal included, and a canvas whose
// frames would fall between pixels, or that is shown larger, is drawn whole. Frames passed over undrawn
// leave the frames given after them as they would have been. Readers decoding ahead together stay within
// one bound.
#include "TestSupport.h"

#include "Media/ImageWallpaper.h"
#include "Media/WebpFrames.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

using namespace tavimora;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Difference
{
    int worst = 0;
    double mean = 0;
};

// Compared as premultiplied, as the screens take them.
Difference difference(const QImage& a, const QImage& b)
{
    Difference found;
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = reinterpret_cast<const QRgb*>(a.constScanLine(y))[x];
            const QRgb q = reinterpret_cast<const QRgb*>(b.constScanLine(y))[x];
            for (const int d : {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))}) {
                found.worst = std::max(found.worst, d);
                sum += d;
            }
        }
    found.mean = double(sum) / std::max<qint64>(1, qint64(a.width()) * a.height() * 4);
    return found;
}

}

TEST(WebpFrames, FramesDrawnAtTheSizeShownMatchTheWholeCanvasScaledDown)
{
    test::TempFolder folder;
    const QString backdrop = folder.file("backdrop.webp");
    const QString veil = folder.file("veil.webp");
    const QString block = folder.file("block.webp");
    ASSERT_TRUE(
        test::makeMedia(backdrop, {"-f", "lavfi", "-i", "testsrc2=size=256x128", "-vf", "gblur=sigma=3",
                                   "-frames:v", "1", "-c:v", "libwebp", "-q:v", "60"}));
    // Half-transparent red, and opaque blue: both lossless, so their transparency travels in the picture.
    ASSERT_TRUE(test::makeMedia(veil, {"-f", "lavfi", "-i", "color=c=red@0.5:s=64x64,format=rgba",
                                       "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"}));
    ASSERT_TRUE(test::makeMedia(block, {"-f", "lavfi", "-i", "color=c=blue:s=32x32", "-frames:v", "1", "-c:v",
                                        "libwebp", "-lossless", "1"}));
    const QByteArray stills[] = {readAll(backdrop), readAll(veil), readAll(block)};
    ASSERT_FALSE(stills[0].isEmpty() || stills[1].isEmpty() || stills[2].isEmpty());
    const auto frames = [&](QPoint blockAt) {
        return QList<test::WebpFrame>{
            {stills[0], {256, 128}, {0, 0}},
            {stills[1], {64, 64}, {64, 32}, 100, true},
            {stills[2], {32, 32}, blockAt, 100, false, true},
            // Over the place the block was cleared from: half of it blends onto nothing.
            {stills[1], {64, 64}, blockAt - QPoint(16, 16), 100, true},
            {stills[0], {256, 128}, {0, 0}},
        };
    };
    struct Case
    {
        const char* what;
        QPoint blockAt;
        QSize shown;
        QSize drawn;
    };
    const Case cases[] = {
        {"every place on whole pixels, a quarter", {128, 64}, {64, 32}, {64, 32}},
        {"every place on whole pixels, halved", {128, 64}, {128, 64}, {128, 64}},
        {"not squeezed alike both ways", {128, 64}, {128, 32}, {128, 32}},
        {"a frame's edge between two pixels, a quarter", {130, 64}, {64, 32}, {64, 32}},
        {"a frame's edge between two pixels, three quarters", {130, 64}, {192, 96}, {256, 128}},
        {"shown larger than the canvas", {128, 64}, {512, 256}, {256, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.write("moving.webp", test::animatedWebp({256, 128}, frames(c.blockAt)));
        WebpFrames whole(path);
        WebpFrames shown(path, c.shown);
        EXPECT_EQ(shown.drawnSize(), c.drawn);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            const QImage expected = whole.next().copy();
            const QImage drawn = shown.next();
            ASSERT_FALSE(expected.isNull());
            ASSERT_EQ(drawn.size(), c.drawn);
            ASSERT_EQ(drawn.format(), QImage::Format_ARGB32_Premultiplied);
            if (c.drawn == expected.size()) {
                EXPECT_EQ(drawn, expected);
                continue;
            }
            const Difference found = difference(drawn, ImageWallpaper::scaledInBands(expected, c.drawn));
            // The backdrop's decode and scaling differ a little; a frame's edge a pixel out of place, its
            // blending or a clearing missed differ by far more.
            EXPECT_LE(found.mean, 2.0);
            EXPECT_LE(found.worst, 32);
            // The cleared place, where the veil's lower right half lies on nothing.
            const QPoint cleared((c.blockAt.x() + 24) * c.drawn.width() / 256,
                                 (c.blockAt.y() + 24) * c.drawn.height() / 128);
            if (i == 3)
                EXPECT_EQ(drawn.pixel(cleared),
                          ImageWallpaper::scaledInBands(expected, c.drawn).pixel(cleared));
        }
        EXPECT_TRUE(shown.next().isNull());
        EXPECT_TRUE(whole.next().isNull());
    }
}

TEST(WebpFrames, FramesPassedOverLeaveTheNextFrameGivenAsItWouldBe)
{
    test::TempFolder folder;
    const QString backdrop = folder.file("backdrop.webp");
    const QString veil = folder.file("veil.webp");
    const QString block = folder.file("block.webp");
    const QString glaze = folder.file("glaze.webp");
    ASSERT_TRUE(test::makeMedia(glaze, {"-f", "lavfi", "-i", "color=c=green@0.25:s=128x64,format=rgba",
                                        "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"}));
    ASSERT_TRUE(test::makeMedia(backdrop, {"-f", "lavfi", "-i", "testsrc2=size=128x64", "-frames:v", "1",
                                           "-c:v", "libwebp", "-q:v", "60"}));
    ASSERT_TRUE(test::makeMedia(veil, {"-f", "lavfi", "-i", "color=c=red@0.5:s=32x32,format=rgba",
                                       "-frames:v", "1", "-c:v", "libwebp", "-lossless", "1"}));
    ASSERT_TRUE(test::makeMedia(block, {"-f", "lavfi", "-i", "color=c=blue:s=16x16", "-frames:v", "1", "-c:v",
                                        "libwebp", "-lossless", "1"}));
    const QByteArray backdropStill = readAll(backdrop);
    const QByteArray veilStill = readAll(veil);
    const QByteArray blockStill = readAll(block);
    // Partial frames that build on those before them, then one that covers the canvas alone, one that
    // covers it but lets what lies under it show, and more partial frames over them.
    const QString path = folder.write(
        "moving.webp", test::animatedWebp({128, 64}, {
                                                         {backdropStill, {128, 64}, {0, 0}},
                                                         {veilStill, {32, 32}, {16, 16}, 100, true},
                                                         {blockStill, {16, 16}, {40, 20}, 100, false, true},
                                                         {veilStill, {32, 32}, {32, 16}, 100, true},
                                                         {backdropStill, {128, 64}, {0, 0}},
                                                         {readAll(glaze), {128, 64}, {0, 0}, 100, true},
                                                         {veilStill, {32, 32}, {80, 24}, 100, true},
                                                         {blockStill, {16, 16}, {96, 40}},
                                                     }));
    QList<QImage> expected;
    WebpFrames whole(path);
    for (QImage frame = whole.next(); !frame.isNull(); frame = whole.next())
        expected.append(frame.copy());
    ASSERT_EQ(expected.size(), 8);
    // Each frame given after passing over those before it, and every other frame passed over.
    for (int given = 0; given < 8; ++given) {
        SCOPED_TRACE(given);
        WebpFrames reader(path);
        for (int i = 0; i < given; ++i)
            ASSERT_TRUE(reader.pass());
        EXPECT_EQ(reader.next(), expected.at(given));
    }
    WebpFrames alternate(path);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        if (i % 2 == 0)
            ASSERT_TRUE(alternate.pass());
        else
            EXPECT_EQ(alternate.next(), expected.at(i));
    }
    EXPECT_FALSE(alternate.pass());
}

// Readers of one 4K animation shown at 1080p, as two screens and the learning pass read it, decode ahead
// within one bound together, and each gives the frames a reader alone gives.
TEST(WebpFrames, ReadersTogetherDecodeAheadWithinOneBound)
{
    test::TempFolder folder;
    const QString still = folder.file("still.webp");
    ASSERT_TRUE(test::makeMedia(still, {"-f", "lavfi", "-i", "testsrc2=size=3840x2160", "-frames:v", "1", "-c:v",
                                        "libwebp", "-q:v", "50"}));
    const QByteArray bytes = readAll(still);
    QList<test::WebpFrame> frames;
    for (int i = 0; i < 12; ++i)
        frames.append({bytes, {3840, 2160}, {0, 0}});
    const QString path = folder.write("4k.webp", test::animatedWebp({3840, 2160}, frames));
    const QSize shown(1920, 1080);
    const auto readAllFrames = [&] {
        WebpFrames reader(path, shown);
        QList<QImage> read;
        for (QImage frame = reader.next(); !frame.isNull(); frame = reader.next())
            read.append(frame.copy());
        return read;
    };
    const QList<QImage> alone = readAllFrames();
    ASSERT_EQ(alone.size(), 12);
    std::vector<QList<QImage>> together(5);
    std::vector<std::thread> threads;
    for (auto& read : together)
        threads.emplace_back([&] { read = readAllFrames(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const QList<QImage>& read : together)
        EXPECT_EQ(read, alone);
    EXPECT_GT(WebpFrames::aheadTogetherMost(), 0);
    EXPECT_LE(WebpFrames::aheadTogetherMost(), WebpFrames::kAheadTogetherBytes);
}
