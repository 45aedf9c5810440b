/*
 * Slow paths of the range coder, kept out of line: growing the encoder's store, carrying into it,
 * handing on settled bytes, flushing low, and refilling the decoder's input.
 */
#include "rc/range_coder.hpp"

#include <algorithm>
#include <cstring>

namespace quellpack::rc {

void growOutput(RCState& st) {
    // Doubling, but to at least written + 66, so the two scratch bytes after written fit.
    st.buffer.resize(std::max(2 * st.buffer.size(), st.written + 2 + 64));
    st.room = st.buffer.size() - 2;
}

void carryIntoOutput(RCState& st) {
    for (size_t i = st.written; i > 0;) {
        // A byte wrapping from 0xFF to 0 passes the carry further back; the first one that does
        // not wrap stops it.
        if (++st.buffer[--i] != 0) return;
    }
}

std::span<const uint8_t> settledOutput(const RCState& st) {
    size_t end = std::max(st.written, kUnwritten);
    while (end > kUnwritten && st.buffer[end - 1] == 0xFF) --end;
    // With output ending 0x12 0xFF 0xFF, a carry would reach 0x12, so 0x12 is held back too.
    if (end > kUnwritten) --end;
    return {st.buffer.data() + kUnwritten, end - kUnwritten};
}

void dropOutput(RCState& st, size_t n) {
    if (n == 0) return;
    std::memmove(st.buffer.data() + kUnwritten, st.buffer.data() + kUnwritten + n, st.written - kUnwritten - n);
    st.written -= n;
}

std::vector<uint8_t> finishEncoder(RCState& st) {
    // The held bytes and the precision's three follow the bytes written:
    // the stream ends with the interval's whole low.
    constexpr int kRest = kHeldBytes + 3;
    st.buffer.resize(st.written + kRest);
    for (int i = 0; i < kRest; ++i) {
        st.buffer[st.written++] = static_cast<uint8_t>(st.low >> 56);
        st.low <<= 8;
    }
    return std::vector<uint8_t>(st.buffer.begin() + kUnwritten, st.buffer.begin() + static_cast<std::ptrdiff_t>(st.written));
}

uint8_t refillByte(RCState& st) {
    if (!st.overrun && st.refill) {
        const uint8_t* data = nullptr;
        const size_t n = st.refill(data);
        if (n > 0) {
            st.earlierChunks += st.length;
            st.input = data;
            st.length = n;
            st.position = 1;
            return data[0];
        }
    }
    // Sticky: later reads skip refill and yield 0.
    st.overrun = true;
    return 0;
}

}  // namespace quellpack::rc
