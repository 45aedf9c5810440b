/*
 * The program's command-line face. runCli prepares the standard streams and the signal cleanup,
 * then either hands the arguments to the qp face or parses the options that come before the mode
 * into Settings. It picks where messages go and reports any option error, or shows help, the
 * version or a listing. Otherwise it runs the compress or restore job. Every failure writes one
 * message, gives the terminal wait its turn and returns 255, so the exit status matches the help
 * text.
 */
#include "driver/cli.hpp"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/cleanup.hpp"
#include "driver/file.hpp"
#include "driver/list.hpp"
#include "driver/memory_limit.hpp"
#include "driver/options.hpp"
#include "driver/platform.hpp"
#include "driver/qp.hpp"
#include "driver/run.hpp"
#include "driver/terminal.hpp"
#include "quellpack/quellpack.hpp"

namespace quellpack::driver {

namespace {

// The only nonzero status this face returns, from every failure path, including a failed flush of
// help or version.
constexpr int kFailure = 255;
// Shown when fewer than three entries follow the options.
constexpr const char* kUsage = "quellpack {c|d} infile outfile";

constexpr const char* kHelp =
    "usage: quellpack [options] {c|d} infile outfile\n"
    "       quellpack {-l|--list} file...\n"
    "\n"
    "Compresses (c) or restores (d) one file with an order-4 context model.\n"
    "An infile of - reads standard input, an outfile of - writes standard output\n"
    "(messages then go to standard error). A file is replaced only once the\n"
    "whole result is written; a failed or interrupted run leaves it as it was.\n"
    "\n"
    "options (before the mode):\n"
    "  -h, --help      show this help and exit\n"
    "  -l, --list      instead of a mode: show for each compressed file its size,\n"
    "                  its stored count, its text flag and its trailer, if any\n"
    "      --version   show the version and exit\n"
    "  -p, --progress  show progress on standard error\n"
    "      --verify    after compressing, decode the result and compare it\n"
    "                  with the input before it replaces the outfile\n"
    "  -f, --force     write compressed data to a terminal all the same\n"
    "  -m SIZE, --memory-limit=SIZE\n"
    "                  the most memory the model may take; SIZE in bytes or\n"
    "                  with K, M or G (powers of 1024); 0 for no limit.\n"
    "                  Default: 80% of the machine's memory or of the\n"
    "                  control group's limit, whichever is lower\n"
    "      --check     end the compressed file with a trailer holding the length\n"
    "                  and a hash of the input, which d then checks\n"
    "  -T N, --threads=N\n"
    "                  compress on N threads (at most two help; 0, the default:\n"
    "                  two when two cores are free and the input is not small).\n"
    "                  The result is the same for every N; d ignores it\n"
    "  --              end of options\n"
    "\n"
    "exit status: 0 on success, 255 after any failure message\n";

// Writes a message to the message stream and takes the failure exit.
int fail(int messageFd, const std::string& message) {
    (void)!::write(messageFd, message.data(), message.size());
    // Runs after the message is written, so the message is already out before any wait for a key.
    waitForKeyIfTerminal();
    return kFailure;
}

// Messages go to standard error when standard output carries the data,
// was closed, or is one of the named files itself (>>, /dev/stdout): a
// message, the earliest included, must never land in a file of the user's.
int messageDescriptor(const std::vector<std::string>& entries) {
    // entries[2] is the outfile, so an outfile of - means the data takes standard output.
    if ((entries.size() >= 3 && entries[2] == "-") || isStandIn(STDOUT_FILENO)) return STDERR_FILENO;
    const FileInfo out = infoOfDescriptor(STDOUT_FILENO);
    // A terminal or pipe on standard output cannot be one of the named files, so messages may stay
    // there.
    if (!out.regular && !out.blockDevice) return STDOUT_FILENO;
    // Every entry is compared, the mode included, and - stands for standard input's file. With `c
    // in out >> out`, standard output is the file out, so messages move to standard error.
    for (const std::string& name : entries) {
        const FileInfo named = name == "-" ? infoOfDescriptor(STDIN_FILENO) : infoOfName(name);
        if (sameFile(out, named)) return STDERR_FILENO;
    }
    return STDOUT_FILENO;
}

// Runs the four entries' job and reports a failure as this face does.
int runFiles(const std::vector<std::string>& entries, const Settings& settings, int msg) {
    Job job;
    job.mode = entries[0];
    job.inName = entries[1];
    job.outName = entries[2];
    // Only records that entries follow the outfile; runJob decides what that means.
    job.extraEntries = entries.size() > 3;
    const Outcome o = runJob(job, settings);
    return o.ok ? 0 : fail(msg, o.message);
}

// Ids that tie each kOptions row to its case in runCli's switch.
enum OptionId { kHelpOption, kVersionOption, kProgressOption, kVerifyOption, kForceOption, kMemoryOption,
                kCheckOption, kListOption, kThreadsOption };

// Rows give the id, the short letter (0 for none), the long name, and whether the option takes a
// value; only memory-limit and threads do, read below as o.value.
constexpr OptionRule kOptions[] = {
    {kHelpOption, 'h', "help", false},       {kVersionOption, 0, "version", false},
    {kProgressOption, 'p', "progress", false}, {kVerifyOption, 0, "verify", false},
    {kForceOption, 'f', "force", false},      {kMemoryOption, 'm', "memory-limit", true},
    {kCheckOption, 0, "check", false},        {kListOption, 'l', "list", false},
    {kThreadsOption, 'T', "threads", true},
};

}  // namespace

int runCli(int argc, char** argv, const format::Hooks& hooks) {
    prepareStandardStreams();
    installCleanupHandlers();
    const std::vector<std::string> args = programArguments(argc, argv);
    // When the first argument names a qp face, the remaining arguments go to runQp and none of
    // this face's option parsing happens; no arguments compare as an empty name.
    if (const QpFace face = qpFaceOf(args.empty() ? "" : args[0]); face != QpFace::None)
        return runQp(std::vector<std::string>(args.begin() + 1, args.end()), face, hooks);
    // Options come before the mode: after it every entry is a name.
    const ParsedArgs parsed =
        parseOptions(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()), kOptions, false);
    const std::vector<std::string>& entries = parsed.operands;
    Settings settings;
    settings.hooks = &hooks;
    bool help = false, version = false, list = false, limitSet = false;
    std::string badLimit, badThreads;
    bool limitInvalid = false, threadsInvalid = false;
    // Options come in command-line order; a repeated flag just sets its value again.
    for (const ParsedOption& o : parsed.options) {
        switch (o.id) {
            case kHelpOption: help = true; break;
            case kVersionOption: version = true; break;
            case kProgressOption: settings.progress = true; break;
            case kVerifyOption: settings.verify = true; break;
            case kForceOption: settings.force = true; break;
            case kCheckOption: settings.check = true; break;
            case kListOption: list = true; break;
            case kMemoryOption:
                // No size at all is an empty one; the first bad one is named.
                limitSet = true;
                if (!parseSize(o.value, settings.memoryLimit) && !limitInvalid) {
                    limitInvalid = true;
                    badLimit = o.value;
                }
                break;
            case kThreadsOption:
                // As with the memory limit, only the first bad count is kept for the message.
                if (!parseThreads(o.value, settings.threads) && !threadsInvalid) {
                    threadsInvalid = true;
                    badThreads = o.value;
                }
                break;
        }
    }
    // Chosen before any failure can be reported, so even an unknown-option message respects the
    // rule above.
    const int msg = messageDescriptor(entries);
    // Option errors are reported in a fixed order: unknown first, then memory limit, then thread
    // count, whatever their order on the line.
    if (!parsed.unknown.empty()) return fail(msg, "unknown option " + parsed.unknown);
    if (limitInvalid) return fail(msg, "invalid memory limit " + badLimit);
    if (threadsInvalid) return fail(msg, "invalid thread count " + badThreads);
    if (help) {
        // Help always goes to standard output, whatever msg is; a flush failure gives 255 with no
        // message.
        std::fputs(kHelp, stdout);
        return std::fflush(stdout) == 0 ? 0 : kFailure;
    }
    if (version) {
        std::printf("quellpack %s\n", kVersion);
        return std::fflush(stdout) == 0 ? 0 : kFailure;
    }
    // A listing takes every entry as a file name, so the three-entry check below does not apply.
    if (list) return listFiles(entries);
    // The program name and three entries: mode, infile, outfile.
    if (entries.size() < 3) return fail(msg, kUsage);
    // The machine default is looked up only when no -m was given, so -m 0 (no limit) is kept as
    // given.
    if (!limitSet) settings.memoryLimit = defaultMemoryLimit();
    try {
        return runFiles(entries, settings, msg);
    } catch (const std::bad_alloc&) {
        // An allocation failure anywhere in the job ends as the out-of-memory message rather than
        // escaping runCli.
        return fail(msg, errorMessage(ErrorKind::OutOfMemory));
    }
}

}  // namespace quellpack::driver
