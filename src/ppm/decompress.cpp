/*
 * Restores n bytes with the same model and walk as the encoder, in two ways. decompress pulls
 * coded bytes through a reader. StreamDecoder is fed coded bytes in pieces and hands out decoded
 * bytes as far as the input allows. It also reports how much input was used and what was left
 * over.
 */
#include <algorithm>
#include <vector>

#include "ppm/model.hpp"
#include "ppm/ppm.hpp"
#include "ppm/walk.hpp"

namespace quellpack::ppm {

namespace {
constexpr size_t kChunk = size_t{1} << 14;

// Decodes the next byte: deepest context first, one shorter after each
// escape.
inline uint32_t decodeByte(Coding& k, Tree& tree, Walk& w) {
    const uint32_t sym = walkByte(tree, w, [&](const stats::SymbolView& v, int32_t& position) {
        return decodeSymbol(k, w, v, position);
    });
    if (k.coder.overrun) damaged();
    return sym;
}
}  // namespace

size_t decompress(const Reader& read, size_t n, const Writer& write, const ProgressFn* progress,
                uint64_t memoryLimit) {
    // With no bytes to restore, nothing is read or written and no coded bytes count as used.
    if (n == 0) return 0;
    std::vector<uint8_t> coded(kChunk);
    stats::MemoryBudget budget{memoryLimit};
    Tree tree;
    initTree(tree, &budget, n);
    Walk w;
    Coding k;
    // Each refill overwrites the one `coded` buffer and points the coder at it.
    k.coder = rc::newDecoder(nullptr, 0, [&read, &coded](const uint8_t*& data) {
        data = coded.data();
        return read(coded.data(), coded.size());
    });
    see::mk_etab(k.etab);
    std::vector<uint8_t> out;
    out.reserve(std::min(n, kChunk));

    for (size_t pos = 0; pos < n; ++pos) {
        out.push_back(static_cast<uint8_t>(decodeByte(k, tree, w)));
        // Decoded bytes go out in full chunks; the last partial chunk, possibly empty, is written
        // after the loop.
        if (out.size() == kChunk) {
            write(out.data(), out.size());
            out.clear();
            noteProgress(tree, pos + 1);
        }
        if (progress && (pos & (kProgressStep - 1)) == kProgressStep - 1) (*progress)(pos + 1);
    }
    write(out.data(), out.size());
    // The result is how many coded bytes the coder used up, which can be fewer than it read.
    return rc::consumed(k.coder);
}

// Holds one stream's whole decoding state: coded input waiting, the coder's chunk, the tree and
// the walk.
struct StreamDecoder {
    size_t n = 0;
    size_t pos = 0;
    bool started = false;
    bool ended = false;
    std::vector<uint8_t> waiting;  // given, not yet handed to the coder
    std::vector<uint8_t> chunk;    // the coder's current chunk
    stats::MemoryBudget budget;
    Tree tree;
    Walk w;
    Coding k;
};

std::unique_ptr<StreamDecoder, void (*)(StreamDecoder*)> newStreamDecoder(size_t n, uint64_t memoryLimit) {
    std::unique_ptr<StreamDecoder, void (*)(StreamDecoder*)> d(new StreamDecoder, [](StreamDecoder* p) { delete p; });
    d->n = n;
    d->budget.limit = memoryLimit;
    // With n == 0 no tree is built; decodeSome never starts the coder, and decodedAll is already
    // true.
    if (n > 0) initTree(d->tree, &d->budget, n);
    see::mk_etab(d->k.etab);
    return d;
}

void feedCoded(StreamDecoder& d, const uint8_t* data, size_t n) { d.waiting.insert(d.waiting.end(), data, data + n); }

// The count covers all bytes in `waiting` plus the unread rest of the coder's current chunk, once
// the coder has started.
size_t codedWaiting(const StreamDecoder& d) {
    return d.waiting.size() + (d.started ? d.k.coder.length - d.k.coder.position : 0);
}

void endCoded(StreamDecoder& d) { d.ended = true; }

size_t decodeSome(StreamDecoder& d, uint8_t* out, size_t room) {
    if (!d.started) {
        // The coder is not started until at least 4 coded bytes have come, unless the input has
        // ended.
        if (d.n == 0 || (d.waiting.size() < 4 && !d.ended)) return 0;
        // The coder takes the waiting bytes as its chunk when it needs them;
        // by then it has used up the chunk before.
        d.k.coder = rc::newDecoder(nullptr, 0, [&d](const uint8_t*& data) {
            // After the swap the old chunk's storage is cleared and reused as the new waiting
            // buffer.
            d.chunk.swap(d.waiting);
            d.waiting.clear();
            data = d.chunk.data();
            return d.chunk.size();
        });
        d.started = true;
        if (d.k.coder.overrun) damaged();
    }
    size_t done = 0;
    // Until the end of input, a byte is decoded only while at least kMaxCodedPerByte coded bytes
    // remain.
    while (done < room && d.pos < d.n && (d.ended || codedWaiting(d) >= kMaxCodedPerByte)) {
        out[done++] = static_cast<uint8_t>(decodeByte(d.k, d.tree, d.w));
        ++d.pos;
    }
    noteProgress(d.tree, d.pos);
    return done;
}

bool decodedAll(const StreamDecoder& d) { return d.pos == d.n; }

size_t codedUsed(const StreamDecoder& d) { return d.started ? rc::consumed(d.k.coder) : 0; }

std::vector<uint8_t> codedLeftOver(const StreamDecoder& d) {
    std::vector<uint8_t> rest;
    // The unused input is the rest of the coder's chunk followed by every byte still waiting, in
    // order.
    if (d.started) rest.assign(d.k.coder.input + d.k.coder.position, d.k.coder.input + d.k.coder.length);
    rest.insert(rest.end(), d.waiting.begin(), d.waiting.end());
    return rest;
}

}  // namespace quellpack::ppm
