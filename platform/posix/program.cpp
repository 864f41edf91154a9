// The Linux program's entry: the process's arguments become the DOS command line.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix.h"

namespace {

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
    // A console that goes away is a failed write, reported as DOS would, not a
    // signal that kills the program before its exit procedures run.
    signal(SIGPIPE, SIG_IGN);
    platform::posix::InstallSignalHandlers();
    platform::posix::SetArgumentList(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
    platform::ProgramMain();
    platform::Halt(0);
}
