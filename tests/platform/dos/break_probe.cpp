// BRKPROBE.COM MODE: how DOSBox can raise Ctrl-C (INT 23h) under a program
// built on the DOS backend, whose handler ends it through the exit chain with
// errorlevel 255. An exit procedure writes BRKCHAIN.TXT in the current
// directory, so a run shows whether the chain ran.
//
//   STUFF   puts Ctrl-C into the BIOS keyboard buffer (INT 16h 05h), then makes
//           the DOS calls that check for it (0Bh input status, 40h writes to the
//           console) and ends with errorlevel 0 if no Ctrl-C came
//   LEAVE   only puts Ctrl-C into the keyboard buffer and ends (errorlevel 0),
//           for the next program of the batch file to meet
//   RAISE   raises INT 23h itself, as DOS does when it finds Ctrl-C
//   HELD    the same while the ending signals are held: "held" when the
//           program goes on, then lets them in again (errorlevel 255 by then);
//   KEPT    the same, and ends with errorlevel 0 with the hold kept
#include "platform/dos/dos.h"
#include "platform/platform.h"

using namespace platform;

namespace {

ExitLink Saved;

void MarkChain() {
    ResumeExitChain(Saved);
    FileRecord file{};
    AssignFile(file, "BRKCHAIN.TXT"_text);
    CreateFile(file, 1);
    WriteRecords(file, "chain ran\r\n", 11);
    CloseFile(file);
    LastError();
}

bool Is(Text argument, const char* word) {
    uint16_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= argument.length || argument.chars[i] != word[i]) return false;
    }
    return i == argument.length;
}

void StuffCtrlC() {
    RegisterBlock r{};
    r.AX = 0x0500;
    r.CX = 0x2E03;   // scan code of C, ASCII 03h
    SoftwareInterrupt(0x16, r);
}

}  // namespace

void platform::ProgramMain() {
    Text mode = Argument(1);
    if (Is(mode, "LEAVE")) {
        StuffCtrlC();
        Halt(0);
    }
    ChainExitProcedure(Saved, MarkChain);
    if (Is(mode, "HELD") || Is(mode, "KEPT")) {
        HoldEndingSignals();
        __asm__ volatile("int $0x23");
        WriteLine("held"_text);
        if (Is(mode, "KEPT")) Halt(0);
        LetEndingSignalsIn();
        WriteLine("returned after the hold"_text);
        Halt(1);
    }
    if (Is(mode, "RAISE")) {
        __asm__ volatile("int $0x23");
        WriteLine("returned from INT 23h"_text);
        Halt(1);
    }
    StuffCtrlC();
    // The key waits in the buffer (INT 16h 01h: zero flag clear, AX the key).
    RegisterBlock peek{};
    peek.AX = 0x0100;
    SoftwareInterrupt(0x16, peek);
    WriteText((peek.Flags & 0x0040) == 0 && peek.AX == 0x2E03 ? "Ctrl-C waits"_text : "no key"_text);
    WriteLine();
    for (int i = 0; i < 20; ++i) {
        dos::Dos(0x0B00);
        WriteText("."_text);
    }
    WriteLine();
    WriteLine("no Ctrl-C"_text);
    Halt(0);
}
