/*
 * Parses command-line arguments against a table of rules, in the getopt_long manner. parseOptions
 * walks `args` once with the index `i`, which it shares with valueOf, so a value taken from the
 * next argument is skipped by the loop. Long names go through findLong, which accepts an exact
 * name or a unique prefix. Short names go through findShort, one character at a time, so they can
 * be bundled. After "--", or after the first operand when `permute` is false, every remaining
 * argument becomes an operand.
 */
#include "driver/options.hpp"

#include <cstring>

namespace quellpack::driver {

namespace {

// The rule whose long name is `name` or, failing that, the only one it
// begins; nullptr when none or several.
const OptionRule* findLong(std::span<const OptionRule> rules, const std::string& name) {
    const OptionRule* prefixed = nullptr;
    int matches = 0;
    for (const OptionRule& s : rules) {
        if (s.longName == nullptr) continue;
        // An exact name wins even when it also begins other names: with rules "x" and "xy", "--x"
        // is "x".
        if (name == s.longName) return &s;
        // "--=v" gives an empty name, which begins every long name, so it is unknown unless only
        // one rule has a long name.
        if (std::strncmp(s.longName, name.c_str(), name.size()) == 0) {
            prefixed = &s;
            ++matches;
        }
    }
    return matches == 1 ? prefixed : nullptr;
}

const OptionRule* findShort(std::span<const OptionRule> rules, char c) {
    for (const OptionRule& s : rules)
        if (s.shortName == c) return &s;
    return nullptr;
}

void noteUnknown(ParsedArgs& out, const std::string& spelling) {
    // Only the first unknown spelling is kept; later ones are dropped.
    if (out.unknown.empty()) out.unknown = spelling;
}

}  // namespace

ParsedArgs parseOptions(const std::vector<std::string>& args, std::span<const OptionRule> rules, bool permute) {
    ParsedArgs out;
    size_t i = 0;
    // The value of an option that takes one: the rest of its argument, or
    // the next argument whatever it looks like.
    const auto valueOf = [&](const OptionRule& rule, std::string joined, bool hasJoined) {
        ParsedOption o{rule.id, std::move(joined)};
        // With no joined value, the next argument is the value even if it starts with '-'.
        // Advancing `i` here makes the loop skip it.
        if (!hasJoined) {
            if (i + 1 < args.size()) {
                o.value = args[++i];
            } else {
                o.valueMissing = true;
            }
        }
        out.options.push_back(std::move(o));
    };
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        // A lone "-" is an operand, not an option.
        if (arg.size() < 2 || arg[0] != '-') {
            // Breaking leaves `i` on this operand, so the final loop copies it and everything
            // after it.
            if (!permute) break;
            out.operands.push_back(arg);
            continue;
        }
        if (arg[1] == '-') {
            const size_t eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionRule* rule = findLong(rules, name);
            // A value joined to an option that takes none makes it unknown, recorded without its
            // "=value" part.
            if (rule == nullptr || (!rule->takesValue && eq != std::string::npos)) {
                noteUnknown(out, arg.substr(0, eq));
            } else if (rule->takesValue) {
                valueOf(*rule, eq == std::string::npos ? "" : arg.substr(eq + 1), eq != std::string::npos);
            } else {
                out.options.push_back({rule->id, ""});
            }
            continue;
        }
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionRule* rule = findShort(rules, arg[k]);
            if (rule == nullptr) {
                noteUnknown(out, std::string{'-', arg[k]});
            } else if (rule->takesValue) {
                // The rest of the bundle is the value: "-m1G" gives "1G", while "-pm" at the end
                // takes the next argument.
                valueOf(*rule, arg.substr(k + 1), k + 1 < arg.size());
                break;
            } else {
                out.options.push_back({rule->id, ""});
            }
        }
    }
    for (; i < args.size(); ++i) out.operands.push_back(args[i]);
    return out;
}

bool parseThreads(const std::string& text, int& threads) {
    // At most 7 digits keeps std::stoi within int range; leading zeros are accepted.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const int n = std::stoi(text);
    // For example, "9999999" passes the length test but is over the limit.
    if (n > 1000000) return false;
    threads = n;
    return true;
}

}  // namespace quellpack::driver
