// Region locks with SHARE semantics on Linux.
//
// Region locks are open-file-description locks, so two handles conflict as they
// do under SHARE even inside one process. A read or write over bytes that another
// handle has locked fails with 33, checked before the transfer; this holds
// between programs that use these locks.
#include <fcntl.h>

#include <cerrno>

#include "platform/posix/files.h"
#include "platform/runtime/machine.h"
#include "platform/posix/system.h"

namespace platform::posix {
namespace {

// Locks this process holds, per handle, so that an unlock must match a region
// exactly and a second lock over held bytes is refused, as SHARE does. The table
// is of a fixed size, as SHARE's is: a lock past it is error 36. Only the
// entries up to the last one ever taken are looked at, so a run that locks
// nothing reads none of the table, nor touches its page.
struct HeldRegion {
    bool used;
    uint16_t handle;
    uint32_t offset;
    uint32_t length;
};
constexpr uint16_t HeldRegionCapacity = 64;
QUILLFEN_RARE_STORAGE HeldRegion HeldRegionTable[HeldRegionCapacity];
uint16_t HeldRegionsTaken = 0;

struct TakenRegions {
    HeldRegion* begin() const { return HeldRegionTable; }
    HeldRegion* end() const { return HeldRegionTable + HeldRegionsTaken; }
};
constexpr TakenRegions HeldRegions;

bool Overlaps(uint32_t aOffset, uint32_t aLength, uint32_t bOffset, uint32_t bLength) {
    uint64_t aEnd = static_cast<uint64_t>(aOffset) + aLength;
    uint64_t bEnd = static_cast<uint64_t>(bOffset) + bLength;
    return aOffset < bEnd && bOffset < aEnd;
}

// Whether this handle holds a region over all of the bytes: while it does, the
// system refuses every other handle a lock on any of them, so no other can
// hold one, and a probe would only say so again (a growth writes each of its
// pieces under the guard it holds).
bool HeldByThisHandle(int fd, off_t position, off_t bytes) {
    for (const HeldRegion& region : HeldRegions) {
        if (region.used && region.handle == fd && position >= region.offset &&
            position + bytes <= static_cast<off_t>(region.offset) + region.length) {
            return true;
        }
    }
    return false;
}

}  // namespace

HeldConflict LastHeldConflict{-1, 0, 0};

// A transfer of no bytes touches none; to the system a probe of no bytes would
// reach to the end of every possible file.
uint16_t RangeHeldElsewhere(int fd, uint32_t bytes) {
    if (bytes == 0) return ErrNone;
    off_t position = PositionOf(fd);
    if (position < 0) return ErrNone;
    if (HeldByThisHandle(fd, position, bytes)) return ErrNone;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = position;
    probe.l_len = bytes;
    if (posix::sys::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        // The cause is this refusal's, never an errno an earlier call left.
        LastErrnoAnswer = ErrnoAnswer{ErrorHeldElsewhere, ErrLockViolation};
        LastHeldConflict = HeldConflict{fd, position, bytes};
        return ErrLockViolation;
    }
    return ErrNone;
}

void ForgetHeldRegions(uint16_t handle) {
    for (HeldRegion& region : HeldRegions) {
        if (region.used && region.handle == handle) region.used = false;
    }
}

}  // namespace platform::posix

namespace platform::machine {

using posix::FileOperation;

uint16_t Lock(uint16_t handle, uint8_t subFunction, uint32_t offset, uint32_t length) {
    if (posix::Hooks.regionLock) {
        uint16_t answer = ErrNone;
        posix::RegionRequest request{subFunction == UnlockSubFunction, handle, offset, length};
        if (posix::Hooks.regionLock(request, answer)) return answer;
    }
    if (uint16_t fault = posix::Injected(FileOperation::Lock, handle)) return fault;
    if (subFunction > 1) return ErrInvalidFunction;
    // A handle that is not open is 6 before any other answer. The request
    // itself says so where it reaches the system; only the answers given
    // without it ask first. An unlock is then one call: a growth's guard is let
    // go the moment after its last write, while other nodes already see the
    // records it covers.
    auto notOpen = [handle]() -> uint16_t {
        return posix::sys::fcntl(handle, F_GETFD) < 0 ? posix::DosErrorFromErrno(errno, FileOperation::Lock) : ErrNone;
    };
    struct flock region {};
    region.l_whence = SEEK_SET;
    region.l_start = offset;
    region.l_len = length;
    if (subFunction == UnlockSubFunction) {
        for (posix::HeldRegion& held : posix::HeldRegions) {
            if (held.used && held.handle == handle && held.offset == offset && held.length == length) {
                region.l_type = F_UNLCK;
                held.used = false;
                if (posix::sys::fcntl(handle, F_OFD_SETLK, &region) != 0 && errno == EBADF) {
                    return posix::DosErrorFromErrno(errno, FileOperation::Lock);
                }
                return ErrNone;
            }
        }
        if (uint16_t error = notOpen()) return error;
        return ErrLockViolation;
    }
    if (length == 0) return notOpen();
    posix::HeldRegion* free = nullptr;
    for (posix::HeldRegion& held : posix::HeldRegions) {
        if (!held.used) {
            if (free == nullptr) free = &held;
        } else if (held.handle == handle && posix::Overlaps(held.offset, held.length, offset, length)) {
            if (uint16_t error = notOpen()) return error;
            return ErrLockViolation;
        }
    }
    bool fresh = free == nullptr && posix::HeldRegionsTaken < posix::HeldRegionCapacity;
    if (fresh) free = &posix::HeldRegionTable[posix::HeldRegionsTaken];
    if (free == nullptr) {
        if (uint16_t error = notOpen()) return error;
        return ErrSharingBufferOverflow;
    }
    region.l_type = F_WRLCK;
    int refusal = posix::Hooks.lockErrno ? posix::Hooks.lockErrno(handle) : 0;
    if (refusal != 0 || posix::sys::fcntl(handle, F_OFD_SETLK, &region) != 0) {
        if (refusal == 0) refusal = errno;
        uint16_t error = posix::DosErrorFromErrno(refusal, FileOperation::Lock);
        if (error == ErrInvalidFunction) posix::NoteLocksUnavailable(handle, refusal);
        return error;
    }
    *free = posix::HeldRegion{true, handle, offset, length};
    if (fresh) ++posix::HeldRegionsTaken;
    return ErrNone;
}

}  // namespace platform::machine
