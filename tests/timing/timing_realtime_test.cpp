// The pauses on the Linux machine itself: the real clock, the real sleeps of the
// releases, and the date kept apart from the system's.
#include <time.h>

#include <chrono>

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

CivilDate SystemDate() {
    time_t now = time(nullptr);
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

}  // namespace
