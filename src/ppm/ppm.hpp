// The context model's two loops: bytes to coded bytes and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "quellpack/quellpack.hpp"

namespace quellpack::ppm {

// Called now and then with the number of bytes coded so far.
using ProgressFn = std::function<void(size_t done)>;

// Bytes between two progress calls.
constexpr size_t kProgressStep = size_t{1} << 14;

// Codes the n bytes that `read` supplies, handing the range coder's output
// (whose first byte is 0) to `write` as it is produced. Throws
// Error(ReadFailed) when `read` ends before n bytes. With a memoryLimit
// (bytes; 0 for none), a model that would grow past it throws std::bad_alloc.
// With threads >= 2 the model runs as two stages on two threads (all the
// callbacks stay on the calling thread); the coded bytes are the same.
void compress(size_t n, const Reader& read, const Writer& write, const ProgressFn* progress = nullptr,
              uint64_t memoryLimit = 0, int threads = 1);

// Restores n bytes from the coded bytes that `read` supplies, handing them
// to `write` as they are decoded. Throws Error(Damaged) when the coded bytes
// cannot be what compress wrote for n bytes. Returns the number of coded
// bytes the decoder used (0 for n = 0), which for what compress wrote is
// all of them; `read` is asked for chunks, so it may have supplied more.
// memoryLimit as for compress.
size_t decompress(const Reader& read, size_t n, const Writer& write, const ProgressFn* progress = nullptr,
                  uint64_t memoryLimit = 0);

// The decoder as a state kept between calls, for coded bytes that arrive in
// pieces: it decodes a byte only when the coded bytes it may need are all
// at hand (every byte takes at most kMaxCodedPerByte of them), or once the
// input has ended, so it never waits inside a byte.
struct StreamDecoder;
constexpr size_t kMaxCodedPerByte = 20;

// A decoder of n bytes; memoryLimit as for compress.
std::unique_ptr<StreamDecoder, void (*)(StreamDecoder*)> newStreamDecoder(size_t n, uint64_t memoryLimit);

// Gives it the next coded bytes (copied).
void feedCoded(StreamDecoder& d, const uint8_t* data, size_t n);

// Coded bytes given and not yet used by the decoder.
size_t codedWaiting(const StreamDecoder& d);

// Says that no more coded bytes will come.
void endCoded(StreamDecoder& d);

// Decodes what it safely can, at most `room` bytes, into `out`; returns
// their number. Throws Error(Damaged) as decompress does.
size_t decodeSome(StreamDecoder& d, uint8_t* out, size_t room);

// Whether all n bytes are decoded; then the coded bytes it used, and those
// it was given past them.
bool decodedAll(const StreamDecoder& d);
size_t codedUsed(const StreamDecoder& d);
std::vector<uint8_t> codedLeftOver(const StreamDecoder& d);

}  // namespace quellpack::ppm
