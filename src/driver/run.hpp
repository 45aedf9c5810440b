// One file's run, shared by the program's two faces: the input opened and
// checked, the output prepared, the coding, and the commit, with every
// safety the program has. The faces decide only what to name and how to
// report.
#pragma once

#include <cstdint>
#include <string>

#include "driver/format/hooks.hpp"

namespace quellpack::driver {

// How a run codes, whatever the files.
struct Settings {
    bool progress = false;
    bool verify = false;
    bool force = false;  // compressed data to a terminal all the same
    uint64_t memoryLimit = 0;
    bool check = false;
    int threads = 0;  // compression: as Options::threads
    const format::Hooks* hooks = nullptr;
};

// What to run: mode "c" or "d" (anything else is the mode mismatch), the
// input ("-" standard input) and the output ("-" standard output).
struct Job {
    std::string mode;
    std::string inName;
    std::string outName;
    bool discard = false;        // restore into nothing (a test): outName unused
    bool extraEntries = false;   // names followed the output (quellpack c *.txt)
};

// What a run came to: on failure the program's fixed message, and for a
// file that could not be opened the system's own reason, when it gave one.
struct Outcome {
    bool ok = false;
    std::string message;
    std::string reason;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
};

// Runs `job`. Whatever it wrote beside the output is gone by the time it
// returns a failure; with settings.progress it shows progress and, on
// success, the summary.
Outcome runJob(const Job& job, const Settings& settings);

}  // namespace quellpack::driver
