// The Linux program's entry: the process's arguments become the DOS command line.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/posix/posix.h"
#include "platform/posix/system.h"

namespace {

// A standard descriptor that the caller closed would be the number the next
// open gets, and the console or the standard-error line would then be written
// into a BBS file. Each closed one is held by /dev/null opened for reading
// only: a write there still fails (as the closed one did), but no file takes
// its place. One poll asks after all three: a closed one comes back POLLNVAL.
void HoldClosedStandardDescriptors() {
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (platform::posix::sys::poll(standard, 3, 0) < 0) return;
    for (int fd = 0; fd <= 2; ++fd) {
        if ((standard[fd].revents & POLLNVAL) != 0) {
            int held = platform::posix::sys::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (held >= 0 && held != fd) {
                platform::posix::sys::dup2(held, fd);
                platform::posix::sys::close(held);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    platform::posix::HoldOffWriteSignals();
    platform::posix::InstallSignalHandlers();
    platform::posix::SetArgumentList(argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv);
    platform::ProgramMain();
    platform::Halt(0);
}
