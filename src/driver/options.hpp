// Command-line options read the getopt_long way, for both faces: bundled
// short options (-pf), a value joined (-m1G, --memory-limit=1G) or in the
// next argument (-m 1G, --memory-limit 1G), a unique prefix of a long
// name, and -- to end them.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace quellpack::driver {

struct OptionRule {
    int id;
    char shortName;        // 0: none
    const char* longName;  // nullptr: none
    bool takesValue;
};

struct ParsedOption {
    int id;
    std::string value;
    bool valueMissing = false;  // a value was due, and the arguments ended
};

struct ParsedArgs {
    std::vector<ParsedOption> options;  // in the order given
    std::vector<std::string> operands;
    std::string unknown;                // the first option that is none of the rules, as spelled
};

// Reads `args` (the program name excluded). With `permute` options may stand
// anywhere before --, as GNU tools take them; without it the first operand
// ends them, and everything after it is an operand (a file named -x too).
ParsedArgs parseOptions(const std::vector<std::string>& args, std::span<const OptionRule> rules, bool permute);

// Reads a thread count: decimal digits, 0 and up. False for anything else
// or a count past a million.
bool parseThreads(const std::string& text, int& threads);

}  // namespace quellpack::driver
