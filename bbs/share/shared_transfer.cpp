// Record transfer on files that every node keeps open: sharing conflicts are
// waited out, a size that another node has made stale is refreshed once, and a
// lasting failure is reported in the system's own line.
#include "bbs/share/shared_transfer.h"

#include "bbs/share/file_errors.h"
#include "bbs/share/region_lock.h"
#include "bbs/timing/timing.h"

namespace bbs::share {

using namespace platform;

namespace {

constexpr int16_t RetryPauseTicks = 9;
// 121 attempts in all: about a minute of pauses before a conflict counts as lasting.
constexpr uint16_t MaxConflicts = 120;
// The refresh copies a tail below 64 KiB at once, as it always has; a longer
// one goes in pieces of this size, so no byte of it is left behind.
constexpr uint16_t LongTailPiece = 0x8000;

bool IsConflict(uint16_t error) { return error == ErrAccessDenied || error == ErrLockViolation; }

enum Direction : uint8_t { Reading, Writing };

void Transfer(FileRecord& file, void* buffer, int32_t position, uint16_t count, Direction direction) {
    uint16_t error = ErrNone;
    uint16_t conflicts = 0;
    bool firstPass = true;
    bool repeat;
    do {
        repeat = false;
        SeekRecord(file, position);
        error = LastError();
        if (error == ErrNone && count > 0) {
            if (direction == Reading) {
                ReadRecords(file, buffer, count);
            } else {
                WriteRecords(file, buffer, count);
            }
            error = LastError();
        }
        if (error == ErrShortRead && firstPass) {
            RefreshFileSize(file);
            repeat = true;
        }
        if (IsConflict(error)) {
            timing::Pause(RetryPauseTicks);
            ++conflicts;
        }
        firstPass = false;
    } while (repeat || (IsConflict(error) && conflicts <= MaxConflicts));
    if (error != ErrNone) ReportFileError(file, direction == Reading ? ReadOp : WriteOp, error);
}

// Takes a lock over the tail through the stale handle, so that no other node can
// write into it between the read and the write-back. False when no lock is to be
// had: a single node takes none, a DOS without sharing support has none, and a
// conflict that outlasts the retries is left to the transfers to report.
bool LockTail(FileRecord& file, uint32_t offset, uint32_t length) {
    if (!MultinodeActive) return false;
    for (uint16_t conflicts = 0;;) {
        uint16_t error = LockRegion(file.handle, LockSubFunction, offset, length);
        if (error == ErrNone) return true;
        if (!IsConflict(error)) return false;
        timing::Pause(RetryPauseTicks);
        if (++conflicts > MaxConflicts) return false;
    }
}

// One attempt, no retry: a transfer that fails here falls back to the unguarded
// copy, which has the retries and the reports.
bool ReadDirect(FileRecord& file, void* buffer, int32_t position, uint16_t count) {
    SeekRecord(file, position);
    if (LastError() != ErrNone) return false;
    ReadRecords(file, buffer, count);
    return LastError() == ErrNone;
}

}  // namespace

void SharedRead(FileRecord& file, void* buffer, int32_t position, uint16_t count) {
    Transfer(file, buffer, position, count, Reading);
}

void SharedWrite(FileRecord& file, const void* buffer, int32_t position, uint16_t count) {
    // Writing only reads from the buffer.
    Transfer(file, const_cast<void*>(buffer), position, count, Writing);
}

void RefreshFileSize(FileRecord& file) {
    int32_t oldSize = FileSizeInRecords(file);
    CheckLastError();

    FileRecord fresh{};
    auto name = FileNameOf(file);
    AssignFile(fresh, AsText(name));
    OpenExisting(fresh, 1);
    if (LastError() != ErrNone) return;   // the caller's repeat comes up short and reports

    int32_t newSize = FileSizeInRecords(fresh);
    CheckLastError();
    if (newSize > oldSize) {
        uint32_t tail = static_cast<uint32_t>(newSize) - static_cast<uint32_t>(oldSize);
        uint16_t pieceSize = tail > 0xFFFFu ? LongTailPiece : static_cast<uint16_t>(tail);
        void* buffer = AllocateBuffer(pieceSize);
        if (buffer == nullptr) {
            SetLastError(ErrHeapOverflow);
            CheckLastError();
        }

        // Under a lock the stale handle reads the tail itself where it can: the
        // fresh handle would meet this very lock. Where it cannot (a handle that
        // truly sees the old size), the lock is given up and the tail is copied
        // unguarded, through the fresh handle.
        bool guarded = LockTail(file, static_cast<uint32_t>(oldSize), tail);
        uint32_t done = 0;
        while (done < tail) {
            uint32_t left = tail - done;
            uint16_t piece = left < pieceSize ? static_cast<uint16_t>(left) : pieceSize;
            int32_t position = static_cast<int32_t>(static_cast<uint32_t>(oldSize) + done);
            if (guarded && !ReadDirect(file, buffer, position, piece)) {
                LockRegion(file.handle, UnlockSubFunction, static_cast<uint32_t>(oldSize), tail);
                guarded = false;
            }
            if (!guarded) SharedRead(fresh, buffer, position, piece);
            SharedWrite(file, buffer, position, piece);
            done += piece;
        }
        if (guarded) LockRegion(file.handle, UnlockSubFunction, static_cast<uint32_t>(oldSize), tail);
        FreeBuffer(buffer, pieceSize);
    }

    CloseFile(fresh);
    CheckLastError();
}

}  // namespace bbs::share
