// How many threads a compression's model runs on.
#pragma once

#include <cstdint>

namespace quellpack::format {

// Inputs from this many model bytes on pay for a second thread.
constexpr uint64_t kTwoThreadsFrom = uint64_t{256} << 10;

// The cores this process may run on: its affinity, and its cgroup's CPU
// quota where there is one; at least 1.
int usableCores();

// The threads for a model of n bytes when `requested` were asked for
// (Options::threads): 1 or 2.
int modelThreads(int requested, uint64_t n);

}  // namespace quellpack::format
