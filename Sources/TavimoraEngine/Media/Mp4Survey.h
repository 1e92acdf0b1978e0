#pragma once

#include <QtGlobal>

#include <chrono>

// What the boxes of an MP4 or QuickTime file claim, read before a demuxer sees them. The index a demuxer
// builds while it reads a header grows with the samples the header claims, not with the bytes it holds: a
// few kilobytes can claim a hundred million samples. Reading the claims first bounds that index.
namespace tavimora::Mp4Survey {

enum class Verdict {
    fits,       // an MP4 or QuickTime file whose claims stay within the limits
    tooLarge,   // plausible, but more samples, tracks, edits or boxes than a quick read takes
    impossible, // claims more entries than its boxes hold, or more samples than the file has bytes
    notMp4,     // no well-formed boxes with a movie box among them
    outOfTime,  // the deadline passed first (slow storage): nothing is known about the file
};

struct Limits
{
    // Index entries over all tracks (an entry costs a demuxer some 50 bytes, and a copy while it edits).
    qint64 indexEntries = qint64(1) << 20;
    int tracks = 64;
    qint64 edits = 64;
    qint64 boxes = 200000;
    // The largest sample-to-chunk table read whole.
    qint64 tableBytes = qint64(16) << 20;
    // The largest box at the top other than media data (a header, a fragment, metadata).
    qint64 headerBoxBytes = qint64(64) << 20;
    // Every read asks the clock: on slow storage a survey must not outlast its caller's time.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Reads the boxes of the open file `fd` of `size` bytes with pread, never past its end.
Verdict survey(int fd, qint64 size, const Limits& limits = {});

}
