/*
 * Builds the argument vector that ParseOptions hands to getopt_long, and reads the switches and
 * operands of commands that take just --json and --help.
 */
#include "tools/tq2/options.h"

namespace tq2 {

CommandLine SubcommandLine(const std::string& name, int argc, char** argv, int first) {
    CommandLine line{name, {}};
    line.argv.push_back(const_cast<char*>(line.name.c_str()));
    for (int i = first; i < argc; ++i) line.argv.push_back(argv[i]);
    // argc() leaves this closing null out of its count, and ParseOptions ends the operands before
    // it.
    line.argv.push_back(nullptr);
    return line;
}

JsonOptions ParseJsonOptions(CommandLine& line) {
    JsonOptions parsed;
    const option options[] = {
        {"json", no_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    parsed.operands = ParseOptions(line, "jh", options, [&](int c, std::string_view) {
        if (c == 'j') parsed.json = true;
        if (c == 'h') parsed.help = true;
    });
    return parsed;
}

}  // namespace tq2
