// Notices for the sysop on standard error: things the program's own output (the
// DOS console it keeps) has no line for.
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace platform {

// Only on a terminal: a script that reads standard error gets what it always got.
void NoteWaitingFor(Text fileName) {
    if (!isatty(STDERR_FILENO)) return;
    const char head[] = "quillfen: waiting for ";
    const char tail[] = ", which another program has locked\n";
    const posix::ErrorPiece line[] = {{head, sizeof head - 1, false},
                                      {fileName.chars, fileName.length, true},   // a name cannot steer the terminal
                                      {tail, sizeof tail - 1, false}};
    posix::WriteStandardErrorLine(line, sizeof line / sizeof line[0]);
}

}  // namespace platform
