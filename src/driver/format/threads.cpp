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
// The first line of the file at `path`, without its end; empty when there
// is none. Read with stdio: setting up C++ streams and their locale touched
// some 300 KiB of pages, as much as the model of a 100 KB input takes.
std::string firstLine(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr) return {};
    char line[256];
    const bool got = std::fgets(line, sizeof line, in) != nullptr;
    std::fclose(in);
    if (!got) return {};
    std::string found(line);
    found.erase(std::min(found.find('\n'), found.size()));
    return found;
}

// The first two numbers on the first line of a file, each 0 when it is
// missing or not a positive number ("max", -1).
void numbersIn(const std::string& path, long long (&words)[2]) {
    words[0] = words[1] = 0;
    std::sscanf(firstLine(path).c_str(), "%lld %lld", &words[0], &words[1]);
    for (long long& w : words) w = std::max(w, 0LL);
}

// The least quota, in whole cores, that the cgroup at `dir` (under the
// hierarchy mounted at `mount`) and those above it set; `least` when none
// is lower. cgroup v2 keeps "quota period" in cpu.max, v1 the two in
// cpu.cfs_quota_us and cpu.cfs_period_us.
int leastQuota(const std::string& mount, std::string dir, bool v2, int least) {
    for (;;) {
        const std::string at = mount + dir;
        long long quota[2], period[2];
        numbersIn(at + (v2 ? "/cpu.max" : "/cpu.cfs_quota_us"), quota);
        if (!v2) numbersIn(at + "/cpu.cfs_period_us", period);
        const long long every = v2 ? quota[1] : period[0];
        if (quota[0] > 0 && every > 0) {
            const int cores = static_cast<int>(std::max(1LL, quota[0] / every));
            least = least == 0 ? cores : std::min(least, cores);
        }
        const size_t up = dir.find_last_of('/');
        if (up == std::string::npos || dir == "/") return least;
        dir.erase(up);
    }
}
#endif

}  // namespace

int cgroupCores(const std::string& root, const std::string& selfCgroup) {
    int least = 0;
#if defined(__linux__)
    std::FILE* in = std::fopen(selfCgroup.c_str(), "r");
    if (in == nullptr) return 0;
    char line[4096];
    while (std::fgets(line, sizeof line, in) != nullptr) {
        // "id:controllers:path": v2's line has no controllers; v1's that
        // counts CPU time lists "cpu" among them.
        std::string entry(line);
        entry.erase(std::min(entry.find('\n'), entry.size()));
        const size_t first = entry.find(':'), second = entry.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = entry.substr(first + 1, second - first - 1);
        const std::string path = entry.substr(second + 1);
        if (controllers.empty()) {
            least = leastQuota(root, path, true, least);
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            // Mounted as "cpu", or under its list with "cpu" a link to it.
            least = leastQuota(root + "/cpu", path, false, least);
            if (controllers != "cpu") least = leastQuota(root + "/" + controllers, path, false, least);
        }
    }
    std::fclose(in);
#else
    (void)root;
    (void)selfCgroup;
#endif
    return least;
}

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
        const int quota = cgroupCores("/sys/fs/cgroup", "/proc/self/cgroup");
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
