// Decompresses arbitrary bytes: the result is restored bytes or
// Error(Damaged), never a crash, a hang, a read outside the input or an
// allocation the input does not justify; and the Decompressor, fed the same
// bytes in pieces, comes to the same answer.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "quellpack/quellpack.hpp"

namespace {

// What restoring `data` gives: the bytes, or nothing for Error(Damaged).
template <class F>
std::optional<std::vector<uint8_t>> outcome(F&& restore) {
    try {
        return restore();
    } catch (const quellpack::Error& e) {
        // Running out of memory on a small input means a count was trusted.
        if (e.kind() != quellpack::ErrorKind::Damaged) std::abort();
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto whole = outcome([&] { return quellpack::decompress(std::span<const uint8_t>(data, size)); });
    // In pieces of a size the input's last byte picks, into a small buffer.
    const size_t piece = size > 0 ? 1 + data[size - 1] % 64 : 1;
    const auto pieces = outcome([&] {
        quellpack::Decompressor d;
        std::vector<uint8_t> out;
        uint8_t buf[97];
        size_t at = 0, end = 0;
        for (;;) {
            if (at == end) end = std::min(size, end + piece);
            const auto step = d.run(data + at, end - at, buf, sizeof buf, end == size);
            out.insert(out.end(), buf, buf + step.outputSize);
            at += step.inputUsed;
            if (step.finished) return out;
            if (step.inputUsed == 0 && step.outputSize == 0 && end == size) std::abort();  // stuck
        }
    });
    if (whole != pieces) std::abort();
    return 0;
}
