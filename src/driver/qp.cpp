/*
 * Runs the qp, unqp and qpcat commands: the program name picks the starting mode, then the options
 * from the kOptions table adjust a QpRun. Each operand, or "-" when none is given, goes through
 * processOne, which picks the output name, refuses unsafe cases and hands a Job to runJob. After a
 * successful run it reports sizes and removes the input if asked. Errors go to standard error as
 * single "qp: ..." lines. A failure on one file does not stop the others; the exit status is 1 if
 * any failed.
 */
#include "driver/qp.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "driver/list.hpp"
#include "driver/memory_limit.hpp"
#include "driver/options.hpp"
#include "driver/platform.hpp"
#include "driver/run.hpp"
#include "quellpack/quellpack.hpp"

namespace quellpack::driver {

namespace {

constexpr const char* kSuffix = ".qp";
// The exit status for any failure; success is 0.
constexpr int kFailed = 1;

constexpr const char* kHelp =
    "usage: qp [options] [FILE]...\n"
    "       unqp [options] [FILE]...    (qp -d)\n"
    "       qpcat [options] [FILE]...   (qp -dc)\n"
    "\n"
    "Compresses each FILE into FILE.qp, keeping FILE; with -d restores each\n"
    "FILE.qp into FILE. No FILE, or -, reads standard input and writes standard\n"
    "output. An existing output is not overwritten without -f.\n"
    "\n"
    "  -d, --decompress    restore\n"
    "  -z, --compress      compress (the default)\n"
    "  -c, --stdout        write standard output, keep every file\n"
    "  -o, --output NAME   name the output of a single FILE\n"
    "  -t, --test          restore into nothing and check\n"
    "  -l, --list          show what compressed files hold\n"
    "  -f, --force         overwrite outputs; compressed data to or from a\n"
    "                      terminal; compress names that end in .qp\n"
    "  -k, --keep          keep the input files (the default)\n"
    "      --rm            remove each input file once its output is written\n"
    "      --no-check      leave out the integrity trailer (written by default)\n"
    "      --verify        decode each result and compare it before writing it\n"
    "  -m, --memory-limit SIZE\n"
    "                      the most memory the model may take (K, M, G; 0: none)\n"
    "  -T, --threads N     compress on N threads (at most two help; 0, the\n"
    "                      default: as many as pay); the result is the same\n"
    "  -p, --progress      show progress on standard error\n"
    "  -v, --verbose       name each file with its sizes\n"
    "  -q, --quiet         say only what failed\n"
    "  -h, --help          show this help\n"
    "  -V, --version       show the version\n"
    "\n"
    "exit status: 0 on success, 1 when anything failed\n";

enum OptionId {
    // Aliases share an id: --uncompress acts like -d and --to-stdout like -c. kCheck is accepted
    // but not listed in kHelp.
    kDecompress, kCompress, kStdout, kOutput, kTest, kList, kForce, kKeep, kRemove, kNoCheck, kCheck, kVerify,
    kMemory, kProgress, kVerbose, kQuiet, kHelpOption, kVersionOption, kThreads
};

// The final field is true only for -o, -m and -T, the options whose value readOptions reads.
constexpr OptionRule kOptions[] = {
    {kDecompress, 'd', "decompress", false}, {kDecompress, 0, "uncompress", false},
    {kCompress, 'z', "compress", false},     {kStdout, 'c', "stdout", false},
    {kStdout, 0, "to-stdout", false},        {kOutput, 'o', "output", true},
    {kTest, 't', "test", false},             {kList, 'l', "list", false},
    {kForce, 'f', "force", false},           {kKeep, 'k', "keep", false},
    {kRemove, 0, "rm", false},               {kNoCheck, 0, "no-check", false},
    {kCheck, 0, "check", false},             {kVerify, 0, "verify", false},
    {kMemory, 'm', "memory-limit", true},    {kProgress, 'p', "progress", false},
    {kVerbose, 'v', "verbose", false},       {kQuiet, 'q', "quiet", false},
    {kHelpOption, 'h', "help", false},       {kVersionOption, 'V', "version", false},
    {kThreads, 'T', "threads", true},
};

// What the options asked for.
struct QpRun {
    bool decompress = false, toStdout = false, test = false, list = false, remove = false;
    bool verbose = false, quiet = false;
    // Set only by -o; runQp allows it with a single input only.
    std::string output;
    Settings settings;
};

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Prints "qp: NAME: reason" (or "qp: reason" with no name) on standard error.
void say(const std::string& name, const std::string& reason) {
    // The line goes out in a single write to the descriptor, bypassing stdio buffering, so it
    // appears whole and in order with the library's own output.
    const std::string line = "qp: " + (name.empty() ? "" : name + ": ") + reason + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// The output for input `name`, or "" after saying why there is none; "-"
// is standard output.
std::string outputFor(const std::string& name, const QpRun& run) {
    // -c and the input "-" both send output to standard output, and they take priority over -o.
    if (run.toStdout || name == "-") return "-";
    if (!run.output.empty()) return run.output;
    if (run.decompress) {
        // std::min keeps the subtraction from wrapping for names shorter than ".qp".
        const std::string base = name.substr(0, name.size() - std::min(name.size(), std::string(kSuffix).size()));
        // "a.txt.qp" restores to "a.txt". ".qp" and "dir/.qp" are refused, because their base
        // would be empty or would name a directory.
        if (endsWith(name, kSuffix) && !base.empty() && base.back() != '/') return base;
        say(name, "does not end in .qp; not restored (name the output with -o, or use -c)");
        return "";
    }
    if (endsWith(name, kSuffix) && !run.settings.force) {
        say(name, "already ends in .qp; not compressed again (use -f to force)");
        return "";
    }
    // "x" becomes "x.qp", and with -f "x.qp" becomes "x.qp.qp".
    return name + kSuffix;
}

// Compresses, restores or tests one input; false when it failed.
bool processOne(const std::string& name, const QpRun& run) {
    // Testing restores too, only into nothing.
    const bool restoring = run.decompress || run.test;
    const std::string shown = name == "-" ? "(stdin)" : name;
    // The terminal check applies only to standard input; a named file is read whatever it is.
    if (restoring && name == "-" && isTerminal(STDIN_FILENO) && !run.settings.force) {
        say(shown, "compressed data not read from a terminal (use -f to force)");
        return false;
    }
    Job job;
    job.mode.assign(1, restoring ? 'd' : 'c');
    job.inName = name;
    // A test has no output name, so the output checks below are skipped.
    job.discard = run.test;
    if (!run.test) {
        job.outName = outputFor(name, run);
        if (job.outName.empty()) return false;
        // nameExists also sees a dangling link, so it is never silently written through.
        if (job.outName != "-" && nameExists(job.outName) && !run.settings.force) {
            say("", job.outName + " already exists; not overwritten");
            return false;
        }
    }
    const Outcome o = runJob(job, run.settings);
    if (!o.ok) {
        // A failure of the output is told under the output's name.
        const bool outputFailed = o.message == "cannot open out file" || o.message == "cannot write out file";
        const std::string where = job.outName == "-" ? "(stdout)" : job.outName;
        // The system's reason, when there is one, is shown instead of the general message.
        say(outputFailed && !run.test ? where : shown, o.reason.empty() ? o.message : o.reason);
        return false;
    }
    if (run.verbose) {
        // When restoring, the input is the packed side. For example, 400 bytes in and 1000 out
        // prints "400 -> 1000 bytes (40.0%)", and an empty original prints 0.0%.
        const uint64_t original = restoring ? o.bytesOut : o.bytesIn, packed = restoring ? o.bytesIn : o.bytesOut;
        char sizes[96];
        std::snprintf(sizes, sizeof sizes, "%" PRIu64 " -> %" PRIu64 " bytes (%.1f%%)", o.bytesIn, o.bytesOut,
                      original ? 100.0 * static_cast<double>(packed) / static_cast<double>(original) : 0.0);
        const std::string where = run.test ? ", OK" : job.outName == "-" ? "" : ", " + job.outName;
        const std::string line = shown + ": " + sizes + where + "\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    // An input is removed only once its output is in place as a file.
    if (run.remove && name != "-" && !run.test && job.outName != "-") removeFile(name);
    return true;
}

// Reads the options into `run`; false after saying what is wrong.
bool readOptions(const ParsedArgs& parsed, QpRun& run, bool& help, bool& version) {
    // This tracks whether -m was given, so that an explicit "-m 0" (no limit) is kept rather than
    // replaced by the default.
    bool limitSet = false;
    for (const ParsedOption& o : parsed.options) {
        switch (o.id) {
            case kDecompress: run.decompress = true; break;
            // Of -d and -z, the last one given wins.
            case kCompress: run.decompress = false; break;
            case kStdout: run.toStdout = true; break;
            case kTest: run.test = true; break;
            case kList: run.list = true; break;
            case kForce: run.settings.force = true; break;
            // Keeping the input is already the default, so -k only needs to be accepted.
            case kKeep: break;
            case kRemove: run.remove = true; break;
            case kNoCheck: run.settings.check = false; break;
            case kCheck: run.settings.check = true; break;
            case kVerify: run.settings.verify = true; break;
            case kProgress: run.settings.progress = true; break;
            case kVerbose: run.verbose = true; break;
            case kQuiet: run.quiet = true; break;
            case kHelpOption: help = true; break;
            case kVersionOption: version = true; break;
            case kOutput:
                if (o.valueMissing || o.value.empty()) {
                    say("", "option -o needs a name");
                    return false;
                }
                run.output = o.value;
                break;
            case kMemory:
                limitSet = true;
                if (o.valueMissing) {
                    say("", "option -m needs a size");
                    return false;
                }
                if (!parseSize(o.value, run.settings.memoryLimit)) {
                    say("", "invalid memory limit " + o.value);
                    return false;
                }
                break;
            case kThreads:
                if (o.valueMissing) {
                    say("", "option -T needs a count");
                    return false;
                }
                if (!parseThreads(o.value, run.settings.threads)) {
                    say("", "invalid thread count " + o.value);
                    return false;
                }
                break;
        }
    }
    if (!limitSet) run.settings.memoryLimit = defaultMemoryLimit();
    // -q beats -v in either order.
    if (run.quiet) run.verbose = false;
    return true;
}

}  // namespace

QpFace qpFaceOf(const std::string& programName) {
    // The directory part and the case are dropped, and a trailing ".exe" is removed:
    // "C:\bin\UNQP.EXE" gives "unqp", and so QpFace::Unqp.
    std::string base = programName.substr(programName.find_last_of("/\\") + 1);
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::tolower(c); });
    if (endsWith(base, ".exe")) base.resize(base.size() - 4);
    if (base == "qp") return QpFace::Qp;
    if (base == "unqp") return QpFace::Unqp;
    if (base == "qpcat") return QpFace::Qpcat;
    return QpFace::None;
}

int runQp(const std::vector<std::string>& args, QpFace face, const format::Hooks& hooks) {
    const ParsedArgs parsed = parseOptions(args, kOptions, true);
    if (!parsed.unknown.empty()) {
        say("", "unknown option " + parsed.unknown + " (qp --help lists them)");
        return kFailed;
    }
    QpRun run;
    // The trailer is on by default. It is set before the options are read, so --no-check can turn
    // it off.
    run.settings.check = true;
    run.settings.hooks = &hooks;
    // Every face other than Qp, None included, starts in restore mode, and qpcat also writes to
    // standard output. Options read after this can override either setting.
    run.decompress = face != QpFace::Qp;
    run.toStdout = face == QpFace::Qpcat;
    bool help = false, version = false;
    if (!readOptions(parsed, run, help, version)) return kFailed;
    if (help || version) {
        std::fputs(help ? kHelp : ("qp (quellpack) " + std::string(kVersion) + "\n").c_str(), stdout);
        // The exit status also reflects whether the text could actually be written.
        return std::fflush(stdout) == 0 ? 0 : kFailed;
    }
    std::vector<std::string> files = parsed.operands;
    // With no operands, standard input is compressed or restored to standard output.
    if (files.empty()) files.push_back("-");
    // -l handles the operands itself, before the single-input rule for -o is checked.
    if (run.list) return listFiles(files) == 0 ? 0 : kFailed;
    if (!run.output.empty() && files.size() != 1) {
        say("", "-o names the output of a single input");
        return kFailed;
    }
    bool failed = false;
    for (const std::string& name : files) {
        try {
            // processOne is called before `failed` is read, so every file is processed even after
            // an earlier failure.
            failed = !processOne(name, run) || failed;
        } catch (const std::bad_alloc&) {
            say(name, errorMessage(ErrorKind::OutOfMemory));
            failed = true;
        }
    }
    return failed ? kFailed : 0;
}

}  // namespace quellpack::driver
