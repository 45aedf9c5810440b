/*
 * Codes n bytes from the reader with one model in a single pass, unless two or more threads are
 * asked for and compressInStages accepts the work. Input comes in chunks of up to 16384 bytes. At
 * each refill the coder's settled output is handed on. finishEncoding then writes the rest.
 */
#include <algorithm>
#include <vector>

#include "ppm/model.hpp"
#include "ppm/ppm.hpp"
#include "ppm/stages.hpp"
#include "ppm/walk.hpp"

namespace quellpack::ppm {

namespace {
constexpr size_t kChunk = size_t{1} << 14;

// Codes byte c: in the deepest of its contexts that knows it, after an
// escape from each deeper one.
inline void encodeSymbol(Coding& k, Tree& tree, Walk& w, uint32_t c) {
    walkByte(tree, w, [&](const stats::SymbolView& v, int32_t& position) {
        return estimateSymbol(k, w, v, c, position);
    }, static_cast<int32_t>(c));
}
}  // namespace

void compress(size_t n, const Reader& read, const Writer& write, const ProgressFn* progress, uint64_t memoryLimit,
              int threads) {
    if (threads >= 2 && n > 0 && compressInStages(n, read, write, progress, memoryLimit)) return;
    stats::MemoryBudget budget{memoryLimit};
    Tree tree;
    initTree(tree, &budget, n);
    Walk w;
    Coding k = newEncoding(n);

    std::vector<uint8_t> chunk(std::min(n, kChunk));
    size_t chunkPos = 0, chunkLen = 0;
    for (size_t pos = 0; pos < n; ++pos) {
        if (chunkPos == chunkLen) {
            chunkLen = read(chunk.data(), std::min(chunk.size(), n - pos));
            chunkPos = 0;
            // The byte count n is fixed up front, so a read that returns nothing before n bytes
            // have come is a failure, not an end of input.
            if (chunkLen == 0) throw Error(ErrorKind::ReadFailed);
            noteProgress(tree, pos);
            flushSettled(k, write);
        }
        encodeSymbol(k, tree, w, chunk[chunkPos++]);
        // The mask test fires when pos + 1 is a multiple of kProgressStep, for a power-of-two
        // step, so the callback gets the count of bytes coded so far.
        if (progress && (pos & (kProgressStep - 1)) == kProgressStep - 1) (*progress)(pos + 1);
    }
    finishEncoding(k, write);
}

}  // namespace quellpack::ppm
