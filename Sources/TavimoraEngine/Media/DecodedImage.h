#pragma once

#include "Rendering/VideoFit.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>

namespace tavimora {

class LearnedFrames;

// An image file read for the screens: its first frame (upright for a still), one display time per frame,
// a small sample of every frame, and the pixel size of the first frame. An animation's other frames are
// not kept: a `FrameStream` decodes them from the file as they are shown, so what an animation holds
// does not grow with its canvas or its length beyond a sample and a delay a frame.
struct DecodedImage
{
    QImage first;
    // Seconds, one per frame.
    QList<double> delays;
    // Each frame drawn into `kSampleSide` x `kSampleSide` pixels, in frame order.
    QList<QImage> samples;
    int width = 0;
    int height = 0;
    // The file the frames come from, as it was when it was read: a file changed since is not streamed.
    QString path;
    qint64 fileSize = -1;
    QDateTime modified;
    // An animation whose first frame alone is known yet: its frame count as its header tells it. Shown as
    // a still until every frame's delay and sample are learned; 0 once they are.
    int framesToLearn = 0;
    // The pass learning them, which the screens play from and the flash guard judges ahead of them while
    // it reads; none when nothing learns them.
    std::shared_ptr<LearnedFrames> learning;

    static constexpr int kSampleSide = 32;

    int frameCount() const { return int(delays.size()); }
    bool isAnimated() const { return delays.size() > 1; }
    double totalDuration() const;
    // The mean relative luminance of `region` (unit coordinates, top-left origin) of every frame, drawn
    // into a 32 x 32 bitmap; the whole frame when the region is the unit rectangle, empty, or outside.
    QList<double> frameLuminances(const FitRect& region) const;
    // The mean relative luminance of `region` of one sample, as `frameLuminances` gives it.
    static double luminanceOf(const QImage& sample, const FitRect& region);
    // A frame as `samples` keeps it.
    static QImage sampleOf(const QImage& frame);
};

}
