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

// A slot's lock region: the first 12 bytes of its file.
inline constexpr uint32_t SlotLockOffset = 0;
inline constexpr uint32_t SlotLockLength = 12;

// Attempts of one lock or unlock request before DosLock gives up.
inline constexpr uint8_t LockAttempts = 46;

// Keeps the version DOS reports (INT 21h 30h) in DosVersion.
void GetDosVersion();

// One lock (subFunction 0) or unlock (1) request, repeated after a pause while
// another node is in the way. 0, or the DOS error of the last attempt. Errors 1,
// 6 and 36 end the program; so does a DOS older than 3.30.
uint16_t DosLock(uint8_t subFunction, uint16_t handle, uint32_t offset, uint32_t length);

// Lets go of one level of the slot's hold; the last level unlocks the region. A
// failed unlock is reported and the caller goes on.
void UnlockSharedFile(SharedFile& slot);

}  // namespace bbs::share
