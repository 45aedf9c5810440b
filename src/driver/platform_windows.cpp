// The program's system interface on Windows: wide (UTF-16) names at the
// edge, C runtime descriptors over handles opened with the sharing the
// program needs, the console for the key-press wait, a console control
// handler for the interrupt cleanup.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <mutex>

#include "driver/byte_stream.hpp"
#include "driver/cleanup.hpp"
#include "driver/command_line.hpp"
#include "driver/platform.hpp"
#include "driver/terminal.hpp"

namespace quellpack::driver {

namespace {

// The seconds kept in a timespec by timeOf count from FILETIME's own start, not from 1970.
// fileTimeOf reads them back the same way, so a time read by infoOfHandle and set again by
// setTimes comes back to within 100 ns.
constexpr uint64_t kTicksPerSecond = 10000000;  // FILETIME counts 100 ns

// Two passes: the first call measures the UTF-16 length, the second fills the string. An empty
// input returns early, because a zero length makes the call fail.
std::wstring wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string utf8(const wchar_t* w) {
    // With length -1 the count includes the terminator, so n ≤ 1 means an empty string or a
    // failure.
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string s(static_cast<size_t>(n - 1), '\0');
    // The terminator written as the n-th byte lands in the string's own terminating slot past
    // size().
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// A descriptor that is not open gives -1, which is INVALID_HANDLE_VALUE, so every caller's handle
// check also catches a bad descriptor.
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A descriptor that owns `h` (closed with it), or -1 (h then closed).
int descriptorOf(HANDLE h, int flags) {
    if (h == INVALID_HANDLE_VALUE) return -1;
    // _O_BINARY is always added, so the C runtime never translates line ends on these descriptors.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    // On failure the handle is closed here, so callers never leak it and never close it
    // themselves.
    if (fd < 0) CloseHandle(h);
    return fd;
}

struct timespec timeOf(const FILETIME& t) {
    const uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    struct timespec ts = {};
    ts.tv_sec = static_cast<time_t>(ticks / kTicksPerSecond);
    // For example, 15,000,000 ticks become 1 s and 5,000,000 ticks × 100 = 500,000,000 ns.
    ts.tv_nsec = static_cast<long>(ticks % kTicksPerSecond * 100);
    return ts;
}

FILETIME fileTimeOf(const struct timespec& ts) {
    // Nanoseconds below 100 are dropped: 1 s and 250 ns gives 10,000,002 ticks.
    const uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * kTicksPerSecond + static_cast<uint64_t>(ts.tv_nsec) / 100;
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

bool isConsole(HANDLE h) {
    DWORD mode;
    // GetConsoleMode succeeds only on a console, which tells the console apart from other
    // character devices such as NUL.
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

FileInfo infoOfHandle(HANDLE h) {
    FileInfo info;
    if (h == INVALID_HANDLE_VALUE) return info;
    const DWORD type = GetFileType(h);
    // FILE_TYPE_UNKNOWN is also a valid answer; only a set last error means the handle could not
    // be asked.
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return info;
    info.known = true;
    info.terminal = type == FILE_TYPE_CHAR && isConsole(h);
    // Pipes and character devices are known but are not regular, and have size 0.
    if (type != FILE_TYPE_DISK) return info;
    BY_HANDLE_FILE_INFORMATION fi;
    // A handle that tells nothing more (wine's for a redirected standard
    // stream) is read as a stream is, and has no identity to compare.
    if (!GetFileInformationByHandle(h, &fi)) return info;
    info.directory = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.regular = !info.directory;
    info.device = fi.dwVolumeSerialNumber;
    // The volume serial number and the file index together act as device and inode, so two names
    // for one file compare equal.
    info.inode = (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
    info.size = info.regular ? (static_cast<uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow : 0;
    info.links = fi.nNumberOfLinks;
    // Windows has no permission bits, so the read-only attribute maps to 0444 and anything else to
    // 0666.
    info.mode = (fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    info.accessed = timeOf(fi.ftLastAccessTime);
    info.modified = timeOf(fi.ftLastWriteTime);
    return info;
}

// While the program holds a file open, others may still read it, write it, and delete or rename
// it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a console interrupt removes, as the handler's thread reads it.
std::recursive_mutex& cleanupLock() {
    // Recursive, so a thread inside a SignalBlock may still call registerForCleanup without
    // blocking itself.
    static std::recursive_mutex lock;
    return lock;
}
// 32768 wide characters is the longest extended-length path, plus room for the terminator. The
// console handler reads this from its own thread, always under cleanupLock.
wchar_t pendingPath[32768];

BOOL WINAPI removeOnInterrupt(DWORD) {
    // Waits for any SignalBlock or registerForCleanup in progress, so the handler never sees a
    // half-copied path.
    std::lock_guard<std::recursive_mutex> hold(cleanupLock());
    // The temporary is open with FILE_SHARE_DELETE: it goes when the
    // process ends, which the next handler brings about.
    if (pendingPath[0] != L'\0') DeleteFileW(pendingPath);
    // Clearing the path means a second interrupt does not delete the same name again.
    pendingPath[0] = L'\0';
    // FALSE passes the event on to the next handler; the default one ends the process.
    return FALSE;
}

}  // namespace

// argc and argv are ignored: they may not hold the names in UTF-8, so the wide command line is
// split by splitCommandLine instead.
std::vector<std::string> programArguments(int, char**) { return splitCommandLine(utf8(GetCommandLineW())); }

void prepareStandardStreams() {
    // Binary mode stops the C runtime from turning \n into \r\n and from treating Ctrl-Z as the
    // end of input.
    for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
}

// Windows has no names for the standard streams that a file could stand in.
bool isStandIn(int) { return false; }

int closedStreamNamed(const std::string&) { return -1; }

FileInfo infoOfDescriptor(int fd) { return infoOfHandle(handleOf(fd)); }

FileInfo infoOfName(const std::string& name) {
    // Access 0 only queries the file. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a
    // directory too.
    const HANDLE h = CreateFileW(wide(name).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
    const FileInfo info = infoOfHandle(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return info;
}

int openForReading(const std::string& name) {
    return descriptorOf(CreateFileW(wide(name).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr),
                        _O_RDONLY);
}

int openForWriting(const std::string& name, bool append) {
    // The file may not be deleted or renamed by others while it is being written.
    const int fd = descriptorOf(CreateFileW(wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                                _O_WRONLY | (append ? _O_APPEND : 0));
    return fd;
}

int openForRewrite(const std::string& name, bool& readable) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    readable = h != INVALID_HANDLE_VALUE;
    if (!readable)
        h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The descriptor's flags follow whichever open succeeded.
    return descriptorOf(h, readable ? _O_RDWR : _O_WRONLY);
}

// mode is unused, as setPermissions explains.
int createExclusive(const std::string& path, mode_t, bool& taken) {
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The last error is read before descriptorOf, which could otherwise change it. Sharing
    // includes delete, so the interrupt handler's DeleteFileW works while the file is still open.
    taken = h == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS);
    return descriptorOf(h, _O_RDWR);
}

std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    // "C:x" yields "C:", and a bare "x" yields ".".
    if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    // The root of a drive or of the current drive keeps its separator.
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

bool followLinks(std::string path, std::string& resolved) {
    // Names are used as given; no link is followed.
    resolved = path;
    return true;
}

bool nameExists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool mayReplace(const std::string&) { return true; }

bool namesAStream(const std::string&) { return false; }

bool mayWrite(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    // Only the read-only attribute is checked; access lists are not.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

// Windows has a read-only attribute, not permission bits: a new file is
// writable, as one the user made would be.
void setPermissions(int, mode_t) {}

void setTimes(int fd, const FileInfo& from) {
    const FILETIME accessed = fileTimeOf(from.accessed), modified = fileTimeOf(from.modified);
    // nullptr leaves the creation time unchanged.
    SetFileTime(handleOf(fd), nullptr, &accessed, &modified);
}

bool syncFile(int fd) { return FlushFileBuffers(handleOf(fd)) != 0; }

// _chsize_s cuts the file or extends it with zero bytes.
bool truncateFile(int fd, uint64_t size) { return _chsize_s(fd, static_cast<__int64>(size)) == 0; }

bool reserveSpace(int fd, uint64_t size) {
    LARGE_INTEGER length;
    // An allocation below the length would cut the file: only ever grow it.
    if (!GetFileSizeEx(handleOf(fd), &length) || static_cast<uint64_t>(length.QuadPart) >= size) return true;
    FILE_ALLOCATION_INFO room;
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(handleOf(fd), FileAllocationInfo, &room, sizeof room)) return true;
    const DWORD error = GetLastError();
    // As on POSIX, only a full disk counts as no room.
    return error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL;
}

bool replaceFile(const std::string& from, const std::string& to) {
    // MOVEFILE_WRITE_THROUGH does not return until the move has reached the disk.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void removeFile(const std::string& path) { DeleteFileW(wide(path).c_str()); }

ssize_t readAt(int fd, uint8_t* dst, size_t n, uint64_t offset) {
    // Unlike pread, this moves the descriptor's position, which is why callers must not rely on it
    // afterwards.
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    // _read takes an unsigned count and returns an int, so one call reads at most INT_MAX bytes;
    // the caller sees the shorter count.
    const unsigned chunk = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
    return _read(fd, dst, chunk);
}

std::string systemReason() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    // A last error of 0 yields "" without asking FormatMessageW.
    if (code == 0 || FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr) == 0)
        return "";
    std::string reason = utf8(text);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) reason.pop_back();
    return reason;
}

int openNullDevice() {
    // NUL is the Windows null device.
    return descriptorOf(CreateFileW(L"NUL", GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr), _O_WRONLY);
}

bool isTerminal(int fd) { return isConsole(handleOf(fd)); }

uint64_t machineMemory() {
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    // A 32-bit process cannot use more than its address space.
    return status.ullTotalPhys < status.ullTotalVirtual ? status.ullTotalPhys : status.ullTotalVirtual;
}

FileHandle anonymousTempFile() {
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    // GetTempFileNameW with unique 0 creates an empty file under a new name. If that fails, the
    // handle is empty.
    if (n == 0 || n > MAX_PATH || GetTempFileNameW(dir, L"qp", 0, name) == 0) return FileHandle();
    // The file is opened again with FILE_FLAG_DELETE_ON_CLOSE, so it vanishes with the last
    // handle. FILE_ATTRIBUTE_TEMPORARY asks the system to keep it in cache.
    const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    // If the reopen fails, the empty file made by GetTempFileNameW is removed.
    if (h == INVALID_HANDLE_VALUE) DeleteFileW(name);
    return FileHandle(descriptorOf(h, _O_RDWR));
}

// The handler runs for Ctrl-C, Ctrl-Break and console close on a thread of its own.
void installCleanupHandlers() { SetConsoleCtrlHandler(removeOnInterrupt, TRUE); }

// Holding the lock for the block's lifetime makes the handler wait until the block ends. The bool
// is unused here.
SignalBlock::SignalBlock(bool) { cleanupLock().lock(); }

SignalBlock::~SignalBlock() { cleanupLock().unlock(); }

void registerForCleanup(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(cleanupLock());
    const std::wstring w = wide(path);
    // A path too long for pendingPath is stored as empty, and an empty path clears it. Either way
    // nothing is removed on interrupt.
    const size_t n = w.size() < sizeof pendingPath / sizeof pendingPath[0] ? w.size() : 0;
    w.copy(pendingPath, n);
    pendingPath[n] = L'\0';
}

void waitForKeyIfTerminal() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved;
    // The wait happens only when standard input is a console; redirected input returns at once.
    if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &saved)) return;
    SetConsoleTitleW(L"press any key to exit");
    // With line input and echo off, one key press returns from ReadConsoleW without Enter and
    // without printing the key.
    SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    wchar_t key;
    DWORD got = 0;
    ReadConsoleW(in, &key, 1, &got, nullptr);
    // The saved mode is restored so the console behaves as before for whatever runs next.
    SetConsoleMode(in, saved);
}

}  // namespace quellpack::driver
