// The decision trace, for benchmark builds only (QUELLPACK_TRACE_DECISIONS;
// shipped builds compile it to nothing): every encoder decision, in order,
// appended to the file QUELLPACK_TRACE names, so that bench/floor.cpp can
// replay the format's arithmetic alone, without the model's misses.
//
// One record per decision: the byte, prevHit, the context's number of
// bytes n, its escape and total (16 bits each, little-endian), then its n
// bytes in ascending order and their n counts (16 bits each).
#pragma once

#include <cstdint>

#include "stats/stats.hpp"

#ifdef QUELLPACK_TRACE_DECISIONS
#include <cstdio>
#include <cstdlib>
#include <vector>
#endif

namespace quellpack::ppm {

#ifdef QUELLPACK_TRACE_DECISIONS
// Where the records go, written out in large pieces and at exit.
struct TraceFile {
    std::FILE* file = nullptr;
    std::vector<uint8_t> buffer;
    TraceFile() {
        if (const char* name = std::getenv("QUELLPACK_TRACE")) file = std::fopen(name, "wb");
    }
    ~TraceFile() { flush(); if (file) std::fclose(file); }
    void flush() {
        if (file && !buffer.empty()) std::fwrite(buffer.data(), 1, buffer.size(), file);
        buffer.clear();
    }
};

inline void traceDecision(const stats::SymbolView& v, uint32_t c, int32_t prevHit) {
    static TraceFile trace;
    if (!trace.file) return;
    auto put16 = [](std::vector<uint8_t>& b, int32_t x) {
        b.push_back(static_cast<uint8_t>(x));
        b.push_back(static_cast<uint8_t>(x >> 8));
    };
    std::vector<uint8_t>& b = trace.buffer;
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(prevHit));
    put16(b, v.n);
    put16(b, v.esc);
    put16(b, v.total);
    b.insert(b.end(), v.symbols, v.symbols + v.n);
    b.insert(b.end(), v.counts, v.counts + 2 * v.n);
    if (b.size() >= (size_t{1} << 24)) trace.flush();
}
#else
inline void traceDecision(const stats::SymbolView&, uint32_t, int32_t) {}
#endif

}  // namespace quellpack::ppm
