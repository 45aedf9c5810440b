// The few things the program asks of the operating system, each system's
// form in a file of its own (platform_posix.cpp, platform_windows.cpp; the
// Windows file also holds that system's forms of file.hpp's infoOf*,
// cleanup.hpp and terminal.hpp). Names are UTF-8 everywhere; a system that
// wants another encoding converts at its edge.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/file.hpp"

namespace quellpack::driver {

// The program's arguments, its name first: argv as given, or on Windows the
// process's command line split by the program's own rule.
std::vector<std::string> programArguments(int argc, char** argv);

// Readies the standard streams for a run: binary, and never closed (a file
// opened later must not become descriptor 0, 1 or 2: a closed one gets a
// stand-in that fails every read and write); a closed pipe is a write
// error, not a signal.
void prepareStandardStreams();

// True when standard stream `fd` was closed when the program started.
bool isStandIn(int fd);

// The standard stream (0, 1 or 2) that a name such as /dev/stdout or
// /proc/self/fd/1 stands for when that stream was closed at the start, so
// that the name reaches the stand-in, not a file opened anew; else -1.
int closedStreamNamed(const std::string& name);

// A descriptor open for reading an existing file (others may read and
// write it meanwhile), or -1.
int openForReading(const std::string& name);

// A descriptor open for writing an existing file or device, at its end
// when `append`, or -1.
int openForWriting(const std::string& name, bool append);

// A descriptor open for rewriting an existing file in place: for reading
// too where the user may read it (`readable` says which), or -1.
int openForRewrite(const std::string& name, bool& readable);

// Creates `path`, which must not exist, for reading and writing with the
// permission bits `mode`; -1 on failure, with `taken` set when the name
// was already in use.
int createExclusive(const std::string& path, mode_t mode, bool& taken);

// The directory holding `path` ("." for a bare name).
std::string directoryOf(const std::string& path);

// The name a symbolic link finally leads to (which need not exist yet), in
// `resolved`. False for a loop, a link that cannot be read, or a link the
// system itself would not follow: one in a sticky folder that anyone may
// write, owned by neither the folder's owner nor the caller.
bool followLinks(std::string path, std::string& resolved);

// True when a name (a link itself, or a dangling one) exists at `path`.
bool nameExists(const std::string& path);

// False when the existing file `path` could not be replaced by renaming
// over it: a sticky folder where the caller owns neither it nor the file.
bool mayReplace(const std::string& path);

// True for names of streams the process already has (/dev/stdout,
// /proc/self/fd/1), which stand for those streams, not for their files.
bool namesAStream(const std::string& name);

// True when the user may write the existing file `path`.
bool mayWrite(const std::string& path);

// Sets a new file's permission bits (where the system has them).
void setPermissions(int fd, mode_t mode);

// Gives the file the access and modification times of `from`.
void setTimes(int fd, const FileInfo& from);

// Forces what was written to the disk; false on failure.
bool syncFile(int fd);

// Sets the file's length to `size`; false on failure.
bool truncateFile(int fd, uint64_t size);

// Reserves room on the disk for the first `size` bytes of the file without
// changing its length; false when there is no room. True where the system
// cannot reserve (the write then finds out).
bool reserveSpace(int fd, uint64_t size);

// Makes `from` the file named `to`, replacing what was there, in one step.
bool replaceFile(const std::string& from, const std::string& to);

// Removes the name `path`.
void removeFile(const std::string& path);

// Reads up to n bytes at `offset` without relying on the file's position
// afterwards; the count read, -1 on an error.
ssize_t readAt(int fd, uint8_t* dst, size_t n, uint64_t offset);

// The system's own words for why the last call failed ("" when it said
// nothing), for messages that name the reason.
std::string systemReason();

// A descriptor that takes every write and keeps nothing, or -1.
int openNullDevice();

// True when the descriptor is a terminal or console.
bool isTerminal(int fd);

// The memory the program may count on: the smaller of the machine's memory
// and the process's own limit (a control group, the address space), or 0
// when nothing can be learnt.
uint64_t machineMemory();

}  // namespace quellpack::driver
