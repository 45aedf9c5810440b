// quellpack: lossless compression with an order-4 context model.
//
// A compressed file is a 4-byte little-endian byte count followed by the
// range coder's output and, when written with Options::check, a 25-byte
// integrity trailer (the restored length and a hash of the restored
// bytes); see docs/FORMAT.md. The calls take and return whole byte strings
// in memory or, in their streaming forms (Source, Reader, Writer), pass the
// bytes piece by piece. No call keeps state between calls (calls on
// different threads do not interfere) or prints: failures are thrown as
// quellpack::Error, whose kind() says which failure it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
// The byte-string calls take a pointer and a size (C++17 on), and with
// C++20 a std::span as well.
#if __cplusplus >= 202002L || (defined(_MSVC_LANG) && _MSVC_LANG >= 202002L)
#include <span>
#define QUELLPACK_HAS_SPAN 1
#endif

#include "quellpack/error.hpp"
#include "quellpack/export.h"
#include "quellpack/version.hpp"

namespace quellpack {

// Optional settings of one call; the defaults do no extra work.
struct Options {
    // Called on the calling thread from time to time while coding, with the
    // bytes coded so far and the number to code (model bytes, so text counts
    // its capital marks). done never decreases and never exceeds total; a
    // call that succeeds ends with done == total. An exception thrown here
    // ends the compress or decompress call and reaches its caller.
    std::function<void(uint64_t done, uint64_t total)> progress;
    // compress only: decode the result in memory and compare it with the
    // input before returning; a difference throws Error(VerifyFailed).
    // Costs about one decompression and a second reading of the input; the
    // streaming compress also holds the compressed file in memory until it
    // has been checked.
    bool verify = false;
    // The most memory the model may hold, in bytes; a model that would grow
    // past it throws Error(OutOfMemory). 0: no limit but the machine's.
    uint64_t memoryLimit = 0;
    // compress only: end the file with the integrity trailer, which
    // decompress then checks. Every decoder of the format reads such a
    // file; without it the file is byte for byte as before.
    bool check = false;
    // compress only: how many threads the model may run on. 1: one; 2 or
    // more: two (its two stages side by side; more do not help); 0: two
    // when two cores are free to this process and the input is large
    // enough to pay for the second, else one. The result is the same,
    // byte for byte, whatever the number. decompress always uses one: each
    // byte's contexts there depend on the byte before.
    int threads = 0;
};

// Compresses `input` into a complete compressed file, which decompress
// turns back into exactly these bytes. `input` is not changed.
// Throws Error(TooLarge) when the input, after the capital-letter transform,
// has 2^31 bytes or more, Error(OutOfMemory) when memory runs out, and
// Error(VerifyFailed) as Options::verify says.
QUELLPACK_API std::vector<uint8_t> compress(const uint8_t* input, size_t size, const Options& options = {});
#ifdef QUELLPACK_HAS_SPAN
QUELLPACK_API std::vector<uint8_t> compress(std::span<const uint8_t> input, const Options& options = {});
#endif

// As above, and takes over the input's memory, which is freed before the
// call returns; `input` is left empty. It costs no less than the form above,
// which copies no input either (the transform runs as the model reads).
QUELLPACK_API std::vector<uint8_t> compress(std::vector<uint8_t>&& input, const Options& options = {});

// Restores the bytes a compressed file holds; `file` is not changed. When
// the file ends with an integrity trailer, the coded data must end where
// the trailer begins and the restored bytes must have the length and hash
// it records. Other bytes after the coded data are ignored. Throws
// Error(Damaged) for anything that cannot be a complete compressed file or
// does not match its trailer, Error(OutOfMemory) when memory runs out.
// Without a trailer nothing is checked: a changed byte that still decodes
// yields other bytes. options.verify and options.check are ignored.
QUELLPACK_API std::vector<uint8_t> decompress(const uint8_t* file, size_t size, const Options& options = {});
#ifdef QUELLPACK_HAS_SPAN
QUELLPACK_API std::vector<uint8_t> decompress(std::span<const uint8_t> file, const Options& options = {});
#endif

// The most bytes decompress can restore from `file`, read from its header:
// the model's byte count, which capital marks only lengthen. Throws
// Error(Damaged) when `file` is too short to be a compressed file or its
// count is out of range; a file that passes may still be refused by
// decompress.
QUELLPACK_API uint64_t restoredSizeBound(const uint8_t* file, size_t size);
#ifdef QUELLPACK_HAS_SPAN
QUELLPACK_API uint64_t restoredSizeBound(std::span<const uint8_t> file);
#endif

// Supplies input: fills buf with up to `capacity` bytes and returns how
// many, 0 at the end. It may throw to end the call; by convention a read
// failure throws Error(ReadFailed).
using Reader = std::function<size_t(uint8_t* buf, size_t capacity)>;

// Takes the next bytes of output. It may throw to end the call; by
// convention a write failure throws Error(WriteFailed).
using Writer = std::function<void(const uint8_t* data, size_t n)>;

// An input of known size that can be read from its start more than once.
struct Source {
    uint64_t size = 0;
    // Returns a reader positioned at the first byte.
    std::function<Reader()> open;
};

// Compresses `source` into a compressed file handed to `write` piece by
// piece, so memory stays small whatever the input's size. The source is
// read twice (whether it is text is known only at its end, and the header
// comes first), three times with verify, which also holds the compressed
// file in memory until it has been checked. Throws as compress above,
// Error(ReadFailed) when the first reading ends before `size` bytes, and
// Error(InputChanged) when the second does not read the same bytes.
QUELLPACK_API void compress(const Source& source, const Writer& write, const Options& options = {});

// Restores the compressed file that `read` supplies, handing the bytes to
// `write` as they are decoded. `read` is asked for chunks until it returns
// 0: the coded data, then everything after it, of which only the last 25
// bytes are kept, to see whether the input ends with a trailer. So the call
// returns only at the end of the input, and the whole output has been
// written before the trailer is checked. Throws as decompress above; a call
// that fails may stop reading earlier, and after Error(Damaged) part or all
// of the output may already have been written.
QUELLPACK_API void decompress(const Reader& read, const Writer& write, const Options& options = {});

// Restores a compressed file that arrives in pieces into the caller's
// buffers in pieces, in memory bounded by the model's: for a caller that
// is handed its input (a socket, a decompressing reader) rather than
// asking for it.
//
//   quellpack::Decompressor d;
//   for (;;) {  // with `in`, `n` the input at hand and `last` whether it ends the file
//       const auto step = d.run(in, n, out, sizeof out, last);
//       consume(out, step.outputSize);
//       in += step.inputUsed, n -= step.inputUsed;
//       if (step.finished) break;
//       if (n == 0) { /* fetch more input, or set last */ }
//   }
class QUELLPACK_API Decompressor {
public:
    explicit Decompressor(const Options& options = {});
    ~Decompressor();
    Decompressor(Decompressor&&) noexcept;
    Decompressor& operator=(Decompressor&&) noexcept;

    struct Step {
        size_t inputUsed = 0;   // bytes of the input taken (the rest is to be offered again)
        size_t outputSize = 0;  // restored bytes written to the output
        bool finished = false;  // the file is restored and checked; nothing more comes
    };
    // Takes what it can of the inputSize bytes at input and writes restored
    // bytes into the outputCapacity bytes at output. inputEnds says that
    // these are the file's last bytes: only then can it check a trailer, and
    // finish. A call that takes no input and writes nothing wants more
    // input (or inputEnds). Throws Error(Damaged) for a file that cannot be
    // a complete compressed file or does not match its trailer (after the
    // restored bytes before the damage were handed out), Error(OutOfMemory)
    // as decompress does; after a throw the object can only be destroyed.
    Step run(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputCapacity, bool inputEnds);

    // Whether every restored byte has been handed out: the coded data is
    // used up, and what follows it (a trailer, or other bytes) is all that
    // is left to take.
    bool restoredAll() const;
    // The bytes taken that follow the coded data, once restoredAll() (the
    // first MiB of them).
    std::vector<uint8_t> unusedInput() const;

    struct State;  // the library's own

private:
    std::unique_ptr<State> state_;
};

// Compresses an input that arrives in pieces. The file's header needs the
// whole input first (its length after the text test), so the pieces are
// kept, in memory up to 64 MiB and past that in a temporary file, and the
// compressed file is handed out from the first finish() call on. An input
// that can be read twice needs no copy: compress(Source, ...) above.
class QUELLPACK_API Compressor {
public:
    explicit Compressor(const Options& options = {});
    ~Compressor();
    Compressor(Compressor&&) noexcept;
    Compressor& operator=(Compressor&&) noexcept;

    // Adds the next n bytes of input. Throws Error(WriteFailed) when they
    // cannot be kept, Error(TooLarge) past the format's limit.
    void write(const uint8_t* data, size_t n);
    // Compresses the input (on the first call) and writes the next bytes
    // of the compressed file into output; returns their number, 0 once all
    // are out. Throws as compress does; write() may not follow.
    size_t finish(uint8_t* output, size_t capacity);

    struct State;  // the library's own

private:
    std::unique_ptr<State> state_;
};

}  // namespace quellpack
