// The Linux program's entry: the process's arguments become the DOS command line.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

// A standard descriptor that the caller closed would be the number the next
// open gets, and the console or the standard-error line would then be written
// into a BBS file. Each closed one is held by /dev/null opened for reading
// only: a write there still fails (as the closed one did), but no file takes
// its place.
void HoldClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    HoldClosedStandardDescriptors();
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
