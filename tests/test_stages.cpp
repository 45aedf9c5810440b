// Compression on two threads: the same coded bytes, the same progress and
// the same failures as the one-thread loop, with every callback on the
// calling thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/format/memory_reader.hpp"
#include "ppm/ppm.hpp"
#include "quellpack/error.hpp"
#include "test_support.hpp"

using namespace quellpack;

namespace {

// What one compression did: its coded bytes and progress calls, and
// whether every callback came on the calling thread.
struct StageRun {
    std::vector<uint8_t> coded;
    std::vector<size_t> progress;
    bool callerOnly = true;
};

// Compresses `input` on `threads` threads, serving it in pieces of 1 to
// `piece` bytes (from a seeded generator) and failing the read at
// `failAt` when that lies inside the input.
StageRun compressWith(const std::vector<uint8_t>& input, int threads, size_t piece = 1 << 16,
                 size_t failAt = SIZE_MAX) {
    StageRun r;
    const std::thread::id caller = std::this_thread::get_id();
    std::mt19937 gen(7);
    size_t pos = 0;
    const Reader read = [&](uint8_t* buf, size_t capacity) -> size_t {
        r.callerOnly &= std::this_thread::get_id() == caller;
        if (pos >= failAt) throw std::runtime_error("read failed");
        const size_t n = std::min({capacity, input.size() - pos, size_t{1} + gen() % piece, failAt - pos});
        std::memcpy(buf, input.data() + pos, n);
        pos += n;
        return n;
    };
    const Writer write = [&](const uint8_t* data, size_t n) {
        r.callerOnly &= std::this_thread::get_id() == caller;
        r.coded.insert(r.coded.end(), data, data + n);
    };
    const ppm::ProgressFn progress = [&](size_t done) {
        r.callerOnly &= std::this_thread::get_id() == caller;
        r.progress.push_back(done);
    };
    ppm::compress(input.size(), read, write, &progress, 0, threads);
    return r;
}

// Inputs where the two stages meet every case: block edges, runs, text,
// binary records, bytes with no structure, a mix.
std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
    for (size_t n : {size_t{1}, size_t{5}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{3 * 2048}})
        all.emplace_back("random " + std::to_string(n), qptest::randomBytes(n, static_cast<uint32_t>(n)));
    all.emplace_back("run", std::vector<uint8_t>(100000, 'a'));
    std::string text;
    std::mt19937 gen(3);
    const char* words[] = {"the ", "model ", "of ", "Order ", "four ", "context ", "escapes ", "\n", "and ", "a "};
    while (text.size() < 300000) text += words[gen() % 10];
    all.emplace_back("text", qptest::bytesOf(text));
    std::vector<uint8_t> records;
    for (uint32_t i = 0; records.size() < 300000; ++i) {
        const uint32_t fields[] = {i, i * 3 + 7, 0xFFFF0000u | (i & 0xFF), static_cast<uint32_t>(gen() % 16)};
        const auto* b = reinterpret_cast<const uint8_t*>(fields);
        records.insert(records.end(), b, b + sizeof fields);
    }
    all.emplace_back("records", records);
    all.emplace_back("random 300k", qptest::randomBytes(300000, 11));
    std::vector<uint8_t> mix = records;
    mix.insert(mix.end(), text.begin(), text.end());
    const std::vector<uint8_t> noise = qptest::randomBytes(100000, 5);
    mix.insert(mix.end(), noise.begin(), noise.end());
    mix.insert(mix.end(), records.begin(), records.begin() + 100000);
    all.emplace_back("mix", mix);
    return all;
}

}  // namespace

TEST(Stages, TwoThreadsWriteTheOneThreadBytesAndProgress) {
    for (const auto& [name, input] : inputs()) {
        SCOPED_TRACE(name);
        const StageRun one = compressWith(input, 1);
        for (const size_t piece : {size_t{1} << 16, size_t{700}}) {
            const StageRun two = compressWith(input, 2, piece);
            EXPECT_TRUE(two.coded == one.coded) << "first difference at "
                                                << std::mismatch(two.coded.begin(), two.coded.end(),
                                                                 one.coded.begin(), one.coded.end()).first -
                                                       two.coded.begin();
            EXPECT_EQ(two.progress, one.progress);
            EXPECT_TRUE(two.callerOnly);
        }
    }
}

// A failing read, a failing write and a memory limit end a two-thread run
// with the one-thread run's error, the second thread stopped and joined.
TEST(Stages, FailuresEndBothStagesWithTheOneThreadError) {
    const std::vector<uint8_t> input = qptest::randomBytes(200000, 9);
    for (const size_t failAt : {size_t{0}, size_t{1000}, size_t{150000}}) {
        for (const int threads : {1, 2}) {
            try {
                compressWith(input, threads, 4096, failAt);
                ADD_FAILURE() << "no failure at " << failAt;
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "read failed");
            }
        }
    }
    // A source that ends early.
    for (const int threads : {1, 2}) {
        size_t left = 50000;
        const Reader shortRead = [&](uint8_t* buf, size_t capacity) {
            const size_t n = std::min(capacity, left);
            std::memset(buf, 'x', n);
            left -= n;
            return n;
        };
        try {
            ppm::compress(input.size(), shortRead, [](const uint8_t*, size_t) {}, nullptr, 0, threads);
            ADD_FAILURE() << "a short source passed";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::ReadFailed);
        }
    }
    for (const int threads : {1, 2}) {
        size_t written = 0;
        const Writer full = [&](const uint8_t*, size_t n) {
            written += n;
            if (written > 20000) throw std::runtime_error("disk full");
        };
        EXPECT_THROW(ppm::compress(input.size(), format::bufferReader(input.data(), input.size()), full, nullptr, 0, threads),
                     std::runtime_error);
        EXPECT_THROW(ppm::compress(input.size(), format::bufferReader(input.data(), input.size()), [](const uint8_t*, size_t) {},
                                   nullptr, uint64_t{3} << 20, threads),
                     std::bad_alloc);
    }
}
