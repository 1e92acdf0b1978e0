#include "Media/LibavMemory.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace tavimora::LibavMemory {

void bound()
{
    // The libraries keep the cap in an atomic: setting it again, from any thread, is harmless.
    av_max_alloc(kLargestAllocation);
}

}
