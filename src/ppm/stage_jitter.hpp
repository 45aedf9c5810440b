// Random delays in the two stages of a compression, for test builds that
// check that the coded bytes do not depend on how the stages are
// scheduled. Shipped builds compile them to nothing.
#pragma once

#ifdef QUELLPACK_STAGE_JITTER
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

}  // namespace quellpack::ppm
