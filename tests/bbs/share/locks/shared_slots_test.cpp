// Shared file slots and the data modules' exit procedures: what each closes,
// in which order, what a closing that stops the program leaves to the others,
// and that a run which opened no slot touches no file at its end.
#include "bbs/share/shared_slots.h"

#include <fcntl.h>

#include "bbs/share/region_lock.h"
#include "tests/bbs/share/locks/lock_machine.h"

namespace {

using namespace bbs::share;
using locktest::LockMachine;
using testsupport::MachineTest;

// Puts real open files into shared slots, closes them through CloseSharedFile or by a Halt that
// runs the modules' exit procedures, and then checks both the slot's fields and the descriptor
// itself. The descriptor check relies on fcntl failing for a number that is not open. Tests of the
// modules call StartModules first and only then open slots or set MultinodeActive, since start-up
// resets both. Lock requests still go to the scripted DOS, so they show which handles were
// unlocked and in what order.
bool HandleIsOpen(uint16_t handle) { return fcntl(handle, F_GETFD) >= 0; }

class SharedSlotsTest : public MachineTest {
protected:
    // The version is read after Install, so it is the scripted 5.0, which passes the check for
    // multinode work even in tests that never call StartModules.
    void SetUp() override {
        MachineTest::SetUp();
        dos.Install();
        GetDosVersion();
    }
    // Some tests leave slots open on purpose, so the descriptors are closed here. A number freed
    // in mid-test can be given out again and then stands in `opened` twice; asking before each
    // close keeps it from being closed a second time.
    void TearDown() override {
        for (auto handle : opened) {
            if (HandleIsOpen(handle)) close(handle);
        }
        MultinodeActive = false;
        LockMachine::Restore();
        MachineTest::TearDown();
    }
    // The modules as the program sets them up, the exit chain below them empty.
    void StartModules() {
        // The template has to be ready before the modules, whose slots start from it. The order of
        // the modules also fixes the exit order: the one set up last closes first.
        InitSharedFileAccess();
        InitDataModule1();
        InitDataModule2();
        InitDataModule3();
        InitDataModule4();
        InitDataModule5();
    }
    // Puts a real open file into the slot, one file per slot.
    void OpenSlot(SharedFile& slot, int16_t lockCount = 0) {
        std::string name = "SLOT" + std::to_string(opened.size()) + ".DAT";
        testsupport::WriteBytes(workDir->path() / name, std::vector<uint8_t>(32));
        platform::AssignFile(slot.File, testsupport::TextOf(name));
        platform::OpenExisting(slot.File, 1);
        // A failure here leaves only this helper, not the test. The slot then stays unmarked and
        // its handle is not recorded for TearDown.
        ASSERT_EQ(platform::LastError(), 0);
        slot.Open = true;
        slot.LockCount = lockCount;
        opened.push_back(slot.File.handle);
    }
    // Closed and StillOpen are not opposites: a slot whose flag and descriptor disagree satisfies
    // neither, so a half-done close fails whichever one is expected. Both need the handle number
    // to stay in the record after the close.
    bool Closed(const SharedFile& slot) { return !slot.Open && !HandleIsOpen(slot.File.handle); }
    bool StillOpen(const SharedFile& slot) { return slot.Open && HandleIsOpen(slot.File.handle); }

    LockMachine dos;
    // Its size also numbers the file names, so entries must stay until the test ends or two slots
    // would share a file.
    std::vector<uint16_t> opened;
};

TEST_F(SharedSlotsTest, StartUpPreparesTheTemplateAndTheModules) {
    // Everything is filled with wrong values first, so each cleared field below proves that
    // start-up wrote it.
    ClosedSlotTemplate.Open = true;
    ClosedSlotTemplate.LockCount = 5;
    ClosedSlotTemplate.Reserved16 = 0xFFFF;
    ClosedSlotTemplate.Reserved32 = 0xFFFFFFFF;
    ClosedSlotTemplate.File.open = true;
    MultinodeActive = true;
    for (auto& b : DataModule1.WorkArea) b = 0xAA;
    for (auto& b : DataModule3.WorkArea) b = 0xAA;
    DataModule3.Value = 77;
    DataModule4.SlotB.Open = true;
    DataModule5.SlotInUse = true;
    dos.major = 6;
    dos.minor = 22;

    StartModules();

    EXPECT_EQ(DosVersion.Major, 6);
    EXPECT_EQ(DosVersion.Minor, 22);
    EXPECT_FALSE(MultinodeActive);
    EXPECT_FALSE(ClosedSlotTemplate.Open);
    EXPECT_FALSE(ClosedSlotTemplate.File.open);
    EXPECT_EQ(ClosedSlotTemplate.LockCount, 0);
    EXPECT_EQ(ClosedSlotTemplate.Reserved16, 0);
    EXPECT_EQ(ClosedSlotTemplate.Reserved32, 0u);
    // Byte 199 must become 24 and the other 255 must go from 0xAA to 0.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(DataModule1.WorkArea[i], i == 199 ? 24 : 0) << i;
    for (auto b : DataModule3.WorkArea) EXPECT_EQ(b, 0);
    EXPECT_EQ(DataModule3.Value, 0u);
    EXPECT_FALSE(DataModule4.SlotB.Open) << "every slot starts as the template";
    EXPECT_FALSE(DataModule5.SlotInUse);
    EXPECT_EQ(platform::posix::ExitChain(), &DataModule5Exit) << "the newest procedure is the fifth module's";
}

TEST_F(SharedSlotsTest, CloseReleasesAnyHoldWithOneUnlock) {
    struct Case {
        int16_t lockCount;
        bool multinode;
        size_t requests;
    };
    // A count of 3 goes straight to 0 with one request, where UnlockSharedFile would only take it
    // to 2. Counts of 0 and -2 send nothing and stay unchanged. On a single node a count of 2 is
    // cleared without a request.
    const Case cases[] = {{3, true, 1}, {1, true, 1}, {0, true, 0}, {-2, true, 0}, {2, false, 0}};
    for (const auto& c : cases) {
        MultinodeActive = c.multinode;
        dos.requests.clear();
        SharedFile slot{};
        OpenSlot(slot, c.lockCount);
        CloseSharedFile(slot);
        EXPECT_TRUE(Closed(slot)) << c.lockCount;
        EXPECT_EQ(slot.LockCount, c.lockCount > 0 ? 0 : c.lockCount) << c.lockCount;
        ASSERT_EQ(dos.requests.size(), c.requests) << c.lockCount;
        if (c.requests == 1) {
            EXPECT_TRUE(dos.requests[0].unlock);
            EXPECT_EQ(dos.requests[0].handle, slot.File.handle);
            EXPECT_EQ(dos.requests[0].length, 12u);
        }
    }
    EXPECT_TRUE(output.empty());
}

TEST_F(SharedSlotsTest, AFailedUnlockOrCloseDoesNotStopTheClosing) {
    MultinodeActive = true;
    dos.answer = [](size_t) -> uint16_t { return 33; };
    SharedFile slot{};
    OpenSlot(slot, 1);
    CloseSharedFile(slot);
    EXPECT_TRUE(Closed(slot));
    // The first 16 characters are the message up to the file name, which is left out of the
    // comparison.
    EXPECT_EQ(output.substr(0, 16), "UNLOCK Error 33 ");

    // A close that DOS refuses: the error is thrown away and the slot is closed.
    SharedFile stale{};
    OpenSlot(stale);
    // Closing the record directly leaves the slot's own Open flag set, so CloseSharedFile still
    // tries and meets a handle that is already gone.
    platform::CloseFile(stale.File);
    CloseSharedFile(stale);
    EXPECT_FALSE(stale.Open);
    EXPECT_EQ(platform::LastError(), 0) << "nothing is left for the next checked operation";
}

TEST_F(SharedSlotsTest, EachModuleClosesWhatItsOwnRuleSays) {
    StartModules();
    // First and fourth modules: B only along with A.
    OpenSlot(DataModule1.SlotB);
    OpenSlot(DataModule4.SlotB);
    // Second: every open slot.
    OpenSlot(DataModule2.SlotA);
    OpenSlot(DataModule2.SlotC);
    // Fifth: open, but not in use.
    OpenSlot(DataModule5.Slot);

    // Halt starts the exit chain, so the closing under test happens inside this call; code 0 shows
    // that no exit procedure changed the ending.
    EXPECT_EQ(RunToEnd([] { platform::Halt(0); }), 0);

    EXPECT_TRUE(StillOpen(DataModule1.SlotB)) << "A closed: B is left alone";
    EXPECT_TRUE(StillOpen(DataModule4.SlotB)) << "A closed: B is left alone";
    EXPECT_TRUE(Closed(DataModule2.SlotA));
    EXPECT_TRUE(Closed(DataModule2.SlotC));
    EXPECT_TRUE(StillOpen(DataModule5.Slot)) << "not in use: not closed";
}

TEST_F(SharedSlotsTest, AnOpenATakesBAlongAndASlotInUseCloses) {
    StartModules();
    OpenSlot(DataModule1.SlotA);
    OpenSlot(DataModule1.SlotB);
    OpenSlot(DataModule4.SlotA);   // B closed: its close does nothing
    OpenSlot(DataModule5.Slot);
    // The flag, not the slot's Open field alone, decides whether the fifth module closes its slot,
    // and the closing clears it again.
    DataModule5.SlotInUse = true;

    EXPECT_EQ(RunToEnd([] { platform::Halt(0); }), 0);

    EXPECT_TRUE(Closed(DataModule1.SlotA));
    EXPECT_TRUE(Closed(DataModule1.SlotB));
    EXPECT_TRUE(Closed(DataModule4.SlotA));
    EXPECT_FALSE(DataModule4.SlotB.Open);
    EXPECT_TRUE(Closed(DataModule5.Slot));
    EXPECT_FALSE(DataModule5.SlotInUse);
}

TEST_F(SharedSlotsTest, ExitProceduresRunNewestFirst) {
    StartModules();
    // This has to follow StartModules, which turns the flag off; with it off, the held slots would
    // be released without any request to compare.
    MultinodeActive = true;
    // Each held slot unlocks on its own handle, so the requests show the order.
    OpenSlot(DataModule1.SlotA, 1);
    OpenSlot(DataModule2.SlotA, 1);
    OpenSlot(DataModule4.SlotA, 1);
    OpenSlot(DataModule5.Slot, 1);
    DataModule5.SlotInUse = true;

    EXPECT_EQ(RunToEnd([] { platform::Halt(0); }), 0);

    // Four holds of one level give four requests. All four files are open together, so their
    // handles differ and each request names one module; the third module has nothing open here.
    ASSERT_EQ(dos.requests.size(), 4u);
    EXPECT_EQ(dos.requests[0].handle, DataModule5.Slot.File.handle);
    EXPECT_EQ(dos.requests[1].handle, DataModule4.SlotA.File.handle);
    EXPECT_EQ(dos.requests[2].handle, DataModule2.SlotA.File.handle);
    EXPECT_EQ(dos.requests[3].handle, DataModule1.SlotA.File.handle);
}

TEST_F(SharedSlotsTest, AModuleThatStopsTheProgramStillLetsTheOlderOnesClose) {
    // The exit procedure is a lambda without captures, so it can reach only a static variable.
    // That keeps its value between runs of the test and is therefore reset first.
    static bool runtimeEndRan;
    runtimeEndRan = false;
    // Set before StartModules, this becomes the oldest entry in the chain and runs only if every
    // newer procedure hands on.
    platform::posix::SetExitChain([] { runtimeEndRan = true; });
    StartModules();
    MultinodeActive = true;
    dos.answer = [](size_t) -> uint16_t { return 1; };   // no file sharing loaded
    OpenSlot(DataModule4.SlotA, 1);
    OpenSlot(DataModule2.SlotB);
    OpenSlot(DataModule1.SlotA);

    // The fourth module's unlock meets error 1 and stops the program during its exit, so code 2
    // replaces the 0 given to Halt. The slots of the second and first modules have no hold, which
    // is why one request is the total.
    EXPECT_EQ(RunToEnd([] { platform::Halt(0); }), 2);

    EXPECT_EQ(output, "\nShare not detected.  Load SHARE.EXE or equivalent.\n");
    EXPECT_EQ(dos.requests.size(), 1u);
    EXPECT_TRUE(Closed(DataModule2.SlotB));
    EXPECT_TRUE(Closed(DataModule1.SlotA));
    EXPECT_TRUE(runtimeEndRan);
}

TEST_F(SharedSlotsTest, ARunThatOpenedNoSlotTouchesNoFileAtItsEnd) {
    StartModules();
    MultinodeActive = true;
    size_t fileOperations = 0;
    // The hook only counts: returning 0 lets an operation go ahead. It is set after StartModules
    // so that nothing done at start-up is included.
    platform::posix::SetFileFaultHook([&](platform::posix::FileOperation, uint16_t) -> uint16_t {
        ++fileOperations;
        return 0;
    });
    EXPECT_EQ(RunToEnd([] { platform::Halt(0); }), 0);
    EXPECT_EQ(fileOperations, 0u);
    EXPECT_TRUE(dos.requests.empty());
    EXPECT_TRUE(output.empty());
}

}  // namespace
