// Record transfer on files that every node keeps open: sharing conflicts are
// waited out, a read that a stale handle comes up short for is made once more
// through a handle opened then, and a lasting failure is reported in the
// system's own line.
//
// A stale handle's end is never moved to the true one: on DOS that is a write
// of zero bytes, which ends the file where the handle stands whatever another
// node appended past it since the true end was seen. A handle opened after the
// short read sees every record appended before it, so the read goes there.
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
constexpr uint32_t TransferWaitTicks = uint32_t{TransferAttempts} * RetryPauseTicks;

bool IsConflict(uint16_t error) { return error == ErrAccessDenied || error == ErrLockViolation; }

enum Direction : uint8_t { Reading, Writing };

// The second handle of a size query or of a read the file's own handle came
// up short for, one record for both: its name is stored again in the record's
// own slot each time, where a new record would take a new one every time, and
// the store has few (16 on DOS). The two never run at once, and neither leaves
// it open.
FileRecord Fresh;

uint16_t Transfer(FileRecord& file, void* buffer, int32_t position, uint16_t count, Direction direction) {
    uint16_t error = ErrNone;
    uint16_t conflicts = 0;
    bool firstPass = true;
    bool repeat;
    WaitNotice wait{};
    // The handle the transfer goes through: the file's own, or, after it came
    // up short, one opened then, which sees the file's true end.
    FileRecord* through = &file;
    do {
        repeat = false;
        SeekRecord(*through, position);
        error = LastError();
        if (error == ErrNone && count > 0) {
            if (direction == Reading) {
                ReadRecords(*through, buffer, count);
            } else {
                WriteRecords(*through, buffer, count);
            }
            error = LastError();
        }
        if (error == ErrShortRead && firstPass && OpenFresh(file, Fresh, file.recordSize) == ErrNone) {
            through = &Fresh;
            repeat = true;
        }
        if (IsConflict(error)) {
            NoteConflictPause(wait, file, static_cast<uint32_t>(position) * file.recordSize,
                              static_cast<uint32_t>(count) * file.recordSize, TransferWaitTicks);
            timing::Pause(RetryPauseTicks);
            ++conflicts;
        }
        firstPass = false;
    } while (repeat || (IsConflict(error) && conflicts <= MaxConflicts));
    if (IsConflict(error)) {
        SayWaitFailed(wait, file, "record"_text);
    } else {
        SayWaitEnded(wait, file);
    }
    if (through == &Fresh) {
        CloseFile(Fresh);
        CheckLastError();
    }
    return error;
}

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

uint16_t ZerosOnce(FileRecord& file, const void* zeros, uint16_t zerosBytes, int32_t position, uint32_t count,
                   WriteWait& wait, bool& again) {
    again = false;
    SeekRecord(file, position);
    uint16_t error = LastError();
    if (error == ErrNone) {
        WriteZeroRecords(file, zeros, zerosBytes, count);
        error = LastError();
    }
    if (!IsConflict(error)) {
        if (error == ErrNone) SayWaitEnded(wait.notice, file);
        return error;
    }
    NoteConflictPause(wait.notice, file, static_cast<uint32_t>(position) * file.recordSize,
                      static_cast<uint32_t>(count) * file.recordSize, TransferWaitTicks);
    timing::Pause(RetryPauseTicks);
    ++wait.conflicts;
    again = wait.conflicts <= MaxConflicts;
    if (!again) SayWaitFailed(wait.notice, file, "record"_text);
    return error;
}

uint16_t OpenFresh(const FileRecord& file, FileRecord& fresh, uint16_t recordSize) {
    auto name = FileNameOf(file);
    AssignFile(fresh, AsText(name));
    OpenExisting(fresh, recordSize);
    return LastError();
}

uint16_t TrueFileSize(const FileRecord& file, int32_t& size) {
    if (uint16_t error = OpenFresh(file, Fresh)) return error;
    size = FileSizeInRecords(Fresh);
    CheckLastError();
    CloseFile(Fresh);
    CheckLastError();
    return ErrNone;
}

}  // namespace bbs::share
