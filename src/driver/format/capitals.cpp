#include "driver/format/capitals.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver/format/constants.hpp"

namespace quellpack::format {

namespace {
inline bool isCapital(uint32_t b) { return b - 'A' <= 'Z' - 'A'; }
inline bool isLower(uint32_t b) { return b - 'a' <= 'z' - 'a'; }

#if defined(__SSE2__)
// Bit i set where byte i of the 16 at p lies in [low, high].
inline uint32_t inRange16(const uint8_t* p, uint8_t low, uint8_t high) {
    const __m128i fromLow = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                         _mm_set1_epi8(static_cast<char>(low)));
    const __m128i inside = _mm_cmpeq_epi8(_mm_min_epu8(fromLow, _mm_set1_epi8(static_cast<char>(high - low))), fromLow);
    return static_cast<uint32_t>(_mm_movemask_epi8(inside));
}

// The same over 64 bytes, bit i for byte i.
inline uint64_t inRange64(const uint8_t* p, uint8_t low, uint8_t high) {
    return uint64_t{inRange16(p, low, high)} | uint64_t{inRange16(p + 16, low, high)} << 16 |
           uint64_t{inRange16(p + 32, low, high)} << 32 | uint64_t{inRange16(p + 48, low, high)} << 48;
}

// Set bits of x (x86-64 does not promise a count instruction).
inline uint64_t bitCount(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return (x * 0x0101010101010101u) >> 56;
}
#endif

// The number of bytes at the start of p[0, n) that are not capitals.
inline size_t leadingNonCapitals(const uint8_t* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const uint32_t capitals = inRange16(p + i, 'A', 'Z');
        if (capitals != 0) return i + static_cast<size_t>(__builtin_ctz(capitals));
    }
#endif
    while (i < n && !isCapital(p[i])) ++i;
    return i;
}
}  // namespace

void scanText(TextScan& scan, const uint8_t* data, size_t n) {
    scan.length += n;
    size_t done = 0;
#if defined(__SSE2__)
    // 64 bytes at a time: a capital is converted when the byte after it is
    // not a capital, so the conversions are the capitals whose next bit is
    // clear; the last one's next byte is the next block's first.
    for (; done + 64 <= n; done += 64) {
        const uint8_t* p = data + done;
        const uint64_t capitals = inRange64(p, 'A', 'Z');
        scan.zeros += bitCount(inRange64(p, 0, 0));
        scan.letters += bitCount(inRange64(p, 0x41, 0x7A));
        scan.converted += bitCount(capitals & ~(capitals >> 1) & ~(uint64_t{1} << 63));
        scan.converted += scan.pendingCapital && (capitals & 1) == 0;
        scan.pendingCapital = (capitals >> 63) != 0;
    }
#endif
    for (size_t i = done; i < n; ++i) {
        const uint32_t b = data[i];
        scan.zeros += b == 0;
        scan.letters += b - 0x41 <= 0x7A - 0x41;
        // A capital is converted when a non-capital follows it; that byte is
        // then taken along without being looked at as a capital itself.
        if (scan.pendingCapital) {
            if (isCapital(b)) continue;
            ++scan.converted;
            scan.pendingCapital = false;
        } else {
            scan.pendingCapital = isCapital(b);
        }
    }
}

size_t readCapitals(CapitalsReader& r, uint8_t* buf, size_t capacity) {
    size_t produced = 0;
    while (produced < capacity) {
        if (r.queuePos < r.queued) {
            buf[produced++] = r.queue[r.queuePos++];
            continue;
        }
        if (r.inPos == r.inLen) {
            if (r.in.empty()) r.in.resize(kChunkSize);
            if (!r.rawEnded) {
                r.inLen = r.raw(r.in.data(), r.in.size());
                r.inPos = 0;
                r.rawEnded = r.inLen == 0;
            }
            if (r.rawEnded) {
                if (r.held < 0) break;
                buf[produced++] = static_cast<uint8_t>(r.held);  // a final capital stays
                r.held = -1;
                continue;
            }
        }
        if (r.held < 0) {
            // A run without capitals goes out as it is.
            const uint8_t* from = r.in.data() + r.inPos;
            const size_t run = leadingNonCapitals(from, std::min(r.inLen - r.inPos, capacity - produced));
            if (run > 0) {
                std::memcpy(buf + produced, from, run);
                produced += run;
                r.inPos += run;
                continue;
            }
        }
        const uint32_t b = r.in[r.inPos++];
        r.queued = r.queuePos = 0;
        if (r.held >= 0) {
            if (isCapital(b)) {
                r.queue[r.queued++] = static_cast<uint8_t>(r.held);
                r.held = static_cast<int>(b);
            } else {
                r.queue[r.queued++] = CAPITAL_MARK;
                r.queue[r.queued++] = static_cast<uint8_t>(r.held + 0x20);
                r.queue[r.queued++] = static_cast<uint8_t>(b);
                r.held = -1;
            }
        } else if (isCapital(b)) {
            r.held = static_cast<int>(b);
        } else {
            buf[produced++] = static_cast<uint8_t>(b);
        }
    }
    return produced;
}

void writeCapitals(CapitalsWriter& w, const uint8_t* data, size_t n) {
    w.buf.clear();
    w.buf.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (w.state == 0) {
            // Up to the next mark the bytes are as they were.
            const void* mark = std::memchr(data + i, CAPITAL_MARK, n - i);
            const size_t end = mark != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - data) : n;
            w.buf.insert(w.buf.end(), data + i, data + end);
            if (end == n) break;
            i = end;
        }
        const uint32_t b = data[i];
        if (w.state == 1) {
            // A mark is followed by the lower-case letter of its capital ...
            w.wellFormed = w.wellFormed && isLower(b);
            w.buf.push_back(static_cast<uint8_t>(b - 0x20));
            w.state = 2;
            continue;
        }
        if (w.state == 2) {
            // ... and then by a byte of the text that is not a capital.
            w.wellFormed = w.wellFormed && !isCapital(b) && b != CAPITAL_MARK;
            w.state = 0;
        }
        if (b == CAPITAL_MARK) {
            w.state = 1;
        } else {
            w.buf.push_back(static_cast<uint8_t>(b));
        }
    }
    w.out(w.buf.data(), w.buf.size());
}

bool finishCapitals(CapitalsWriter& w) {
    if (w.state == 1) {
        const uint8_t mark = CAPITAL_MARK;  // a mark as the last byte stays
        w.out(&mark, 1);
    }
    return w.wellFormed && w.state == 0;
}

}  // namespace quellpack::format
