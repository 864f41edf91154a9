// Pauses on the clock that DelayMethod names, and the date rollover that the BIOS
// time-of-day service leaves to its reader.
#include <array>

#include "bbs/timing/interrupt_call.h"
#include "bbs/timing/timing.h"
#include "platform/platform.h"

namespace bbs::timing {
namespace {

using platform::HighByte;
using platform::LowByte;
using platform::MakeWord;
using platform::RegisterBlock;

// Month lengths by month number - 1. February's entry is rewritten by every
// AdvanceDate for the year at hand.
std::array<int16_t, 12> MonthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The BIOS clears its midnight indication when it reports it, and DOS then
// never moves its own date on for that midnight: whoever reads the clock this
// way has to.
void AdvanceDate() {
    platform::CallRegisters r = CallWithAx(0x21, 0x2A00);
    uint16_t year = r.CX;
    uint8_t month = HighByte(r.DX);
    uint8_t day = LowByte(r.DX);

    // Every fourth year is a leap year throughout DOS's range of 1980 to 2099.
    MonthDays[1] = (year % 4 == 0) ? 29 : 28;
    ++day;
    if (day > MonthDays[month - 1]) {
        day = 1;
        ++month;
    }
    if (month > 12) {
        month = 1;
        ++year;
    }

    // A date DOS refuses (past 2099) leaves its date as it was.
    RegisterBlock set{};
    set.AX = 0x2B00;
    set.CX = year;
    set.DX = MakeWord(month, day);
    platform::SoftwareInterrupt(0x21, set);
}

// One reading through the BIOS time-of-day service: the low word of the count.
// A reported midnight moves the date on before the reading is used.
uint16_t ReadBiosService() {
    platform::CallRegisters r = CallWithAx(0x1A, 0x0000);
    if (LowByte(r.AX) == 0x01) AdvanceDate();
    return r.DX;
}

// The hundredths of a second of the DOS clock.
uint8_t ReadDosHundredths() {
    return LowByte(CallWithAx(0x21, 0x2C00).DX);
}

// Each method first spins, without releasing time, until its clock changes, so
// that counting starts at an edge; after that every reading follows one release.
// Returns the first reading after the edge.
template <typename Reading>
Reading NextEdge(Reading (*read)()) {
    Reading first = read();
    Reading reading;
    do {
        reading = read();
    } while (reading == first);
    return reading;
}

void PauseBiosService(int16_t ticks) {
    // 32 bits, so that the near-65536 count of a midnight wrap cannot wrap it.
    int32_t remaining = ticks;
    uint16_t previous = NextEdge(ReadBiosService);
    do {
        GiveUpTimeSlice();
        uint16_t reading = ReadBiosService();
        int32_t passed = reading >= previous ? static_cast<int32_t>(reading - previous)
                                             : 65536 - static_cast<int32_t>(previous) + reading;
        remaining -= passed;
        previous = reading;
    } while (remaining > 0);
}

void PauseDosClock(int16_t ticks) {
    // 5.5 hundredths a tick; the half hundredth of an odd count is dropped.
    int16_t budget = static_cast<int16_t>(5 * ticks + ticks / 2);
    uint8_t previous = NextEdge(ReadDosHundredths);
    do {
        GiveUpTimeSlice();
        uint8_t reading = ReadDosHundredths();
        int16_t passed = static_cast<int16_t>(reading >= previous ? reading - previous
                                                                  : 100 - previous + reading);
        budget = static_cast<int16_t>(budget - passed);
        previous = reading;
    } while (budget > 0);
}

void PauseBiosCounter(int16_t ticks) {
    auto start = static_cast<int32_t>(NextEdge(platform::BiosTickCount));
    for (;;) {
        GiveUpTimeSlice();
        int32_t count = static_cast<int32_t>(platform::BiosTickCount());
        // Below the start, the count has gone back to zero at midnight: put the
        // start where it lies on the next day's scale, a day's ticks before zero,
        // so that the pause still ends after its length and not a day later.
        if (count < start) start -= static_cast<int32_t>(TicksPerDay);
        if (count >= start + ticks) return;
    }
}

}  // namespace

void Pause(int16_t ticks) {
    switch (DelayMethod) {
        case DelayBiosService: PauseBiosService(ticks); break;
        case DelayDosClock: PauseDosClock(ticks); break;
        case DelayBiosCounter: PauseBiosCounter(ticks); break;
        default: break;   // no clock to watch: the callers' attempts run back to back
    }
}

}  // namespace bbs::timing
