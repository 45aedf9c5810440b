#include "driver/format/threads.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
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
// The first line of the file at `path` that starts with `prefix`, without
// the prefix and the line's end; empty when there is none. Read with stdio:
// setting up C++ streams and their locale touched some 300 KiB of pages, as
// much as the model of a 100 KB input takes.
std::string lineAfter(const std::string& path, const char* prefix) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) return {};
    std::string found;
    char line[4096];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        if (std::strncmp(line, prefix, std::strlen(prefix)) == 0) {
            found = line + std::strlen(prefix);
            found.erase(std::min(found.find('\n'), found.size()));
            break;
        }
    }
    std::fclose(in);
    return found;
}

// The CPU quota of the cgroup at `dir` and of those above it, in cores
// (rounded down, at least 1), or 0 when none sets one: cgroup v2's
// cpu.max ("quota period", or "max period").
int cgroupQuota(std::string dir) {
    int least = 0;
    for (;;) {
        long long quota = 0, period = 0;
        const std::string max = lineAfter("/sys/fs/cgroup" + dir + "/cpu.max", "");
        if (std::sscanf(max.c_str(), "%lld %lld", &quota, &period) == 2 && quota > 0 && period > 0) {
            const int cores = static_cast<int>(std::max(1LL, quota / period));
            least = least == 0 ? cores : std::min(least, cores);
        }
        if (dir.empty() || dir == "/") return least;
        dir.erase(dir.find_last_of('/'));
    }
}

// The process's cgroup v2 path ("0::/path" in /proc/self/cgroup), or empty.
std::string ownCgroup() { return lineAfter("/proc/self/cgroup", "0::"); }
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
