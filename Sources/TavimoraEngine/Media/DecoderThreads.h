#pragma once

#include <QSize>

namespace tavimora {

// Caps the worker threads of the libav video decoders GStreamer makes inside Qt's players. libav's own
// default is one frame thread per core plus one, and each frame thread holds decoded pictures and tables
// of its own: about 12 MB a thread at 1080p, 90 MB on eight cores, for speed a wallpaper does not need.
// Qt gives no handle on its pipeline, so a hook on every GStreamer bin's "element-added" signal sets
// "max-threads" on each `avdec_*` element as it is made, before it opens its codec.
namespace DecoderThreads {

// Frame threads for a stream: one per 1080p30's worth of pixels a second (1080p30 one, 1080p60 two,
// 4K30 four), at least one and at most `cores`. An unknown rate counts as 60.
int threadsFor(QSize frame, double frameRate, int cores);

// What the next decoders get: the most any video that wants one asks for (a transition may open a
// second stream while the first plays, and the hook cannot tell whose decoder it sees); the count for
// an unknown 4K stream when none asks.
void want(const void* owner, int threads);
void release(const void* owner);
int current();

// Installs the hook once GStreamer is running (after the first QMediaPlayer exists); later calls do
// nothing. False when GStreamer is not in the process.
bool install();
// Decoders the hook has capped so far, and the count the last one reports back (for checks).
int cappedCount();
int lastCap();

}

}
