// Host detection, time-slice release and the three pauses against a machine of
// the test's own: every host answer is chosen, and the clocks move only when they
// are read, by the readings each case lists. Nothing here waits.
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "bbs/timing/timing.h"
#include "tests/support/support.h"

namespace {

using namespace platform;
using namespace bbs::timing;
using platform::posix::InstallInterruptHandler;
using platform::posix::InterruptEnableCount;
using platform::posix::SetBiosTickSource;
using testsupport::MachineTest;

// Thrown by a clock that has no reading left: the pause went on past the
// reading it should have ended at.
struct ClockRanOut {};

// One interrupt as the code under test issued it. The registers are copied before the answer is
// written into them, so `in` holds the request. The enable count tells which release in a row a
// call belongs to.
struct Call {
    uint8_t vector;
    RegisterBlock in;
    uint32_t enablesBefore;
};

// One answer of interrupt 1Ah. Only the low word of the count is listed, since the high word given
// back is the same fixed value for each reading.
struct BiosReading {
    uint16_t dx;
    uint8_t al;   // the midnight indication
};

// A date as functions 2Ah and 2Bh carry it: year in CX, month in DH, day in DL. The equality lets
// a whole set-date request be compared at once.
struct DosDate {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    bool operator==(const DosDate&) const = default;
};

// What the machine answers to the five presence tests.
struct HostAnswers {
    // FFh in the first means no DESQview, while 00h and 01h both count as present. For 1600h, 00h
    // and 80h mean no Windows enhanced mode. Of the major versions listed, only 20 is taken for
    // OS/2; 10, 21 and 30 are not.
    uint8_t desqviewAl, windows1600Al, dosMajor;
    // Zero means Windows standard mode. The request left unchanged, 4680h, and even 0001h mean
    // none.
    uint16_t windows4680Ax;
    uint8_t doubleDosAl;
};

// Plain DOS: the invalid date refused (no DESQview), 1600h and 4680h unanswered.
constexpr HostAnswers PlainDos{0xFF, 0x00, 5, 0x4680, 0x00};

// Each interrupt is logged in calls and then answered from the fields below, so a test sets the
// fields first and reads the logs afterwards. A test fills only the clock it is about; the others
// stay empty, and a pause that reads the wrong one ends in ClockRanOut.
class TimingTest : public MachineTest {
protected:
    HostAnswers host = PlainDos;
    // What 1680h gives back in AL: 00h takes the release, 80h or FFh refuses it. With 00h, a
    // release on plain DOS is one multiplex call and so one g in events, which the expected
    // strings of the pauses rely on.
    uint8_t release1680Al = 0x00;

    // The clocks: each read takes the next reading.
    std::deque<BiosReading> biosService;
    std::deque<uint8_t> dosHundredths;
    std::deque<uint32_t> tickCounter;
    // What function 2Ah reports. A set-date request overwrites it, so a second midnight in the
    // same pause moves on from the first one's result.
    DosDate date{2023, 6, 15};
    std::vector<DosDate> dateRequests;

    // The tick counter is read through a source and not an interrupt, so its reads show up in
    // events but not here.
    std::vector<Call> calls;
    // One letter per event: c a clock read, g a time-slice release, d a date read,
    // s a set-date request.
    std::string events;

    void SetUp() override {
        MachineTest::SetUp();
        // Vector 10h has no case in Answer. It is hooked all the same, so that a call to it would
        // be logged and break an expected call list.
        for (uint8_t vector : {0x10, 0x15, 0x1A, 0x21, 0x28, 0x2F}) {
            InstallInterruptHandler(vector, [this, vector](RegisterBlock& r) {
                // This must come before Answer, which overwrites AX with the result; afterwards
                // the function asked for could no longer be told.
                calls.push_back({vector, r, InterruptEnableCount()});
                Answer(vector, r);
            });
        }
        SetBiosTickSource([this] {
            // The letter is added before the check for an empty list, so the read that went too
            // far is seen in the failure message.
            events += 'c';
            if (tickCounter.empty()) throw ClockRanOut{};
            uint32_t value = tickCounter.front();
            tickCounter.pop_front();
            return value;
        });
    }

    // Plays BIOS, DOS and the multitaskers for one call, changing the registers in place. A
    // request that matches no branch gets its registers back as they were, which is how an
    // unanswered call looks to the caller.
    void Answer(uint8_t vector, RegisterBlock& r) {
        switch (vector) {
            case 0x15:
                if (r.AX == 0x1000) events += 'g';
                break;
            case 0x1A: {
                events += 'c';
                // A polling pause would spin for ever on a clock that stood still. The exception
                // is what gets control out of it and back to RunPause.
                if (biosService.empty()) throw ClockRanOut{};
                BiosReading reading = biosService.front();
                biosService.pop_front();
                r.CX = 0x00EE;   // the high word, which nothing may use
                r.DX = reading.dx;
                // Only AL carries the midnight indication; AH is handed back as it came.
                r.AX = MakeWord(HighByte(r.AX), reading.al);
                break;
            }
            case 0x21:
                // The DESQview check is a set-date call with 01h in AL, so it has to be tested
                // before the general 2Bh branch. Otherwise host detection would overwrite the date
                // and log an s.
                if (r.AX == 0x2B01) {
                    r.AX = MakeWord(0x2B, host.desqviewAl);
                } else if (HighByte(r.AX) == 0x2B) {
                    events += 's';
                    // The date is stored unchecked, even one that DOS would refuse, so a test sees
                    // exactly what was asked for.
                    date = {r.CX, HighByte(r.DX), LowByte(r.DX)};
                    dateRequests.push_back(date);
                } else if (HighByte(r.AX) == 0x2A) {
                    events += 'd';
                    r.CX = date.year;
                    r.DX = MakeWord(date.month, date.day);
                    // The weekday in AL is 4 whatever the date is, so nothing tested here may
                    // depend on it.
                    r.AX = MakeWord(0x2A, 4);
                } else if (HighByte(r.AX) == 0x2C) {
                    events += 'c';
                    if (dosHundredths.empty()) throw ClockRanOut{};
                    // Hour, minute and second stand still and only the hundredths in DL move. The
                    // pause therefore has to work out its differences from the hundredths alone.
                    r.CX = 0x0C22;
                    r.DX = MakeWord(0x11, dosHundredths.front());
                    dosHundredths.pop_front();
                } else if (HighByte(r.AX) == 0x30) {
                    // Function 30h gives the major version in AL and the minor in AH, here 0.
                    r.AX = MakeWord(0, host.dosMajor);
                } else if (HighByte(r.AX) == 0xE4) {
                    r.AX = MakeWord(0xE4, host.doubleDosAl);
                } else if (r.AX == 0xEE01) {
                    events += 'g';
                }
                break;
            case 0x28: events += 'g'; break;
            case 0x2F:
                if (r.AX == 0x1600) r.AX = MakeWord(0x16, host.windows1600Al);
                else if (r.AX == 0x1680) {
                    events += 'g';
                    r.AX = MakeWord(0x16, release1680Al);
                } else if (r.AX == 0x4680) {
                    r.AX = host.windows4680Ax;
                }
                break;
            default: break;
        }
    }

    // The calls as vector and AX, in the order they were issued.
    std::vector<std::pair<uint8_t, uint16_t>> IssuedCalls() const {
        std::vector<std::pair<uint8_t, uint16_t>> list;
        for (const Call& call : calls) list.emplace_back(call.vector, call.in.AX);
        return list;
    }

    // Runs a pause on a host that takes the multiplex release. False when the
    // pause read more of the clock than the case gave it.
    bool RunPause(uint8_t method, int16_t ticks) {
        // Detection goes first because it sets DelayMethod back to the DOS clock and would undo
        // the choice on the next line. The logs are cleared after it so that they hold the pause
        // alone.
        DetectHost();
        DelayMethod = static_cast<DelayMethodKind>(method);
        calls.clear();
        events.clear();
        try {
            Pause(ticks);
        } catch (const ClockRanOut&) {
            return false;
        }
        return true;
    }
};

using CallList = std::vector<std::pair<uint8_t, uint16_t>>;

// The five checks as IssuedCalls lists them: the vector, and AX as it was on entry.
const std::pair<uint8_t, uint16_t> DesqviewCheck{0x21, 0x2B01};
const std::pair<uint8_t, uint16_t> WindowsEnhancedCheck{0x2F, 0x1600};
const std::pair<uint8_t, uint16_t> Os2Check{0x21, 0x3000};
const std::pair<uint8_t, uint16_t> WindowsStandardCheck{0x2F, 0x4680};
const std::pair<uint8_t, uint16_t> DoubleDosCheck{0x21, 0xE400};

// The rows below write the five answers flat, without inner braces, so they fill HostAnswers by
// position. A field added or moved there shifts the values of each row.
struct HostCase {
    const char* name;
    HostAnswers answers;
    uint8_t expectedHost;
    CallList expectedCalls;
};

// The call lists prove the order and the early stop. With every host answering at once, DESQview
// wins and only its check is issued; with none answering, all five are.
TEST_F(TimingTest, HostDetectionIssuesChecksInOrderUntilOneAnswers) {
    const CallList all = {DesqviewCheck, WindowsEnhancedCheck, Os2Check, WindowsStandardCheck, DoubleDosCheck};
    const std::vector<HostCase> cases = {
        {"plain DOS", 0xFF, 0x00, 5, 0x4680, 0x00, HostNone, all},
        {"DESQview", 0x00, 0x00, 5, 0x4680, 0x00, HostDesqview, {DesqviewCheck}},
        {"DESQview answering 01h", 0x01, 0x00, 5, 0x4680, 0x00, HostDesqview, {DesqviewCheck}},
        {"DESQview and Windows enhanced", 0x00, 0x03, 5, 0x4680, 0x00, HostDesqview, {DesqviewCheck}},
        {"DESQview and every other host", 0x00, 0x03, 20, 0x0000, 0x01, HostDesqview, {DesqviewCheck}},
        {"Windows enhanced AL 01h", 0xFF, 0x01, 5, 0x4680, 0x00, HostWindowsEnhanced, {DesqviewCheck, WindowsEnhancedCheck}},
        {"Windows enhanced AL FFh", 0xFF, 0xFF, 5, 0x4680, 0x00, HostWindowsEnhanced, {DesqviewCheck, WindowsEnhancedCheck}},
        {"Windows enhanced AL 03h", 0xFF, 0x03, 20, 0x0000, 0x01, HostWindowsEnhanced, {DesqviewCheck, WindowsEnhancedCheck}},
        {"Windows enhanced AL 80h is none", 0xFF, 0x80, 5, 0x4680, 0x00, HostNone, all},
        {"OS/2, version 20", 0xFF, 0x00, 20, 0x0000, 0x01, HostOs2, {DesqviewCheck, WindowsEnhancedCheck, Os2Check}},
        {"version 10 is not OS/2", 0xFF, 0x00, 10, 0x4680, 0x00, HostNone, all},
        {"version 21 is not OS/2", 0xFF, 0x00, 21, 0x4680, 0x00, HostNone, all},
        {"version 30 is not OS/2", 0xFF, 0x00, 30, 0x4680, 0x00, HostNone, all},
        {"Windows standard", 0xFF, 0x00, 5, 0x0000, 0x00, HostWindowsStandard,
         {DesqviewCheck, WindowsEnhancedCheck, Os2Check, WindowsStandardCheck}},
        {"Windows standard and DoubleDOS", 0xFF, 0x00, 5, 0x0000, 0x01, HostWindowsStandard,
         {DesqviewCheck, WindowsEnhancedCheck, Os2Check, WindowsStandardCheck}},
        {"4680h answering 0001h is none", 0xFF, 0x00, 5, 0x0001, 0x00, HostNone, all},
        {"DoubleDOS", 0xFF, 0x00, 5, 0x4680, 0x01, HostDoubleDos, all},
        {"DoubleDOS AL FFh", 0xFF, 0x00, 5, 0x4680, 0xFF, HostDoubleDos, all},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.name);
        host = c.answers;
        calls.clear();
        // The three settings start at values that detection must not leave behind, 77h being no
        // expected host. A DetectHost that failed to write one of them would be caught, also when
        // the case before had the same result.
        HostKind = static_cast<MultitaskerKind>(0x77);
        SliceReleaseSupported = 0;
        DelayMethod = DelayBiosCounter;

        DetectHost();

        EXPECT_EQ(HostKind, c.expectedHost);
        EXPECT_EQ(IssuedCalls(), c.expectedCalls);
        EXPECT_EQ(SliceReleaseSupported, 1);
        EXPECT_EQ(DelayMethod, DelayDosClock);
    }
}

TEST_F(TimingTest, DesqviewCheckCarriesItsSignature) {
    DetectHost();
    ASSERT_FALSE(calls.empty());
    const RegisterBlock& r = calls.front().in;
    EXPECT_EQ(calls.front().vector, 0x21);
    EXPECT_EQ(r.AX, 0x2B01);
    // Read as a date, CX and DX ask for month 83 and day 81 (53h and 51h). Plain DOS refuses that
    // with FFh, so the check cannot change the date there.
    EXPECT_EQ(r.CX, 0x4445);
    EXPECT_EQ(r.DX, 0x5351);
    EXPECT_EQ(r.ES, 0x00B0);
    EXPECT_EQ(r.DI, 0x0000);
}

struct ReleaseCase {
    const char* name;
    HostAnswers answers;
    uint8_t release1680Al;
    CallList expectedCalls;   // of three releases in a row
    uint8_t supportedAfter;
};

// When 1680h is refused, the same release falls back to interrupt 28h and SliceReleaseSupported
// drops to 0, so later releases go straight to 28h. Three releases then make four calls:
// multiplex, idle, idle, idle. DESQview and DoubleDOS have calls of their own and never try 1680h,
// so a refusal there changes nothing.
TEST_F(TimingTest, TimeSliceReleaseFollowsTheHost) {
    const std::pair<uint8_t, uint16_t> multiplex{0x2F, 0x1680};
    const std::pair<uint8_t, uint16_t> idle{0x28, 0x0000};
    const std::pair<uint8_t, uint16_t> desqview{0x15, 0x1000};
    const std::pair<uint8_t, uint16_t> doubleDos{0x21, 0xEE01};
    const std::vector<ReleaseCase> cases = {
        {"plain DOS refusing the multiplex release", 0xFF, 0x00, 5, 0x4680, 0x00, 0x80,
         {multiplex, idle, idle, idle}, 0},
        {"multiplex release refused with FFh", 0xFF, 0x00, 5, 0x4680, 0x00, 0xFF,
         {multiplex, idle, idle, idle}, 0},
        {"plain DOS with a resident program taking the release", 0xFF, 0x00, 5, 0x4680, 0x00, 0x00,
         {multiplex, multiplex, multiplex}, 1},
        {"DESQview", 0x00, 0x00, 5, 0x4680, 0x00, 0x00, {desqview, desqview, desqview}, 1},
        {"DESQview, multiplex release refused", 0x00, 0x00, 5, 0x4680, 0x00, 0x80,
         {desqview, desqview, desqview}, 1},
        {"DoubleDOS", 0xFF, 0x00, 5, 0x4680, 0x01, 0x80, {doubleDos, doubleDos, doubleDos}, 1},
        {"Windows enhanced", 0xFF, 0x03, 5, 0x4680, 0x00, 0x00, {multiplex, multiplex, multiplex}, 1},
        {"Windows standard, release refused", 0xFF, 0x00, 5, 0x0000, 0x00, 0x80,
         {multiplex, idle, idle, idle}, 0},
        {"OS/2", 0xFF, 0x00, 20, 0x4680, 0x00, 0x00, {multiplex, multiplex, multiplex}, 1},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        host = c.answers;
        release1680Al = c.release1680Al;
        DetectHost();
        calls.clear();
        // Taken after detection, so that only enablings made by the releases are counted.
        uint32_t enables = InterruptEnableCount();

        for (uint32_t i = 1; i <= 3; ++i) {
            GiveUpTimeSlice();
            // Each release enables interrupts exactly once, whether it took one call or two.
            EXPECT_EQ(InterruptEnableCount(), enables + i);
        }

        EXPECT_EQ(IssuedCalls(), c.expectedCalls);
        EXPECT_EQ(SliceReleaseSupported, c.supportedAfter);
        // Each release comes before its call's enabling of interrupts.
        std::vector<uint32_t> callOfEach;
        for (const Call& call : calls) callOfEach.push_back(call.enablesBefore - enables);
        // Four calls mean that the first release made two of them, both before its enabling, hence
        // 0, 0, 1, 2. With one call a release the counts are 0, 1, 2.
        std::vector<uint32_t> expected = c.expectedCalls.size() == 4
            ? std::vector<uint32_t>{0, 0, 1, 2} : std::vector<uint32_t>{0, 1, 2};
        EXPECT_EQ(callOfEach, expected);
    }
}

std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// Shared by the three clocks, so the readings have the width of the widest; the tests of the two
// narrower clocks cut them down to a word or a byte.
struct PauseCase {
    const char* name;
    int16_t ticks;
    std::vector<uint32_t> readings;   // the whole run: the pause must end at the last
    std::string expectedEvents;
};

// The first readings look for a change of the count, and the pause is measured from there. In the
// first case the edge is 101 and 110 is 9 ticks on. Differences wrap at 65536, so from 65534 to 1
// is 3. Zero or negative ticks still wait for the edge, then release and read once.
TEST_F(TimingTest, BiosServicePauseCountsLowWordTicks) {
    const std::vector<PauseCase> cases = {
        {"9 ticks in steps", 9, {100, 100, 100, 101, 103, 105, 107, 109, 110}, "cccc" + Repeat("gc", 5)},
        {"9 ticks at once", 9, {100, 101, 110}, "ccgc"},
        {"one short of 9 goes on", 9, {100, 101, 109, 110}, "ccgcgc"},
        {"a long host release", 9, {100, 101, 180}, "ccgc"},
        {"0 ticks", 0, {5, 6, 6}, "ccgc"},
        {"negative ticks", -4, {5, 5, 6, 6}, "cccgc"},
        {"two below the wrap then 1 is 3 ticks", 3, {65533, 65534, 1}, "ccgc"},
        {"the wrap does not count 4", 4, {65533, 65534, 1, 2}, "ccgcgc"},
        {"the edge is read at the wrap", 2, {65535, 0, 2}, "ccgc"},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        biosService.clear();
        for (uint32_t r : c.readings) biosService.push_back({static_cast<uint16_t>(r), 0});
        // True shows that the pause did not read too far, and the empty list below that it did not
        // stop early. Only both together pin its end to the last reading.
        EXPECT_TRUE(RunPause(DelayBiosService, c.ticks)) << "read past its end: " << events;
        EXPECT_TRUE(biosService.empty()) << "ended early: " << events;
        EXPECT_EQ(events, c.expectedEvents);
    }
    for (const Call& call : calls) {
        if (call.vector == 0x1A) EXPECT_EQ(call.in.AX, 0x0000);
    }
}

// The length is ticks times 5.5, rounded down: 9 give 49, 3 give 16 and 1 gives 5. A reading lower
// than the edge has 100 added, so from 95 to 3 is 8. Two ticks need 11, which comes at 6, as 6 -
// 95 + 100 = 11.
TEST_F(TimingTest, DosClockPauseCountsFiveAndAHalfHundredthsATick) {
    const std::vector<PauseCase> cases = {
        {"9 ticks are 49 hundredths", 9, {10, 10, 11, 20, 30, 40, 50, 59, 60}, "ccc" + Repeat("gc", 6)},
        {"48 hundredths are not 9 ticks", 9, {10, 11, 59, 60}, "ccgcgc"},
        {"95 then 3 is 8 hundredths", 2, {94, 95, 3, 5, 6}, "ccgcgcgc"},
        {"a whole second on", 9, {98, 99, 48}, "ccgc"},
        {"1 tick is 5 hundredths", 1, {0, 1, 6}, "ccgc"},
        {"3 ticks are 16 hundredths", 3, {0, 1, 16, 17}, "ccgcgc"},
        {"0 ticks", 0, {10, 11, 11}, "ccgc"},
        {"negative ticks", -1, {10, 10, 11, 11}, "cccgc"},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        dosHundredths.clear();
        for (uint32_t r : c.readings) dosHundredths.push_back(static_cast<uint8_t>(r));
        EXPECT_TRUE(RunPause(DelayDosClock, c.ticks)) << "read past its end: " << events;
        EXPECT_TRUE(dosHundredths.empty()) << "ended early: " << events;
        EXPECT_EQ(events, c.expectedEvents);
    }
    for (const Call& call : calls) {
        if (call.vector == 0x21) EXPECT_EQ(HighByte(call.in.AX), 0x2C);
    }
}

TEST_F(TimingTest, BiosCounterPauseCountsFromTheFirstEdge) {
    // A day is 1800B0h ticks, so a reading of 0 after this one is one tick later. With the edge
    // here and 9 ticks to go, a reading of 7 makes 8 and the pause ends at 8.
    const uint32_t lastTick = 0x1800AF;   // the count just before midnight
    const std::vector<PauseCase> cases = {
        {"9 ticks", 9, {1000, 1000, 1001, 1005, 1009, 1010}, "ccc" + Repeat("gc", 3)},
        {"past the target", 9, {1000, 1001, 1030}, "ccgc"},
        {"across the low word", 9, {0xFFFE, 0xFFFF, 0x10007, 0x10008}, "ccgcgc"},
        {"0 ticks", 0, {7, 8, 8}, "ccgc"},
        {"negative ticks", -5, {7, 8, 8}, "ccgc"},
        {"midnight: counted on from the old day", 9, {lastTick - 1, lastTick, 2, 7, 8}, "cc" + Repeat("gc", 3)},
        {"midnight in the first poll", 9, {lastTick, 0, 5, 9}, "ccgcgc"},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        tickCounter.assign(c.readings.begin(), c.readings.end());
        EXPECT_TRUE(RunPause(DelayBiosCounter, c.ticks)) << "read past its end: " << events;
        EXPECT_TRUE(tickCounter.empty()) << "ended early: " << events;
        EXPECT_EQ(events, c.expectedEvents);
    }
    // The counter method leaves the midnight indication and the date alone.
    for (const Call& call : calls) EXPECT_NE(call.vector, 0x1A);
}

// No clock has been given a reading here, so a single read would throw. The unchanged enable count
// shows that no time slice was released either.
TEST_F(TimingTest, PauseWithoutAClockReturnsAtOnce) {
    for (uint8_t method : {3, 4, 200, 255}) {
        // The cast makes the trace print a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(method));
        DetectHost();
        DelayMethod = static_cast<DelayMethodKind>(method);
        calls.clear();
        events.clear();
        uint32_t enables = InterruptEnableCount();
        Pause(9);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(events, "");
        EXPECT_EQ(InterruptEnableCount(), enables);
    }
}

// In the events d and s follow straight after the c that reported midnight, before the next
// release or read. In the restart case the edge is AEh, or 174, and the reading 0 counts as 65536
// - 174 = 65362 ticks, so the pause ends there once the date has moved.
TEST_F(TimingTest, ReportedMidnightMovesTheDateOnBeforeTheReadingCounts) {
    struct MidnightCase {
        const char* name;
        int16_t ticks;
        std::vector<BiosReading> readings;
        std::string expectedEvents;
    };
    const std::vector<MidnightCase> cases = {
        {"in the first reading: a midnight before the pause", 1, {{40, 1}, {41, 0}, {42, 0}}, "cdscgc"},
        {"while polling for the edge", 1, {{40, 0}, {40, 1}, {41, 0}, {42, 0}}, "ccdscgc"},
        // The count restarted at zero: from a previous reading in the last ticks
        // of the day the wrap rule counts close to 65536, and the pause ends.
        {"in the loop, at the restart", 9, {{0xAD, 0}, {0xAE, 0}, {0x00, 1}}, "ccgcds"},
        {"an indication other than 01h is left alone", 1, {{40, 2}, {41, 0x80}, {42, 0}}, "ccgc"},
        {"twice", 9, {{0xAE, 1}, {0xAF, 0}, {0x01, 1}}, "cdscgcds"},
    };
    for (const MidnightCase& c : cases) {
        SCOPED_TRACE(c.name);
        biosService.assign(c.readings.begin(), c.readings.end());
        dateRequests.clear();
        EXPECT_TRUE(RunPause(DelayBiosService, c.ticks)) << events;
        EXPECT_TRUE(biosService.empty()) << events;
        EXPECT_EQ(events, c.expectedEvents);
    }
}

TEST_F(TimingTest, DateMovesOnOneDayAcrossMonthsYearsAndFebruary) {
    // In this order: February's length is worked out again for every year.
    const std::vector<std::pair<DosDate, DosDate>> cases = {
        {{2024, 2, 28}, {2024, 2, 29}},
        {{2023, 2, 28}, {2023, 3, 1}},
        {{2000, 2, 28}, {2000, 2, 29}},
        {{1981, 2, 28}, {1981, 3, 1}},
        {{2024, 2, 29}, {2024, 3, 1}},
        {{1980, 2, 28}, {1980, 2, 29}},
        {{2023, 4, 30}, {2023, 5, 1}},
        {{2023, 4, 29}, {2023, 4, 30}},
        {{2023, 1, 31}, {2023, 2, 1}},
        {{2023, 6, 15}, {2023, 6, 16}},
        {{2023, 12, 31}, {2024, 1, 1}},
        {{2023, 11, 30}, {2023, 12, 1}},
        {{2099, 12, 31}, {2100, 1, 1}},   // asked for; DOS refuses it
    };
    for (const auto& [before, after] : cases) {
        // Month and day are bytes, which the stream would print as characters without the casts.
        SCOPED_TRACE(testing::Message() << before.year << "-" << int(before.month) << "-" << int(before.day));
        date = before;
        dateRequests.clear();
        // The first reading reports midnight, the second is the edge, and the third ends a pause
        // of zero ticks. That is the shortest run that moves the date exactly once.
        biosService.assign({{10, 1}, {11, 0}, {11, 0}});
        ASSERT_TRUE(RunPause(DelayBiosService, 0));
        // This has to stop the test on failure, since the next line reads the first request and
        // there might be none.
        ASSERT_EQ(dateRequests.size(), 1u);
        EXPECT_EQ(dateRequests[0], after);
    }
}

}  // namespace
