// Shared file slots that are unlocked and closed however the program ends, the
// initialiser of shared file access, and the data modules that own the slots.
#pragma once

#include <cstdint>

#include "bbs/share/shared_file.h"

namespace bbs::share {

// Closed, not open, no lock held: every slot starts as a copy of it.
extern SharedFile ClosedSlotTemplate;

// The initialiser of shared file access: the DOS version, a single node until
// the configuration says otherwise, and the closed template.
void InitSharedFileAccess();

// Releases a held lock region with a single unlock, however deep the hold, then
// closes the file. Does nothing to a slot that is not open.
void CloseSharedFile(SharedFile& slot);

// The data modules. Each initialiser runs once at start, in number order; all but
// the third chain an exit procedure that closes its open slots.

// The data modules stand for the modules of the BBS suite that keep shared data
// files open between calls. This program opens none of their slots; they are set
// up, and closed at the end, so that code of the suite linked with these modules
// never leaves a file locked or open behind it.

// A pair of files used together (A the one opened first, B beside it) and a
// work area; at the end B is closed only when A was open.
struct DataModule1State {
    SharedFile SlotA;
    SharedFile SlotB;
    uint8_t WorkArea[256];   // byte 199 starts as 24
};
// Three files used on their own; each is closed at the end when it is open.
struct DataModule2State {
    SharedFile SlotA;
    SharedFile SlotB;
    SharedFile SlotC;
};
// Working memory only: no file, so no exit procedure.
struct DataModule3State {
    uint8_t WorkArea[128];
    uint32_t Value;
};
// A pair like DataModule1's, without a work area.
struct DataModule4State {
    SharedFile SlotA;
    SharedFile SlotB;
};
// One file that is closed at the end only while the module says it is in use.
struct DataModule5State {
    SharedFile Slot;
    bool SlotInUse;
};

extern DataModule1State DataModule1;
extern DataModule2State DataModule2;
extern DataModule3State DataModule3;
extern DataModule4State DataModule4;
extern DataModule5State DataModule5;

void InitDataModule1();
void InitDataModule2();
void InitDataModule3();
void InitDataModule4();
void InitDataModule5();

void DataModule1Exit();
void DataModule2Exit();
void DataModule4Exit();
void DataModule5Exit();

}  // namespace bbs::share
