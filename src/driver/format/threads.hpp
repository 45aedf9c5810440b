// How many threads a compression's model runs on.
#pragma once

#include <cstdint>
#include <string>

namespace quellpack::format {

// Inputs from this many model bytes on pay for a second thread.
constexpr uint64_t kTwoThreadsFrom = uint64_t{256} << 10;

// The CPU quota in whole cores (at least 1) that cgroups set for a process
// whose /proc/self/cgroup reads as the file `selfCgroup`, with the cgroup
// file systems mounted under `root`: cgroup v2's cpu.max or v1's
// cpu.cfs_quota_us over cpu.cfs_period_us, the least of the process's
// cgroup and those above it; 0 when none sets one, or off Linux.
int cgroupCores(const std::string& root, const std::string& selfCgroup);

// The cores this process may run on: its affinity, and its cgroup's CPU
// quota where there is one; at least 1.
int usableCores();

// The threads for a model of n bytes when `requested` were asked for
// (Options::threads): 1 or 2.
int modelThreads(int requested, uint64_t n);

}  // namespace quellpack::format
