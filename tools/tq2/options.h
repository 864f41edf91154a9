// tq2's command lines: one parser for every command's options, and the checks
// of the values they take.
#pragma once

#include <getopt.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tq2/output.h"

namespace tq2 {

// One subcommand's arguments as getopt_long wants them: argv[0] names the command.
struct CommandLine {
    std::string name;
    std::vector<char*> argv;
    int argc() const { return static_cast<int>(argv.size()) - 1; }
};

CommandLine SubcommandLine(const std::string& name, int argc, char** argv, int first);

// getopt_long over one command's options; calls take(option, value) for each and
// returns the operands. Its own messages are replaced by tq2's.
template <typename Take>
std::vector<std::string> ParseOptions(CommandLine& line, const char* shortOptions, const option* longOptions,
                                      Take take) {
    opterr = 0;
    optind = 0;   // 0, not 1: glibc starts afresh for each command
    // A leading ':' reports a missing value apart from an unknown option; a '+'
    // that stops at the first operand must stay in front of it.
    std::string optionsWithColon = shortOptions[0] == '+' ? std::string("+:") + (shortOptions + 1)
                                                          : std::string(":") + shortOptions;
    const std::string helpOf = line.name == "tq2" ? "" : line.name;
    for (;;) {
        int index = -1;
        int c = getopt_long(line.argc(), line.argv.data(), optionsWithColon.c_str(), longOptions, &index);
        if (c == -1) break;
        std::string given = line.argv[optind - 1] ? line.argv[optind - 1] : "";
        // A long option is named as given (up to its '='); a short one by its
        // letter, which may stand in a cluster such as -kn.
        const bool longGiven = given.rfind("--", 0) == 0;
        const std::string shown = longGiven     ? given.substr(0, given.find('='))
                                  : optopt > 0 && optopt < 128 ? std::string("-") + static_cast<char>(optopt)
                                                               : given;
        if (c == '?') throw UsageError{"unrecognized option '" + shown + "'", helpOf};
        if (c == ':') throw UsageError{"option '" + shown + "' requires an argument", helpOf};
        take(c, optarg ? std::string_view(optarg) : std::string_view());
    }
    return std::vector<std::string>(line.argv.begin() + optind, line.argv.end() - 1);
}

template <typename Number>
Number ParseNumber(std::string_view option, std::string_view text, long low, long high, const std::string& command) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        throw UsageError{std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ", not \"" + std::string(text) + "\"",
                         command};
    }
    return static_cast<Number>(value);
}

template <uint8_t Capacity>
platform::ShortString<Capacity> DirectoryField(std::string_view option, const std::string& path,
                                               const std::string& command) {
    if (path.size() > Capacity) {
        throw UsageError{std::string(option) + " holds at most " + std::to_string(Capacity) + " characters, not " +
                             std::to_string(path.size()),
                         command};
    }
    platform::ShortString<Capacity> field{};
    platform::Assign(field, platform::Text{path.data(), static_cast<uint16_t>(path.size())});
    return field;
}

// The options show and check share: --json and --help.
struct JsonOptions {
    bool json = false;
    bool help = false;
    std::vector<std::string> operands;
};

JsonOptions ParseJsonOptions(CommandLine& line);

}  // namespace tq2
