// Software interrupts on Linux: every vector goes through a table of handlers.
// Without a test's handler a vector gets the default answers of plain DOS 5.0:
//
//   10h AH=01h       cursor shape: bit 5 of CH hides the cursor
//   15h AX=1000h     DESQview release: the processor is given away briefly
//   1Ah AH=00h       ticks since local midnight, midnight flag in AL
//   21h AH=2Ah/2Bh/2Ch  date and time of the local clock; a set date is a
//                    process-local offset, the system clock is never changed
//   21h AH=30h       version 5.0
//   21h AH=E4h       DoubleDOS check: AL=00h, none
//   21h AX=2B01h     set date with DESQview's invalid date: AL=FFh, none
//   21h AX=EE01h     DoubleDOS release: the processor is given away briefly
//   28h              idle: the processor is given away briefly
//   2Fh AX=1600h     Windows enhanced check: AL=00h, none
//   2Fh AX=1680h     release time slice: AL=00h, done after a brief sleep
//   2Fh AX=4680h     Windows standard check: AX unchanged, none
//
// Interrupt vectors all read zero, so no resident BBS service is present, unless
// a test machine gives them.
#include <time.h>

#include "platform/posix/posix.h"
#include "platform/runtime/machine.h"
#include "platform/posix/system.h"

namespace platform::posix {
namespace {

void DosFunction(RegisterBlock& r) {
    switch (HighByte(r.AX)) {
        case 0x2A: DosGetDate(r); break;
        case 0x2B:
            if (r.AX == 0x2B01 && r.CX == 0x4445 && r.DX == 0x5351) {
                r.AX = MakeWord(HighByte(r.AX), 0xFF);   // no DESQview: an invalid date
            } else {
                DosSetDate(r);
            }
            break;
        case 0x2C: DosGetTime(r); break;
        case 0x30: r.AX = MakeWord(0, 5); break;
        case 0xE4: r.AX = MakeWord(0xE4, 0x00); break;
        case 0xEE:
            if (LowByte(r.AX) == 0x01) ReleaseProcessor();
            break;
        default:
            r.AX = MakeWord(HighByte(r.AX), 0x00);
            break;
    }
}

void Multiplex(RegisterBlock& r) {
    switch (r.AX) {
        case 0x1600: r.AX = 0x1600; break;
        case 0x1680:
            ReleaseProcessor();
            r.AX = 0x1600;
            break;
        default: break;   // 4680h and the rest: unanswered, AX unchanged
    }
}

}  // namespace

// A wake-up costs little processor time against a sleep of 5 ms, which is still
// short against a 55 ms tick; bench_pause prints what a wait costs.
void ReleaseProcessor() {
    CountRelease();
    FlushConsole();
    timespec moment{0, 5'000'000};
    posix::sys::nanosleep(&moment, nullptr);
    NoticeSignal();
}

void DefaultInterrupt(uint8_t vector, RegisterBlock& r) {
    switch (vector) {
        case 0x10:
            if (HighByte(r.AX) == 0x01) SetCursorHidden((HighByte(r.CX) & 0x20) != 0);
            break;
        case 0x15:
            if (r.AX == 0x1000) ReleaseProcessor();
            break;
        case 0x1A: ClockInterrupt1A(r); break;
        case 0x21: DosFunction(r); break;
        case 0x28: ReleaseProcessor(); break;
        case 0x2F: Multiplex(r); break;
        default: break;
    }
}

}  // namespace platform::posix

namespace platform {

void SoftwareInterrupt(uint8_t vector, RegisterBlock& registers) {
    posix::NoticeSignal();
    if (posix::Hooks.interrupt && posix::Hooks.interrupt(vector, registers)) return;
    posix::DefaultInterrupt(vector, registers);
}

// The emulation has no registers of the program's own: the others go in as zero.
const CallRegisters& InterruptInPlace(uint8_t vector, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    static CallRegisters answer;
    RegisterBlock registers{};
    registers.AX = ax;
    registers.BX = bx;
    registers.CX = cx;
    registers.DX = dx;
    SoftwareInterrupt(vector, registers);
    answer = CallRegisters{registers.AX, registers.BX, registers.CX, registers.DX};
    return answer;
}

FarPointer InterruptVector(uint8_t vector) {
    return posix::Hooks.interruptVector ? posix::Hooks.interruptVector(vector) : FarPointer{0, 0};
}

uint32_t BiosTickCount() {
    posix::NoticeSignal();
    return posix::Hooks.tickSource ? posix::Hooks.tickSource() : posix::LocalTicksSinceMidnight();
}

void EnableInterrupts() {
    if (posix::Hooks.interruptsEnabled) posix::Hooks.interruptsEnabled();
}

}  // namespace platform
