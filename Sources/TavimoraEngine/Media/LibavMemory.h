#pragma once

#include <cstddef>

// The ffmpeg libraries in this process (the header and first-picture reads, the software scene graph's
// frame conversion, the players' decoders) size what they allocate from counts a file claims: a few
// kilobytes claiming two billion entries are gigabytes, zero-filled before the next read. Every single
// allocation they make is capped instead, so such a claim fails at once with "Cannot allocate memory".
namespace tavimora::LibavMemory {

// The largest single allocation: an 8K picture of ten bits in one buffer (the AV1 decoder's, about
// 100 MB) fits more than twice; a sample index within it holds ten million entries.
constexpr std::size_t kLargestAllocation = std::size_t(256) << 20;

// Sets the cap (process-wide, for every user of the libraries); idempotent and safe on any thread.
// Called first thing by every program and test suite that runs the libraries, and by the in-process
// reader before it opens them.
void bound();

}
