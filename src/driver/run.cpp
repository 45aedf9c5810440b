#include "driver/run.hpp"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "driver/byte_stream.hpp"
#include "driver/file.hpp"
#include "driver/format/constants.hpp"
#include "driver/format/format.hpp"
#include "driver/output.hpp"
#include "driver/platform.hpp"
#include "driver/progress.hpp"
#include "quellpack/quellpack.hpp"

namespace quellpack::driver {

namespace {

using format::kMaxModelLength;
constexpr const char* kModeMismatch = "Run time error, rule 'Start' in module 'quellpack' does not match\n";
constexpr const char* kTerminalRefused = "compressed data not written to a terminal (use -f to force)";

// Decodes the written result and compares it with the `size` input bytes
// from `start` of `original`, as --verify asks.
void verifyWritten(int written, int original, uint64_t start, uint64_t size, const Options& options,
                   const format::Hooks& hooks) {
    uint64_t coded = 0, offset = 0;
    bool same = ::lseek(written, 0, SEEK_SET) == 0;
    std::vector<uint8_t> got, expected;
    try {
        decompress(countingReader(written, coded), [&](const uint8_t* data, size_t n) {
            got.assign(data, data + n);
            if (hooks.verifyTamper) hooks.verifyTamper(got);
            expected.resize(got.size());
            same = same && readExactlyAt(original, expected.data(), got.size(), start + offset) && got == expected;
            offset += got.size();
        }, options);
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::OutOfMemory) throw;
        same = false;
    }
    if (!same || offset != size) throw Error(ErrorKind::VerifyFailed);
}

// The input of a run: its descriptor, and for a regular file the part to
// code (standard input from where it stands).
struct Input {
    FileHandle file;
    uint64_t start = 0;
};

// Codes the input into the prepared output; throws Error on failure.
// Returns the byte counts for the summary.
void code(bool compressing, Input& in, Output& out, const Settings& settings, ProgressDisplay& display,
          uint64_t& bytesIn, uint64_t& bytesOut) {
    Options options;
    options.memoryLimit = settings.memoryLimit;
    options.check = settings.check;
    options.threads = settings.threads;
    if (settings.progress)
        options.progress = [&display](uint64_t done, uint64_t total) { progressUpdate(display, done, total); };
    // A stream's result is kept aside in a temporary while --verify checks
    // it, so that memory holds only the model whatever the output is.
    FileHandle staged;
    if (compressing && settings.verify && readBackDescriptor(out) < 0) staged = anonymousTempFile();
    const int sink = staged.open() ? staged.fd : out.file.fd;
    const Writer write = [&bytesOut, sink](const uint8_t* data, size_t n) {
        bytesOut += n;
        if (!writeAll(sink, data, n)) throw Error(ErrorKind::WriteFailed);
    };
    if (!compressing) {
        progressPhase(display, "restoring");
        decompress(countingReader(in.file.fd, bytesIn), write, options);
        return;
    }
    // Pipes, devices, and files that claim no size (those under /proc) are
    // kept aside first: the text test sees the whole input before coding.
    FileHandle spool;
    int source = in.file.fd;
    uint64_t start = in.start;
    bytesIn = in.file.info.size;
    if (!in.file.info.regular || bytesIn == 0) {
        spool = spoolInput(in.file.fd, kMaxModelLength, bytesIn);
        source = spool.fd;
        start = 0;
    }
    // A written file is checked by reading it back; with no file to read
    // back at all, by the library, which holds the compressed file until it is.
    const int written = staged.open() ? staged.fd : readBackDescriptor(out);
    const bool verifyWrittenFile = settings.verify && written >= 0;
    options.verify = settings.verify && !verifyWrittenFile;
    progressPhase(display, "compressing");
    format::compressWith(fileSource(source, start, bytesIn), write, options, *settings.hooks);
    if (verifyWrittenFile) {
        progressPhase(display, "verifying");
        verifyWritten(written, source, start, bytesIn, options, *settings.hooks);
    }
    if (staged.open() && !copyWhole(staged.fd, out.file.fd)) throw Error(ErrorKind::WriteFailed);
}

// Opens the input: "-" is standard input, read from where it stands.
Input openInput(const std::string& name) {
    Input in;
    const int stream = closedStreamNamed(name);
    in.file = FileHandle(name == "-" ? STDIN_FILENO : stream >= 0 ? stream : openForReading(name));
    if (name == "-" && in.file.info.regular) {
        const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        in.start = at > 0 ? std::min(static_cast<uint64_t>(at), in.file.info.size) : 0;
        in.file.info.size -= in.start;
    }
    return in;
}

// A failed outcome with the program's message and the system's reason.
Outcome failure(const std::string& message, const std::string& reason = "") {
    Outcome o;
    o.message = message;
    o.reason = reason;
    return o;
}

}  // namespace

Outcome runJob(const Job& job, const Settings& settings) {
    Input in = openInput(job.inName);
    const FileInfo& input = in.file.info;
    if (!in.file.open()) return failure("cannot open in file", systemReason());
    if (!input.known) return failure("cannot open in file");
    if (input.directory) return failure("cannot open in file", "Is a directory");
    if (!job.discard && sameFile(input, destinationInfo(job.outName))) return failure("in file and out file are the same");
    // A wrong mode is found before any output exists.
    const bool compressing = job.mode == "c";
    if (!compressing && job.mode != "d") return failure(kModeMismatch);
    // Even text, whose capital marks could only make it longer.
    if (compressing && input.size > kMaxModelLength) return failure(errorMessage(ErrorKind::TooLarge));
    // Entries past the output are ignored, but an existing output among
    // them is most likely a glob's second name (c *.txt): never replaced.
    if (job.extraEntries && job.outName != "-" && nameExists(job.outName)) return failure("cannot open out file");

    // Until it is committed, the output's destructor removes what this run
    // wrote: every failure below is a plain return.
    Output out;
    if (job.discard) {
        out.file = FileHandle(openNullDevice());
        if (!out.file.open()) return failure("cannot open out file", systemReason());
    } else if (!openOutput(job.outName, input, out)) {
        return failure("cannot open out file", systemReason());
    }
    if (compressing && out.file.info.terminal && !settings.force) return failure(kTerminalRefused);

    ProgressDisplay display;
    progressStart(display);
    Outcome o;
    try {
        code(compressing, in, out, settings, display, o.bytesIn, o.bytesOut);
        if (!commitOutput(out, input)) throw Error(ErrorKind::WriteFailed);
    } catch (const Error& e) {
        progressClear(display);
        return failure(e.what());
    } catch (const std::bad_alloc&) {
        progressClear(display);
        return failure(errorMessage(ErrorKind::OutOfMemory));
    }
    if (settings.progress) progressSummary(display, o.bytesIn, o.bytesOut, compressing);
    o.ok = true;
    return o;
}

}  // namespace quellpack::driver
