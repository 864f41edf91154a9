// The Linux program's entry: the process's arguments become the DOS command line.
#include <signal.h>

#include <string>
#include <vector>

#include "platform/posix/testing.h"

int main(int argc, char** argv) {
    // A console that goes away is a failed write, reported as DOS would, not a
    // signal that kills the program before its exit procedures run.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    platform::posix::SetArguments(arguments);
    platform::ProgramMain();
    platform::Halt(0);
}
