#pragma once

#include "Media/MediaTools.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The ffmpeg libraries read in this process: a video's header without starting a tool, and its first
// picture without starting a player. Only a regular file of the MP4 and QuickTime family is read, through a
// descriptor opened here (nothing it names is opened), and only when the samples its boxes claim, counted
// once for each edit that shows them, are few enough to index quickly; no single allocation of the
// libraries passes LibavMemory's cap, whatever a box claims; only the video codecs the application plays
// are decoded. Both block their thread for at most the time given, even while the libraries build an
// index or a read of the file hangs (that work ends on its own later), and are safe on any thread.
namespace tavimora::DirectDecode {

// Whether libavformat and libavcodec could be opened (on first use, on the calling thread).
bool available();

// The same answer MediaTools::probeVideo reads from ffprobe: the first video track that is not cover
// art, its display size after the rotation; none when there is none, the file is not one read here or the
// time runs out. An answer is kept while the file stays the same, and a caller asking while another reads
// it waits for that read; should that read run out of its own shorter time, the caller reads again with
// what is left of its own. Without the libraries, ffprobe's answer.
std::optional<MediaTools::VideoTrack> readTrack(const QString& path, int timeoutMs);
// What a clip is, as the import, the placement and the player ask it: a track, no video track, no
// answer (`answered` false: the time ran out, or ffprobe is missing or past it), or the system's error
// when a read of the file failed (`error`, "Input/output error"). readTrack's answer; for a
// file that is not read here (another container, another codec, more samples than a quick read takes,
// boxes claiming more than they hold, claims past the cap on the libraries' allocations) ffprobe's, read in a
// process of its own as the player reads it.
MediaTools::VideoProbe measure(const QString& path, int timeoutMs);

// Tests: every read of a clip's bytes in this process waits this long first, as on slow storage.
void setReadDelay(std::chrono::milliseconds delay);
// Tests: every read of a clip's bytes in this process fails with this errno (0: none), as on a failing disk.
void setReadFailure(int error);
// Tests: the libraries read a clip without the box survey first, so that what bounds them alone shows.
void setSurveySkipped(bool skipped);
// Tests: every read of a clip's bytes in this process waits while held, as on a stalled mount.
void setReadsHeld(bool held);

// The frame a player shows first when it starts at `seconds`, upright, scaled so that it just covers
// `cover` (an invalid size keeps the frame's own size); none when the file is not one read here, cannot
// be decoded or the libraries cannot be opened.
std::optional<QImage> firstFrame(const QString& path, double seconds, QSize cover, int timeoutMs);
// The same, asking for the size to cover only once the frame is decoded (the screens may not be known yet).
std::optional<QImage> firstFrame(const QString& path, double seconds, const std::function<QSize()>& cover,
                                 int timeoutMs);

}
