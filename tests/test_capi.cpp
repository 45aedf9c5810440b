// The C interface: the compress bound on random and adversarial data,
// caller buffers of every size around the result, the allocating forms,
// statuses and their messages, and the version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "damage_samples.hpp"
#include "quellpack/quellpack.h"
#include "quellpack/quellpack.hpp"
#include "test_support.hpp"

namespace {

using namespace qptest;

// Deterministic bytes from a 32-bit linear congruential generator, so a failing case repeats on
// every run; unsigned arithmetic wraps the state modulo 2^32.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed, uint32_t mask = 0xFF) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the state's top 8 bits, since the low bits of such a generator repeat quickly; a
        // mask of 0x3F limits each byte to 0..63.
        b = static_cast<uint8_t>((seed >> 24) & mask);
    }
    return out;
}

// Text that gets the most capital marks: every other byte a capital before
// a small letter, so the model codes 1.5 bytes per input byte.
std::vector<uint8_t> capitalPairs(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Even positions get 'A'..'Z' and odd positions get 'a'..'z'; a top byte of 30 at i = 0
        // gives 30 % 26 = 4, so 'E'.
        out[i] = static_cast<uint8_t>((i % 2 == 0 ? 'A' : 'a') + (seed >> 24) % 26);
    }
    return out;
}

// Compresses through the allocating form; fails the test on any failure.
std::vector<uint8_t> compressed(const std::vector<uint8_t>& input) {
    void* out = nullptr;
    size_t size = 0;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(quellpack_compress_alloc(input.data(), input.size(), &out, &size, 0), QUELLPACK_OK);
    std::vector<uint8_t> file(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    // The allocating form's buffer goes back through quellpack_free only after its bytes are
    // copied into `file`.
    quellpack_free(out);
    return file;
}

// Each input gets an output buffer exactly as long as its bound; compressing must succeed, fit in
// it, and give the same bytes as the C++ interface.
TEST(CApi, CompressBoundHoldsOnRandomAndAdversarialData) {
    // Sizes 0 to 3, with capitals among them, cover the smallest files and the earliest capital
    // marks.
    std::vector<std::vector<uint8_t>> inputs = {{}, {0}, bytesOf("a"), bytesOf("Ab"), bytesOf("AbC")};
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        for (size_t n : {2, 3, 7, 64, 1000, 70000}) {
            inputs.push_back(randomBytes(n, seed));
            inputs.push_back(randomBytes(n, seed, 0x3F));  // few symbols, every context new
            inputs.push_back(capitalPairs(n, seed));
        }
    }
    std::vector<uint8_t> everyByte(256 * 40);
    // 167 is odd, so i * 167 runs through all 256 byte values in every 256-byte block (i = 1 gives
    // 167, i = 2 gives 78); adding i / 256 changes the order from one block to the next.
    for (size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<uint8_t>(i * 167 + i / 256);
    inputs.push_back(everyByte);
    inputs.push_back(sampleBinary(20000));

    for (const std::vector<uint8_t>& input : inputs) {
        const size_t bound = quellpack_compress_bound(input.size());
        std::vector<uint8_t> out(bound);
        size_t size = 0;
        // Streaming the size into the message shows which input failed first; ASSERT stops at that
        // input.
        ASSERT_EQ(quellpack_compress(input.data(), input.size(), out.data(), out.size(), &size, 0), QUELLPACK_OK)
            << input.size();
        ASSERT_LE(size, bound);
        out.resize(size);
        EXPECT_EQ(out, quellpack::compress(input)) << input.size();
    }
}

TEST(CApi, CompressBoundLimits) {
    // The expected values fit 33 + 20 × ⌊3n/2⌋: n = 1 gives 33 + 20 = 53, matching the 1.5 coded
    // bytes per input byte of capitalPairs.
    EXPECT_EQ(quellpack_compress_bound(0), 33u);
    EXPECT_EQ(quellpack_compress_bound(1), 53u);
    // A result of 0 means there is no bound: the input is too large to compress.
    EXPECT_EQ(quellpack_compress_bound(std::numeric_limits<size_t>::max()), 0u);
    if (sizeof(size_t) >= 8) {
        EXPECT_EQ(quellpack_compress_bound((size_t{1} << 31) - 1), 33 + 20 * ((uint64_t{3} << 30) - 2));
        // Sizes of 2^31 and up get no bound, while 2^31 − 1 still gets a finite one.
        EXPECT_EQ(quellpack_compress_bound(size_t{1} << 31), 0u);
    } else {
        // Here 33 + 20 × 300000000 is about 6 × 10^9, which does not fit in a 32-bit size_t.
        EXPECT_EQ(quellpack_compress_bound(200000000), 0u);  // the bound passes 2^32
    }
}

// For each input the exact buffer size is accepted and one byte less is refused, first for
// compression and then for decompression.
TEST(CApi, CallerBuffersOfEverySizeAroundTheResult) {
    for (const std::vector<uint8_t>& input : {sampleText(5000), sampleBinary(3000), std::vector<uint8_t>{}}) {
        const std::vector<uint8_t> file = compressed(input);
        // One byte longer than the file, so that writing past the stated capacity would not touch
        // memory outside the vector.
        std::vector<uint8_t> out(file.size() + 1);
        // Starts at 99 so the test sees that a successful call overwrites it.
        size_t size = 99;
        EXPECT_EQ(quellpack_compress(input.data(), input.size(), out.data(), file.size(), &size, QUELLPACK_VERIFY),
                  QUELLPACK_OK);
        EXPECT_EQ(size, file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), out.begin()));
        EXPECT_EQ(quellpack_compress(input.data(), input.size(), out.data(), file.size() - 1, &size, 0),
                  QUELLPACK_BUFFER_TOO_SMALL);
        // A refused call resets the size to 0 rather than leaving the previous call's value.
        EXPECT_EQ(size, 0u);

        size_t bound = 0;
        ASSERT_EQ(quellpack_decompress_bound(file.data(), file.size(), &bound), QUELLPACK_OK);
        EXPECT_EQ(bound, quellpack::restoredSizeBound(file));
        EXPECT_GE(bound, input.size());
        // Only `bound` bytes are passed as the capacity; the extra byte plays the same part as
        // above.
        std::vector<uint8_t> restored(bound + 1);
        ASSERT_EQ(quellpack_decompress(file.data(), file.size(), restored.data(), bound, &size, 0), QUELLPACK_OK);
        restored.resize(size);
        EXPECT_EQ(restored, input);
        // Skipped for empty input, where input.size() - 1 would wrap around to the largest size_t.
        if (!input.empty()) {
            EXPECT_EQ(quellpack_decompress(file.data(), file.size(), restored.data(), input.size() - 1, &size, 0),
                      QUELLPACK_BUFFER_TOO_SMALL);
        }
    }
}

TEST(CApi, AllocatingFormsRoundTripTheCorpus) {
    for (const char* name : {"alice29.txt", "fireworks.jpeg"}) {
        const std::vector<uint8_t> input = readFile(sharedDir() / "corpus" / name);
        void* packed = nullptr;
        size_t packedSize = 0;
        ASSERT_EQ(quellpack_compress_alloc(input.data(), input.size(), &packed, &packedSize, QUELLPACK_VERIFY),
                  QUELLPACK_OK);
        void* restored = nullptr;
        size_t restoredSize = 0;
        ASSERT_EQ(quellpack_decompress_alloc(packed, packedSize, &restored, &restoredSize, 0), QUELLPACK_OK);
        ASSERT_EQ(restoredSize, input.size());
        EXPECT_EQ(std::memcmp(restored, input.data(), input.size()), 0) << name;
        quellpack_free(packed);
        quellpack_free(restored);
    }
    void* out = nullptr;
    size_t size = 1;
    // The temporary vector from compressed({}) lives until the end of this full expression; its 8
    // bytes are the whole empty file.
    ASSERT_EQ(quellpack_decompress_alloc(compressed({}).data(), 8, &out, &size, 0), QUELLPACK_OK);
    EXPECT_NE(out, nullptr);  // an empty result is still memory to free
    EXPECT_EQ(size, 0u);
    quellpack_free(out);
    // Freeing a null pointer must be accepted.
    quellpack_free(nullptr);
}

TEST(CApi, DamagedFilesAreReportedAndNothingIsHandedOut) {
    const std::vector<uint8_t> file = compressed(sampleText(2000));
    std::vector<uint8_t> out(4000);
    // Cuts at 0, 3 and 7 bytes fall inside the start of the file; half the file and all but its
    // last byte fall later in the coded data.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{7}, file.size() / 2, file.size() - 1}) {
        size_t size = 1;
        EXPECT_EQ(quellpack_decompress(file.data(), cut, out.data(), out.size(), &size, 0), QUELLPACK_DAMAGED)
            << cut;
        EXPECT_EQ(size, 0u);
        // Starts non-null so the test sees that a refused call clears the pointer.
        void* got = &size;
        EXPECT_EQ(quellpack_decompress_alloc(file.data(), cut, &got, &size, 0), QUELLPACK_DAMAGED) << cut;
        EXPECT_EQ(got, nullptr);
    }
    size_t bound = 1;
    EXPECT_EQ(quellpack_decompress_bound(file.data(), 7, &bound), QUELLPACK_DAMAGED);
    EXPECT_EQ(bound, 0u);
    std::vector<uint8_t> huge = file;
    // Setting the high bit of byte 3 makes the stored count 2^31 or more, the range for which
    // compress_bound gives no bound.
    huge[3] = 0x80;  // a count of 2^31 or more
    EXPECT_EQ(quellpack_decompress_bound(huge.data(), huge.size(), &bound), QUELLPACK_DAMAGED);
    void* got = nullptr;
    size_t size = 0;
    huge[3] = 0x7F;  // a count near 2^31 in a small file: refused, not allocated
    EXPECT_EQ(quellpack_decompress_alloc(huge.data(), huge.size(), &got, &size, 0), QUELLPACK_DAMAGED);
}

// With QUELLPACK_CHECK the file is the plain file followed by a 25-byte trailer, and decompression
// checks that trailer.
TEST(CApi, CheckFlagAddsATrailerThatDecompressChecks) {
    const std::vector<uint8_t> data = sampleText(3000);
    const std::vector<uint8_t> plain = compressed(data);
    std::vector<uint8_t> file(quellpack_compress_bound(data.size()));
    size_t size = 0;
    ASSERT_EQ(quellpack_compress(data.data(), data.size(), file.data(), file.size(), &size,
                                 QUELLPACK_CHECK | QUELLPACK_VERIFY),
              QUELLPACK_OK);
    file.resize(size);
    ASSERT_EQ(size, plain.size() + 25);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), file.begin()));
    std::vector<uint8_t> out(data.size());
    ASSERT_EQ(quellpack_decompress(file.data(), file.size(), out.data(), out.size(), &size, 0), QUELLPACK_OK);
    EXPECT_EQ(out, data);
    // The byte 17 from the end lies inside the hash, so flipping one of its bits must be reported
    // as damage.
    file[file.size() - 17] ^= 1;  // the hash
    EXPECT_EQ(quellpack_decompress(file.data(), file.size(), out.data(), out.size(), &size, 0), QUELLPACK_DAMAGED);
}

TEST(CApi, ThreadFlagsGiveTheSameFile) {
    const std::vector<uint8_t> data = sampleText(300000);
    const std::vector<uint8_t> plain = compressed(data);
    // Both flags are cast to unsigned so the initializer list has one element type; each thread
    // choice must give the default file byte for byte.
    for (const unsigned flags : {unsigned{QUELLPACK_ONE_THREAD}, unsigned{QUELLPACK_TWO_THREADS | QUELLPACK_VERIFY}}) {
        std::vector<uint8_t> file(quellpack_compress_bound(data.size()));
        size_t size = 0;
        ASSERT_EQ(quellpack_compress(data.data(), data.size(), file.data(), file.size(), &size, flags), QUELLPACK_OK);
        file.resize(size);
        EXPECT_TRUE(file == plain) << flags;
    }
}

TEST(CApi, InvalidArgumentsAreRefused) {
    uint8_t buf[64];
    size_t size = 0;
    void* got = nullptr;
    EXPECT_EQ(quellpack_compress(nullptr, 1, buf, sizeof buf, &size, 0), QUELLPACK_INVALID_ARGUMENT);
    EXPECT_EQ(quellpack_compress(buf, 1, nullptr, 10, &size, 0), QUELLPACK_INVALID_ARGUMENT);
    EXPECT_EQ(quellpack_compress(buf, 1, buf, sizeof buf, nullptr, 0), QUELLPACK_INVALID_ARGUMENT);
    // A flags value of 16 is refused, and so are both thread flags together.
    EXPECT_EQ(quellpack_compress(buf, 1, buf, sizeof buf, &size, 16), QUELLPACK_INVALID_ARGUMENT);
    EXPECT_EQ(quellpack_compress(buf, 1, buf, sizeof buf, &size, QUELLPACK_ONE_THREAD | QUELLPACK_TWO_THREADS),
              QUELLPACK_INVALID_ARGUMENT);
    EXPECT_EQ(quellpack_decompress(nullptr, 8, buf, sizeof buf, &size, 0), QUELLPACK_INVALID_ARGUMENT);
    // QUELLPACK_VERIFY is refused by decompression.
    EXPECT_EQ(quellpack_decompress(buf, 8, buf, sizeof buf, &size, QUELLPACK_VERIFY), QUELLPACK_INVALID_ARGUMENT);
    EXPECT_EQ(quellpack_compress_alloc(buf, 1, nullptr, &size, 0), QUELLPACK_INVALID_ARGUMENT);
    EXPECT_EQ(quellpack_decompress_alloc(buf, 8, &got, nullptr, 0), QUELLPACK_INVALID_ARGUMENT);
    EXPECT_EQ(quellpack_decompress_bound(buf, 8, nullptr), QUELLPACK_INVALID_ARGUMENT);
    // Empty input needs no pointer; an empty output buffer is too small.
    EXPECT_EQ(quellpack_compress(nullptr, 0, buf, sizeof buf, &size, 0), QUELLPACK_OK);
    EXPECT_EQ(size, 8u);
    // An empty input still compresses to 8 bytes, so an output of capacity 0 is too small.
    EXPECT_EQ(quellpack_compress(nullptr, 0, nullptr, 0, &size, 0), QUELLPACK_BUFFER_TOO_SMALL);
}

TEST(CApi, LibraryFailuresKeepTheirMessages) {
    // Each library failure is reported as its kind plus one, with its message.
    using quellpack::ErrorKind;
    // The C status of each library error kind is its numeric value plus one, and its message is
    // the C++ interface's.
    for (ErrorKind kind : {ErrorKind::Damaged, ErrorKind::TooLarge, ErrorKind::OutOfMemory, ErrorKind::VerifyFailed,
                           ErrorKind::ReadFailed, ErrorKind::WriteFailed, ErrorKind::InputChanged}) {
        EXPECT_STREQ(quellpack_error_message(static_cast<int>(kind) + 1),
                     quellpack::errorMessage(kind));
    }
    EXPECT_STREQ(quellpack_error_message(QUELLPACK_DAMAGED), "in file is damaged");
    EXPECT_STREQ(quellpack_error_message(QUELLPACK_BUFFER_TOO_SMALL), "output buffer too small");
    EXPECT_STREQ(quellpack_error_message(QUELLPACK_INVALID_ARGUMENT), "invalid argument");
    // Codes outside the known range, below or above it, all map to "unknown error".
    EXPECT_STREQ(quellpack_error_message(-3), "unknown error");
    EXPECT_STREQ(quellpack_error_message(99), "unknown error");
}

TEST(CApi, VersionIsTheProjectVersion) {
    EXPECT_STREQ(quellpack_version(), QUELLPACK_PROJECT_VERSION);
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(QUELLPACK_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    // For example, version 1.2.3 must give 10000 + 200 + 3 = 10203.
    EXPECT_EQ(quellpack_version_number(), major * 10000ul + minor * 100ul + patch);
}

}  // namespace

namespace {

// Restores `file` through a decompressor fed `step` bytes a call (into an
// output of `room` bytes); returns the status of the last call.
quellpack_status decompressInPieces(const std::vector<uint8_t>& file, size_t step, size_t room,
                                    std::vector<uint8_t>& out) {
    quellpack_decompressor* d = nullptr;
    EXPECT_EQ(quellpack_decompressor_new(&d, 0), QUELLPACK_OK);
    std::vector<uint8_t> buf(room);
    size_t at = 0, end = 0, idle = 0;
    int finished = 0;
    quellpack_status st = QUELLPACK_OK;
    while (!finished && st == QUELLPACK_OK && idle < 3) {
        // New input is offered only once the decompressor has used everything offered so far, and
        // then at most `step` bytes more.
        if (at == end) end = std::min(file.size(), end + step);
        size_t used = 0, made = 0;
        st = quellpack_decompressor_run(d, file.data() + at, end - at, &used, buf.data(), buf.size(), &made,
                                        end == file.size(), &finished);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(made));
        at += used;
        // Counts consecutive calls at the end of the file that neither use input nor produce
        // output; three of them end the loop, so a stalled decompressor returns instead of looping
        // for ever.
        idle = used == 0 && made == 0 && end == file.size() ? idle + 1 : 0;
    }
    quellpack_decompressor_free(d);
    // An unfinished run with no error of its own is a stall, reported as QUELLPACK_INTERNAL_ERROR;
    // otherwise the last status is returned.
    return finished ? st : (st == QUELLPACK_OK ? QUELLPACK_INTERNAL_ERROR : st);
}

}  // namespace

// The streams give the whole-buffer calls' bytes, fed a byte at a time or in
// large pieces, into small or large outputs; damage and a wrong trailer are
// found; the compressor's file is quellpack_compress's.
TEST(CApi, StreamsInPiecesMatchTheWholeBufferCalls) {
    const std::vector<uint8_t> text = qptest::sampleText(200000), binary = randomBytes(50000, 9, 0x3F);
    for (const auto& input : {text, binary, std::vector<uint8_t>{}}) {
        for (const unsigned flags : {0u, unsigned{QUELLPACK_CHECK}}) {
            std::vector<uint8_t> whole(quellpack_compress_bound(input.size()));
            size_t size = 0;
            ASSERT_EQ(quellpack_compress(input.data(), input.size(), whole.data(), whole.size(), &size, flags),
                      QUELLPACK_OK);
            whole.resize(size);
            quellpack_compressor* c = nullptr;
            ASSERT_EQ(quellpack_compressor_new(&c, flags, 0), QUELLPACK_OK);
            // Writes pieces of 777 bytes, with a shorter last piece; an empty input writes nothing
            // at all.
            for (size_t at = 0; at < input.size(); at += 777)
                ASSERT_EQ(quellpack_compressor_write(c, input.data() + at, std::min<size_t>(777, input.size() - at)),
                          QUELLPACK_OK);
            std::vector<uint8_t> piecewise(100);
            size_t got = 0, total = 0;
            // Calls finish into 100-byte windows until it returns no bytes, growing the vector by
            // 100 bytes each round.
            while (quellpack_compressor_finish(c, piecewise.data() + total, 100, &got) == QUELLPACK_OK && got > 0) {
                total += got;
                piecewise.resize(total + 100);
            }
            quellpack_compressor_free(c);
            piecewise.resize(total);
            EXPECT_EQ(piecewise, whole);
            // Three ways of feeding: one byte a call into 7 bytes of room, 4096 bytes into 64 KiB,
            // and up to 1 MiB at once into a single byte of room.
            for (const auto& [step, room] : {std::pair<size_t, size_t>{1, 7}, {4096, 1 << 16}, {1 << 20, 1}}) {
                std::vector<uint8_t> back;
                EXPECT_EQ(decompressInPieces(whole, step, room, back), QUELLPACK_OK) << step;
                EXPECT_EQ(back, input) << step;
            }
        }
    }
    std::vector<uint8_t> packed(quellpack_compress_bound(text.size()));
    size_t size = 0;
    ASSERT_EQ(quellpack_compress(text.data(), text.size(), packed.data(), packed.size(), &size, QUELLPACK_CHECK),
              QUELLPACK_OK);
    packed.resize(size);
    // `cut` keeps only the first 1000 bytes, and `wrongHash` flips a bit in the hash at the same
    // place as in the check-flag test; `out` only receives bytes and is not compared.
    std::vector<uint8_t> out, cut(packed.begin(), packed.begin() + 1000), wrongHash = packed;
    wrongHash[size - 17] ^= 1;
    EXPECT_EQ(decompressInPieces(cut, 100, 4096, out), QUELLPACK_DAMAGED);
    EXPECT_EQ(decompressInPieces(wrongHash, 100, 4096, out), QUELLPACK_DAMAGED);
}

// A source read twice needs no copy; a read failure is reported.
TEST(CApi, CompressSourceReadsTwiceWithoutACopy) {
    const std::vector<uint8_t> text = qptest::sampleText(30000);
    struct Ctx {
        const std::vector<uint8_t>* in;
        size_t at = 0;
        int rewinds = 0;
        std::vector<uint8_t> out;
    } ctx{&text, 0, 0, {}};
    // Copies up to `cap` bytes from the current position and returns how many; it returns 0 once
    // the text is used up.
    const auto read = [](void* p, void* buf, size_t cap) -> size_t {
        auto& c = *static_cast<Ctx*>(p);
        const size_t n = std::min(cap, c.in->size() - c.at);
        std::memcpy(buf, c.in->data() + c.at, n);
        c.at += n;
        return n;
    };
    // The comma operator resets the position, counts the rewind, and returns 0.
    const auto rewind = [](void* p) { return static_cast<Ctx*>(p)->at = 0, ++static_cast<Ctx*>(p)->rewinds, 0; };
    const auto write = [](void* p, const void* data, size_t n) {
        auto& out = static_cast<Ctx*>(p)->out;
        out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
        return 0;
    };
    ASSERT_EQ(quellpack_compress_source(text.size(), read, rewind, &ctx, write, &ctx, 0), QUELLPACK_OK);
    // The test requires exactly two rewinds for these flags, with no copy of the input made by the
    // library.
    EXPECT_EQ(ctx.rewinds, 2);
    EXPECT_EQ(ctx.out, quellpack::compress(text.data(), text.size()));
    // Returns (size_t)-1, which the library must report as QUELLPACK_READ_FAILED.
    const auto failing = [](void*, void*, size_t) -> size_t { return static_cast<size_t>(-1); };
    EXPECT_EQ(quellpack_compress_source(10, failing, rewind, &ctx, write, &ctx, 0), QUELLPACK_READ_FAILED);
}
