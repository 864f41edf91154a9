// tq2 help, and the help text of tq2 itself.
#include "tools/tq2/commands.h"

#include "main/usage.h"

namespace tq2 {

// A const at namespace scope is private to its source file unless declared extern first, so this
// definition and the next rely on the declarations in commands.h.
const char* const MainUsage =
    "Usage: tq2 init [OPTION]... DIR --nodes N --node K\n"
    "       tq2 set HOME [OPTION]...\n"
    "       tq2 show [--json] config|nodes|baud FILE\n"
    "       tq2 check [--json] [HOME]\n"
    "       tq2 help [COMMAND]\n"
    "       tq2 -h | --help | -V | --version\n"
    "\n"
    "Makes TQ BBS homes, changes their settings, shows what their files hold, and\n"
    "checks a home for what quillfen would find wrong if it ran now.\n"
    "\n"
    "Commands:\n"
    "  init   make CONFIG.TQ2 in DIR and an empty NODES.TQ2 where quillfen looks\n"
    "  set    change fields of CONFIG.TQ2, keeping every other byte and CONFIG.BAK\n"
    "  show   print what CONFIG.TQ2, NODES.TQ2 or BAUDRATE.TQ2 holds\n"
    "  check  list every problem quillfen would meet, changing no file\n"
    "  help   print this help, or the help of one command\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "\n"
    "'tq2 COMMAND --help' describes a command and its options; -- ends the options.\n"
    "\n"
    "Exit status:\n"
    "  0  done; check found nothing wrong\n"
    "  1  a file has the wrong size or version; check found a problem\n"
    "  2  the command line is wrong, or set was given a value quillfen refuses\n"
    "  3  a file cannot be found, opened, read or written\n"
    "  4  init refused to replace a file\n";

const char* const HelpUsage =
    "Usage: tq2 help [COMMAND]\n"
    "\n"
    "Prints the help of tq2, or of COMMAND (init, set, show, check or help).\n";

namespace {

// Names must match exactly, in lower case. A new command needs a line here, or help says there is
// no such command; null is how the caller learns of that.
const char* UsageOf(const std::string& command) {
    if (command == "init") return InitUsage;
    if (command == "set") return SetUsage;
    if (command == "show") return ShowUsage;
    if (command == "check") return CheckUsage;
    if (command == "help") return HelpUsage;
    return nullptr;
}

}  // namespace

// --help is answered before the operands are looked at, so "tq2 help --help nonsense" prints the
// help of help and succeeds. Without operands the general text is printed; "tq2 help set" prints
// that of set.
int Help(CommandLine& line) {
    bool help = false;
    const option options[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    // The handler ignores the code it gets, since h is the only option in the list. Adding a
    // second option means testing the code here.
    std::vector<std::string> operands = ParseOptions(line, "h", options, [&](int, std::string_view) { help = true; });
    if (help) {
        Print(HelpUsage);
        return ExitDone;
    }
    if (operands.empty()) {
        Print(MainUsage);
        return ExitDone;
    }
    // Tested before the lookup, so two operands are refused even when the first names a command.
    if (operands.size() > 1) throw UsageError{"help takes one command", "help"};
    const char* usage = UsageOf(operands[0]);
    if (usage == nullptr) throw UsageError{"no command \"" + operands[0] + "\"", ""};
    Print(usage);
    return ExitDone;
}

std::string VersionLine() {
    // The title is a counted text, so the string is built from its length and not up to an ending
    // zero.
    return "tq2 (" + std::string(main::ProgramTitle.chars, main::ProgramTitle.length) + ")\n";
}

}  // namespace tq2
