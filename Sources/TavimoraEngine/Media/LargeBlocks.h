#pragma once

#include <QImage>
#include <QSize>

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

// Memory for a picture kept over many frames (an animation's canvases and the memory its frames decode
// into), mapped on its own from `kMappedFrom` up and unmapped when it goes. From the heap, 1080p frames
// (just under the threshold) held between the decoder's own blocks of the same size, taken and freed
// for every frame, kept the heap from giving either back: a 4K WebP on two 1080p screens held 60 to 90 MB
// more than its blocks in use. Callers keep such memory for the next frame, so few blocks are ever mapped.
constexpr std::size_t kMappedFrom = std::size_t(1) << 20;
// Null when the memory cannot be had. Contents undefined.
uchar* takeBlock(std::size_t bytes);
// Gives back a block from `takeBlock`, of the same `bytes`.
void giveBlock(uchar* block, std::size_t bytes);
// A premultiplied ARGB32 image of `size` over such a block; null when the memory cannot be had.
QImage image(QSize size);

}
