// Notices for the sysop on standard error: things the program's own output (the
// DOS console it keeps) has no line for.
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"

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
