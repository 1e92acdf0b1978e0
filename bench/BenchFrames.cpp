/*
 * Builds one video frame in memory as input for measurements: luma rises row by row from 16 at the
 * top to 16 + 1079 * 219 / 1080 = 234 at the bottom.
 */
#include "BenchFrames.h"

#include <QVideoFrameFormat>

#include <cstring>

namespace tavimora::bench {

QVideoFrame makeYuvFrame(uchar u, uchar v)
{
    QVideoFrame frame(QVideoFrameFormat(QSize(1920, 1080), QVideoFrameFormat::Format_YUV420P));
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < 1080; ++y)
        std::memset(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), 16 + y * 219 / 1080, 1920);
    // Fills all mapped bytes of the plane, row padding included, so no row-by-row stepping is
    // needed.
    std::memset(frame.bits(1), u, size_t(frame.mappedBytes(1)));
    std::memset(frame.bits(2), v, size_t(frame.mappedBytes(2)));
    frame.unmap();
    return frame;
}

}
