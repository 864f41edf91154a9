// The pauses on the Linux machine itself: the real clock, the real sleeps of the
// releases, and the date kept apart from the system's.
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bbs/timing/timing.h"
#include "tests/support/support.h"

namespace {

using namespace platform;
using namespace bbs::timing;
using testsupport::MachineTest;

struct CivilDate {
    int year, month, day;
    bool operator==(const CivilDate&) const = default;
};

// From the same clock as the machine's DOS: time() runs on a coarser one that
// can lag a few milliseconds behind.
CivilDate SystemDate() {
    timeval precise;
    gettimeofday(&precise, nullptr);
    time_t now = precise.tv_sec;
    tm local;
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

CivilDate DosDate() {
    RegisterBlock r{};
    r.AX = 0x2A00;
    SoftwareInterrupt(0x21, r);
    return {r.CX, HighByte(r.DX), LowByte(r.DX)};
}

CivilDate DayAfter(CivilDate d) {
    tm t{};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day + 1;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    mktime(&t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

class TimingRealTimeTest : public MachineTest {};

TEST_F(TimingRealTimeTest, NineTicksOnTheDosClockLastAboutHalfASecond) {
    DetectHost();
    DelayMethod = DelayDosClock;
    auto start = std::chrono::steady_clock::now();
    Pause(9);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.45);
    EXPECT_LE(seconds, 1.0);
}

TEST_F(TimingRealTimeTest, MidnightRolloverLeavesTheSystemDateAlone) {
    // A BIOS clock that has just passed midnight and then ticks on each read;
    // the date calls go to the machine's own DOS.
    uint16_t ticks = 3;
    bool midnight = true;
    platform::posix::InstallInterruptHandler(0x1A, [&](RegisterBlock& r) {
        r.CX = 0;
        r.DX = ticks++;
        r.AX = MakeWord(HighByte(r.AX), midnight ? 1 : 0);
        midnight = false;
    });
    CivilDate before = SystemDate();
    ASSERT_EQ(DosDate(), before);

    DetectHost();
    DelayMethod = DelayBiosService;
    Pause(9);

    CivilDate after = SystemDate();
    if (after != before) GTEST_SKIP() << "the real midnight passed during the test";
    EXPECT_EQ(DosDate(), DayAfter(before));   // this process's DOS moved on one day
}

// Puts the process in a time zone where local midnight is 0.15 s
// away, and back to its own at the end.
class ZoneNearMidnight {
public:
    ZoneNearMidnight() {
        if (const char* tz = getenv("TZ")) saved_ = tz;
        timeval now;
        gettimeofday(&now, nullptr);
        // Wait until 0.85 s into a second, then make it 23:59:59 there.
        long wait = (850000 - now.tv_usec + 1000000) % 1000000;
        usleep(static_cast<useconds_t>(wait));
        gettimeofday(&now, nullptr);
        long offset = ((86399 - now.tv_sec % 86400) % 86400 + 86400) % 86400;
        if (offset > 12 * 3600) offset -= 86400;
        long size = offset < 0 ? -offset : offset;
        char zone[32];
        // A POSIX zone east of Greenwich carries a minus sign.
        snprintf(zone, sizeof zone, "QFT%c%ld:%02ld:%02ld", offset >= 0 ? '-' : '+', size / 3600,
                 size / 60 % 60, size % 60);
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneNearMidnight() {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(TimingRealTimeTest, PauseAcrossLocalMidnightKeepsTheDosDateOnTheLocalDate) {
    ZoneNearMidnight zone;
    CivilDate before = SystemDate();
    ASSERT_EQ(DosDate(), before);

    DetectHost();
    DelayMethod = DelayBiosService;
    auto start = std::chrono::steady_clock::now();
    Pause(9);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    CivilDate after = SystemDate();
    ASSERT_EQ(after, DayAfter(before)) << "midnight did not pass during the pause";
    // The reading that passed midnight ended the pause, as the count went back.
    EXPECT_LT(seconds, 0.45);
    // The pause moved DOS's date on itself, so DOS must not have moved it too.
    EXPECT_EQ(DosDate(), after);
}

}  // namespace
