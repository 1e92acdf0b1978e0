#pragma once

#include "Media/MediaTools.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

// The ffmpeg libraries read in this process: a video's header without starting a tool, and its first
// picture without starting a player. Both block their thread for at most the time given, read nothing
// but the file itself and are safe on any thread.
namespace tavimora::DirectDecode {

// Whether libavformat and libavcodec could be opened (on first use, on the calling thread).
bool available();

// The same answer MediaTools::probeVideo reads from ffprobe: the first video track that is not cover
// art, its display size after the rotation; none when there is none or the time runs out. An answer is
// kept while the file stays the same, and a caller asking while another reads it waits for that read.
// Without the libraries, ffprobe's answer.
std::optional<MediaTools::VideoTrack> readTrack(const QString& path, int timeoutMs);

// The frame a player shows first when it starts at `seconds`, upright, scaled so that it just covers
// `cover` (an invalid size keeps the frame's own size); none when the file cannot be decoded or the
// libraries cannot be opened.
std::optional<QImage> firstFrame(const QString& path, double seconds, QSize cover, int timeoutMs);
// The same, asking for the size to cover only once the frame is decoded (the screens may not be known yet).
std::optional<QImage> firstFrame(const QString& path, double seconds, const std::function<QSize()>& cover,
                                 int timeoutMs);

}
