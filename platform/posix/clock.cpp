// The PC clock on Linux, from the local time of day.
//
// BIOS ticks count from local midnight at 1193182/65536 per second, as the timer
// chip does. The BIOS midnight flag is set when a date change has been seen since
// the last INT 1Ah read, and that read clears it. As on a PC, DOS then does not
// move its own date on for that midnight: the reader that took the flag does,
// with a set-date call. So the date offset steps back the day that the local
// clock has already moved on. A DOS set-date call does not touch the system
// clock: it becomes an offset in days added to later date reads of this process
// only.
#include <sys/time.h>
#include <time.h>

#include "platform/posix/posix.h"
#include "platform/posix/system.h"

namespace platform::posix {
namespace {

int32_t DateOffsetDays = 0;
int64_t LastTickDay = -1;   // local day number at the last INT 1Ah read

struct LocalNow {
    int64_t day;            // days since 1970-01-01, local
    uint32_t secondOfDay;
    uint32_t microsecond;
    int weekday;
};

LocalNow Now() {
    // clock_gettime rather than gettimeofday: the C library chooses the
    // latter's code when the program is loaded (an indirect function), which
    // under -z now touches a page of its code at every start.
    timespec clock;
    clock_gettime(CLOCK_REALTIME, &clock);
    time_t seconds = clock.tv_sec;
    tm local;
    localtime_r(&seconds, &local);
    int64_t sinceEpoch = static_cast<int64_t>(seconds) + local.tm_gmtoff;
    LocalNow now;
    now.day = sinceEpoch >= 0 ? sinceEpoch / 86400 : (sinceEpoch - 86399) / 86400;
    now.secondOfDay = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    now.microsecond = static_cast<uint32_t>(clock.tv_nsec / 1000);
    now.weekday = local.tm_wday;
    return now;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
}

bool ValidDosDate(unsigned year, unsigned month, unsigned day) {
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1) return false;
    static const unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned length = lengths[month - 1];
    if (month == 2 && year % 4 == 0) length = 29;
    return day <= length;
}

uint64_t MicrosOfDay(const LocalNow& now) {
    return static_cast<uint64_t>(now.secondOfDay) * 1000000u + now.microsecond;
}

uint32_t TicksAt(uint32_t secondOfDay, uint32_t microsecond) {
    uint64_t micros = static_cast<uint64_t>(secondOfDay) * 1000000u + microsecond;
    return static_cast<uint32_t>(micros * 1193182u / 65536u / 1000000u);
}

// The first moment of the tick after the one that micros lies in.
uint64_t NextTickEdge(uint64_t micros) {
    uint64_t next = micros * 1193182u / 65536u / 1000000u + 1;
    return (next * 65536u * 1000000u + 1193181u) / 1193182u;
}

uint64_t NextHundredthEdge(uint64_t micros) { return (micros / 10000u + 1) * 10000u; }

// A poll of a clock that reads it again and again with no release of the
// processor between: the core does that to find the next edge of the clock, and
// every reading up to that edge gives the same value. So on the second repeat of
// a value the backend sleeps until the edge instead, and the core sees the very
// values a fast poll would, without spending a core on them. The first repeat is
// answered at once: a reading that merely falls in the same tick as the one
// before must not be moved on to the next tick.
uint32_t ReleaseCount = 0;

struct Poll {
    bool seen = false;
    uint32_t value = 0;
    uint32_t releases = 0;
    uint8_t repeats = 0;
};
Poll TickPoll;        // INT 1Ah
Poll CounterPoll;     // 0040h:006Ch
Poll HundredthPoll;   // INT 21h 2Ch

template <typename Value, typename Edge>
LocalNow Polled(Poll& poll, Value valueOf, Edge nextEdge) {
    LocalNow now = Now();
    uint32_t value = valueOf(now);
    bool repeated = poll.seen && poll.releases == ReleaseCount && value == poll.value;
    if (!repeated) {
        poll.repeats = 0;
    } else if (++poll.repeats >= 2) {
        uint64_t micros = MicrosOfDay(now);
        uint64_t wait = nextEdge(micros) - micros + 20;   // a little past the edge
        timespec moment{static_cast<time_t>(wait / 1000000u), static_cast<long>(wait % 1000000u) * 1000};
        posix::sys::nanosleep(&moment, nullptr);
        now = Now();
        value = valueOf(now);
        poll.repeats = 0;
    }
    poll.seen = true;
    poll.value = value;
    poll.releases = ReleaseCount;
    return now;
}

uint32_t TicksOf(const LocalNow& now) { return TicksAt(now.secondOfDay, now.microsecond); }
uint32_t HundredthsOf(const LocalNow& now) { return now.secondOfDay * 100u + now.microsecond / 10000u; }

}  // namespace

void CountRelease() { ++ReleaseCount; }

uint32_t LocalTicksSinceMidnight() { return TicksOf(Polled(CounterPoll, TicksOf, NextTickEdge)); }

void ClockInterrupt1A(RegisterBlock& r) {
    if (HighByte(r.AX) != 0x00) return;
    LocalNow now = Polled(TickPoll, TicksOf, NextTickEdge);
    uint32_t ticks = TicksAt(now.secondOfDay, now.microsecond);
    bool midnight = LastTickDay >= 0 && now.day != LastTickDay;
    LastTickDay = now.day;
    if (midnight) --DateOffsetDays;
    r.CX = static_cast<uint16_t>(ticks >> 16);
    r.DX = static_cast<uint16_t>(ticks & 0xFFFF);
    r.AX = MakeWord(HighByte(r.AX), midnight ? 1 : 0);
}

void DosGetDate(RegisterBlock& r) {
    LocalNow now = Now();
    int64_t day = now.day + DateOffsetDays;
    int64_t year;
    unsigned month, dayOfMonth;
    CivilFromDays(day, year, month, dayOfMonth);
    int weekday = static_cast<int>(((day % 7) + 7 + 4) % 7);   // 1970-01-01 was a Thursday
    r.CX = static_cast<uint16_t>(year);
    r.DX = MakeWord(static_cast<uint8_t>(month), static_cast<uint8_t>(dayOfMonth));
    r.AX = MakeWord(HighByte(r.AX), static_cast<uint8_t>(weekday));
}

void DosSetDate(RegisterBlock& r) {
    unsigned year = r.CX;
    unsigned month = HighByte(r.DX);
    unsigned day = LowByte(r.DX);
    if (!ValidDosDate(year, month, day)) {
        r.AX = MakeWord(HighByte(r.AX), 0xFF);
        return;
    }
    DateOffsetDays = static_cast<int32_t>(DaysFromCivil(year, month, day) - Now().day);
    r.AX = MakeWord(HighByte(r.AX), 0x00);
}

void DosGetTime(RegisterBlock& r) {
    LocalNow now = Polled(HundredthPoll, HundredthsOf, NextHundredthEdge);
    r.CX = MakeWord(static_cast<uint8_t>(now.secondOfDay / 3600),
                    static_cast<uint8_t>(now.secondOfDay / 60 % 60));
    r.DX = MakeWord(static_cast<uint8_t>(now.secondOfDay % 60),
                    static_cast<uint8_t>(now.microsecond / 10000));
}

void ResetClock() {
    DateOffsetDays = 0;
    LastTickDay = -1;
    TickPoll = CounterPoll = HundredthPoll = Poll{};
}

}  // namespace platform::posix
