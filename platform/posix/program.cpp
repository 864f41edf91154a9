// The Linux program's entry: the process's arguments become the DOS command line.
#include <signal.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "main/usage.h"
#include "platform/posix/posix.h"
#include "platform/posix/testing.h"

namespace {

void PrintLine(platform::Text line) {
    std::fwrite(line.chars, 1, line.length, stdout);
    std::fputc('\n', stdout);
}

// --help and --version answer before any module starts, so they touch no file;
// any other first argument is the BBS home, whatever it looks like.
bool AnswerAboutItself(std::string_view first) {
    if (first == "--version") {
        PrintLine(recorder::ProgramTitle);
    } else if (first == "--help") {
        std::fputs("Usage: quillfen [HOME]\n       quillfen --help | --version\n\n", stdout);
        for (platform::Text line : recorder::UsageLines) PrintLine(line);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && AnswerAboutItself(argv[1])) return 0;
    // A console that goes away is a failed write, reported as DOS would, not a
    // signal that kills the program before its exit procedures run.
    signal(SIGPIPE, SIG_IGN);
    platform::posix::InstallSignalHandlers();
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    platform::posix::SetArguments(arguments);
    platform::ProgramMain();
    platform::Halt(0);
}
