/*
 * Descriptor helpers for the command-line driver: loops that read or write until a count is met or
 * the file ends, retrying interrupted calls. Wrappers turn these into the library's Source and
 * Reader callbacks, which throw Error(ReadFailed) on failure. fileSource seeks back to its start
 * for each new reader, so a compressor that reads twice gets the same bytes. spoolInput copies a
 * descriptor that cannot seek into a temporary file, so it can be served that way. copyWhole
 * rewinds its source before copying.
 */
#include "driver/byte_stream.hpp"

#include "driver/platform.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quellpack::driver {

namespace {
// A 64 KiB buffer size, used by spoolInput and copyWhole.
constexpr size_t kCopyChunk = size_t{1} << 16;
}

bool readExactlyAt(int fd, uint8_t* dst, size_t n, uint64_t offset) {
    while (n > 0) {
        const ssize_t got = readAt(fd, dst, n, offset);
        // A return of 0 (end of file) counts as failure as well as an error, since fewer than n
        // bytes would arrive.
        if (got <= 0) return false;
        dst += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// A short count means only that the file ended: 10 bytes asked for, with reads of 6 and then 0,
// returns 6. Bytes read before an error are not reported; the result is -1.
ssize_t readFully(int fd, uint8_t* dst, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd, dst + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool writeAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        // An interrupted call is retried; a partial write advances data and loops for the rest.
        const ssize_t put = ::write(fd, data, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

Source fileSource(int fd, uint64_t start, uint64_t size) {
    return Source{size, [fd, start]() -> Reader {
                      const off_t at = static_cast<off_t>(start);
                      // The seek sets the descriptor's shared position. The returned reader then
                      // reads on from there, so it must be used before another reader is made on
                      // the same descriptor.
                      if (::lseek(fd, at, SEEK_SET) != at) throw Error(ErrorKind::ReadFailed);
                      return [fd](uint8_t* buf, size_t capacity) {
                          const ssize_t got = readFully(fd, buf, capacity);
                          if (got < 0) throw Error(ErrorKind::ReadFailed);
                          return static_cast<size_t>(got);
                      };
                  }};
}

Reader countingReader(int fd, uint64_t& count) {
    // count is held by reference and must outlive the reader; it grows by each read's size,
    // staying unchanged at the end of the file.
    return [fd, &count](uint8_t* buf, size_t capacity) {
        const ssize_t got = readFully(fd, buf, capacity);
        if (got < 0) throw Error(ErrorKind::ReadFailed);
        count += static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
    };
}

FileHandle spoolInput(int fd, uint64_t limit, uint64_t& size) {
    FileHandle spool = anonymousTempFile();
    if (!spool.open()) throw Error(ErrorKind::ReadFailed);
    std::vector<uint8_t> chunk(kCopyChunk);
    size = 0;
    for (;;) {
        const ssize_t got = readFully(fd, chunk.data(), chunk.size());
        if (got < 0) throw Error(ErrorKind::ReadFailed);
        // The spool is returned positioned at its end, so it must be seeked before reading, as
        // fileSource does.
        if (got == 0) return spool;
        size += static_cast<uint64_t>(got);
        // The check comes before the write, so no more than limit bytes are ever kept. size still
        // includes the chunk that went over.
        if (size > limit) throw Error(ErrorKind::TooLarge);
        if (!writeAll(spool.fd, chunk.data(), static_cast<size_t>(got))) throw Error(ErrorKind::ReadFailed);
    }
}

bool copyWhole(int from, int to) {
    // Only the source is rewound; the copy is written at to's current position.
    if (::lseek(from, 0, SEEK_SET) != 0) return false;
    std::vector<uint8_t> chunk(kCopyChunk);
    for (;;) {
        const ssize_t got = readFully(from, chunk.data(), chunk.size());
        if (got < 0) return false;
        if (got == 0) return true;
        if (!writeAll(to, chunk.data(), static_cast<size_t>(got))) return false;
    }
}

}  // namespace quellpack::driver
