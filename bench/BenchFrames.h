#pragma once

#include <QVideoFrame>

namespace tavimora::bench {

// A 1080p YUV420P frame as GStreamer hands it over: a luma gradient, both chroma planes at the given
// values (128 is neutral).
QVideoFrame makeYuvFrame(uchar u, uchar v);

}
