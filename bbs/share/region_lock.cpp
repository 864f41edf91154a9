// Region locking of shared files between nodes.
#include "bbs/share/region_lock.h"

#include "bbs/share/file_errors.h"
#include "bbs/timing/timing.h"

namespace bbs::share {

using namespace platform;

DosVersionNumber DosVersion;
bool MultinodeActive;

namespace {

constexpr int16_t RetryPauseTicks = 9;

bool DosTooOldForLocks() {
    return DosVersion.Major < 3 || (DosVersion.Major == 3 && DosVersion.Minor < 30);
}

uint16_t LockRequest(uint8_t subFunction, uint16_t handle, uint32_t offset, uint32_t length) {
    RegisterBlock r{};
    r.AX = MakeWord(0x5C, subFunction);
    r.BX = handle;
    r.CX = static_cast<uint16_t>(offset >> 16);
    r.DX = static_cast<uint16_t>(offset & 0xFFFF);
    r.SI = static_cast<uint16_t>(length >> 16);
    r.DI = static_cast<uint16_t>(length & 0xFFFF);
    SoftwareInterrupt(0x21, r);
    return (r.Flags & CarryFlag) != 0 ? r.AX : ErrNone;
}

}  // namespace

void GetDosVersion() {
    RegisterBlock r{};
    r.AX = 0x3000;
    SoftwareInterrupt(0x21, r);
    DosVersion.Major = LowByte(r.AX);
    DosVersion.Minor = HighByte(r.AX);
}

uint16_t DosLock(uint8_t subFunction, uint16_t handle, uint32_t offset, uint32_t length) {
    // A single node has nobody to keep away, and may run where DOS has no locks.
    if (!MultinodeActive) return ErrNone;
    if (DosTooOldForLocks()) {
        WriteLine("DOS 3.3 or higher is required for running multinode systems."_text);
        Halt(2);
    }
    uint16_t result;
    uint8_t attempts = 0;
    do {
        result = LockRequest(subFunction, handle, offset, length);
        if (result != ErrNone) {
            // Stops the program when sharing cannot work at all; for a node in the
            // way it returns, and the node gets time to finish.
            ReportShareError(result);
            timing::Pause(RetryPauseTicks);
            ++attempts;
        }
    } while (result != ErrNone && attempts < LockAttempts);
    return result;
}

void UnlockSharedFile(SharedFile& slot) {
    if (slot.LockCount <= 0) return;
    --slot.LockCount;
    if (slot.LockCount > 0) return;   // an outer holder still holds the region
    uint16_t result = DosLock(UnlockSubFunction, slot.File.handle, SlotLockOffset, SlotLockLength);
    if (result != ErrNone) ReportFileError(slot.File, UnlockOp, result);
}

}  // namespace bbs::share
