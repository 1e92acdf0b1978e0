#include "Media/LargeBlocks.h"

#include <malloc.h>

namespace tavimora::LargeBlocks {

void giveBackWhenFreed()
{
    mallopt(M_MMAP_THRESHOLD, int(kThreshold));
}

void oneHeapForThreads()
{
    mallopt(M_ARENA_MAX, 2);
}

}
