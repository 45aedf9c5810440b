#include "driver/format/threads.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace quellpack::format {

namespace {

#if defined(__linux__)
// The CPU quota of the cgroup at `dir` and of those above it, in cores
// (rounded down, at least 1), or 0 when none sets one: cgroup v2's
// cpu.max ("quota period", or "max period").
int cgroupQuota(std::string dir) {
    int least = 0;
    for (;;) {
        std::ifstream max("/sys/fs/cgroup" + dir + "/cpu.max");
        std::string quota;
        long long period = 0;
        if (max >> quota >> period && quota != "max" && period > 0) {
            const int cores = static_cast<int>(std::max(1LL, std::stoll(quota) / period));
            least = least == 0 ? cores : std::min(least, cores);
        }
        if (dir.empty() || dir == "/") return least;
        dir.erase(dir.find_last_of('/'));
    }
}

// The process's cgroup v2 path ("0::/path" in /proc/self/cgroup), or empty.
std::string ownCgroup() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    }
    return {};
}
#endif

}  // namespace

int usableCores() {
    int cores = 0;
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (; process != 0; process &= process - 1) ++cores;
    }
#elif defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    try {
        const int quota = cgroupQuota(ownCgroup());
        if (quota != 0 && (cores == 0 || quota < cores)) cores = quota;
    } catch (...) {
        // An unreadable quota leaves the affinity's count.
    }
#endif
    if (cores == 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(cores, 1);
}

int modelThreads(int requested, uint64_t n) {
    if (requested == 1) return 1;
    if (requested >= 2) return 2;
    return n >= kTwoThreadsFrom && usableCores() >= 2 ? 2 : 1;
}

}  // namespace quellpack::format
