// Carry-propagating range coder on 24-bit quantities.
//
// The encoder narrows [low, low + range) for every coded interval and emits
// the top byte of low once it has left the coder's precision. Bytes that a
// later carry may still change stay in a 64-bit register (the five above
// the 24-bit low), so that no decision branches on what it writes; a carry
// out of the register, rare, runs back through the bytes written. The decoder
// mirrors every division and renormalisation step, so it reads exactly the
// bytes written.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace quellpack::rc {

constexpr uint32_t kTop = 0xFFFFFF;      // initial range, 24 bits
constexpr uint32_t kBottom = 0x10000;    // renormalise when range drops below

// The encoder's low: 24 bits of precision and above them the five bytes
// that have left it but may still take a carry, the whole 64-bit register:
// a byte leaves it by the shift alone, and a carry out of it is the add's.
constexpr int kHeldBytes = 5;
static_assert(24 + 8 * kHeldBytes == 64);
// The held bytes start as four that are never output and the first byte
// of the stream (the carry out of the first interval, so 0 or 1); the
// store keeps room for the four in front of what it outputs.
constexpr size_t kUnwritten = kHeldBytes - 1;

// Coder state for both directions. The encoder uses the output store,
// low and range; the decoder uses the input bytes, range and code.
struct RCState {
    // Encoder: the output store. Bytes [kUnwritten, written) are output so
    // far, the ones before never output; the two after them are scratch
    // that every decision writes.
    std::vector<uint8_t> buffer;
    size_t written = 0;
    size_t room = 0;             // encoder: the store must grow once written passes this
    uint64_t low = 0;            // encoder: see kHeldBytes
    const uint8_t* input = nullptr;  // decoder: coded bytes at hand (not owned)
    size_t length = 0;           // decoder: number of them
    size_t position = 0;         // decoder: next byte to read
    size_t earlierChunks = 0;    // decoder: bytes of the chunks before `input`
    // Decoder: supplies further coded bytes once `input` is used up, setting
    // its argument to them and returning their number (0 at the end).
    std::function<size_t(const uint8_t*& data)> refill;
    uint32_t range = kTop;
    int32_t code = 0;
    bool overrun = false;        // decoder: a byte past the end was needed
};

// Creates an encoder whose store starts with room for `capacity` bytes
// (it grows as needed).
inline RCState newEncoder(size_t capacity) {
    RCState st;
    st.buffer.resize(kUnwritten + capacity + 2);
    st.room = st.buffer.size() - 2;
    return st;
}

// The number of bytes range is shifted by to renormalise it: 0, 1 or 2
// (range < 2^24, so the top bit of range - x tells range < x; written as
// arithmetic, it is free of branches and short in the chain from one
// decision's range to the next).
inline uint32_t renormBytes(uint32_t range) { return ((range - kBottom) >> 31) + ((range - 0x100) >> 31); }

// Gives the store room for the next decision's two bytes.
void growOutput(RCState& st);

// Adds a carry that left the held bytes to the bytes written: the last
// byte below 0xFF takes it, the 0xFF bytes after it become 0.
void carryIntoOutput(RCState& st);

// Codes the interval [start, start + size) of a scale of `total`
// (1 <= total <= 65536, size >= 1, start + size <= total).
//
// The bytes leaving low go out by two unconditional stores and an advance
// of 0, 1 or 2: whether a decision renormalises is as hard to foresee as
// the decision itself.
inline void encodeFreq(RCState& st, int32_t start, int32_t size, int32_t total) {
    const size_t written = st.written;
    if (written > st.room) [[unlikely]] growOutput(st);
    const uint32_t r = st.range / static_cast<uint32_t>(total);
    uint64_t low;
    if (__builtin_add_overflow(st.low, uint64_t{r} * static_cast<uint32_t>(start), &low)) [[unlikely]]
        carryIntoOutput(st);
    const uint32_t range = r * static_cast<uint32_t>(size);
    const uint32_t bytes = renormBytes(range);
    uint8_t* out = st.buffer.data() + written;
    // The state is written before the bytes: a byte store may alias
    // anything, and would make the compiler load the state again.
    st.written = written + bytes;
    st.low = low << (8 * bytes);
    st.range = range << (8 * bytes);
    // The top two bytes, the higher first: one store.
    uint16_t top = static_cast<uint16_t>(low >> 48);
    if constexpr (std::endian::native == std::endian::little) top = __builtin_bswap16(top);
    std::memcpy(out, &top, 2);
}

// The number of output bytes in the store.
inline size_t outputSize(const RCState& st) { return st.written > kUnwritten ? st.written - kUnwritten : 0; }

// The output bytes no later decision can change: those before the last
// byte below 0xFF, where a carry would stop.
std::span<const uint8_t> settledOutput(const RCState& st);

// Removes the first n output bytes from the store, once handed on.
void dropOutput(RCState& st, size_t n);

// Flushes the coder and hands over the output bytes still in the store.
std::vector<uint8_t> finishEncoder(RCState& st);

// Takes the next chunk of coded bytes; past the end it yields 0 and flags
// an overrun.
uint8_t refillByte(RCState& st);

// Reads the next coded byte.
inline uint8_t readByte(RCState& st) {
    if (st.position < st.length) return st.input[st.position++];
    return refillByte(st);
}

// The number of coded bytes the decoder has loaded so far: four at the
// start, then one per renormalisation step, however the input was chunked.
inline size_t consumed(const RCState& st) { return st.earlierChunks + st.position; }

// Shifts one coded byte into the 24-bit code.
inline void loadByte(RCState& st) {
    st.code = ((st.code & 0xFFFF) << 8) + readByte(st);
}

// Creates a decoder over coded bytes (not copied: they must outlive it),
// continued by `refill` when given.
inline RCState newDecoder(const uint8_t* input, size_t length,
                          std::function<size_t(const uint8_t*& data)> refill = nullptr) {
    RCState st;
    st.input = input;
    st.length = length;
    st.refill = std::move(refill);
    for (int i = 0; i < 4; ++i) loadByte(st);
    return st;
}

// Starts a decision of scale `total`: leaves the step in range and returns
// the target. A damaged stream can give a target of total or more.
inline int32_t getFreq(RCState& st, int32_t total) {
    st.range /= static_cast<uint32_t>(total);
    return static_cast<int32_t>(static_cast<uint32_t>(st.code) / st.range);
}

// Removes the decided interval and pulls in further coded bytes. (Here a
// branch on the renormalisation costs less than shifts without one: they
// would lengthen the chain from the code to the next decision's target.)
inline void decodeUpdate(RCState& st, int32_t start, int32_t size) {
    const uint32_t r = st.range;
    st.code = static_cast<int32_t>(static_cast<uint32_t>(st.code) - r * static_cast<uint32_t>(start));
    st.range = r * static_cast<uint32_t>(size);
    while (st.range < kBottom) {
        st.range <<= 8;
        loadByte(st);
    }
}

}  // namespace quellpack::rc
