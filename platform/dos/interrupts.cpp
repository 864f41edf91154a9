// Software interrupts, interrupt vectors, the BIOS tick count and the interrupt
// flag in real mode.
#include "platform/dos/dos.h"

// QuillfenRaise(vector, block): loads every register of the block, raises the
// interrupt, stores every register and the flags back. INT takes its vector as an
// immediate byte, so the byte of the one INT instruction is patched before each
// call; the near jump after the store makes even a 386 or 486 fetch it anew.
// The frame follows GCC's -m16 convention: 32-bit arguments and return address,
// EBX, ESI, EDI, EBP, DS and ES kept for the caller.
__asm__(R"(
    .pushsection .text.QuillfenRaise,"ax",@progbits
    .code16
    .globl QuillfenRaise
QuillfenRaise:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movw %sp, %bp
    movb 24(%bp), %al
    movb %al, QuillfenRaiseVector
    movw 28(%bp), %bx
    pushw %bx
    movw 0(%bx), %ax
    movw 4(%bx), %cx
    movw 6(%bx), %dx
    movw 8(%bx), %bp
    movw 10(%bx), %si
    movw 12(%bx), %di
    movw 16(%bx), %es
    pushw 14(%bx)
    pushw 2(%bx)
    popw %bx
    popw %ds
    jmp 1f
1:  .byte 0xCD
QuillfenRaiseVector:
    .byte 0x00
    pushw %ds
    pushw %bx
    pushw %bp
    pushfw
    movw %sp, %bp
    movw 12(%bp), %ds
    movw 8(%bp), %bx
    movw %ax, 0(%bx)
    movw %cx, 4(%bx)
    movw %dx, 6(%bx)
    movw %si, 10(%bx)
    movw %di, 12(%bx)
    movw %es, 16(%bx)
    movw 0(%bp), %ax
    movw %ax, 18(%bx)
    movw 2(%bp), %ax
    movw %ax, 8(%bx)
    movw 4(%bp), %ax
    movw %ax, 2(%bx)
    movw 6(%bp), %ax
    movw %ax, 14(%bx)
    addw $10, %sp
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
    .code16gcc
    .popsection
)");

// QuillfenRaiseInPlace(vector, ax, bx, cx, dx): the interrupt with those four
// registers and the others as the compiled code has them, the four stored in
// QuillfenInPlaceAnswer after it: a third of QuillfenRaise's instructions. The
// vector byte is patched as there; DS, ES and BP are kept around the INT, since
// some BIOSes lose them.
__asm__(R"(
    .pushsection .text.QuillfenRaiseInPlace,"ax",@progbits
    .code16
    .globl QuillfenRaiseInPlace
QuillfenRaiseInPlace:
    pushl %ebx
    movb 8(%esp), %al
    movb %al, QuillfenInPlaceVector
    movw 12(%esp), %ax
    movw 16(%esp), %bx
    movw 20(%esp), %cx
    movw 24(%esp), %dx
    pushw %ds
    pushw %es
    pushw %bp
    jmp 1f
1:  .byte 0xCD
QuillfenInPlaceVector:
    .byte 0x00
    popw %bp
    popw %es
    popw %ds
    movw %ax, QuillfenInPlaceAnswer
    movw %bx, QuillfenInPlaceAnswer+2
    movw %cx, QuillfenInPlaceAnswer+4
    movw %dx, QuillfenInPlaceAnswer+6
    popl %ebx
    retl
    .code16gcc
    .popsection
)");

// The critical-error handler (INT 24h): DOS calls it when a device fails under
// a call, and would otherwise ask the user "Abort, Retry, Fail?". It keeps the
// error code (DI low byte) and answers Fail (AL = 3), so the call comes back
// with carry set and the program decides. DOS puts the handler it had back from
// the PSP when the program ends.
__asm__(R"(
    .pushsection .text.QuillfenCriticalError,"ax",@progbits
    .code16
    .globl QuillfenCriticalError
QuillfenCriticalError:
    movw %di, %cs:QuillfenCriticalCode
    movb $3, %al
    iret
    .code16gcc
    .popsection
)");

// The Ctrl-C handler (INT 23h): DOS calls it when it finds Ctrl-C or
// Ctrl-Break (through the BIOS's INT 1Bh and DOS's own flag) during a call, with
// the program's registers and stack as they were at that call, and any DOS call
// allowed. It ends the program through its exit chain with errorlevel 255, as
// DOS's own handler would end it, but with the files closed, the locks released
// and the cursor back. A Ctrl-C while the chain runs is passed over (IRET: go
// on), and so is one while the ending signals are held, which is only noted. DOS puts the vector it had back from the PSP when the program ends, as it
// does for INT 24h; the program changes no other vector.
__asm__(R"(
    .pushsection .text.QuillfenBreak,"ax",@progbits
    .code16
    .globl QuillfenBreak
QuillfenBreak:
    pushw %ds
    pushw %es
    pushw %cs
    popw %ds
    pushw %cs
    popw %es
    cmpb $0, QuillfenBreakSeen
    jne 1f
    cmpb $0, QuillfenBreakHeld
    je 2f
    movb $1, QuillfenBreakNoted
    jmp 1f
2:  movb $1, QuillfenBreakSeen
    cld
    movzwl %sp, %esp
    calll QuillfenBreakHalt
1:  popw %es
    popw %ds
    iret
    .code16gcc
    .popsection
)");

// What only the assembly above names is marked used: the whole-program
// optimisation of the link would drop it, or change how it is called.
extern "C" {
void QuillfenCriticalError();
void QuillfenBreak();
__attribute__((used)) uint16_t QuillfenCriticalCode;
// Set by the handler when it first runs.
__attribute__((used)) uint8_t QuillfenBreakSeen;
// Set while the ending signals are held; and by the handler then, in place of
// ending the program.
__attribute__((used)) uint8_t QuillfenBreakHeld;
__attribute__((used)) uint8_t QuillfenBreakNoted;
// The handler's way out: the exit chain, then errorlevel 255.
[[noreturn]] __attribute__((used, regparm(0))) void QuillfenBreakHalt() { platform::Halt(255); }
}

// Arguments on the stack, whatever -mregparm the rest of the program is built with.
extern "C" __attribute__((regparm(0))) void QuillfenRaise(uint32_t vector, platform::RegisterBlock* registers);
extern "C" __attribute__((regparm(0))) void QuillfenRaiseInPlace(uint32_t vector, uint32_t ax, uint32_t bx,
                                                                   uint32_t cx, uint32_t dx);
extern "C" platform::CallRegisters QuillfenInPlaceAnswer;
__attribute__((used)) platform::CallRegisters QuillfenInPlaceAnswer;

namespace platform {

void SoftwareInterrupt(uint8_t vector, RegisterBlock& registers) {
    QuillfenRaise(vector, &registers);
}

const CallRegisters& InterruptInPlace(uint8_t vector, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    QuillfenRaiseInPlace(vector, ax, bx, cx, dx);
    return QuillfenInPlaceAnswer;
}

// DOS's answer holds ES: the common call does.
FarPointer InterruptVector(uint8_t vector) {
    dos::Dos(MakeWord(0x35, vector));
    return FarPointer{dos::DosAnswer.ES, dos::DosAnswer.BX};
}

uint32_t BiosTickCount() { return dos::PeekLong(0x0040, 0x006C); }

void EnableInterrupts() { __asm__ volatile("sti"); }

}  // namespace platform

namespace platform::dos {

RegisterBlock LocalRegisters(uint16_t ax) {
    RegisterBlock r{};
    r.AX = ax;
    r.DS = ProgramSegment();
    r.ES = r.DS;
    return r;
}

namespace {
constexpr uint16_t NoCriticalError = 0xFFFF;
}

void StartCriticalErrors() {
    Dos(0x2524, 0, 0, Offset(reinterpret_cast<const void*>(&QuillfenCriticalError)));
    Dos(0x2523, 0, 0, Offset(reinterpret_cast<const void*>(&QuillfenBreak)));
}

namespace {

// A call that failed through the critical-error handler reports 150 + the
// handler's code, whatever DOS put in AX (83, "fail on INT 24h", mostly).
uint16_t DosOutcome(uint16_t flags, uint16_t ax) {
    if ((flags & CarryFlag) == 0) return ErrNone;
    if (QuillfenCriticalCode != NoCriticalError) {
        return static_cast<uint16_t>(ErrCriticalErrorBase + LowByte(QuillfenCriticalCode));
    }
    return ax;
}

}  // namespace

uint16_t DosCall(RegisterBlock& registers) {
    QuillfenCriticalCode = NoCriticalError;
    SoftwareInterrupt(0x21, registers);
    return DosOutcome(registers.Flags, registers.AX);
}

// The common calls take their four registers straight, on DS = ES = this
// segment as the program always has them, rather than through the block of
// SoftwareInterrupt, which loads and stores every register around a patched
// INT: many times the instructions of the call itself. Written out here, since
// the compiled version kept three registers of the caller's on the stack that
// the call never touches, and this is the call every file operation makes. ES
// comes back in the answer (2Fh, 35h) and is put back for the compiled code; BP
// is kept too. Carry set: 150 + the critical-error handler's code when the
// handler ran under the call, else DOS's AX: DosOutcome's rule, in the
// numbers the assertion below ties to the program's.
__asm__(R"(
    .pushsection .text.QuillfenDos,"ax",@progbits
    .code16
    .globl QuillfenDos
QuillfenDos:
    pushl %ebx
    movw %dx, %bx
    movw 8(%esp), %dx
    movw $0xFFFF, QuillfenCriticalCode
    pushw %bp
    pushw %es
    int $0x21
    movw %es, QuillfenDosAnswer+16
    popw %es
    popw %bp
    movw %ax, QuillfenDosAnswer
    movw %bx, QuillfenDosAnswer+2
    movw %cx, QuillfenDosAnswer+4
    movw %dx, QuillfenDosAnswer+6
    pushfw
    popw QuillfenDosAnswer+18
    jc 1f
    xorl %eax, %eax
    popl %ebx
    retl
1:  movw QuillfenCriticalCode, %bx
    cmpw $0xFFFF, %bx
    je 2f
    movzbw %bl, %ax
    addw $150, %ax
2:  popl %ebx
    retl
    .code16gcc
    .popsection
)");

static_assert(ErrCriticalErrorBase == 150 && NoCriticalError == 0xFFFF, "QuillfenDos states both numbers");

__attribute__((used)) RegisterBlock DosAnswer;

namespace {
RegisterBlock VideoRegisters;
}

// The BIOS calls straight as well. Some BIOSes lose BP and DS in a scroll
// (06h), so the call keeps every segment register and BP itself.
RegisterBlock& Video(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    __asm__ volatile(
        "pushw %%ds\n\tpushw %%es\n\tpushw %%bp\n\tint $0x10\n\tpopw %%bp\n\tpopw %%es\n\tpopw %%ds"
        : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
        :
        : "si", "di", "memory", "cc");
    VideoRegisters.AX = ax;
    VideoRegisters.BX = bx;
    VideoRegisters.CX = cx;
    VideoRegisters.DX = dx;
    return VideoRegisters;
}

}  // namespace platform::dos

namespace platform {

// DOS calls the handler inside the call that found the Ctrl-C, so none is
// waiting to be noticed when the hold begins.
void HoldEndingSignals() { QuillfenBreakHeld = 1; }

void LetEndingSignalsIn() {
    QuillfenBreakHeld = 0;
    if (QuillfenBreakNoted != 0) {
        QuillfenBreakNoted = 0;
        QuillfenBreakSeen = 1;
        Halt(255);
    }
}

}  // namespace platform
