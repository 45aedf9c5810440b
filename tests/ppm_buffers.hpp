// The model's two loops over whole buffers, for the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/format/memory_reader.hpp"
#include "ppm/ppm.hpp"

namespace quellpack::ppm {

// Appends each block the writer is handed to the end of `out`; the lambda holds `out` by
// reference, so `out` must outlive every call of the writer.
inline Writer appendTo(std::vector<uint8_t>& out) {
    return [&out](const uint8_t* bytes, size_t count) { out.insert(out.end(), bytes, bytes + count); };
}

inline std::vector<uint8_t> compressBuffer(const uint8_t* data, size_t n) {
    std::vector<uint8_t> out;
    compress(n, format::bufferReader(data, n), appendTo(out));
    return out;
}

// The restored length `n` is passed on its own, while the coded bytes are read from `coded` for
// `length` bytes; the restored bytes gather in one vector.
inline std::vector<uint8_t> decompress(const uint8_t* coded, size_t length, size_t n) {
    std::vector<uint8_t> out;
    decompress(format::bufferReader(coded, length), n, appendTo(out));
    return out;
}

}  // namespace quellpack::ppm
