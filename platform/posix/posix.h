// Pieces the posix backend's files share among themselves.
#pragma once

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

}  // namespace platform::posix
