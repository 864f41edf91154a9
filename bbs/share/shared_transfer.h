// Record transfer with retry on shared files.
#pragma once

#include <cstdint>

#include "bbs/share/wait_notice.h"
#include "platform/platform.h"

namespace bbs::share {

// Move count records at record position; wait out sharing conflicts. They return
// only on success: a lasting failure is reported and ends the program (exit code
// 2). A read that comes up short on its first attempt (the handle may not see
// what other nodes appended) is made again, once, through a handle opened then
// under the same name; a close of that handle that fails is a runtime error.
void SharedRead(platform::FileRecord& file, void* buffer, int32_t position, uint16_t count);
void SharedWrite(platform::FileRecord& file, const void* buffer, int32_t position, uint16_t count);

// SharedWrite with the same waits, for a caller that must tidy up before the
// report: a lasting failure is handed back (0 on success), not reported.
uint16_t TrySharedWrite(platform::FileRecord& file, const void* buffer, int32_t position, uint16_t count);

// The wait of a write made one attempt at a time, for a caller that must
// measure the file again after every pause: zeroed before the first attempt.
struct WriteWait {
    WaitNotice notice;
    uint16_t conflicts;
};

// One attempt of SharedWrite's loop, for records of zeros (WriteZeroRecords,
// the growth's): 0 when the records are written. A conflict within the
// transfer's bound takes its pause and sets again: the caller looks at the
// file anew and tries once more. Any other error, and a conflict that outlasted
// the wait (the sysop told of it), is handed back with again false, unreported.
uint16_t ZerosOnce(platform::FileRecord& file, const void* zeros, uint16_t zerosBytes, int32_t position,
                   uint32_t count, WriteWait& wait, bool& again);

// Opens the file afresh under file's name, in the open mode of every open: a
// handle that sees the file's true size, where file's own may be stale behind
// a redirector. 0, or the error of the open (taken from the last error).
uint16_t OpenFresh(const platform::FileRecord& file, platform::FileRecord& fresh, uint16_t recordSize = 1);

// The file's size in bytes as a fresh handle sees it. 0, or the error of that
// handle's open; a size query or close that fails is a runtime error.
uint16_t TrueFileSize(const platform::FileRecord& file, int32_t& size);

}  // namespace bbs::share
