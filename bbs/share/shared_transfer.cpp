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
constexpr uint16_t MaxConflicts = TransferAttempts - 1;

bool IsConflict(uint16_t error) { return error == ErrAccessDenied || error == ErrLockViolation; }

enum Direction : uint8_t { Reading, Writing };

uint16_t Transfer(FileRecord& file, void* buffer, int32_t position, uint16_t count, Direction direction) {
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
    if (IsConflict(error)) SayWaitFailed(wait, file);
    return error;
}

// Carries the stale handle's end to the true end that the fresh handle sees, as
// DOS's write of zero bytes does. No byte is moved, so no buffer is needed and
// no byte another node wrote can be put back to an older value. 0, or the error
// of the seek or of the write that sets the end.
uint16_t MoveEnd(FileRecord& stale, FileRecord& fresh, int32_t oldSize) {
    int32_t newSize = FileSizeInRecords(fresh);
    CheckLastError();
    if (newSize <= oldSize) return ErrNone;
    SeekRecord(stale, newSize);
    uint16_t error = LastError();
    if (error != ErrNone) return error;
    SetFileEnd(stale);
    return LastError();
}

// The second handle of a size query or a refresh, one record for both: its name
// is stored again in the record's own slot each time, where a new record would
// take a new one every time, and the store has few (16 on DOS). The two never
// run at once, and neither leaves it open.
FileRecord Fresh;

}  // namespace

void SharedRead(FileRecord& file, void* buffer, int32_t position, uint16_t count) {
    if (uint16_t error = Transfer(file, buffer, position, count, Reading)) ReportFileError(file, ReadOp, error);
}

uint16_t TrySharedWrite(FileRecord& file, const void* buffer, int32_t position, uint16_t count) {
    // Writing only reads from the buffer.
    return Transfer(file, const_cast<void*>(buffer), position, count, Writing);
}

void SharedWrite(FileRecord& file, const void* buffer, int32_t position, uint16_t count) {
    if (uint16_t error = TrySharedWrite(file, buffer, position, count)) ReportFileError(file, WriteOp, error);
}

bool OpenFresh(const FileRecord& file, FileRecord& fresh) {
    auto name = FileNameOf(file);
    AssignFile(fresh, AsText(name));
    OpenExisting(fresh, 1);
    return LastError() == ErrNone;
}

bool TrueFileSize(const FileRecord& file, int32_t& size) {
    if (!OpenFresh(file, Fresh)) return false;
    size = FileSizeInRecords(Fresh);
    CheckLastError();
    CloseFile(Fresh);
    CheckLastError();
    return true;
}

void RefreshFileSize(FileRecord& file) {
    int32_t oldSize = FileSizeInRecords(file);
    CheckLastError();

    if (!OpenFresh(file, Fresh)) return;   // the caller's repeat comes up short and reports

    int32_t newSize = FileSizeInRecords(Fresh);
    CheckLastError();
    if (newSize > oldSize) {
        // The guard covers what the refresh carries the end over: no other node
        // writes there while the size is taken again and the end moved. A lock
        // past the true end is none of the refresh's business. Where no guard is
        // needed or none can be had, the end is moved all the same: that writes
        // no byte, so nothing another node changed goes back.
        uint32_t from = static_cast<uint32_t>(oldSize);
        RegionGuard guard;
        TakeGuard(guard, file, from, static_cast<uint32_t>(newSize) - from);
        uint16_t error = MoveEnd(file, Fresh, oldSize);
        ReleaseGuard(guard);
        if (error != ErrNone) ReportFileError(file, WriteOp, error);
    }

    CloseFile(Fresh);
    CheckLastError();
}

}  // namespace bbs::share
