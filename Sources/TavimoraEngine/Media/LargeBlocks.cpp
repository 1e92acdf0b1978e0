/*
 * Sets glibc's heap limits and hands out picture memory, from malloc or, for larger blocks, from
 * mmap. An image carries its block's address and length along, so that the last copy to go gives
 * it back the right way.
 */
#include "Media/LargeBlocks.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>

namespace tavimora::LargeBlocks {

void giveBackWhenFreed()
{
    mallopt(M_MMAP_THRESHOLD, int(kThreshold));
}

void oneHeapForThreads()
{
    mallopt(M_ARENA_MAX, 2);
}

uchar* takeBlock(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    if (bytes < kMappedFrom)
        return static_cast<uchar*>(std::malloc(bytes));
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<uchar*>(block);
}

void giveBlock(uchar* block, std::size_t bytes)
{
    if (!block)
        return;
    // The same test as in `takeBlock`: a different `bytes` could send a mapped block to free.
    if (bytes < kMappedFrom)
        std::free(block);
    else
        munmap(block, bytes);
}

namespace {

struct Held
{
    uchar* block;
    std::size_t bytes;
};

void letGo(void* info)
{
    const Held* held = static_cast<Held*>(info);
    giveBlock(held->block, held->bytes);
    delete held;
}

}

QImage image(QSize size)
{
    if (size.width() < 1 || size.height() < 1)
        return {};
    // Four bytes a pixel: rows need no padding.
    const qsizetype line = qsizetype(size.width()) * 4;
    // 512 x 512 is exactly 1 MiB and is mapped; 512 x 511 comes from malloc.
    const std::size_t bytes = std::size_t(line) * std::size_t(size.height());
    uchar* block = takeBlock(bytes);
    if (!block)
        return {};
    auto* held = new Held{block, bytes};
    QImage made(block, size.width(), size.height(), line, QImage::Format_ARGB32_Premultiplied, &letGo, held);
    // A null image has not taken the block over, so `letGo` will not run for it.
    if (made.isNull()) {
        giveBlock(block, bytes);
        delete held;
    }
    return made;
}

}
