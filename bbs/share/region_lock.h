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

// Keeps the version DOS reports (INT 21h 30h) in DosVersion.
void GetDosVersion();

// The errors that say sharing cannot work at all, so waiting is no use: no
// file-sharing support, a bad handle, the table of locks full.
constexpr bool IsSharingFailure(uint16_t error) {
    return error == platform::ErrInvalidFunction || error == platform::ErrInvalidHandle ||
           error == platform::ErrSharingBufferOverflow;
}

// The one rule for every region lock the program takes: the request, and while
// it is refused with anything but a sharing failure, a pause of 9 ticks and the
// request again, up to LockAttempts in all; every refused attempt, the last one
// included, has its pause. 0, or the error of the last attempt. A sharing
// failure returns at once, without a pause: what it means is the caller's to say.
uint16_t RequestRegion(uint8_t subFunction, uint16_t handle, uint32_t offset, uint32_t length);

// One lock (subFunction 0) or unlock (1) request under that rule. 0, or the DOS
// error of the last attempt. A sharing failure ends the program with its message
// and exit code 2; so does a DOS older than 3.30. Nothing reaches DOS while
// MultinodeActive is false.
uint16_t DosLock(uint8_t subFunction, uint16_t handle, uint32_t offset, uint32_t length);

// Lets go of one level of the slot's hold; the last level unlocks the region. A
// failed unlock is reported and the caller goes on.
void UnlockSharedFile(SharedFile& slot);

// A region this node locks for itself while it changes a file that every node
// keeps open (the growth of a per-node file, the size refresh). Guards are kept
// where the exit procedure of shared file access finds them, so none is left
// locked however the program ends.
struct RegionGuard {
    bool held;
    uint16_t handle;
    uint32_t offset;
    uint32_t length;
};

enum GuardOutcome : uint8_t {
    GuardHeld,         // the region is this node's until ReleaseGuard
    GuardNotNeeded,    // a single node, or a DOS without sharing support (error 1):
                       // nobody can be kept away, and the change goes on as it always has
    GuardRefused,      // another program held the region for the whole wait (the error
                       // is in refusal): the change must not be made
};

// Takes the region under the one rule. Errors 6 and 36 end the program with
// their message and exit code 2: a change that needs a guard is never made
// without one that sharing cannot give.
GuardOutcome TakeGuard(RegionGuard& guard, uint16_t handle, uint32_t offset, uint32_t length,
                       uint16_t& refusal);

// Unlocks a held guard; one request, since the region is this node's own.
void ReleaseGuard(RegionGuard& guard);

// The exit procedure of shared file access: releases every guard still held.
void ReleaseGuardsAtExit();

}  // namespace bbs::share
