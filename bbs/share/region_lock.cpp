// Region locking of shared files between nodes.
#include "bbs/share/region_lock.h"

#include "bbs/share/file_errors.h"
#include "bbs/share/wait_notice.h"
#include "bbs/timing/timing.h"

namespace bbs::share {

using namespace platform;

DosVersionNumber DosVersion;
bool MultinodeActive;

namespace {

// The guards held at this moment. A growth and a refresh never overlap in one
// node, but a refresh may run inside a growth's transfers, so room for two.
constexpr uint8_t MostGuards = 2;
RegionGuard HeldGuards[MostGuards];

bool DosTooOldForLocks() {
    return DosVersion.Major < 3 || (DosVersion.Major == 3 && DosVersion.Minor < 30);
}

uint16_t OneRequest(uint8_t subFunction, uint16_t handle, uint32_t offset, uint32_t length) {
    return subFunction == UnlockSubFunction ? UnlockRegion(handle, offset, length)
                                            : LockRegion(handle, offset, length);
}

// The guard's first steps: releases of the time slice (on Linux a sleep of a few
// milliseconds; on DOS a moment, or the host's slice), then pauses growing to
// the retry pause. A guard is held while a few records are written, so most
// waits end in the first steps.
constexpr uint16_t GuardReleaseSteps = 8;
constexpr int16_t GuardRampTicks[] = {1, 2, 4};
constexpr uint16_t GuardRampSteps = sizeof GuardRampTicks / sizeof GuardRampTicks[0];

// The pause in ticks after the refused attempt number refused (from 0) of a
// guard; 0 for a release of the time slice alone.
int16_t GuardStepTicks(uint16_t refused) {
    if (refused < GuardReleaseSteps) return 0;
    refused = static_cast<uint16_t>(refused - GuardReleaseSteps);
    return refused < GuardRampSteps ? GuardRampTicks[refused] : RetryPauseTicks;
}

bool Same(const RegionGuard& a, const RegionGuard& b) {
    return a.handle == b.handle && a.offset == b.offset && a.length == b.length;
}

void Remember(const RegionGuard& guard) {
    for (RegionGuard& slot : HeldGuards) {
        if (!slot.held) {
            slot = guard;
            return;
        }
    }
}

void Forget(const RegionGuard& guard) {
    for (RegionGuard& slot : HeldGuards) {
        if (slot.held && Same(slot, guard)) {
            slot.held = false;
            return;
        }
    }
}

}  // namespace

void GetDosVersion() {
    uint16_t ax = InterruptInPlace(0x21, 0x3000).AX;
    DosVersion.Major = LowByte(ax);
    DosVersion.Minor = HighByte(ax);
}

uint16_t RequestRegion(uint8_t subFunction, uint16_t handle, uint32_t offset, uint32_t length,
                       RegionWait wait, const FileRecord* waitingFor, RegionStillWanted stillWanted) {
    uint16_t refused = 0;
    uint32_t waited = 0;   // ticks of pause so far
    WaitNotice notice{};
    for (;;) {
        uint16_t result = OneRequest(subFunction, handle, offset, length);
        if (result == ErrNone && waitingFor != nullptr) SayWaitEnded(notice, *waitingFor);
        if (result == ErrNone || IsSharingFailure(result)) return result;
        // A node in the way gets time to finish.
        int16_t ticks = wait == GuardWait ? GuardStepTicks(refused) : RetryPauseTicks;
        if (waitingFor != nullptr) {
            NoteConflictPause(notice, *waitingFor, offset, length,
                              wait == GuardWait ? GuardWaitTicks : uint32_t{LockAttempts} * RetryPauseTicks);
        }
        if (ticks == 0) {
            timing::GiveUpTimeSlice();
        } else {
            timing::Pause(ticks);
        }
        ++refused;
        waited += static_cast<uint32_t>(ticks);
        if (stillWanted != nullptr && waitingFor != nullptr && !stillWanted(*waitingFor)) return result;
        if (wait == GuardWait ? waited >= GuardWaitTicks : refused >= LockAttempts) {
            if (waitingFor != nullptr) SayWaitFailed(notice, *waitingFor, "region"_text);
            return result;
        }
    }
}

uint16_t DosLock(uint8_t subFunction, uint16_t handle, uint32_t offset, uint32_t length) {
    // A single node has nobody to keep away, and may run where DOS has no locks.
    if (!MultinodeActive) return ErrNone;
    if (DosTooOldForLocks()) {
        WriteLine("DOS 3.3 or higher is required for running multinode systems."_text);
        Halt(2);
    }
    uint16_t result = RequestRegion(subFunction, handle, offset, length);
    // Stops the program for 1, 6 and 36; silent for a conflict that outlasted the wait.
    ReportShareError(result);
    return result;
}

void UnlockSharedFile(SharedFile& slot) {
    if (slot.LockCount <= 0) return;
    --slot.LockCount;
    if (slot.LockCount > 0) return;   // an outer holder still holds the region
    uint16_t result = DosLock(UnlockSubFunction, slot.File.handle, SlotLockOffset, SlotLockLength);
    if (result != ErrNone) ReportFileError(slot.File, UnlockOp, result);
}

bool TakeGuard(RegionGuard& guard, const FileRecord& file, uint32_t offset, uint32_t length,
               RegionStillWanted stillWanted) {
    guard = RegionGuard{false, false, file.handle, offset, length};
    if (!MultinodeActive || length == 0) return false;
    uint16_t error = RequestRegion(LockSubFunction, file.handle, offset, length, GuardWait, &file, stillWanted);
    if (error == ErrNone) {
        guard.held = true;
        Remember(guard);
        return true;
    }
    if (error == ErrLockViolation && stillWanted != nullptr && !stillWanted(file)) {
        guard.givenUp = true;
        return false;
    }
    // Without sharing support (a DOS without SHARE, DOSBox, a Linux file system
    // without locks), or with SHARE's table full on a busy machine, nobody is
    // kept away by anyone, and the file is changed as it always was.
    if (NoGuardPossible(error)) return false;
    ReportShareError(error);   // 6 ends the program here
    ReportFileError(file, LockOp, error);
    Halt(2);
}

void ReleaseGuard(RegionGuard& guard) {
    if (!guard.held) return;
    guard.held = false;
    Forget(guard);
    // The region is this node's own, so nobody can be in the way of its unlock,
    // and a failure (the handle gone already) leaves nothing to retry.
    UnlockRegion(guard.handle, guard.offset, guard.length);
}

void ReleaseGuardsAtExit() {
    for (RegionGuard& slot : HeldGuards) {
        if (!slot.held) continue;
        slot.held = false;
        UnlockRegion(slot.handle, slot.offset, slot.length);
    }
}

}  // namespace bbs::share
