// TICKS.COM: writes the BIOS tick count as one decimal line, for
// bench_dos_cycles to read the emulated time between two of its runs.
#include "platform/platform.h"

void platform::ProgramMain() {
    WriteNumber(BiosTickCount());
    WriteLine();
}
