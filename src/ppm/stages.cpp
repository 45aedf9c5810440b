#include "ppm/stages.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "ppm/cursor.hpp"
#include "ppm/model.hpp"
#include "ppm/stage_probes.hpp"
#include "ppm/tree.hpp"
#include "ppm/walk.hpp"

namespace quellpack::ppm {

namespace {

constexpr size_t kBlockBytes = size_t{1} << 11;
constexpr size_t kRingBlocks = 8;
// Free slots of the ring that the coding side waits for before reading.
constexpr size_t kReadTogether = 4;
constexpr uint64_t kStopped = UINT64_MAX;
// Settled coded bytes are looked at every few blocks (see flushSettled).
constexpr uint64_t kFlushEvery = 4;
// How far ahead the coding stage asks for the records of the bytes to come
// (see prefetchAhead).
constexpr size_t kWordsAhead = 64;
constexpr size_t kListsAhead = 24;

using Words = stats::ChunkedView<stats::Stats>;

// Set in a byte's depth when its deepest context is of the full order and
// the byte followed that context before: the byte is in the context's
// record (a count once there stays), so its first decision codes it and
// the shorter contexts are neither walked nor handed on.
constexpr uint8_t kDeepestOnly = 0x80;

// A block of input on its way through both stages: its bytes, read by the
// coding side, then each byte's contexts, written by the structure stage:
// the order of the deepest, and the contexts of orders 0 (the root, node
// 0) to that, or, with kDeepestOnly, of that order alone.
struct Block {
    uint8_t bytes[kBlockBytes];
    uint8_t depth[kBlockBytes];
    uint32_t contexts[kBlockBytes][kMaxOrder + 1];  // [i][d]: byte i's context of order d
    size_t length = 0;
    // The statistics words as the structure stage left them after this
    // block: where the coding stage finds them.
    Words words;
};

// A counter one stage advances and the other waits on. The waiting side
// spins briefly, then sleeps on the condition variable; the advancing side
// takes the lock to wake it only when it said it sleeps. (Both sides use
// sequentially consistent order on `value` and `sleeping`, so that one of
// them always sees the other: no wake-up is lost.)
struct Counter {
    std::atomic<uint64_t> value = 0;
    std::atomic<bool> sleeping = false;
    std::mutex lock;
    std::condition_variable woken;
};

// What the two stages share. Each counter has one writer: `filled` the
// coding side (blocks read in, kStopped when it ends early), `structured`
// the structure stage (blocks done, kStopped when it failed). A block's
// contents are published by the store of its counter.
struct Ring {
    Block blocks[kRingBlocks];
    Counter filled;
    Counter structured;
    // Written by the structure stage before it stores kStopped.
    std::exception_ptr structureError;
    uint64_t structuredBytes = 0;  // bytes it handed on before failing
    StageClock structureClock;     // the structure stage's, read once it has ended
    StageClock codingClock;
};

// Publishes `value` and wakes the other stage if it sleeps on `counter`.
inline void publish(Counter& counter, uint64_t value) {
    counter.value.store(value);
    if (counter.sleeping.load()) {
        const std::lock_guard<std::mutex> hold(counter.lock);
        counter.woken.notify_one();
    }
}

// Waits until `counter` passes k, briefly spinning and then sleeping: a
// stage that spins takes the core the other one needs. Returns its value.
inline uint64_t waitPast(Counter& counter, uint64_t k, StageClock& clock) {
    uint64_t seen = counter.value.load(std::memory_order_acquire);
    if (seen > k) return seen;
    clock.beginWait();
    for (int spin = 0; seen <= k && spin < 64; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        seen = counter.value.load(std::memory_order_acquire);
    }
    if (seen <= k) {
        std::unique_lock<std::mutex> hold(counter.lock);
        counter.sleeping.store(true);
        while ((seen = counter.value.load()) <= k) counter.woken.wait(hold);
        counter.sleeping.store(false);
    }
    clock.endWait();
    return seen;
}

// The structure stage's state between bytes.
struct Structure {
    ContextCursor cursor;
    uint8_t window[kWindowBytes] = {};
    int hlen = 0;
};

// Finds byte c's contexts (the shorter ones too, by a walk that stops
// short of the deepest when the shortcut gave that, unless c is coded in
// the deepest for sure), then lets the tree grow by c as the one-thread
// loop does: the same nodes, the same followers.
inline void structureByte(Tree& tree, Structure& s, uint32_t c, uint32_t* contexts, uint8_t& depth) {
    ContextCursor& cur = s.cursor;
    findContexts<false>(tree, cur, s.window, s.hlen);
    uint32_t follower = 0;
    if (cur.depth == kMaxOrder) {
        follower = findFollower(tree, tree.nodes[cur.index[kMaxOrder]], c);
        if (follower != 0) prefetchLine(&tree.nodes[follower]);
    }
    depth = static_cast<uint8_t>(cur.depth);
    if (!cur.walked && follower != 0) {
        depth |= kDeepestOnly;
        contexts[kMaxOrder] = cur.index[kMaxOrder];
    } else {
        // A real context's shorter ones are real: this walk unpacks nothing.
        if (!cur.walked) walkContexts<false, kMaxOrder - 1>(tree, s.window, s.hlen, cur.index);
        for (int d = 0; d <= cur.depth; ++d) contexts[d] = cur.index[d];
    }
    appendByte(s.window, s.hlen, c);
    const int wlen = s.hlen + 1;
    growAfter(tree, cur.index[cur.depth], cur.depth, s.window, wlen);
    rememberFollower(tree, cur, c, follower);
    s.hlen = advanceHistory(s.window, wlen);
}

// The structure stage: blocks as the coding side fills them, until n bytes
// are done or the coding side stops. A failure is kept for the coding
// side, with the bytes handed on before it.
void structureStage(Tree& tree, Ring& ring, size_t n) {
    Structure s;
    StageJitter jitter(1);
    uint64_t done = 0;
    Block* block = nullptr;
    size_t i = 0;
    try {
        for (uint64_t k = 0; done < n; ++k) {
            if (waitPast(ring.filled, k, ring.structureClock) == kStopped) break;
            block = &ring.blocks[k % kRingBlocks];
            for (i = 0; i < block->length; ++i) {
                structureByte(tree, s, block->bytes[i], block->contexts[i], block->depth[i]);
                jitter.maybeDelay();
            }
            done += block->length;
            noteProgress(tree, done);
            block->words = tree.statWords.view();
            publish(ring.structured, k + 1);
        }
    } catch (...) {
        ring.structureError = std::current_exception();
        ring.structuredBytes = done + i;
        if (block != nullptr) block->words = tree.statWords.view();
        publish(ring.structured, kStopped);
    }
    ring.structureClock.stop();
}

// The order of byte i's deepest context.
inline int deepestOrder(const Block& b, size_t i) { return b.depth[i] & ~kDeepestOnly; }

// The coding stage's decisions for byte i of the block: its contexts
// deepest first, one shorter after each escape; then the counts of the
// contexts that took part.
inline void codeByte(Coding& k, Walk& w, stats::Pool& pool, const Block& b, size_t i) {
    const uint32_t c = b.bytes[i];
    const uint32_t* contexts = b.contexts[i];
    const int depth = deepestOrder(b, i);
    int32_t position = -1;
    int d = depth;
    w.mask.reset();
    for (;; --d) {
        stats::DetScratch scratch;
        const stats::SymbolView v = stats::view(b.words[contexts[d]], pool, scratch);
        if (estimateSymbol(k, w, v, c, position) >= 0) break;
        // The root holds every byte, and a context every byte that
        // followed it: an escape from either is a fault.
        if (d == 0 || (b.depth[i] & kDeepestOnly) != 0) throw Error(ErrorKind::Damaged);
    }
    w.prevHit = d == depth ? 1 : 0;
    for (int j = depth; j >= d; --j)
        stats::incrCount(c, j == d, b.words[contexts[j]], pool, j == d ? position : -1);
}

// Whether byte `at` of the block has a context below its deepest that
// its second decision would read.
inline bool hasSecond(const Block& b, size_t at) { return b.depth[at] > 0 && b.depth[at] <= kMaxOrder; }

// Starts loading, for the bytes ahead in the block, what their first two
// decisions read: the statistics words of the deepest context and the one
// below it kWordsAhead bytes ahead, their lists kListsAhead ahead, found
// through the words as they stand then (a word may still change before
// its byte comes). The lists are hinted, never loaded, so that a miss
// here holds up nothing behind it.
inline void prefetchAhead(const Block& b, size_t i, size_t length, const stats::Pool& pool) {
    if (i + kWordsAhead < length) {
        const size_t at = i + kWordsAhead;
        const int d = deepestOrder(b, at);
        prefetchLine(&b.words[b.contexts[at][d]]);
        if (hasSecond(b, at)) prefetchLine(&b.words[b.contexts[at][d - 1]]);
    }
    if (i + kListsAhead < length) {
        const size_t at = i + kListsAhead;
        const int d = deepestOrder(b, at);
        prefetchList(b.words[b.contexts[at][d]], pool);
        if (hasSecond(b, at)) prefetchList(b.words[b.contexts[at][d - 1]], pool);
    }
}

// The coding side, on the calling thread: reads the input into the ring
// ahead of the structure stage, and codes each block the structure stage
// hands back. A read that fails is reported once the bytes before it are
// coded, so either stage's failure is the one the one-thread loop meets
// first (a failing memory limit aside, whose point depends on both).
void codingStage(Tree& tree, Ring& ring, size_t n, const Reader& read, const Writer& write,
                 const ProgressFn* progress) {
    Coding k = newEncoding(n);
    Walk w;
    StageJitter jitter(2);
    StageClock& clock = ring.codingClock;
    uint64_t filled = 0;
    size_t readPos = 0;
    std::exception_ptr readError;
    size_t pos = 0;
    for (uint64_t b = 0; pos < n; ++b) {
        // Blocks are read in once a few slots are free, and handed on
        // together: a structure stage that has caught up is then woken once
        // for them all, not once a block.
        const uint64_t before = filled;
        const bool readNow = filled + kReadTogether <= b + kRingBlocks;
        while (readNow && readPos < n && readError == nullptr && filled < b + kRingBlocks) {
            Block& in = ring.blocks[filled % kRingBlocks];
            try {
                in.length = read(in.bytes, std::min(kBlockBytes, n - readPos));
                if (in.length == 0) throw Error(ErrorKind::ReadFailed);
            } catch (...) {
                readError = std::current_exception();
                break;
            }
            readPos += in.length;
            ++filled;
        }
        if (filled > before) publish(ring.filled, filled);
        if (b == filled) std::rethrow_exception(readError);
        const Block& block = ring.blocks[b % kRingBlocks];
        size_t length = block.length;
        bool last = false;  // the structure stage failed inside this block
        if (waitPast(ring.structured, b, clock) == kStopped) {
            const size_t left = ring.structuredBytes > pos ? ring.structuredBytes - pos : 0;
            if (left < length) {
                length = left;
                last = true;
            }
        }
        for (size_t i = 0; i < length; ++i) {
            prefetchAhead(block, i, length, tree.pool);
            codeByte(k, w, tree.pool, block, i);
            jitter.maybeDelay();
            if (progress && ((pos + i) & (kProgressStep - 1)) == kProgressStep - 1) (*progress)(pos + i + 1);
        }
        pos += length;
        if (last) std::rethrow_exception(ring.structureError);
        if (b % kFlushEvery == kFlushEvery - 1) flushSettled(k, write);
    }
    finishEncoding(k, write);
}

// Ends the structure stage and waits for it, however the coding side
// leaves.
struct StageThread {
    Ring& ring;
    std::thread thread;
    ~StageThread() {
        publish(ring.filled, kStopped);
        thread.join();
    }
};

}  // namespace

bool compressInStages(size_t n, const Reader& read, const Writer& write, const ProgressFn* progress,
                      uint64_t memoryLimit) {
    stats::MemoryBudget budget{memoryLimit};
    Tree tree;
    initTree(tree, &budget, n, true);
    auto ring = std::make_unique<Ring>();
    std::thread thread;
    try {
        thread = std::thread(structureStage, std::ref(tree), std::ref(*ring), n);
    } catch (const std::system_error&) {
        return false;
    }
    {
        StageThread stage{*ring, std::move(thread)};
        codingStage(tree, *ring, n, read, write, progress);
        ring->codingClock.stop();
    }
#ifdef QUELLPACK_STAGE_TIMES
    const StageClock &s = ring->structureClock, &c = ring->codingClock;
    std::fprintf(stderr, "stages: structure busy %.3f s, waited %.3f s; coding busy %.3f s, waited %.3f s\n",
                 s.total - s.waited, s.waited, c.total - c.waited, c.waited);
#endif
    return true;
}

}  // namespace quellpack::ppm
