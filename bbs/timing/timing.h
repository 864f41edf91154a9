// Multitasking and timing: the host found at start, the release of idle time to
// it, and pauses on the clock that the configuration chooses.
#pragma once

#include <cstdint>

namespace bbs::timing {

// Ticks in a BIOS day: the count at 0040h:006Ch goes back to zero when it
// reaches this, at midnight.
inline constexpr uint32_t TicksPerDay = 0x1800B0;

enum MultitaskerKind : uint8_t {
    HostNone = 0,
    HostDoubleDos = 1,
    HostDesqview = 2,
    HostWindowsStandard = 3,
    HostWindowsEnhanced = 4,
    HostOs2 = 5,
};

enum DelayMethodKind : uint8_t {
    DelayBiosService = 0,
    DelayDosClock = 1,
    DelayBiosCounter = 2,
};

// The clock each method watches, by its value, for the sysop's tools; a value
// past the table names no clock, and a pause then returns at once.
inline constexpr const char* DelayClockNames[] = {
    "BIOS time-of-day service",   // DelayBiosService
    "MS-DOS clock",               // DelayDosClock
    "BIOS tick counter",          // DelayBiosCounter
};

// The host found at start; only DetectHost writes it.
extern MultitaskerKind HostKind;
extern uint8_t SliceReleaseSupported;
// The clock pauses watch: 1 from start, then the configuration's DelayCode, which may
// name no clock at all (3 to 255: a pause returns at once).
extern DelayMethodKind DelayMethod;

// The timing module's initialiser: finds the host, DelayMethod := 1.
void DetectHost();

// Hands idle time to the host; returns with interrupts enabled.
void GiveUpTimeSlice();

// Waits n BIOS clock ticks on the clock that DelayMethod names.
void Pause(int16_t ticks);

}  // namespace bbs::timing
