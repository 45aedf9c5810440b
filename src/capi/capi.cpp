// The C interface over the C++ one: status codes instead of exceptions,
// caller buffers and malloc'd results instead of vectors.
#include "quellpack/quellpack.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "quellpack/quellpack.hpp"

namespace {

using quellpack::ErrorKind;

// Thrown by a writer whose buffer is full; never leaves this file.
struct BufferFull {};

// Fixed overhead added once to every bound in quellpack_compress_bound, whatever the input size.
constexpr size_t kHeaderAndFlush = 8;
// Counted in every bound at its size with QUELLPACK_CHECK set, even when the caller leaves that
// flag off, so the bound never depends on the flags.
constexpr size_t kTrailer = 25;  // with QUELLPACK_CHECK
// Every flag the compress entry points accept; any other set bit makes validCompressFlags fail.
constexpr unsigned kCompressFlags = QUELLPACK_VERIFY | QUELLPACK_CHECK | QUELLPACK_ONE_THREAD | QUELLPACK_TWO_THREADS;
// Multiplier applied to modelBytes (input size plus half again) in quellpack_compress_bound.
constexpr size_t kBytesPerModelByte = 20;
// Inputs of this size (2^31 bytes) or more get a bound of 0, which callers must treat as "no
// usable bound".
constexpr uint64_t kLargestInput = uint64_t{1} << 31;

// Maps each ErrorKind to the status one above its numeric value, so kind 0 becomes status 1;
// quellpack_error_message undoes this by subtracting 1, so the two enums must stay aligned.
quellpack_status statusOf(ErrorKind kind) { return static_cast<quellpack_status>(static_cast<int>(kind) + 1); }

// Runs f, turning every exception into a status.
template <class F>
quellpack_status guarded(F&& f) noexcept {
    // The function is noexcept, so no exception ever crosses into C callers. The order matters:
    // library errors keep their own kind, a full fixed buffer becomes BUFFER_TOO_SMALL, and
    // anything unrecognised becomes INTERNAL_ERROR.
    try {
        f();
        return QUELLPACK_OK;
    } catch (const quellpack::Error& e) {
        return statusOf(e.kind());
    } catch (const BufferFull&) {
        return QUELLPACK_BUFFER_TOO_SMALL;
    } catch (const std::bad_alloc&) {
        return QUELLPACK_OUT_OF_MEMORY;
    } catch (...) {
        return QUELLPACK_INTERNAL_ERROR;
    }
}

// Does no null check of its own; callers run validInput first, so data is null only when size is
// 0.
std::span<const uint8_t> bytesAt(const void* data, size_t size) {
    return {static_cast<const uint8_t*>(data), size};
}

// Known flags only, and at most one thread count.
bool validCompressFlags(unsigned flags) {
    const unsigned both = QUELLPACK_ONE_THREAD | QUELLPACK_TWO_THREADS;
    // For example, VERIFY|ONE_THREAD passes, while ONE_THREAD|TWO_THREADS fails the second test
    // because both thread bits are set.
    return (flags & ~kCompressFlags) == 0 && (flags & both) != both;
}

// Expects flags already passed by validCompressFlags. With neither thread flag set, threads keeps
// the Options default.
quellpack::Options optionsOf(unsigned flags) {
    quellpack::Options options;
    options.verify = (flags & QUELLPACK_VERIFY) != 0;
    options.check = (flags & QUELLPACK_CHECK) != 0;
    if (flags & QUELLPACK_ONE_THREAD) options.threads = 1;
    if (flags & QUELLPACK_TWO_THREADS) options.threads = 2;
    return options;
}

// Serves a byte string to the streaming calls.
quellpack::Reader memoryReader(std::span<const uint8_t> bytes) {
    // The position is captured by value in a mutable lambda, so each reader starts at byte 0. For
    // 10 bytes read with capacity 4, the calls return 4, 4, 2 and then 0 from then on, which marks
    // the end.
    return [bytes, pos = size_t{0}](uint8_t* buf, size_t capacity) mutable {
        const size_t n = std::min(capacity, bytes.size() - pos);
        if (n > 0) std::memcpy(buf, bytes.data() + pos, n);
        pos += n;
        return n;
    };
}

// Where the streaming calls put their output: a fixed caller buffer, or a
// malloc'd one that grows (up to `limit` bytes).
struct Sink {
    // Null until the first growth in the allocating calls; for the fixed-buffer calls it points at
    // the caller's buffer, which this code never frees.
    uint8_t* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    // False means a fixed caller buffer: output that does not fit throws BufferFull rather than
    // reallocating.
    bool grows = false;
    // Only consulted when grows is true; decompression lowers it to the header's bound.
    size_t limit = std::numeric_limits<size_t>::max();
};

void append(Sink& sink, const uint8_t* bytes, size_t n) {
    // Written as a subtraction from capacity so that size + n can never overflow.
    if (n > sink.capacity - sink.size) {
        // Bytes appended earlier stay in the buffer; the throw only stops further output.
        if (!sink.grows || n > sink.limit - sink.size) throw BufferFull{};
        size_t want = std::max<size_t>(sink.capacity, 1 << 16);
        while (want - sink.size < n) want = want > sink.limit / 2 ? sink.limit : want * 2;
        // With data still null this acts as malloc. On failure the old block stays in sink.data,
        // so handOver can still free it.
        void* grown = std::realloc(sink.data, want);
        if (!grown) throw std::bad_alloc();
        sink.data = static_cast<uint8_t*>(grown);
        sink.capacity = want;
    }
    // The n > 0 test keeps memcpy away from a null data pointer when nothing is being added.
    if (n > 0) std::memcpy(sink.data + sink.size, bytes, n);
    sink.size += n;
}

// Captures the sink by reference; it is only valid while the compress or decompress call using it
// is running.
quellpack::Writer writerTo(Sink& sink) {
    return [&sink](const uint8_t* bytes, size_t n) { append(sink, bytes, n); };
}

void compressInto(std::span<const uint8_t> input, Sink& sink, unsigned flags) {
    // Each call of the factory returns a fresh reader positioned at byte 0 of the input, so the
    // compressor can read the input more than once.
    const quellpack::Source source{input.size(), [input] { return memoryReader(input); }};
    quellpack::compress(source, writerTo(sink), optionsOf(flags));
}

void decompressInto(std::span<const uint8_t> file, Sink& sink) {
    quellpack::decompress(memoryReader(file), writerTo(sink));
}

// A null pointer is accepted only together with a zero size.
bool validInput(const void* data, size_t size) { return data != nullptr || size == 0; }

// Hands a grown sink to the caller, or frees it after a failure.
quellpack_status handOver(quellpack_status status, Sink& sink, void** output, size_t* output_size) {
    // On failure the caller's pointers keep the null and 0 they were given on entry, and any
    // partly grown buffer is released here.
    if (status != QUELLPACK_OK) {
        std::free(sink.data);
        return status;
    }
    // If shrinking with realloc fails, the larger block is still valid and is handed over
    // unchanged.
    if (sink.size == 0) {
        // Still something to free, never NULL on success.
        sink.data = static_cast<uint8_t*>(std::malloc(1));
        if (!sink.data) return QUELLPACK_OUT_OF_MEMORY;
    } else if (void* fitted = std::realloc(sink.data, sink.size)) {
        sink.data = static_cast<uint8_t*>(fitted);
    }
    *output = sink.data;
    *output_size = sink.size;
    return QUELLPACK_OK;
}

}  // namespace

extern "C" {

size_t quellpack_compress_bound(size_t input_size) {
    // Input size 1000 gives modelBytes 1500, so the bound is 8 + 25 + 20 * 1500 = 30033.
    if (input_size >= kLargestInput) return 0;
    const uint64_t modelBytes = uint64_t{input_size} + input_size / 2;
    const uint64_t bound = kHeaderAndFlush + kTrailer + kBytesPerModelByte * modelBytes;
    // This only triggers where size_t is 32 bits: near the input cap, the 64-bit bound can exceed
    // it.
    if (bound > std::numeric_limits<size_t>::max()) return 0;
    return static_cast<size_t>(bound);
}

quellpack_status quellpack_compress(const void* input, size_t input_size, void* output, size_t output_capacity,
                                    size_t* output_size, unsigned flags) {
    // output_size is zeroed before the other checks, so it reads 0 after every failure once it is
    // known to be non-null.
    if (!output_size) return QUELLPACK_INVALID_ARGUMENT;
    *output_size = 0;
    if (!validInput(input, input_size) || !validInput(output, output_capacity) || !validCompressFlags(flags))
        return QUELLPACK_INVALID_ARGUMENT;
    // Aggregate order is data, size, capacity; grows stays false, so the caller's buffer never
    // moves. On BUFFER_TOO_SMALL the buffer may hold partial output, but *output_size stays 0.
    Sink sink{static_cast<uint8_t*>(output), 0, output_capacity};
    const quellpack_status status = guarded([&] { compressInto(bytesAt(input, input_size), sink, flags); });
    if (status == QUELLPACK_OK) *output_size = sink.size;
    return status;
}

quellpack_status quellpack_decompress_bound(const void* file, size_t file_size, size_t* bound) {
    if (!bound) return QUELLPACK_INVALID_ARGUMENT;
    *bound = 0;
    if (!validInput(file, file_size)) return QUELLPACK_INVALID_ARGUMENT;
    return guarded([&] {
        const uint64_t n = quellpack::restoredSizeBound(bytesAt(file, file_size));
        // On a 32-bit size_t, a header bound above SIZE_MAX is reported as TooLarge rather than
        // truncated.
        if (n > std::numeric_limits<size_t>::max()) throw quellpack::Error(ErrorKind::TooLarge);
        *bound = static_cast<size_t>(n);
    });
}

quellpack_status quellpack_decompress(const void* file, size_t file_size, void* output, size_t output_capacity,
                                      size_t* output_size, unsigned flags) {
    if (!output_size) return QUELLPACK_INVALID_ARGUMENT;
    *output_size = 0;
    // No decompression flags are defined, so any nonzero value is rejected.
    if (!validInput(file, file_size) || !validInput(output, output_capacity) || flags != 0)
        return QUELLPACK_INVALID_ARGUMENT;
    Sink sink{static_cast<uint8_t*>(output), 0, output_capacity};
    const quellpack_status status = guarded([&] { decompressInto(bytesAt(file, file_size), sink); });
    if (status == QUELLPACK_OK) *output_size = sink.size;
    return status;
}

quellpack_status quellpack_compress_alloc(const void* input, size_t input_size, void** output, size_t* output_size,
                                          unsigned flags) {
    // Both out-pointers are set to null and 0 before the other checks, so every later failure
    // leaves them that way.
    if (!output || !output_size) return QUELLPACK_INVALID_ARGUMENT;
    *output = nullptr;
    *output_size = 0;
    if (!validInput(input, input_size) || !validCompressFlags(flags)) return QUELLPACK_INVALID_ARGUMENT;
    Sink sink;
    sink.grows = true;
    const quellpack_status status = guarded([&] { compressInto(bytesAt(input, input_size), sink, flags); });
    return handOver(status, sink, output, output_size);
}

quellpack_status quellpack_decompress_alloc(const void* file, size_t file_size, void** output, size_t* output_size,
                                            unsigned flags) {
    if (!output || !output_size) return QUELLPACK_INVALID_ARGUMENT;
    *output = nullptr;
    *output_size = 0;
    if (!validInput(file, file_size) || flags != 0) return QUELLPACK_INVALID_ARGUMENT;
    Sink sink;
    sink.grows = true;
    // The bound is computed inside guarded because restoredSizeBound can throw on a bad header.
    // Output beyond the bound then makes append throw BufferFull, which is reported as
    // QUELLPACK_BUFFER_TOO_SMALL. std::min clamps the bound on a 32-bit size_t.
    const quellpack_status status = guarded([&] {
        // The header bounds the result, so the buffer never grows past it.
        sink.limit = static_cast<size_t>(std::min<uint64_t>(quellpack::restoredSizeBound(bytesAt(file, file_size)),
                                                            std::numeric_limits<size_t>::max()));
        decompressInto(bytesAt(file, file_size), sink);
    });
    return handOver(status, sink, output, output_size);
}

// Pairs with the _alloc calls, whose results come from malloc or realloc.
void quellpack_free(void* memory) { std::free(memory); }

const char* quellpack_error_message(int status) {
    switch (status) {
        case QUELLPACK_OK: return "no error";
        case QUELLPACK_BUFFER_TOO_SMALL: return "output buffer too small";
        case QUELLPACK_INVALID_ARGUMENT: return "invalid argument";
        case QUELLPACK_INTERNAL_ERROR: return "internal error";
        default: break;
    }
    // Statuses from 1 up to one below BUFFER_TOO_SMALL are read as an ErrorKind plus 1, reversing
    // statusOf. Zero, negative and larger values give "unknown error".
    if (status < 1 || status >= QUELLPACK_BUFFER_TOO_SMALL) return "unknown error";
    return quellpack::errorMessage(static_cast<ErrorKind>(status - 1));
}

const char* quellpack_version(void) { return quellpack::kVersion; }

unsigned long quellpack_version_number(void) { return QUELLPACK_VERSION_NUMBER; }

}  // extern "C"

struct quellpack_decompressor {
    quellpack::Decompressor decoder;
    // Sticky: after the first failing run, every later run returns this status without calling the
    // decoder again.
    quellpack_status failed = QUELLPACK_OK;
};

struct quellpack_compressor {
    quellpack::Compressor encoder;
    // Sticky in the same way, shared by write and finish; a BUFFER_TOO_SMALL from finish stays
    // too, so later finish calls return it.
    quellpack_status failed = QUELLPACK_OK;
};

extern "C" {

quellpack_status quellpack_decompressor_new(quellpack_decompressor** decompressor, unsigned long long memory_limit) {
    if (decompressor == nullptr) return QUELLPACK_INVALID_ARGUMENT;
    *decompressor = nullptr;
    quellpack::Options options;
    options.memoryLimit = memory_limit;
    // new runs inside guarded, so an allocation failure becomes QUELLPACK_OUT_OF_MEMORY and
    // *decompressor stays null.
    return guarded([&] { *decompressor = new quellpack_decompressor{quellpack::Decompressor(options)}; });
}

quellpack_status quellpack_decompressor_run(quellpack_decompressor* decompressor, const void* input,
                                            size_t input_size, size_t* input_used, void* output,
                                            size_t output_capacity, size_t* output_size, int input_ends,
                                            int* finished) {
    // Each out-pointer is zeroed when given, so the counts read 0 and finished reads 0 after any
    // failure.
    if (input_used) *input_used = 0;
    if (output_size) *output_size = 0;
    if (finished) *finished = 0;
    if (decompressor == nullptr || input_used == nullptr || output_size == nullptr || finished == nullptr ||
        (input == nullptr && input_size > 0) || (output == nullptr && output_capacity > 0))
        return QUELLPACK_INVALID_ARGUMENT;
    if (decompressor->failed != QUELLPACK_OK) return decompressor->failed;
    // The result is stored even on success, which keeps failed at QUELLPACK_OK. input_ends is
    // passed on as a bool telling the decoder no further input will follow.
    decompressor->failed = guarded([&] {
        const quellpack::Decompressor::Step step =
            decompressor->decoder.run(static_cast<const uint8_t*>(input), input_size, static_cast<uint8_t*>(output),
                                      output_capacity, input_ends != 0);
        *input_used = step.inputUsed;
        *output_size = step.outputSize;
        *finished = step.finished ? 1 : 0;
    });
    return decompressor->failed;
}

// Deleting a null pointer does nothing, so a failed _new result can be passed here.
void quellpack_decompressor_free(quellpack_decompressor* decompressor) { delete decompressor; }

quellpack_status quellpack_compressor_new(quellpack_compressor** compressor, unsigned flags,
                                          unsigned long long memory_limit) {
    if (compressor == nullptr) return QUELLPACK_INVALID_ARGUMENT;
    *compressor = nullptr;
    // Flags are checked exactly as in quellpack_compress, before any object is made.
    if (!validCompressFlags(flags)) return QUELLPACK_INVALID_ARGUMENT;
    quellpack::Options options = optionsOf(flags);
    options.memoryLimit = memory_limit;
    return guarded([&] { *compressor = new quellpack_compressor{quellpack::Compressor(options)}; });
}

quellpack_status quellpack_compressor_write(quellpack_compressor* compressor, const void* input, size_t input_size) {
    if (compressor == nullptr || (input == nullptr && input_size > 0)) return QUELLPACK_INVALID_ARGUMENT;
    if (compressor->failed != QUELLPACK_OK) return compressor->failed;
    compressor->failed =
        guarded([&] { compressor->encoder.write(static_cast<const uint8_t*>(input), input_size); });
    return compressor->failed;
}

quellpack_status quellpack_compressor_finish(quellpack_compressor* compressor, void* output, size_t output_capacity,
                                             size_t* output_size) {
    if (output_size) *output_size = 0;
    if (compressor == nullptr || output_size == nullptr || (output == nullptr && output_capacity > 0))
        return QUELLPACK_INVALID_ARGUMENT;
    if (compressor->failed != QUELLPACK_OK) return compressor->failed;
    compressor->failed = guarded(
        [&] { *output_size = compressor->encoder.finish(static_cast<uint8_t*>(output), output_capacity); });
    return compressor->failed;
}

void quellpack_compressor_free(quellpack_compressor* compressor) { delete compressor; }

quellpack_status quellpack_compress_source(unsigned long long input_size, quellpack_read_fn read,
                                           quellpack_rewind_fn rewind, void* input_context, quellpack_write_fn write,
                                           void* output_context, unsigned flags) {
    if (read == nullptr || rewind == nullptr || write == nullptr || !validCompressFlags(flags))
        return QUELLPACK_INVALID_ARGUMENT;
    // input_size becomes the source's declared size. Each new reader calls rewind first, which
    // must return 0 and put the input back at its start. A read result of (size_t)-1, or one
    // larger than capacity, throws ReadFailed.
    const quellpack::Source source{input_size, [=]() -> quellpack::Reader {
                                       if (rewind(input_context) != 0) throw quellpack::Error(ErrorKind::ReadFailed);
                                       return [=](uint8_t* buf, size_t capacity) {
                                           const size_t n = read(input_context, buf, capacity);
                                           if (n == static_cast<size_t>(-1) || n > capacity)
                                               throw quellpack::Error(ErrorKind::ReadFailed);
                                           return n;
                                       };
                                   }};
    return guarded([&] {
        quellpack::compress(
            source,
            [=](const uint8_t* data, size_t n) {
                // Any nonzero result from write aborts compression with WriteFailed, which guarded
                // turns into a status.
                if (write(output_context, data, n) != 0) throw quellpack::Error(ErrorKind::WriteFailed);
            },
            optionsOf(flags));
    });
}

}  // extern "C"
