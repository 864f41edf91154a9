// CTLTEXT.COM: writes lines holding control bytes (ESC sequences, BEL, DEL)
// through the console, as a name read from a BBS file would be written: first
// one with them inside, then texts that begin or end with one, or hold
// nothing else, and an empty text, where the search for the end of a run of
// plain bytes stops at its edges.
#include "platform/platform.h"

void platform::ProgramMain() {
    WriteLine("a\x1b[2J\x07\x7f" "b"_text);
    WriteLine("\x1b" "start"_text);
    WriteLine("end\x7f"_text);
    WriteLine("end\x01"_text);
    WriteText(""_text);
    WriteLine("\x7f\x1f"_text);
    WriteLine("x"_text);
    Halt(0);
}
