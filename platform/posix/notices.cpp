// Notices for the sysop on standard error: things the program's own output (the
// DOS console it keeps) has no line for.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace platform::posix {
namespace {

bool LocksUnavailableNoted = false;

}  // namespace

void NoteLocksUnavailable(int fd, int error) {
    if (LocksUnavailableNoted) return;
    LocksUnavailableNoted = true;
    // The name the file has now, as the system knows it.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[PathBufferSize];
    ssize_t length = readlink(link, name, sizeof name);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof name) length = 0;
    FlushConsole();   // what the program has said comes first
    WriteStandardError("quillfen: ", 10);
    WritePrintableStandardError(name, static_cast<size_t>(length));
    const char middle[] = ": no region locks on this file system (";
    WriteStandardError(middle, sizeof middle - 1);
    const char* reason = std::strerror(error);
    WriteStandardError(reason, std::strlen(reason));
    const char tail[] = "); going on without them, so other nodes are not kept away from it\n";
    WriteStandardError(tail, sizeof tail - 1);
}

void ResetNotices() { LocksUnavailableNoted = false; }

}  // namespace platform::posix

namespace platform {

// Only on a terminal: a script that reads standard error gets what it always got.
void NoteWaitingFor(Text fileName) {
    if (!isatty(STDERR_FILENO)) return;
    posix::FlushConsole();   // what the program has said comes first
    posix::WriteStandardError("quillfen: waiting for ", 22);
    posix::WritePrintableStandardError(fileName.chars, fileName.length);   // a name cannot steer the terminal
    const char tail[] = ", which another program has locked\n";
    posix::WriteStandardError(tail, sizeof tail - 1);
}

}  // namespace platform
