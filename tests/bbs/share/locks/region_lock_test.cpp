// Region-lock requests against a DOS of the test's choosing: the single-node
// gate, the version check, the fatal sharing errors, the retries on conflicts
// and the nesting of a slot's hold.
#include "bbs/share/region_lock.h"

#include <algorithm>

#include "tests/bbs/share/locks/lock_machine.h"

namespace {

using namespace bbs::share;
using locktest::LockMachine;
using locktest::Repeat;
using testsupport::MachineTest;

// Each test scripts the answers of DOS in `dos`, makes a lock call and compares three results: the
// log of requests and pauses, the text shown, and how the call ended. RunToEnd tells the endings
// apart: it gives the exit code when the program stopped itself and nullopt when the call came
// back. SetUp starts from multinode work on DOS 5.0, so a test of the single-node gate or of an
// old version has to change that state itself. TearDown puts the shared flag and the delay method
// back, since they are globals that outlive a test.
class RegionLockTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        dos.Install();
        MultinodeActive = true;
        DosVersion = {5, 0};
    }
    void TearDown() override {
        MultinodeActive = false;
        LockMachine::Restore();
        MachineTest::TearDown();
    }
    // The slot only looks open: handle 7 belongs to no opened file, which is enough because the
    // hook in `dos` answers the lock requests. Such a slot may be unlocked but must not go through
    // a real close. The name matters too, as the error messages print it.
    SharedFile HeldSlot(int16_t count) {
        SharedFile slot{};
        platform::AssignFile(slot.File, platform::Text{"C:\\BBS\\MSGS.DAT", 15});
        slot.File.handle = 7;
        slot.File.open = true;
        slot.Open = true;
        slot.LockCount = count;
        return slot;
    }
    LockMachine dos;
};

// SetUp left 5.0 in DosVersion, so 3 and 30 can only come from the call. The two parts differ, so
// swapped bytes would show; DOS reports release 3.3 with a minor part of 30.
TEST_F(RegionLockTest, VersionIsKeptAsDosReportsIt) {
    dos.major = 3;
    dos.minor = 30;
    GetDosVersion();
    EXPECT_EQ(DosVersion.Major, 3);
    EXPECT_EQ(DosVersion.Minor, 30);
}

// Version 2.11 and error 1 would each end the program in multinode work. Coming back with 0
// therefore shows that the gate stands before both the version check and the request.
TEST_F(RegionLockTest, ASingleNodeSendsNoRequestWhateverTheDos) {
    MultinodeActive = false;
    DosVersion = {2, 11};
    dos.answer = [](size_t) -> uint16_t { return 1; };
    EXPECT_EQ(RunToEnd([] { EXPECT_EQ(DosLock(0, 5, 0, 12), 0); }), std::nullopt);
    SharedFile slot = HeldSlot(1);
    UnlockSharedFile(slot);
    EXPECT_EQ(slot.LockCount, 0) << "the count still goes down";
    EXPECT_TRUE(dos.log.empty());
    EXPECT_TRUE(output.empty());
}

TEST_F(RegionLockTest, MultinodeWorkNeedsDos330) {
    struct Case {
        uint8_t major, minor;
        bool passes;
    };
    // The limit lies between 3.20 and 3.30. The 4.0 and 5.0 cases have a minor part below 30 and
    // still pass, so the minor part may count only when the major part is 3.
    const Case cases[] = {{2, 11, false}, {3, 10, false}, {3, 20, false}, {3, 30, true},
                          {3, 31, true},  {4, 0, true},   {5, 0, true},   {7, 10, true}};
    for (const auto& c : cases) {
        DosVersion = {c.major, c.minor};
        dos.requests.clear();
        output.clear();
        auto code = RunToEnd([] { DosLock(1, 5, 0, 12); });
        std::string label = std::to_string(c.major) + "." + std::to_string(c.minor);
        if (c.passes) {
            EXPECT_EQ(code, std::nullopt) << label;
            EXPECT_EQ(dos.requests.size(), 1u) << label;
            EXPECT_EQ(output, "") << label;
        } else {
            EXPECT_EQ(code, 2) << label;
            EXPECT_TRUE(dos.requests.empty()) << label << ": refused before any request";
            EXPECT_EQ(output, "DOS 3.3 or higher is required for running multinode systems.\n") << label;
        }
    }
}

// Errors 1, 6 and 36 would not go away by waiting, so they end the program with code 2, whereas a
// conflict such as 33 is tried again.
TEST_F(RegionLockTest, SharingThatCannotWorkStopsAtTheFirstAttempt) {
    struct Case {
        uint16_t error;
        std::string line;
    };
    const Case cases[] = {{1, "Share not detected.  Load SHARE.EXE or equivalent."},
                          {6, "Invalid file handle"},
                          {36, "SHARE buffer overflow"}};
    for (const auto& c : cases) {
        dos.log.clear();
        output.clear();
        dos.answer = [&c](size_t) { return c.error; };
        EXPECT_EQ(RunToEnd([] { DosLock(0, 5, 0, 12); }), 2) << c.error;
        EXPECT_EQ(output, "\n" + c.line + "\n") << c.error;
        EXPECT_EQ(dos.log, "L") << c.error << ": one attempt and no pause";
    }
}

TEST_F(RegionLockTest, ConflictsAreWaitedOutWithAPauseAfterEachFailure) {
    // Requests 0 and 1 are refused and request 2 is granted, which gives L P, L P, L in the log.
    dos.answer = [](size_t n) -> uint16_t { return n < 2 ? 33 : 0; };
    uint16_t result = 99;
    // Offset and length each have both 16-bit halves filled and different (1 and 0x2345, 6 and 7),
    // so a lost or swapped half would show in the recorded request.
    EXPECT_EQ(RunToEnd([&] { result = DosLock(0, 9, 0x00012345, 0x00060007); }), std::nullopt);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dos.log, "LPLPL");
    const auto& r = dos.requests.back();
    EXPECT_FALSE(r.unlock);
    EXPECT_EQ(r.handle, 9);
    EXPECT_EQ(r.offset, 0x00012345u);
    EXPECT_EQ(r.length, 0x00060007u);
    EXPECT_TRUE(output.empty());
}

TEST_F(RegionLockTest, AnUnlockRefusedEveryTimeIsReportedAndTheCallerGoesOn) {
    dos.answer = [](size_t) -> uint16_t { return 33; };
    SharedFile slot = HeldSlot(1);
    EXPECT_EQ(RunToEnd([&] { UnlockSharedFile(slot); }), std::nullopt);
    // The last refusal is followed by a pause as well, so the log ends in 'P'. The count still
    // drops to 0 although DOS never granted the unlock.
    EXPECT_EQ(dos.log, Repeat("LP", 46)) << "46 requests, each followed by its pause";
    EXPECT_EQ(output, "UNLOCK Error 33 on file C:\\BBS\\MSGS.DAT\n");
    EXPECT_EQ(slot.LockCount, 0);

    // DosLock itself hands the last error back.
    dos.log.clear();
    // Error 5 is retried just like 33, and without UnlockSharedFile around it the caller gets the
    // number and no message is involved.
    dos.answer = [](size_t) -> uint16_t { return 5; };
    EXPECT_EQ(DosLock(0, 7, 0, 12), 5);
    EXPECT_EQ(dos.log, Repeat("LP", 46));
}

TEST_F(RegionLockTest, OnlyTheLastLevelOfAHoldUnlocks) {
    struct Case {
        int16_t before, after;
        bool request;
    };
    // A count of 3 or 2 just goes down by one; only the step from 1 to 0 sends a request. Zero and
    // negative counts mean no hold, so they stay as they are and send nothing.
    const Case cases[] = {{3, 2, false}, {2, 1, false}, {1, 0, true}, {0, 0, false}, {-4, -4, false}};
    for (const auto& c : cases) {
        dos.requests.clear();
        SharedFile slot = HeldSlot(c.before);
        UnlockSharedFile(slot);
        EXPECT_EQ(slot.LockCount, c.after) << c.before;
        ASSERT_EQ(dos.requests.size(), c.request ? 1u : 0u) << c.before;
        if (c.request) {
            const auto& r = dos.requests[0];
            EXPECT_TRUE(r.unlock);
            EXPECT_EQ(r.handle, 7);
            EXPECT_EQ(r.offset, 0u) << "from byte 0";
            EXPECT_EQ(r.length, 12u) << "12 bytes";
        }
    }
}

// The steps between the attempts of one request, as the clock sees them: for
// each refused attempt, how many releases of time it waited and whether it
// watched the clock (a pause) or only gave its slice away.
struct Step {
    int releases;
    bool paused;
    bool operator==(const Step&) const = default;
};

// Cuts the log at each 'L' and turns what lies between into one step. "LPLTTPTL" gives {1, false}
// for "P" and {1, true} for "TTPT"; the last 'L' has nothing after it and gives no step. Anything
// before the first 'L' is ignored.
std::vector<Step> StepsOf(const std::string& log) {
    std::vector<Step> steps;
    for (size_t at = log.find('L'); at != std::string::npos;) {
        size_t next = log.find('L', at + 1);
        std::string between = log.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (!between.empty()) {
            // A pause first finds its clock's edge: two readings in a row.
            steps.push_back({static_cast<int>(std::count(between.begin(), between.end(), 'P')),
                             between.find("TT") != std::string::npos});
        }
        at = next;
    }
    return steps;
}

TEST_F(RegionLockTest, AGuardRetriesInShortStepsFirstAndWaitsAsLongAsATransferWould) {
    // A counter that moves one tick at every reading: a pause of n ticks is n
    // releases, and every reading is logged.
    platform::posix::SetBiosTickSource([this, ticks = uint32_t{0}]() mutable {
        // This source replaces the one from SetUp, which leaves no mark in the log. Without the
        // 'T' entries StepsOf could not tell a pause from a released slice.
        dos.log += 'T';
        return ++ticks;
    });
    dos.answer = [](size_t) -> uint16_t { return 33; };
    platform::FileRecord file{};
    platform::AssignFile(file, platform::Text{"NODES.TQ2", 9});
    file.handle = 9;
    RegionGuard guard;
    // Unlike a refused unlock, a guard that is never granted ends the program with code 2, and the
    // guard stays unheld.
    EXPECT_EQ(RunToEnd([&] { TakeGuard(guard, file, 640, 128); }), 2);
    EXPECT_EQ(output, "LOCK Error 33 on file NODES.TQ2\n");
    EXPECT_FALSE(guard.held);

    std::vector<Step> steps = StepsOf(dos.log);
    std::vector<Step> expected(8, Step{1, false});   // a release of the slice each
    for (int ticks : {1, 2, 4}) expected.push_back(Step{ticks, true});
    int paused = 7;
    // The short pauses already add up to 1 + 2 + 4 = 7 ticks and the limit is 1089. After 120 long
    // steps the sum is 1087, still below it, so a 121st follows and ends at 1096. With the 8
    // releases and 3 short pauses that makes 132 steps.
    while (paused < 121 * 9) {   // as long as 121 transfer attempts, each with its 9 ticks
        expected.push_back(Step{9, true});
        paused += 9;
    }
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(dos.requests.size(), expected.size()) << "every refused attempt has its step";

    // A plain request, as DosLock makes, keeps its 46 attempts of 9 ticks each.
    dos.log.clear();
    dos.requests.clear();
    EXPECT_EQ(RequestRegion(LockSubFunction, 9, 0, 12), 33);
    EXPECT_EQ(StepsOf(dos.log), std::vector<Step>(46, Step{9, true}));
}

TEST_F(RegionLockTest, AGuardMetOnceIsHadAfterOneReleaseOfTheSlice) {
    // Only request 0 is refused; the second attempt and the later unlock, requests 1 and 2, are
    // granted.
    dos.answer = [](size_t n) -> uint16_t { return n == 0 ? 33 : 0; };
    platform::FileRecord file{};
    platform::AssignFile(file, platform::Text{"NODES.TQ2", 9});
    file.handle = 9;
    RegionGuard guard;
    EXPECT_EQ(RunToEnd([&] { EXPECT_TRUE(TakeGuard(guard, file, 640, 128)); }), std::nullopt);
    EXPECT_EQ(dos.log, "LPL") << "no pause of the clock between the two";
    EXPECT_TRUE(guard.held);
    ReleaseGuard(guard);
    EXPECT_EQ(dos.log, "LPLL");
    EXPECT_TRUE(dos.requests.back().unlock);
    EXPECT_TRUE(output.empty());
}

TEST_F(RegionLockTest, WhatAGuardDoesWithEachAnswerOfDos) {
    struct Case {
        uint16_t error;
        bool held;
        std::optional<uint8_t> code;   // the program's end, when it ends
        std::string output;
    };
    // Errors 1 and 36 end the program in DosLock, but a guard goes on without its lock. Error 6
    // stays fatal here too.
    const Case cases[] = {
        {0, true, std::nullopt, ""},
        {1, false, std::nullopt, ""},    // no file-sharing support: nobody can be kept away
        {36, false, std::nullopt, ""},   // SHARE's table full: the same
        {6, false, 2, "\nInvalid file handle\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        dos.log.clear();
        output.clear();
        dos.answer = [&c](size_t) { return c.error; };
        platform::FileRecord file{};
        platform::AssignFile(file, platform::Text{"NODES.TQ2", 9});
        file.handle = 9;
        RegionGuard guard;
        // When the program ends inside TakeGuard the assignment never happens, so the starting
        // value false is what the comparison sees.
        bool held = false;
        EXPECT_EQ(RunToEnd([&] { held = TakeGuard(guard, file, 0, 640); }), c.code);
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(output, c.output);
        EXPECT_EQ(dos.log, "L") << "one request, no wait";
        // The release comes after the log is compared, because releasing a held guard adds an 'L'
        // of its own.
        ReleaseGuard(guard);
    }
}

}  // namespace
