// Compressing an input that arrives in pieces: the pieces are kept (in
// memory, past a threshold in a temporary file), compressed at the first
// finish() into a store of the same kind, and handed out from there.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "driver/format/constants.hpp"
#include "driver/format/format.hpp"
#include "driver/format/hooks.hpp"
#include "quellpack/quellpack.hpp"

namespace quellpack {

namespace {

// Bytes a store keeps in memory before it moves to a temporary file.
constexpr size_t kInMemory = size_t{64} << 20;

// Bytes kept in memory, or past kInMemory in a temporary file.
struct Store {
    std::vector<uint8_t> memory;
    std::FILE* file = nullptr;
    uint64_t size = 0;

    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    ~Store() {
        if (file) std::fclose(file);
    }
};

// Adds n bytes; throws Error(WriteFailed) when the temporary file fails.
void append(Store& s, const uint8_t* data, size_t n, ErrorKind failure) {
    if (!s.file && s.memory.size() + n > kInMemory) {
        s.file = std::tmpfile();
        if (!s.file || std::fwrite(s.memory.data(), 1, s.memory.size(), s.file) != s.memory.size())
            throw Error(failure);
        std::vector<uint8_t>().swap(s.memory);
    }
    if (s.file) {
        if (std::fwrite(data, 1, n, s.file) != n) throw Error(failure);
    } else {
        s.memory.insert(s.memory.end(), data, data + n);
    }
    s.size += n;
}

// Reads up to n bytes at `offset` of the store; throws Error(ReadFailed).
size_t readAt(Store& s, uint64_t offset, uint8_t* buf, size_t n) {
    n = static_cast<size_t>(std::min<uint64_t>(n, s.size - std::min(offset, s.size)));
    if (!s.file) {
        std::memcpy(buf, s.memory.data() + offset, n);
        return n;
    }
    if (std::fflush(s.file) != 0 || std::fseek(s.file, 0, SEEK_SET) != 0) throw Error(ErrorKind::ReadFailed);
    // Large offsets go in steps that a long of any width can hold.
    for (uint64_t left = offset; left > 0;) {
        const long stepSize = static_cast<long>(std::min<uint64_t>(left, 1u << 30));
        if (std::fseek(s.file, stepSize, SEEK_CUR) != 0) throw Error(ErrorKind::ReadFailed);
        left -= static_cast<uint64_t>(stepSize);
    }
    if (std::fread(buf, 1, n, s.file) != n) throw Error(ErrorKind::ReadFailed);
    return n;
}

const format::Hooks kNoHooks;

}  // namespace

struct Compressor::State {
    Options options;
    Store input;
    Store output;
    uint64_t handedOut = 0;
    bool compressed = false;
};

Compressor::Compressor(const Options& options) : state_(std::make_unique<State>()) { state_->options = options; }
Compressor::~Compressor() = default;
Compressor::Compressor(Compressor&&) noexcept = default;
Compressor& Compressor::operator=(Compressor&&) noexcept = default;

void Compressor::write(const uint8_t* data, size_t n) {
    State& s = *state_;
    if (s.compressed) throw Error(ErrorKind::WriteFailed);
    // Even text, whose capital marks could only make it longer.
    if (s.input.size + n > format::kMaxModelLength) throw Error(ErrorKind::TooLarge);
    try {
        append(s.input, data, n, ErrorKind::WriteFailed);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::OutOfMemory);
    }
}

size_t Compressor::finish(uint8_t* output, size_t capacity) {
    State& s = *state_;
    if (!s.compressed) {
        s.compressed = true;
        Store& in = s.input;
        const Source source{in.size, [&in] {
                                auto offset = std::make_shared<uint64_t>(0);
                                return Reader([&in, offset](uint8_t* buf, size_t cap) {
                                    const size_t n = readAt(in, *offset, buf, cap);
                                    *offset += n;
                                    return n;
                                });
                            }};
        format::compressWith(
            source, [&s](const uint8_t* data, size_t n) { append(s.output, data, n, ErrorKind::WriteFailed); },
            s.options, kNoHooks);
        std::vector<uint8_t>().swap(in.memory);
    }
    const size_t n = readAt(s.output, s.handedOut, output, capacity);
    s.handedOut += n;
    return n;
}

}  // namespace quellpack
