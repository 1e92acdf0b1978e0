#pragma once

#include <cstddef>

// Pictures come and go in blocks of tens of megabytes (a 4K canvas is 32 MB), on whichever thread decodes
// them. glibc raises its threshold for mapping a block of its own to the largest block freed, up to
// 32 MB, after which such canvases come from per-thread heaps that keep what was freed: a 4K animation
// playing on two screens grew the process by 300 MB that way. The threshold is fixed instead, so every
// block above it is mapped and given back when it is freed. A 1080p frame (7.9 MB) stays below it: video
// frames keep coming from the heap, as fast as before.
namespace tavimora::LargeBlocks {

constexpr std::size_t kThreshold = std::size_t(8) << 20;

// Sets the threshold for the process; called first thing by the application and the saver's host.
void giveBackWhenFreed();

// glibc gives each thread that allocates a heap of its own, up to eight a core, and a block freed there
// serves only that heap's next allocation: frames made on the pool's threads and let go on the drawing
// thread left each heap holding blocks the others could not use (the saver's host held 50 to 90 MB more
// on a 4K and a 1080p screen; the application, each frame of an animation decoded ahead on a thread of
// its own, over 100 MB on a 1080p one). The threads share one heap beside the main thread's instead;
// called first thing by the application and the saver's host, before any thread runs.
void oneHeapForThreads();

}
