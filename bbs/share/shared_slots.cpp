// Shared file slots, closed at the end of the program by the data modules that
// own them.
#include "bbs/share/shared_slots.h"

#include "bbs/share/region_lock.h"

namespace bbs::share {

using namespace platform;

SharedFile ClosedSlotTemplate;

// Each module's initialiser sets all of its state before anything reads it.
QUILLFEN_UNCLEARED DataModule1State DataModule1;
QUILLFEN_UNCLEARED DataModule2State DataModule2;
QUILLFEN_UNCLEARED DataModule3State DataModule3;
QUILLFEN_UNCLEARED DataModule4State DataModule4;
QUILLFEN_UNCLEARED DataModule5State DataModule5;

namespace {

// Each module puts back the link it found before it closes anything, so that a
// close that stops the program still leaves the older modules to run.
ExitLink SharedFileAccessLink;
ExitLink DataModule1Link;
ExitLink DataModule2Link;
ExitLink DataModule4Link;
ExitLink DataModule5Link;

// Older than every data module's, so it runs after theirs: the guards that the
// growth and the refresh hold are let go however the program ends.
void SharedFileAccessExit() {
    ResumeExitChain(SharedFileAccessLink);
    ReleaseGuardsAtExit();
}

}  // namespace

void InitSharedFileAccess() {
    GetDosVersion();
    MultinodeActive = false;
    ClosedSlotTemplate.File.open = false;
    ClosedSlotTemplate.Open = false;
    ClosedSlotTemplate.LockCount = 0;
    ClosedSlotTemplate.Reserved16 = 0;
    ClosedSlotTemplate.Reserved32 = 0;
    ChainExitProcedure(SharedFileAccessLink, SharedFileAccessExit);
}

void CloseSharedFile(SharedFile& slot) {
    if (!slot.Open) return;
    if (slot.LockCount > 0) {
        // One request lets go of the whole hold, however deep it was nested.
        slot.LockCount = 1;
        UnlockSharedFile(slot);
    }
    CloseFile(slot.File);
    // A failed close is neither reported nor left for the next checked operation.
    LastError();
    slot.Open = false;
}

void InitDataModule1() {
    FillBytes(DataModule1.WorkArea, 0, sizeof DataModule1.WorkArea);
    DataModule1.WorkArea[199] = 24;
    DataModule1.SlotA = ClosedSlotTemplate;
    DataModule1.SlotB = ClosedSlotTemplate;
    ChainExitProcedure(DataModule1Link, DataModule1Exit);
}

// B is closed only along with A: a B open on its own stays open.
void DataModule1Exit() {
    ResumeExitChain(DataModule1Link);
    if (DataModule1.SlotA.Open) {
        CloseSharedFile(DataModule1.SlotA);
        if (DataModule1.SlotB.Open) CloseSharedFile(DataModule1.SlotB);
    }
}

void InitDataModule2() {
    DataModule2.SlotA = ClosedSlotTemplate;
    DataModule2.SlotB = ClosedSlotTemplate;
    DataModule2.SlotC = ClosedSlotTemplate;
    ChainExitProcedure(DataModule2Link, DataModule2Exit);
}

void DataModule2Exit() {
    ResumeExitChain(DataModule2Link);
    CloseSharedFile(DataModule2.SlotA);
    CloseSharedFile(DataModule2.SlotB);
    CloseSharedFile(DataModule2.SlotC);
}

void InitDataModule3() {
    FillBytes(DataModule3.WorkArea, 0, sizeof DataModule3.WorkArea);
    DataModule3.Value = 0;
}

void InitDataModule4() {
    DataModule4.SlotA = ClosedSlotTemplate;
    DataModule4.SlotB = ClosedSlotTemplate;
    ChainExitProcedure(DataModule4Link, DataModule4Exit);
}

// As in the first module, B is closed only along with A.
void DataModule4Exit() {
    ResumeExitChain(DataModule4Link);
    if (DataModule4.SlotA.Open) {
        CloseSharedFile(DataModule4.SlotA);
        CloseSharedFile(DataModule4.SlotB);
    }
}

void InitDataModule5() {
    DataModule5.SlotInUse = false;
    DataModule5.Slot = ClosedSlotTemplate;
    ChainExitProcedure(DataModule5Link, DataModule5Exit);
}

// The slot is closed only while the module has it in use.
void DataModule5Exit() {
    ResumeExitChain(DataModule5Link);
    if (DataModule5.SlotInUse) {
        CloseSharedFile(DataModule5.Slot);
        DataModule5.SlotInUse = false;
    }
}

}  // namespace bbs::share
