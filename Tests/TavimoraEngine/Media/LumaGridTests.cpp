/*
 * Builds small synthetic video frames in several packed byte layouts and checks the brightness
 * grid made from each. A helper maps a frame, paints it through a per-format callback and unmaps
 * it; the table in the test pairs each frame with a label that the checks also read to choose a
 * limit.
 */
#include "Media/VideoWallpaper.h"

#include <gtest/gtest.h>

#include <QVideoFrame>
#include <QVideoFrameFormat>

using namespace tavimora;

namespace {

// A 64 x 36 frame whose left half is bright and right half dark, written pixel by pixel into plane 0
// in the byte layout of its format.
QVideoFrame halves(QVideoFrameFormat::PixelFormat format, int bytesPerPixel,
                   const std::function<void(uchar* pixel, bool bright)>& put)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(64, 36), format));
    // A failed mapping gives back an invalid frame, which the test's isValid() assertion then
    // reports.
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // Rows are stepped by bytesPerLine, since a row may be padded beyond 64 * bytesPerPixel bytes.
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x)
            put(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0) + qsizetype(x) * bytesPerPixel, x < 32);
    // A frame still mapped for writing can't be mapped again, so it is released before the grid
    // reads it.
    frame.unmap();
    return frame;
}

}

TEST(LumaGrid, ReadsLumaAndPackedRgbFromTheMappedFrame)
{
    using F = QVideoFrameFormat;
    struct Case
    {
        const char* what;
        QVideoFrame frame;
    } cases[] = {
        {"BGRA", halves(F::Format_BGRA8888, 4,
                        [](uchar* p, bool b) {
                            p[0] = p[1] = p[2] = b ? 255 : 0;
                            p[3] = 255;
                        })},
        {"RGBX with only red bright: dark", halves(F::Format_RGBX8888, 4,
                                                   [](uchar* p, bool b) {
                                                       p[0] = 255;
                                                       p[1] = p[2] = b ? 255 : 0;
                                                       p[3] = 0;
                                                   })},
        {"ARGB", halves(F::Format_ARGB8888, 4,
                        [](uchar* p, bool b) {
                            p[0] = 255;
                            p[1] = p[2] = p[3] = b ? 255 : 0;
                        })},
        {"YUYV in video range", halves(F::Format_YUYV, 2,
                                       [](uchar* p, bool b) {
                                           // Luma must be stretched to full range: 235 left as it
                                           // is would miss the limit of 250, and 16 the limit of
                                           // 5.
                                           p[0] = b ? 235 : 16;
                                           p[1] = 128;
                                       })},
        {"UYVY in video range", halves(F::Format_UYVY, 2,
                                       [](uchar* p, bool b) {
                                           p[0] = 128;
                                           p[1] = b ? 235 : 16;
                                       })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.frame.isValid());
        const QByteArray grid = VideoWallpaper::lumaGrid(c.frame);
        ASSERT_EQ(grid.size(), VideoWallpaper::kGridWidth * VideoWallpaper::kGridHeight * 4);
        const auto gray = [&](int x, int y) { return uchar(grid[(y * VideoWallpaper::kGridWidth + x) * 4]); };
        EXPECT_GE(gray(10, 36), 250);
        // Pure red weighs about 54 of 255 by BT.709 (0.2126) but 76 by BT.601, so 60 admits only
        // the former.
        EXPECT_LE(gray(120, 36), QByteArray(c.what).startsWith("RGBX") ? 60 : 5);
    }
    // A format without a plane we know how to read gives no grid rather than a converted image.
    QVideoFrame unknown(QVideoFrameFormat(QSize(64, 36), F::Format_Jpeg));
    EXPECT_TRUE(VideoWallpaper::lumaGrid(unknown).isEmpty());
}
