// Pieces the posix backend's files share among themselves.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform::posix {

// A DOS name as a host path: '\' becomes '/'.
std::string HostPath(const char* name);

// The INT 10h cursor-shape call: the console shows or hides the cursor.
void SetCursorHidden(bool hidden);

// Gives the terminal back its cursor and colours before the process ends.
void RestoreTerminal();

// Each module puts its replaceable pieces back to their defaults.
void ResetFiles();
void ResetConsole();
void ResetInterrupts();
void ResetStart();

// The local clock as DOS and the BIOS see it (clock.cpp).
void ClockInterrupt1A(RegisterBlock& registers);
void DosGetDate(RegisterBlock& registers);
void DosSetDate(RegisterBlock& registers);
void DosGetTime(RegisterBlock& registers);
uint32_t LocalTicksSinceMidnight();
void ResetClock();

// Gives the processor away for a moment: what a time-slice release costs here.
void ReleaseProcessor();

// Tells the clocks that the processor was given away since their last reading.
void CountRelease();

// Signals (signals.cpp). The program's entry installs the handlers; every call
// into the machine that a wait is made of notices a signal that has come and
// halts through the exit chain; the end of the process then raises it again.
void InstallSignalHandlers();
void NoticeSignal();
void EndBySignalIfAny();
// Set while the terminal shows colours or a hidden cursor that it must get back.
extern volatile sig_atomic_t TerminalNeedsRestoring;

// The failed open, create or search that ReportFileFailure names: the path the
// system was asked for and its errno. A file that is there but cannot be used is
// kept over a later one that is not there, which says less.
struct FileFailure {
    std::string name;
    int error = 0;
    bool notThere = false;
};
extern FileFailure FailedFile;
void NoteFileFailure(const std::string& path, int error);
// A file that opened after all (CONFIG.TQ2 for reading) is no failure to name.
void ForgetFileFailure(const std::string& path);

// Writes text to standard error as it stands; a standard error that cannot take
// it is left alone.
void WriteStandardError(const std::string& text);

// A name as it may be shown: bytes below 20h and 7Fh become '?', so a crafted
// name cannot act on the terminal.
std::string Printable(const char* chars, size_t length);

}  // namespace platform::posix
