// The floor of the format's own arithmetic: replays a decision trace
// (written by a build with QUELLPACK_TRACE_DECISIONS, see src/ppm/trace.hpp)
// through only what every decision must compute: the position and sums in
// ascending byte order with exclusions, the escape estimate and its
// training, the range coder, the +11 count and the insertion move of a new
// byte. The lists come one after the other from the trace, so the model's
// cache misses are gone; what is left is the least any build of this
// format spends on the decisions.
//
//   quellpack_floor TRACE [ROUNDS]
//
// Prints the trace's bytes and decisions, and the best round's time per
// byte and per decision.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "ppm/model.hpp"
#include "rc/range_coder.hpp"
#include "see/see.hpp"
#include "stats/stats.hpp"

using namespace quellpack;

namespace {

constexpr size_t kHeader = 8;
constexpr size_t kSlack = 64;  // the vector scans read a little past a list

struct Totals {
    uint64_t bytes = 0;
    uint64_t decisions = 0;
    size_t coded = 0;
};

// One pass over the trace; the records are changed in place by the
// updates, so each round works on a fresh copy.
Totals replay(std::vector<uint8_t>& trace, size_t length) {
    Totals t;
    const Writer count = [&t](const uint8_t*, size_t n) { t.coded += n; };
    ppm::Coding k = ppm::newEncoding(length);
    ppm::Walk w;
    bool newByte = true;
    for (size_t at = 0; at + kHeader <= length;) {
        uint8_t* r = trace.data() + at;
        const uint32_t c = r[0];
        const int32_t n = static_cast<int32_t>(stats::load16(r + 2));
        if (at + kHeader + 3 * static_cast<size_t>(n) > length) {
            std::fprintf(stderr, "quellpack_floor: the trace ends inside a record\n");
            std::exit(1);
        }
        unsigned char* symbols = r + kHeader;
        unsigned char* counts = symbols + n;
        const stats::SymbolView v{symbols, counts, n, static_cast<int32_t>(stats::load16(r + 4)),
                                  static_cast<int32_t>(stats::load16(r + 6))};
        at += kHeader + 3 * static_cast<size_t>(n);
        if (newByte) w.mask.reset();
        w.prevHit = r[1];
        int32_t position = -1;
        newByte = ppm::estimateSymbol(k, w, v, c, position) >= 0;
        ++t.decisions;
        if (newByte) {
            stats::store16(counts + 2 * position, stats::load16(counts + 2 * position) + stats::kIncrement);
            ++t.bytes;
        } else {
            // The byte goes in where it sorts: the move a new entry costs.
            const int32_t pos = stats::positionOf(v, c);
            if (pos + 1 < n) {
                std::memmove(symbols + pos + 1, symbols + pos, static_cast<size_t>(n - pos - 1));
                std::memmove(counts + 2 * (pos + 1), counts + 2 * pos, 2 * static_cast<size_t>(n - pos - 1));
            }
        }
        ppm::flushSettled(k, count);
    }
    ppm::finishEncoding(k, count);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quellpack_floor TRACE [ROUNDS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (recorded.empty()) {
        std::fprintf(stderr, "quellpack_floor: empty or unreadable trace %s\n", argv[1]);
        return 1;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<uint8_t> work(recorded.size() + kSlack);
    double best = 1e30;
    Totals t;
    for (int round = 0; round < rounds; ++round) {
        std::copy(recorded.begin(), recorded.end(), work.begin());
        const auto start = std::chrono::steady_clock::now();
        t = replay(work, recorded.size());
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("bytes %llu decisions %llu coded %zu seconds %.6f ns_per_byte %.2f ns_per_decision %.2f\n",
                static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.decisions), t.coded, best,
                1e9 * best / static_cast<double>(t.bytes), 1e9 * best / static_cast<double>(t.decisions));
    return 0;
}
