// TIMEPAUS.COM: pauses 9 ticks on each of the three clocks, through the same core
// as QUILLFEN.COM, and writes how long each took in ticks of the BIOS counter,
// one line a clock: "method m: t ticks". The host found is the first line. A
// 9-tick pause starts at the next tick edge, so t is 10 for methods 0 and 2 and
// 9 or 10 for method 1.
#include "bbs/timing/timing.h"
#include "platform/platform.h"

using namespace platform;

void platform::ProgramMain() {
    bbs::timing::DetectHost();
    WriteText("host: "_text);
    WriteNumber(bbs::timing::HostKind);
    WriteLine();
    for (uint8_t method = 0; method <= 2; ++method) {
        bbs::timing::DelayMethod = static_cast<bbs::timing::DelayMethodKind>(method);
        uint32_t before = BiosTickCount();
        bbs::timing::Pause(9);
        uint32_t after = BiosTickCount();
        WriteText("method "_text);
        WriteNumber(method);
        WriteText(": "_text);
        WriteNumber(after - before);
        WriteLine(" ticks"_text);
    }
}
