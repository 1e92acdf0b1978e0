#pragma once

#include <QtGlobal>

#include <sys/types.h>

#include <chrono>
#include <functional>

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
    unreadable, // a read of the file failed (a failing disk): the system's error says why
};

struct Limits
{
    // Index entries over all tracks, a track's samples counted once for each entry of its edit list (an
    // entry costs a demuxer some 50 bytes, and a copy while it edits).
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
    // How the bytes are read (pread's form: bytes read, or -1 with errno set); pread itself when empty.
    std::function<ssize_t(int fd, void* into, size_t length, off_t at)> readAt;
};

// Reads the boxes of the open file `fd` of `size` bytes, never past its end. For `unreadable`, the
// failed read's errno goes to `error` when given.
Verdict survey(int fd, qint64 size, const Limits& limits = {}, int* error = nullptr);

}
