// Compression as two stages on two threads.
//
// Which contexts exist, and which context each byte is first offered to,
// follow from the input's bytes alone, never from the counts or the coder.
// So the structure stage (on a thread of its own) finds each byte's
// contexts and grows the tree, and the coding stage (on the calling
// thread) makes the decisions, counts and codes. Bytes travel between them
// in blocks through a ring; the coded bytes are the same as the one-thread
// loop's, however the two are scheduled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ppm/ppm.hpp"

namespace quellpack::ppm {

// compress with its two stages on two threads. Returns false, having read
// nothing, when no second thread can be had.
bool compressInStages(size_t n, const Reader& read, const Writer& write, const ProgressFn* progress,
                      uint64_t memoryLimit);

}  // namespace quellpack::ppm
