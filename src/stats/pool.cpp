#include "stats/pool.hpp"

#include <algorithm>
#include <bit>
#include <vector>

namespace quellpack::stats {

void Pool::releaseRun(uint32_t i, uint64_t units) {
    if (units <= kMaxBlock) {
        release(i, static_cast<uint32_t>(units));
    } else {
        releaseSpan(i, units);
    }
}

void Pool::releaseSpan(uint32_t i, uint64_t units) {
    unsigned char* p = at(i);
    store32(p, spanHead);
    store32(p + 4, static_cast<uint32_t>(units));
    spanHead = i;
    freeUnits += units;
    ++freeRuns;
}

void Pool::dropSpan() {
    if (spanNext != spanEnd) {
        freeUnits -= spanEnd - spanNext;
        releaseRun(static_cast<uint32_t>(spanNext), spanEnd - spanNext);
    }
    spanNext = spanEnd = 0;
}

uint32_t Pool::allocElsewhere(uint32_t units) {
    for (;;) {
        if (spanEnd - spanNext >= units) {
            const auto i = static_cast<uint32_t>(spanNext);
            spanNext += units;
            freeUnits -= units;
            return i;
        }
        // Too short for this request: what is left is an ordinary free run.
        dropSpan();
        if (spanHead != 0) {
            const unsigned char* p = at(spanHead);
            spanNext = spanHead;
            spanEnd = spanNext + load32(p + 4);
            spanHead = load32(p);
            --freeRuns;
            continue;
        }
        // Glue once the free blocks are a large share and new units have
        // been taken in proportion to them since the last time: each glue
        // visits every free block once. After a glue that joined most of
        // them (lists growing in step, freed next to each other) the next
        // waits for a 64th: the spans are used up as fast as blocks are
        // freed, and waiting longer lets the free ones grow by as much.
        if (freeUnits < glueFrom || freshSinceGlue < freeUnits >> glueWait) break;
        glue();
        if (freeHead[units] != 0) return alloc(units);
        if (spanHead == 0) break;
    }
    // Once a quarter of the pool lies free in blocks of sizes nobody asks
    // for (tables or lists that grew in step and left them behind), larger
    // ones are cut before new units are taken. Not sooner: lists that grow
    // in step take each other's blocks whole, and cut, those would leave
    // pieces nobody asks for either.
    if (freeUnits * 4 > uint64_t{chunks.size() - kFirstChunk} << kBits)
        if (const uint32_t i = cutLarger(units)) return i;
    if ((next >> kBits) >= chunks.size() || (next & (kChunk - 1)) + units > kChunk) {
        if (chunks.size() >= kMaxChunks) throw std::bad_alloc();
        charge(budget, 4 * kChunk + kSlack);
        const uint64_t tail = next;
        unsigned char* chunk = takeChunk(*region, 4 * kChunk, lane, kSlack);
        next = uint64_t{chunks.size()} << kBits;
        if (chunks.size() == kFirstChunk) {
            flat = chunk;
        } else if (flat != nullptr && chunk != flat + 4 * (next - kFirstIndex)) {
            flat = nullptr;
        }
        chunks.push_back(chunk);
        // The rest of the chunk before is free: glue may join it.
        if ((tail >> kBits) < next >> kBits && (tail & (kChunk - 1)) != 0)
            releaseRun(static_cast<uint32_t>(tail), kChunk - (tail & (kChunk - 1)));
    }
    const auto i = static_cast<uint32_t>(next);
    next += units;
    freshSinceGlue += units;
    return i;
}

uint32_t Pool::cutLarger(uint32_t units) {
    for (uint32_t word = (units + 1) >> 6; word <= (kMaxBlock >> 6); ++word) {
        uint64_t bits = sizesFree[word];
        if (word == (units + 1) >> 6) bits &= ~uint64_t{0} << ((units + 1) & 63);
        while (bits != 0) {
            const uint32_t size = word << 6 | static_cast<uint32_t>(std::countr_zero(bits));
            bits &= bits - 1;
            if (freeHead[size] == 0) {
                sizesFree[word] &= ~(uint64_t{1} << (size & 63));
                continue;
            }
            const uint32_t i = alloc(size);
            releaseRun(i + units, size - units);
            return i;
        }
    }
    return 0;
}

void Pool::glue() {
    freshSinceGlue = 0;
    dropSpan();

    // Every free run as its index and length, in the order of the units.
    std::vector<uint64_t> runs;
    const size_t listBytes = sizeof(uint64_t) * freeRuns;
    try {
        charge(budget, listBytes);
    } catch (const std::bad_alloc&) {
        return;
    }
    try {
        runs.reserve(freeRuns);
    } catch (const std::bad_alloc&) {
        refund(budget, listBytes);
        return;
    }
    for (uint32_t u = 1; u <= kMaxBlock; ++u) {
        for (uint32_t i = freeHead[u]; i != 0; i = load32(at(i))) runs.push_back(uint64_t{i} << 32 | u);
        freeHead[u] = 0;
    }
    for (uint32_t i = spanHead; i != 0; i = load32(at(i))) runs.push_back(uint64_t{i} << 32 | load32(at(i) + 4));
    spanHead = 0;
    std::sort(runs.begin(), runs.end());

    // Runs that follow each other in one chunk become one span; a run that
    // joins none goes back as it was.
    const uint64_t freeBefore = freeUnits;
    uint64_t joined = 0;
    freeUnits = 0;
    freeRuns = 0;
    for (size_t k = 0; k < runs.size();) {
        const auto start = static_cast<uint32_t>(runs[k] >> 32);
        uint64_t end = start + (runs[k] & UINT32_MAX);
        size_t after = k + 1;
        while (after < runs.size() && (runs[after] >> 32) == end && (end & (kChunk - 1)) != 0) {
            end += runs[after] & UINT32_MAX;
            ++after;
        }
        if (after - k == 1) {
            releaseRun(start, end - start);
        } else {
            releaseSpan(start, end - start);
            joined += end - start;
        }
        k = after;
    }
    glueWait = joined * 2 >= freeBefore ? 6 : 1;
    refund(budget, listBytes);
}

}  // namespace quellpack::stats
