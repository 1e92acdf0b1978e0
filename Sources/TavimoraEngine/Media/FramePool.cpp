/*
 * Lends out pixel memory as QImages and gets each block back through the image's cleanup function
 * once its last copy is gone. A returned block is kept for the next frame if it still has the size
 * last taken and there is room, and is freed otherwise. One mutex guards the spare list and that
 * size.
 */
#include "Media/FramePool.h"

#include "Media/LargeBlocks.h"

namespace tavimora {

namespace {

struct Lease
{
    // Weak, so an image may outlive the pool; its block is then freed directly.
    std::weak_ptr<FramePool> pool;
    uchar* block = nullptr;
    std::size_t bytes = 0;
};

}

std::shared_ptr<FramePool> FramePool::make(int kept)
{
    return std::shared_ptr<FramePool>(new FramePool(kept));
}

FramePool::~FramePool()
{
    // No lock needed: once the last owner is gone, handBack can no longer reach the pool.
    for (uchar* block : m_spare)
        LargeBlocks::giveBlock(block, m_bytes);
}

QImage FramePool::take(QSize size)
{
    if (size.width() < 1 || size.height() < 1)
        return {};
    // Rows as QImage lays them out for 32 bits a pixel: no padding.
    const qsizetype line = qsizetype(size.width()) * 4;
    const std::size_t bytes = std::size_t(line) * std::size_t(size.height());
    uchar* block = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Only byte counts matter: 100 x 50 and 50 x 100 both need 20000 and share blocks.
        if (bytes != m_bytes) {
            // The frames are made at another size from now on: the old blocks serve none of them.
            for (uchar* old : m_spare)
                LargeBlocks::giveBlock(old, m_bytes);
            m_spare.clear();
            m_bytes = bytes;
        } else if (!m_spare.empty()) {
            block = m_spare.back();
            m_spare.pop_back();
        }
    }
    if (!block)
        block = LargeBlocks::takeBlock(bytes);
    if (!block)
        return {};
    auto* lease = new Lease{weak_from_this(), block, bytes};
    QImage image(block, size.width(), size.height(), line, QImage::Format_ARGB32_Premultiplied, &handBack,
                 lease);
    // A null image never runs handBack, so block and lease are released here.
    if (image.isNull()) {
        LargeBlocks::giveBlock(block, bytes);
        delete lease;
    }
    return image;
}

int FramePool::spare() const
{
    std::lock_guard lock(m_mutex);
    return int(m_spare.size());
}

void FramePool::handBack(void* info)
{
    std::unique_ptr<Lease> lease(static_cast<Lease*>(info));
    const std::shared_ptr<FramePool> pool = lease->pool.lock();
    if (!pool || !pool->keep(lease->block, lease->bytes))
        LargeBlocks::giveBlock(lease->block, lease->bytes);
}

bool FramePool::keep(uchar* block, std::size_t bytes)
{
    std::lock_guard lock(m_mutex);
    if (bytes != m_bytes || int(m_spare.size()) >= m_kept)
        return false;
    m_spare.push_back(block);
    return true;
}

}
