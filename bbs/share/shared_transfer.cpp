// Record transfer on files that every node keeps open: sharing conflicts are
// waited out, a size that another node has made stale is refreshed once, and a
// lasting failure is reported in the system's own line.
#include "bbs/share/shared_transfer.h"

#include "bbs/share/file_errors.h"
#include "bbs/share/region_lock.h"
#include "bbs/share/wait_notice.h"
#include "bbs/timing/timing.h"

namespace bbs::share {

using namespace platform;

namespace {

// 121 attempts in all: about a minute of pauses before a conflict counts as lasting.
constexpr uint16_t MaxConflicts = 120;

bool IsConflict(uint16_t error) { return error == ErrAccessDenied || error == ErrLockViolation; }

enum Direction : uint8_t { Reading, Writing };

void Transfer(FileRecord& file, void* buffer, int32_t position, uint16_t count, Direction direction) {
    uint16_t error = ErrNone;
    uint16_t conflicts = 0;
    bool firstPass = true;
    bool repeat;
    WaitNotice wait{};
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
            NoteConflictPause(wait, file);
            timing::Pause(RetryPauseTicks);
            ++conflicts;
        }
        firstPass = false;
    } while (repeat || (IsConflict(error) && conflicts <= MaxConflicts));
    if (error == ErrNone) return;
    if (IsConflict(error)) SayWaitFailed(wait, file);
    ReportFileError(file, direction == Reading ? ReadOp : WriteOp, error);
}

// The tail goes in pieces as large as the memory allows: the whole tail when it
// is below 64 KiB and the memory is there, else halves, down to a piece that is
// still worth a transfer. Only when not even that can be had is it error 203.
constexpr uint16_t LongTailPiece = 0x8000;
constexpr uint16_t SmallestPiece = 64;

struct Piece {
    void* buffer;
    uint16_t size;
};

Piece AllocatePiece(uint32_t tail) {
    uint16_t size = tail > 0xFFFFu ? LongTailPiece : static_cast<uint16_t>(tail);
    for (;;) {
        if (void* buffer = AllocateBuffer(size)) return Piece{buffer, size};
        if (size <= SmallestPiece) break;
        size = static_cast<uint16_t>(size / 2);
    }
    SetLastError(ErrHeapOverflow);
    CheckLastError();
    return Piece{nullptr, 0};
}

// The guarded refresh. The stale handle locks everything from its end on, so no
// other node can write there; the fresh handle then only takes the size (a size
// query is no transfer, which the lock would bar), and the stale handle's end is
// set to it with DOS's write of zero bytes. No byte is moved, so no buffer is
// needed and no byte another node wrote can be put back to an older value. 0,
// or the error of the seek or of the write that sets the end.
uint16_t MoveEndUnderGuard(FileRecord& stale, FileRecord& fresh, int32_t oldSize) {
    int32_t newSize = FileSizeInRecords(fresh);
    CheckLastError();
    if (newSize <= oldSize) return ErrNone;
    SeekRecord(stale, newSize);
    uint16_t error = LastError();
    if (error != ErrNone) return error;
    SetFileEnd(stale);
    return LastError();
}

}  // namespace

void SharedRead(FileRecord& file, void* buffer, int32_t position, uint16_t count) {
    Transfer(file, buffer, position, count, Reading);
}

void SharedWrite(FileRecord& file, const void* buffer, int32_t position, uint16_t count) {
    // Writing only reads from the buffer.
    Transfer(file, const_cast<void*>(buffer), position, count, Writing);
}

void CopyFileTail(FileRecord& stale, FileRecord& fresh, uint32_t from, uint32_t tail) {
    Piece piece = AllocatePiece(tail);
    for (uint32_t done = 0; done < tail;) {
        uint32_t left = tail - done;
        uint16_t count = left < piece.size ? static_cast<uint16_t>(left) : piece.size;
        int32_t position = static_cast<int32_t>(from + done);
        SharedRead(fresh, piece.buffer, position, count);
        SharedWrite(stale, piece.buffer, position, count);
        done += count;
    }
    FreeBuffer(piece.buffer, piece.size);
}

void RefreshFileSize(FileRecord& file) {
    int32_t oldSize = FileSizeInRecords(file);
    CheckLastError();

    FileRecord fresh{};
    auto name = FileNameOf(file);
    AssignFile(fresh, AsText(name));
    OpenExisting(fresh, 1);
    if (LastError() != ErrNone) return;   // the caller's repeat comes up short and reports

    uint32_t from = static_cast<uint32_t>(oldSize);
    RegionGuard guard;
    uint16_t refusal;
    switch (TakeGuard(guard, file.handle, from, 0xFFFFFFFFu - from, refusal)) {
        case GuardHeld: {
            uint16_t error = MoveEndUnderGuard(file, fresh, oldSize);
            ReleaseGuard(guard);
            if (error != ErrNone) ReportFileError(file, WriteOp, error);
            break;
        }
        case GuardNotNeeded: {
            int32_t newSize = FileSizeInRecords(fresh);
            CheckLastError();
            if (newSize > oldSize) {
                CopyFileTail(file, fresh, from, static_cast<uint32_t>(newSize) - from);
            }
            break;
        }
        case GuardRefused:
            // Another program held the bytes past this handle's end for the whole
            // wait: the handle is left as it was, and the caller's repeat reports
            // what it then finds.
            ReportFileError(file, LockOp, refusal);
            break;
    }

    CloseFile(fresh);
    CheckLastError();
}

}  // namespace bbs::share
