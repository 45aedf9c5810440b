// Restoring a compressed file that arrives in pieces: the header, then the
// model's stream decoder, the inverse capital transform and the hash, then
// the bytes after the coded data, whose end may be a trailer.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "driver/format/capitals.hpp"
#include "driver/format/constants.hpp"
#include "driver/format/hash.hpp"
#include "driver/format/header.hpp"
#include "driver/format/trailer.hpp"
#include "ppm/ppm.hpp"
#include "quellpack/quellpack.hpp"

namespace quellpack {

namespace {

// Coded bytes the decoder is given at most beyond what it has used: the
// input is taken as it can be decoded, so memory stays bounded.
constexpr size_t kCodedAhead = size_t{1} << 16;
// Bytes after the coded data kept for unusedInput(); the rest only pass the
// trailer's tail keeper.
constexpr size_t kAfterKept = size_t{1} << 20;

enum class Phase { Header, Body, Tail, Finished };

}  // namespace

struct Decompressor::State {
    Options options;
    Phase phase = Phase::Header;
    uint8_t head[format::kMinFileSize] = {};
    size_t headLength = 0;
    format::Header header;
    std::unique_ptr<ppm::StreamDecoder, void (*)(ppm::StreamDecoder*)> model{nullptr, nullptr};
    format::CapitalsWriter capitals;
    std::vector<uint8_t> decoded;  // the model's bytes of one step
    std::vector<uint8_t> ready;    // restored bytes not yet handed out
    size_t readyAt = 0;
    format::Xxh64 hash = format::xxh64Start();
    uint64_t restored = 0;
    format::TailKeeper tail;       // every byte taken, for the trailer
    uint64_t codedEnd = 0;         // where the coded data ends in the file
    std::vector<uint8_t> after;    // bytes taken after the coded data
};

namespace {

using State = Decompressor::State;

// Hands out restored bytes; returns how many went.
size_t handOut(State& s, uint8_t* output, size_t capacity) {
    const size_t n = std::min(capacity, s.ready.size() - s.readyAt);
    if (n > 0) std::memcpy(output, s.ready.data() + s.readyAt, n);
    s.readyAt += n;
    if (s.readyAt == s.ready.size()) {
        s.ready.clear();
        s.readyAt = 0;
    }
    return n;
}

// Restored bytes, through the hash, to be handed out.
void restore(State& s, const uint8_t* data, size_t n) {
    format::xxh64Add(s.hash, data, n);
    s.restored += n;
    s.ready.insert(s.ready.end(), data, data + n);
}

void startBody(State& s) {
    const std::optional<format::Header> header = format::parseHeader(s.head);
    if (!header) throw Error(ErrorKind::Damaged);
    s.header = *header;
    if (header->count == 0) {
        s.codedEnd = format::codedEnd(0);
        s.phase = Phase::Tail;
        return;
    }
    s.model = ppm::newStreamDecoder(header->count, s.options.memoryLimit);
    s.capitals.out = [&s](const uint8_t* data, size_t n) { restore(s, data, n); };
    // The first coded bytes are already here; the decoder never looks at
    // the first one, so the flag needs no clearing.
    ppm::feedCoded(*s.model, s.head + format::kHeaderSize, format::kMinFileSize - format::kHeaderSize);
    s.phase = Phase::Body;
}

// Decodes what the coded bytes at hand allow into `ready`; returns the
// number of model bytes decoded.
size_t decodeBody(State& s) {
    s.decoded.resize(format::kChunkSize);
    const size_t n = ppm::decodeSome(*s.model, s.decoded.data(), s.decoded.size());
    if (s.header.text) {
        format::writeCapitals(s.capitals, s.decoded.data(), n);
    } else {
        restore(s, s.decoded.data(), n);
    }
    if (!ppm::decodedAll(*s.model)) return n;
    if (s.header.text && !format::finishCapitals(s.capitals)) throw Error(ErrorKind::Damaged);
    s.codedEnd = format::codedEnd(ppm::codedUsed(*s.model));
    s.after = ppm::codedLeftOver(*s.model);
    s.model.reset();
    s.phase = Phase::Tail;
    return n;
}

// Takes up to n input bytes as the phase wants them; returns how many.
size_t take(State& s, const uint8_t* input, size_t n) {
    size_t used = 0;
    if (s.phase == Phase::Header) {
        used = std::min(n, format::kMinFileSize - s.headLength);
        std::memcpy(s.head + s.headLength, input, used);
        s.headLength += used;
    } else if (s.phase == Phase::Body) {
        const size_t waiting = ppm::codedWaiting(*s.model);
        used = waiting < kCodedAhead ? std::min(n, kCodedAhead - waiting) : 0;
        ppm::feedCoded(*s.model, input, used);
    } else if (s.phase == Phase::Tail) {
        used = n;
        const size_t keep = std::min(n, kAfterKept - std::min(kAfterKept, s.after.size()));
        s.after.insert(s.after.end(), input, input + keep);
    }
    format::keepTail(s.tail, input, used);
    return used;
}

Decompressor::Step runSteps(State& s, const uint8_t* input, size_t inputSize, uint8_t* output, size_t capacity,
                            bool inputEnds) {
    Decompressor::Step step;
    for (;;) {
        step.outputSize += handOut(s, output + step.outputSize, capacity - step.outputSize);
        if (!s.ready.empty()) return step;  // the output is full
        const size_t used = take(s, input + step.inputUsed, inputSize - step.inputUsed);
        step.inputUsed += used;
        const bool allTaken = inputEnds && step.inputUsed == inputSize;
        if (s.phase == Phase::Header) {
            if (s.headLength == format::kMinFileSize) {
                startBody(s);
                continue;
            }
            if (allTaken) throw Error(ErrorKind::Damaged);
            return step;
        }
        if (s.phase == Phase::Body) {
            if (allTaken) ppm::endCoded(*s.model);
            const size_t decoded = decodeBody(s);
            if (decoded > 0 || s.phase != Phase::Body || used > 0) continue;
            return step;  // wants more input
        }
        if (s.phase == Phase::Tail) {
            if (!allTaken) return step;
            format::checkTrailer(s.tail, s.codedEnd, s.restored, format::xxh64Digest(s.hash));
            s.phase = Phase::Finished;
        }
        step.finished = s.ready.empty();
        return step;
    }
}

}  // namespace

Decompressor::Decompressor(const Options& options) : state_(std::make_unique<State>()) { state_->options = options; }
Decompressor::~Decompressor() = default;
Decompressor::Decompressor(Decompressor&&) noexcept = default;
Decompressor& Decompressor::operator=(Decompressor&&) noexcept = default;

Decompressor::Step Decompressor::run(const uint8_t* input, size_t inputSize, uint8_t* output, size_t outputCapacity,
                                     bool inputEnds) {
    try {
        return runSteps(*state_, input, inputSize, output, outputCapacity, inputEnds);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::OutOfMemory);
    }
}

bool Decompressor::restoredAll() const {
    return (state_->phase == Phase::Tail || state_->phase == Phase::Finished) && state_->ready.empty();
}

std::vector<uint8_t> Decompressor::unusedInput() const { return restoredAll() ? state_->after : std::vector<uint8_t>{}; }

}  // namespace quellpack
