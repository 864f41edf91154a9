// Region locking of shared files between nodes.
#pragma once

#include <cstdint>

#include "bbs/share/shared_file.h"

namespace bbs::share {

struct DosVersionNumber {
    uint8_t Major;
    uint8_t Minor;   // in hundredths: DOS 3.30 is 3 and 30
};

extern DosVersionNumber DosVersion;

// True when more than one node shares the BBS files; no region-lock request
// reaches DOS while it is false.
extern bool MultinodeActive;

// The sub-functions of a region-lock request are the seam's.
using platform::LockSubFunction;
using platform::UnlockSubFunction;

// A slot's lock region: the first 12 bytes of its file.
inline constexpr uint32_t SlotLockOffset = 0;
inline constexpr uint32_t SlotLockLength = 12;

// The pause between two attempts at a lock or a record transfer, in ticks.
inline constexpr int16_t RetryPauseTicks = 9;

// Attempts of one lock or unlock request before it counts as refused for good.
inline constexpr uint8_t LockAttempts = 46;

// Attempts of a record transfer before a conflict counts as lasting, each with
// its pause: about a minute.
inline constexpr uint16_t TransferAttempts = 121;

// How long a guard waits for a region another program holds, in ticks of
// pauses: as long as the transfer it protects would wait for the same bytes, so
// a lock that a plain write would have outlasted never ends the job.
inline constexpr uint16_t GuardWaitTicks = TransferAttempts * RetryPauseTicks;

// Keeps the version DOS reports (INT 21h 30h) in DosVersion.
void GetDosVersion();

// The errors that say sharing cannot work at all, so waiting is no use: no
// file-sharing support, a bad handle, the table of locks full.
constexpr bool IsSharingFailure(uint16_t error) {
    return error == platform::ErrInvalidFunction || error == platform::ErrInvalidHandle ||
           error == platform::ErrSharingBufferOverflow;
}

// The errors that say no guard can be had at all: no file-sharing support, the
// table of locks full. Nobody can be kept away then, and a change goes on as it
// does where DOS has no locks.
constexpr bool NoGuardPossible(uint16_t error) {
    return error == platform::ErrInvalidFunction || error == platform::ErrSharingBufferOverflow;
}

// How a request is repeated while another program holds the region.
enum RegionWait : uint8_t {
    // LockAttempts attempts, each refused one followed by a pause of 9 ticks.
    RequestWait,
    // A guard is held for moments: its first repeats follow a release of the
    // time slice each, then pauses of 1, 2 and 4 ticks, then of 9, until the
    // pauses come to GuardWaitTicks.
    GuardWait,
};

// The one rule for every region lock the program takes: the request, and while
// it is refused with anything but a sharing failure, a step of the wait and the
// request again; every refused attempt, the last one included, has its step. 0,
// or the error of the last attempt. A sharing failure returns at once, without
// a pause: what it means is the caller's to say.
// When waitingFor names the file, the sysop is told of a long wait for it and of
// one that ends in failure, as of a transfer's (wait_notice.h).
// When stillWanted is given (with waitingFor), it is asked after each step
// whether the region is still worth waiting for; once it says no, the request
// ends with the last attempt's error.
using RegionStillWanted = bool (*)(const platform::FileRecord& file);
uint16_t RequestRegion(uint8_t subFunction, uint16_t handle, uint32_t offset, uint32_t length,
                       RegionWait wait = RequestWait, const platform::FileRecord* waitingFor = nullptr,
                       RegionStillWanted stillWanted = nullptr);

// One lock (subFunction 0) or unlock (1) request under that rule. 0, or the DOS
// error of the last attempt. A sharing failure ends the program with its message
// and exit code 2; so does a DOS older than 3.30. Nothing reaches DOS while
// MultinodeActive is false.
uint16_t DosLock(uint8_t subFunction, uint16_t handle, uint32_t offset, uint32_t length);

// Lets go of one level of the slot's hold; the last level unlocks the region. A
// failed unlock is reported and the caller goes on.
void UnlockSharedFile(SharedFile& slot);

// A region this node locks for itself while it changes a file that every node
// keeps open (the growth of a per-node file). Guards are kept
// where the exit procedure of shared file access finds them, so none is left
// locked however the program ends.
struct RegionGuard {
    bool held;
    bool givenUp;   // not held: the caller stopped wanting it while it waited
    uint16_t handle;
    uint32_t offset;
    uint32_t length;
};

// Takes the region of the file under the one rule with the guard's wait. True
// when the region is this node's until ReleaseGuard; false when no guard is
// needed (a single node, an empty region) or none can be had (NoGuardPossible):
// nobody can be kept away then, and the change goes on as it always has. A
// region another program held for the whole wait, or any other refusal, ends
// the program with the LOCK report (error 6 with its sharing message) and exit
// code 2: the change is not made from what was seen without the guard. With
// stillWanted, a wait it ends is false with givenUp set, the program going on.
bool TakeGuard(RegionGuard& guard, const platform::FileRecord& file, uint32_t offset, uint32_t length,
               RegionStillWanted stillWanted = nullptr);

// Unlocks a held guard; one request, since the region is this node's own.
void ReleaseGuard(RegionGuard& guard);

// The exit procedure of shared file access: releases every guard still held.
void ReleaseGuardsAtExit();

}  // namespace bbs::share
