/*
 * Answers the requests in platform.hpp with POSIX calls plus Linux /proc, cgroup, fallocate,
 * O_TMPFILE and memfd features, and also gives file.hpp's infoOfDescriptor, infoOfName and
 * anonymousTempFile. Most functions wrap one system call and turn its result into a bool or a
 * descriptor, leaving errno for systemReason to read. prepareStandardStreams must run first: it
 * fills standIns, which isStandIn and closedStreamNamed consult later. machineMemory combines
 * /proc/meminfo with the cgroup limits, using kNone as "unknown" so that std::min keeps any real
 * figure.
 */
#include "driver/platform.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "driver/byte_stream.hpp"
#include "driver/memory_limit.hpp"

namespace quellpack::driver {

namespace {

// The number of links followLinks will follow before it gives up and treats the chain as a loop.
constexpr int kMaxLinks = 40;
// The "nothing known" value: it is larger than any real size, so std::min over several sources
// keeps the smallest real one.
constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

// Which standard streams were closed at the start and got a stand-in.
bool standIns[3] = {};

// The start of a small system file ("" when it cannot be read). Plain
// reads: the streams library would cost the program more memory than this.
std::string startOf(const std::string& path) {
    // A single read of at most 4096 bytes is enough for the files used here (meminfo's first
    // lines, cgroup entries, one-number limit files).
    char buf[4096];
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// A number alone in a file such as memory.max; kNone for "max" or nothing.
uint64_t numberIn(const std::string& path) {
    std::string word = startOf(path);
    // Only the first word counts, so a trailing newline such as "1073741824\n" does not spoil the
    // number.
    word = word.substr(0, word.find_first_of(" \n"));
    uint64_t v = 0;
    // Any word that parseSize refuses, such as "max", and also zero, come out as kNone, so they
    // never lower a minimum.
    return parseSize(word, v) && v > 0 ? v : kNone;
}

uint64_t memTotal() {
    const std::string info = startOf("/proc/meminfo");
    const size_t at = info.find("MemTotal:");
    if (at == std::string::npos) return kNone;
    // The 9 skips "MemTotal:"; strtoull skips the spaces that follow and stops at " kB". For
    // example "MemTotal:  16384 kB" gives 16384 × 1024 = 16777216 bytes.
    const uint64_t kib = std::strtoull(info.c_str() + at + 9, nullptr, 10);
    return kib ? kib * 1024 : kNone;
}

// The limit of the control group the process is in (version 2, else 1).
uint64_t cgroupLimit() {
    const std::string self = startOf("/proc/self/cgroup");
    uint64_t limit = kNone;
    // Each line has the form "id:controllers:path". A version 2 line such as "0::/user.slice" has
    // no controllers; a version 1 line such as "4:memory:/job" names them.
    for (size_t from = 0; from < self.size();) {
        size_t end = self.find('\n', from);
        if (end == std::string::npos) end = self.size();
        const std::string line = self.substr(from, end - from);
        from = end + 1;
        // The second colon. It is searched for after the first so that the path, which may itself
        // hold colons, is kept whole.
        const size_t colon = line.find(':', line.find(':') + 1);
        if (colon == std::string::npos) continue;
        const std::string path = line.substr(colon + 1);
        const std::string controllers = line.substr(line.find(':') + 1, colon - line.find(':') - 1);
        if (controllers.empty()) {
            // Both the process's own group and the root group are read, and the smaller limit
            // wins. For "0::/a", this is the smaller of /sys/fs/cgroup/a/memory.max and
            // /sys/fs/cgroup/memory.max.
            limit = std::min({limit, numberIn("/sys/fs/cgroup" + path + "/memory.max"),
                              numberIn("/sys/fs/cgroup/memory.max")});
        } else if (controllers.find("memory") != std::string::npos) {
            limit = std::min({limit, numberIn("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes"),
                              numberIn("/sys/fs/cgroup/memory/memory.limit_in_bytes")});
        }
    }
    return limit;
}

FileInfo infoOf(const struct stat& st) {
    FileInfo info;
    info.known = true;
    info.regular = S_ISREG(st.st_mode);
    info.directory = S_ISDIR(st.st_mode);
    info.blockDevice = S_ISBLK(st.st_mode);
    info.device = st.st_dev;
    info.inode = st.st_ino;
    // Only regular files get a size; for devices, pipes and directories st_size does not mean the
    // content length, so it is 0.
    info.size = info.regular && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    info.links = st.st_nlink;
    info.mode = st.st_mode;
    info.accessed = st.st_atim;
    info.modified = st.st_mtim;
    return info;
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void prepareStandardStreams() {
    // Once SIGPIPE is ignored, a write to a closed pipe fails with EPIPE, and the writer reports
    // that as an error.
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        // F_GETFD fails with EBADF only on a closed descriptor; any open one is left alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // A descriptor opened for no access fails every read and write, so
        // a closed stream still reports its errors.
#ifdef O_PATH
        const int standIn = ::open("/dev/null", O_PATH);
#else
        // Without O_PATH, /dev/null is opened the opposite way: standard input for writing only,
        // and outputs for reading only, so the stream's own direction fails.
        const int standIn = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
#endif
        // If /dev/null cannot be opened, the remaining streams stay closed and are not marked.
        if (standIn < 0) return;
        standIns[fd] = true;
    }
}

bool isStandIn(int fd) { return fd >= 0 && fd <= 2 && standIns[fd]; }

int closedStreamNamed(const std::string& name) {
    int fd = -1;
    // Each check runs in turn, and a later match overrides fd. /dev/fd/1, /proc/self/fd/1 and
    // /proc/<own pid>/fd/1 all give 1. A name with two digits, such as /dev/fd/10, is not a match.
    if (name == "/dev/stdin") fd = 0;
    if (name == "/dev/stdout") fd = 1;
    if (name == "/dev/stderr") fd = 2;
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string& prefix : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), own}) {
        const std::string rest = name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : "";
        if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '2') fd = rest[0] - '0';
    }
    // A name counts only when its stream was closed at the start. An open stream's name is opened
    // as usual.
    return isStandIn(fd) ? fd : -1;
}

FileInfo infoOfDescriptor(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return FileInfo{};
    FileInfo info = infoOf(st);
    info.terminal = ::isatty(fd) == 1;
    return info;
}

FileInfo infoOfName(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return FileInfo{};
    return infoOf(st);
}

int openForReading(const std::string& name) { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); }

int openForWriting(const std::string& name, bool append) {
    return ::open(name.c_str(), append ? O_WRONLY | O_APPEND | O_CLOEXEC : O_WRONLY | O_CLOEXEC);
}

int openForRewrite(const std::string& name, bool& readable) {
    // Read-write is tried first; if that fails, write only, with `readable` recording which open
    // succeeded.
    int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    readable = fd >= 0;
    if (fd < 0) fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    return fd;
}

int createExclusive(const std::string& path, mode_t mode, bool& taken) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // The errno is read right after open, before any other call can change it.
    taken = fd < 0 && errno == EEXIST;
    return fd;
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/x" yields "/" and "a/b/c" yields "a/b".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// True when the system would follow the link `st` found in `dir`: outside a
// sticky folder anyone may write, only links of its owner or the caller.
bool mayFollow(const struct stat& link, const std::string& dir) {
    struct stat folder;
    if (::stat(dir.c_str(), &folder) != 0) return false;
    // Unless the folder is both sticky and writable by others, any link is followed.
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return link.st_uid == folder.st_uid || link.st_uid == ::geteuid();
}

bool followLinks(std::string path, std::string& resolved) {
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat st;
        // A missing name also ends the walk successfully: the final target may not exist yet, as
        // when an output is about to be created.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = path;
            return true;
        }
        if (!mayFollow(st, directoryOf(path))) return false;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        // readlink reserves one byte of room, and a result of 0 or an error stops the walk.
        if (n <= 0) return false;
        const std::string to(target, static_cast<size_t>(n));
        // A relative target is read against the link's own directory: /tmp/a pointing to "b"
        // continues at /tmp/b.
        path = to[0] == '/' ? to : directoryOf(path) + "/" + to;
    }
    return false;
}

bool nameExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool mayReplace(const std::string& path) {
    struct stat file, folder;
    // For root, or when either stat fails, the answer is yes; the rename itself then reports any
    // error.
    if (::geteuid() == 0 || ::stat(path.c_str(), &file) != 0 || ::stat(directoryOf(path).c_str(), &folder) != 0)
        return true;
    return (folder.st_mode & S_ISVTX) == 0 || file.st_uid == ::geteuid() || folder.st_uid == ::geteuid();
}

bool namesAStream(const std::string& name) {
    const auto startsWith = [&name](const char* prefix) { return name.rfind(prefix, 0) == 0; };
    if (name == "/dev/stdout" || name == "/dev/stderr" || startsWith("/dev/fd/")) return true;
    if (!startsWith("/proc/")) return false;
    const size_t fd = name.find("/fd/");
    // The owner is the text between "/proc/" and "/fd/": "/proc/42/fd/1" gives "42", and a /proc
    // name without "/fd/" gives "" and therefore false.
    const std::string owner = name.substr(6, fd == std::string::npos ? 0 : fd - 6);
    return owner == "self" || owner == "thread-self" ||
           (!owner.empty() && owner.find_first_not_of("0123456789") == std::string::npos);
}

bool mayWrite(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// The (void)! drops the result, so a failed fchmod leaves the default permission bits.
void setPermissions(int fd, mode_t mode) { (void)!::fchmod(fd, mode); }

void setTimes(int fd, const FileInfo& from) {
    const struct timespec times[2] = {from.accessed, from.modified};
    (void)!::futimens(fd, times);
}

bool syncFile(int fd) { return ::fsync(fd) == 0; }

bool truncateFile(int fd, uint64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool reserveSpace(int fd, uint64_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return true;
    // Only a real lack of room, quota or size counts as failure. Other errors, such as a file
    // system that cannot allocate, return true and leave the question to the writes.
    return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
#else
    (void)fd;
    (void)size;
    return true;
#endif
}

bool replaceFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

ssize_t readAt(int fd, uint8_t* dst, size_t n, uint64_t offset) {
    return ::pread(fd, dst, n, static_cast<off_t>(offset));
}

// With errno 0 the result is "", so no misleading "Success" text reaches a message.
std::string systemReason() { return errno != 0 ? std::strerror(errno) : ""; }

int openNullDevice() { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

uint64_t machineMemory() {
    const uint64_t machine = std::min(memTotal(), cgroupLimit());
    // If neither /proc/meminfo nor any cgroup gives a number, both are kNone and the result is 0.
    return machine == kNone ? 0 : machine;
}

FileHandle anonymousTempFile() {
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    const std::string base = dir && *dir ? dir : "/tmp";
    // O_TMPFILE makes a file with no name in that directory, so it disappears on close without any
    // unlink.
    int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // File systems without O_TMPFILE: a named file, unlinked at once.
        std::string name = base + "/quellpack-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        // The unlink removes the name right away, so the file lives only as long as its
        // descriptor.
        if (fd >= 0) ::unlink(name.c_str());
    }
    // The last resort is a file in memory, used when the temporary directory itself cannot be
    // written. If this fails as well, the handle holds -1.
    if (fd < 0) fd = ::memfd_create("quellpack", MFD_CLOEXEC);
    return FileHandle(fd);
}

}  // namespace quellpack::driver
