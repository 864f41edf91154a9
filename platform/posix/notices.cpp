// Notices for the sysop on standard error: things the program's own output (the
// DOS console it keeps) has no line for.
#include <unistd.h>

#include <string>

#include "platform/platform.h"

namespace platform {

// Only on a terminal: a script that reads standard error gets what it always got.
void NoteWaitingFor(Text fileName) {
    if (!isatty(STDERR_FILENO)) return;
    std::string line = "quillfen: waiting for ";
    for (uint16_t i = 0; i < fileName.length; ++i) {
        auto c = static_cast<unsigned char>(fileName.chars[i]);
        line += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);   // a name cannot steer the terminal
    }
    line += ", which another program has locked\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace platform
