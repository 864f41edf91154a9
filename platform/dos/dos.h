// Pieces the real-mode backend's files share among themselves, and the few that
// the DOS test programs built on this backend use (far memory, the segment).
//
// QUILLFEN.COM is one 64 KiB segment: CS = DS = ES = SS, the PSP at offset 0, the
// program from 100h. GCC's -m16 code keeps 32-bit pointers whose upper half is
// zero, so a pointer's low word is its offset in this segment. Memory outside the
// segment is reached only through the helpers below, with FS as the scratch
// segment register that compiled code never uses.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform::dos {

// The segment the program was loaded into (also the PSP's).
inline uint16_t ProgramSegment() {
    uint16_t segment;
    __asm__("movw %%ds, %0" : "=r"(segment));
    return segment;
}

// The offset of an object of this segment, as DOS and the BIOS take it.
inline uint16_t Offset(const void* pointer) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// One read of memory outside the segment, as wide as T: the assembler takes the
// width from the register the value lands in. Being one instruction, a 32-bit
// read of a count that the timer interrupt updates is never half old, half new:
// an interrupt comes only between two instructions.
template <typename T>
inline T Peek(uint16_t segment, uint16_t offset) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
    T value;
    __asm__ volatile("movw %1, %%fs\n\tmov %%fs:(%2), %0"
                     : "=q"(value)
                     : "r"(segment), "b"(offset)
                     : "memory");
    return value;
}

inline uint8_t PeekByte(uint16_t segment, uint16_t offset) { return Peek<uint8_t>(segment, offset); }
inline uint16_t PeekWord(uint16_t segment, uint16_t offset) { return Peek<uint16_t>(segment, offset); }
inline uint32_t PeekLong(uint16_t segment, uint16_t offset) { return Peek<uint32_t>(segment, offset); }

// A register block for a call on data of this segment: DS and ES point here.
RegisterBlock LocalRegisters(uint16_t ax);

// INT 21h on a block from LocalRegisters; returns 0, or AX when DOS sets carry.
uint16_t DosCall(RegisterBlock& registers);

// The common case in one call: INT 21h with AX, BX, CX and DX on data of this
// segment. AX, BX, CX, DX, ES and the flags DOS hands back stay in DosAnswer
// until the next call.
extern RegisterBlock DosAnswer __asm__("QuillfenDosAnswer");
extern "C" __attribute__((regparm(3))) uint16_t QuillfenDos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx);
inline uint16_t Dos(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    return QuillfenDos(ax, bx, cx, dx);
}

// INT 10h with AX, BX, CX and DX; AX, BX, CX and DX come back in the block.
RegisterBlock& Video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0);

// Start-up pieces of each module, called once before ProgramMain.
void StartArguments();
void StartMemory(uint16_t stackTop);
void StartCriticalErrors();

}  // namespace platform::dos
