#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tavimora {

// Memory for an animation's frames, handed back when the last image over it is let go and given to the
// next frame of the same size: a frame larger than the heap's mapping threshold (`LargeBlocks`: a 1440p
// frame is 14.7 MB) was mapped afresh for each frame and its pages faulted in as it was written, which cost
// a 4K frame several times its decode. At most `kept` spare blocks stay; the rest are freed, so what a pool
// holds is what its frames in flight hold and no more. The blocks are mapped on their own
// (`LargeBlocks::takeBlock`), so what is freed goes back to the system. Any thread.
class FramePool : public std::enable_shared_from_this<FramePool>
{
public:
    static std::shared_ptr<FramePool> make(int kept = 1);

    // An image of `size` (premultiplied ARGB32) over kept memory where a block of its size is spare; its
    // pixels are whatever the last frame left there. Null when the memory cannot be had.
    QImage take(QSize size);
    // The spare blocks now, for tests.
    int spare() const;

    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

private:
    explicit FramePool(int kept) : m_kept(kept) {}
    static void handBack(void* lease);
    // Keeps `block` of `bytes` for the next frame; false when it is not wanted (then the caller frees it).
    bool keep(uchar* block, std::size_t bytes);

    const int m_kept;
    mutable std::mutex m_mutex;
    std::size_t m_bytes = 0;
    std::vector<uchar*> m_spare;
};

}
