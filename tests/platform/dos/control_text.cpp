// CTLTEXT.COM: writes one line holding control bytes (ESC sequences, BEL, DEL)
// through the console, as a name read from a BBS file would be written.
#include "platform/platform.h"

void platform::ProgramMain() {
    WriteLine("a\x1b[2J\x07\x7f" "b"_text);
    Halt(0);
}
