// Probes in the two stages of a compression, for builds that are not
// shipped (which compile them to nothing): random delays, for tests that
// check that the coded bytes do not depend on how the stages are
// scheduled; and each stage's time at work and waiting, for the
// benchmarks.
#pragma once

#if defined(QUELLPACK_STAGE_JITTER) || defined(QUELLPACK_STAGE_TIMES)
#include <chrono>
#include <random>
#include <thread>
#endif

namespace quellpack::ppm {

#ifdef QUELLPACK_STAGE_JITTER
struct StageJitter {
    std::minstd_rand rng;
    explicit StageJitter(unsigned stage) : rng(std::random_device{}() ^ stage) {}
    // Now and then gives up the core, or sleeps a little.
    void maybeDelay() {
        const unsigned r = static_cast<unsigned>(rng());
        if (r % 8192 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(r >> 24));
        } else if (r % 1024 == 0) {
            std::this_thread::yield();
        }
    }
};
#else
struct StageJitter {
    explicit StageJitter(unsigned) {}
    void maybeDelay() {}
};
#endif

#ifdef QUELLPACK_STAGE_TIMES
// A stage's time: from its start, and the part spent waiting.
struct StageClock {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now(), waitStart;
    double waited = 0;
    double total = 0;
    void beginWait() { waitStart = Clock::now(); }
    void endWait() { waited += std::chrono::duration<double>(Clock::now() - waitStart).count(); }
    void stop() { total = std::chrono::duration<double>(Clock::now() - start).count(); }
};
#else
struct StageClock {
    void beginWait() {}
    void endWait() {}
    void stop() {}
};
#endif

}  // namespace quellpack::ppm
