// Secondary escape estimation: an adaptive table that replaces a context's
// escape frequency by a better-informed width before it reaches the coder.
#pragma once

#include <algorithm>
#include <cstdint>

#include "stats/constants.hpp"

namespace quellpack::see {

constexpr int kRows = 8;
constexpr int kCells = 51;
constexpr int kTableSize = kRows * kCells;  // 408 cells of an escWeight and a symWeight

// A cell holds its escWeight in the low 16 bits and its symWeight in the
// high 16: one load gives the estimate both, and training adds to either,
// or halves both, in one step.
struct Etab {
    uint32_t cells[kTableSize];
};

inline int32_t escWeightOf(uint32_t cell) { return static_cast<int32_t>(cell & 0xFFFF); }
inline int32_t symWeightOf(uint32_t cell) { return static_cast<int32_t>(cell >> 16); }
inline uint32_t makeCell(int32_t escWeight, int32_t symWeight) {
    return static_cast<uint32_t>(escWeight) | static_cast<uint32_t>(symWeight) << 16;
}

// The coder-unit widths of one decision: symbols' part A, escape part E,
// and the shift r that stretched (r > 0) or shrank (r < 0) the symbols.
struct Estimate {
    int32_t A;
    int32_t E;
    int32_t r;
    int cell;          // the table cell the decision trains
    uint32_t weights;  // that cell's word, as the estimate read it
};

// A cell's weights are halved once they sum past kHalveAbove, before the
// next decision adds 2: their sum stays at most kHalveAbove + 2, so each
// weight is at least 1 and at most kMaxWeight.
constexpr int32_t kHalveAbove = 2048;
constexpr int32_t kMaxWeight = kHalveAbove + 1;

// The initial table: each cell's weights reproduce the escape share that
// selects it.
void mk_etab(Etab& etab);

// ceil(2^40 / d) for every weight d: the estimate divides by symWeight
// through these instead of a division, which would hold up the decoder's
// chain to the coder. For n < 2^28 and 1 <= d <= kMaxWeight,
// (n * ceil(2^40 / d)) >> 40 is n / d exactly: the rounding up of the
// reciprocal adds less than n / 2^40 < 2^-12 to the quotient, and a
// quotient by d <= 2^12 that is not whole is at least 1 / d short of the
// next whole number.
struct Reciprocals {
    uint64_t of[kMaxWeight + 1];
};
constexpr Reciprocals makeReciprocals() {
    Reciprocals r{};
    for (int32_t d = 1; d <= kMaxWeight; ++d) r.of[d] = ((uint64_t{1} << 40) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d);
    return r;
}
inline constexpr Reciprocals kReciprocals = makeReciprocals();

// n / d for n < 2^28 and 1 <= d <= kMaxWeight: one wide product where the
// compiler has 128-bit integers, else the 41-bit reciprocal in two halves.
inline int32_t divideByWeight(uint32_t n, int32_t d) {
    const uint64_t m = kReciprocals.of[d];
#if defined(__SIZEOF_INT128__)
    return static_cast<int32_t>((static_cast<unsigned __int128>(n) * m) >> 40);
#else
    const uint64_t high = uint64_t{n} * (m >> 32);
    const uint64_t low = (uint64_t{n} * (m & 0xFFFFFFFF)) >> 32;
    return static_cast<int32_t>((high + low) >> 8);
#endif
}

// Index of the cell chosen by a decision's features.
inline int cellIndex(int32_t prevHit, int32_t esc, int32_t total) {
    const int a = total >= 256 ? 1 : 0;
    const int b = esc != stats::kDetEscape ? 1 : 0;
    const int row = 2 * (2 * b + a) + prevHit;
    const int q = (50 * esc) / total;
    return row * kCells + q;
}

// The position of the highest set bit of a non-zero value (written so
// that x86 compilers emit a single bit scan).
inline int highestBit(uint32_t x) { return 31 ^ __builtin_clz(x); }

// The escape estimate for a context with escape frequency esc and total
// `total` (escape included, after exclusions).
//
// The shift is the one the loop "raise r while the scaled total
// T = a + floor(a * escWeight / symWeight), a = scaleBy(S, r), is below
// 1024; lower it while T is above 65000" settles on. T >= k holds exactly
// when a * (escWeight + symWeight) >= k * symWeight, so the smallest r with
// T >= 1024 follows from the bit lengths, without trying every r, and
// without a branch: whether a decision stretches or not is as hard to
// foresee as the decision itself.
inline Estimate escapeEstimate(const Etab& etab, int32_t prevHit, int32_t esc, int32_t total) {
    const int32_t S = total - esc;
    if (total <= 0) [[unlikely]] return Estimate{S, esc, 0, 0, etab.cells[0]};  // nothing to code: a damaged stream
    const int cell = cellIndex(prevHit, esc, total);
    const uint32_t w = etab.cells[cell];
    // Both are below 2^16: the product is 0 exactly when either is.
    if (static_cast<uint32_t>(S) * static_cast<uint32_t>(esc) == 0) return Estimate{S, esc, 0, cell, w};
    const int32_t escWeight = escWeightOf(w);
    const int32_t symWeight = symWeightOf(w);
    const uint32_t x = static_cast<uint32_t>(S) * static_cast<uint32_t>(escWeight + symWeight);
    const uint32_t low = 1024u * static_cast<uint32_t>(symWeight);
    int32_t r;
    int32_t a;
    if (x < 65001u * static_cast<uint32_t>(symWeight)) [[likely]] {
        // x << r0 has the bit length of low when x < low; r0 is 0 otherwise.
        const int r0 = std::max(highestBit(low) - highestBit(x), 0);
        r = r0 + ((x << r0) < low ? 1 : 0);
        a = S << r;  // at least 1
    } else {
        r = 0;
        a = S;
        while (a > 65000 || a * escWeight >= (65001 - a) * symWeight) {
            --r;
            a = S >> -r;
        }
        a = a > 1 ? a : 1;
    }
    // a < 65001 and escWeight <= kMaxWeight keep the product below 2^28.
    const int32_t e = divideByWeight(static_cast<uint32_t>(a * escWeight), symWeight);
    return Estimate{a, e > 1 ? e : 1, r, cell, w};
}

// A cell's word after a decision's outcome: both weights halved once they
// sum past kHalveAbove, then 2 added to the escape's or the symbols'.
inline uint32_t trainedCell(uint32_t w, bool escaped) {
    if (escWeightOf(w) + symWeightOf(w) > kHalveAbove) w = ((w >> 1) & 0x7FFF7FFFu) + 0x00010001u;
    return w + (0x20000u >> (16 * static_cast<uint32_t>(escaped)));
}

// Trains a cell with the outcome of a decision.
inline void trainCell(Etab& etab, int cell, bool escaped) { etab.cells[cell] = trainedCell(etab.cells[cell], escaped); }

// Trains the cell of an estimate with its outcome, from the word the
// estimate read (the coder's byte stores since would make the compiler
// read it again).
inline void train(Etab& etab, const Estimate& est, bool escaped) {
    etab.cells[est.cell] = trainedCell(est.weights, escaped);
}

}  // namespace quellpack::see
