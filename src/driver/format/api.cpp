// The public calls: whole byte strings and streams over the file format,
// with allocation failures reported as Error(OutOfMemory).
#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "driver/format/constants.hpp"
#include "driver/format/format.hpp"
#include "driver/format/streams.hpp"
#include "quellpack/quellpack.hpp"

namespace quellpack {

namespace {

// Runs f, reporting an allocation failure as Error(OutOfMemory).
template <class F>
auto guarded(F&& f) {
    // The return type follows f, so the same wrapper serves calls that return nothing and calls
    // that return a vector. A length_error, as from a vector asked to grow past its maximum size,
    // is treated as running out of memory too.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::OutOfMemory);
    } catch (const std::length_error&) {
        throw Error(ErrorKind::OutOfMemory);
    }
}

Source memorySource(std::span<const uint8_t> bytes) {
    // The reader factory captures the span, not the bytes, so the bytes must outlive the Source;
    // each call starts a new reader at the first byte.
    return Source{bytes.size(), [bytes] { return format::memoryReader(bytes); }};
}

// The empty hooks the public calls pass in place of the driver's own.
const format::Hooks kNoHooks;

}  // namespace

void format::compressWith(const Source& source, const Writer& write, const Options& options, const Hooks& hooks) {
    guarded([&] { compressFile(source, write, options, hooks); });
}

std::vector<uint8_t> format::compressWith(std::span<const uint8_t> input, const Options& options,
                                          const Hooks& hooks) {
    return guarded([&] {
        std::vector<uint8_t> file;
        // A first guess at the result's size that the vector grows past if needed: 1000 input
        // bytes reserve 564.
        file.reserve(input.size() / 2 + 64);
        compressFile(memorySource(input), appendTo(file), options, hooks);
        return file;
    });
}

void compress(const Source& source, const Writer& write, const Options& options) {
    // Public streaming compression is the hooked call with no hooks.
    format::compressWith(source, write, options, kNoHooks);
}

void decompress(const Reader& read, const Writer& write, const Options& options) {
    guarded([&] { format::decompressFile(read, write, options); });
}

std::vector<uint8_t> compress(std::span<const uint8_t> input, const Options& options) {
    return format::compressWith(input, options, kNoHooks);
}

std::vector<uint8_t> compress(std::vector<uint8_t>&& input, const Options& options) {
    // The input is read twice, so its memory is held to the end.
    const std::vector<uint8_t> data = std::move(input);
    return format::compressWith(data, options, kNoHooks);
}

std::vector<uint8_t> decompress(std::span<const uint8_t> file, const Options& options) {
    return guarded([&] {
        std::vector<uint8_t> out;
        // Reserves four times the file, capped at 4 MiB: a 100-byte file reserves 400 bytes, and a
        // 10 MiB file reserves 4 MiB.
        out.reserve(std::min<size_t>(size_t{1} << 22, file.size() * 4));
        format::decompressFile(format::memoryReader(file), format::appendTo(out), options);
        return out;
    });
}

std::vector<uint8_t> compress(const uint8_t* input, size_t size, const Options& options) {
    // The pointer-and-size overloads forward to the span versions.
    return compress(std::span<const uint8_t>(input, size), options);
}

std::vector<uint8_t> decompress(const uint8_t* file, size_t size, const Options& options) {
    return decompress(std::span<const uint8_t>(file, size), options);
}

uint64_t restoredSizeBound(const uint8_t* file, size_t size) {
    return restoredSizeBound(std::span<const uint8_t>(file, size));
}

uint64_t restoredSizeBound(std::span<const uint8_t> file) {
    // A file shorter than the smallest valid file cannot hold a header.
    if (file.size() < format::kMinFileSize) throw Error(ErrorKind::Damaged);
    uint32_t n = 0;
    // The header's first bytes are the count, lowest byte first: bytes 0x10 0x27 followed by zeros
    // give 10000.
    for (size_t i = 0; i < format::kHeaderSize; ++i) n |= static_cast<uint32_t>(file[i]) << (8 * i);
    // A count the model could never have written marks the file as damaged instead of being
    // returned as a bound.
    if (n > format::kMaxModelLength) throw Error(ErrorKind::Damaged);
    return n;
}

}  // namespace quellpack
