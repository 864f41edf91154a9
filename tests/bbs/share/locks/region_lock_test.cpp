// Region-lock requests against a DOS of the test's choosing: the single-node
// gate, the version check, the fatal sharing errors, the retries on conflicts
// and the nesting of a slot's hold.
#include "bbs/share/region_lock.h"

#include "tests/bbs/share/locks/lock_machine.h"

namespace {

using namespace bbs::share;
using locktest::LockMachine;
using locktest::Repeat;
using testsupport::MachineTest;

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

TEST_F(RegionLockTest, VersionIsKeptAsDosReportsIt) {
    dos.major = 3;
    dos.minor = 30;
    GetDosVersion();
    EXPECT_EQ(DosVersion.Major, 3);
    EXPECT_EQ(DosVersion.Minor, 30);
}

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
    dos.answer = [](size_t n) -> uint16_t { return n < 2 ? 33 : 0; };
    uint16_t result = 99;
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
    EXPECT_EQ(dos.log, Repeat("LP", 46)) << "46 requests, each followed by its pause";
    EXPECT_EQ(output, "UNLOCK Error 33 on file C:\\BBS\\MSGS.DAT\n");
    EXPECT_EQ(slot.LockCount, 0);

    // DosLock itself hands the last error back.
    dos.log.clear();
    dos.answer = [](size_t) -> uint16_t { return 5; };
    EXPECT_EQ(DosLock(0, 7, 0, 12), 5);
    EXPECT_EQ(dos.log, Repeat("LP", 46));
}

TEST_F(RegionLockTest, OnlyTheLastLevelOfAHoldUnlocks) {
    struct Case {
        int16_t before, after;
        bool request;
    };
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

}  // namespace
