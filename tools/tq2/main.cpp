// tq2: makes BBS homes, shows what the BBS files hold and checks a home for what
// quillfen would find wrong, for the sysop and for scripts. Every byte layout
// comes from the core's own record headers, and every BBS file is found and
// opened as quillfen finds it (files.h).
#include <csignal>
#include <exception>
#include <iostream>

#include "tools/tq2/commands.h"
#include "tools/tq2/output.h"

namespace tq2 {
namespace {

int Run(int argc, char** argv) {
    bool help = false, version = false;
    const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    CommandLine line = SubcommandLine("tq2", argc, argv, 1);
    // '+': the options before the command are tq2's, those after it the command's.
    std::vector<std::string> rest = ParseOptions(line, "+hV", options, [&](int c, std::string_view) {
        if (c == 'h') help = true;
        if (c == 'V') version = true;
    });
    if (help) {
        Print(MainUsage);
        return ExitDone;
    }
    if (version) {
        Print(VersionLine());
        return ExitDone;
    }
    if (rest.empty()) throw UsageError{"no command", ""};
    int first = argc - static_cast<int>(rest.size()) + 1;
    const std::string& command = rest[0];
    CommandLine sub = SubcommandLine(command, argc, argv, first);
    if (command == "init") return Init(sub);
    if (command == "set") return Set(sub);
    if (command == "show") return Show(sub);
    if (command == "check") return Check(sub);
    if (command == "help") return Help(sub);
    throw UsageError{"unknown command \"" + command + "\"", ""};
}

}  // namespace
}  // namespace tq2

int main(int argc, char** argv) {
    // A write past a file-size limit then fails with EFBIG, which the command
    // reports with nothing changed, rather than killing tq2 half-way.
    signal(SIGXFSZ, SIG_IGN);
    try {
        return tq2::Run(argc, argv);
    } catch (const tq2::UsageError& error) {
        std::cerr << "tq2: " << tq2::Printable(error.message) << "\n"
                  << "Try 'tq2 " << (error.command.empty() ? "" : error.command + " ") << "--help'.\n";
        return tq2::ExitUsage;
    } catch (const tq2::Failure& failure) {
        std::cerr << "tq2: " << tq2::Printable(failure.message) << "\n";
        return failure.code;
    } catch (const std::exception& e) {
        std::cerr << "tq2: " << e.what() << "\n";
        return tq2::ExitNoFile;
    }
}
