// Reports of failed file and sharing operations.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bbs::share {

enum FileOp : uint8_t { LockOp = 0, UnlockOp = 1, ReadOp = 2, WriteOp = 3 };

// The name under which the file was assigned.
platform::PathString<platform::FileNameCapacity> FileNameOf(const platform::FileRecord& file);

// "<OP> Error <code> on file <name>". Ends the program with exit code 2 for
// ReadOp and WriteOp; returns for the others.
void ReportFileError(const platform::FileRecord& file, uint8_t op, uint16_t code);

// Tells the sysop, apart from the program's output (a notice), that this copy
// has waited about two seconds for a region of the file another program holds.
// The wait's own rule says when (wait_notice.h); any wait that has the file's
// name may say it so.
void NoteWaitingFor(platform::Text fileName);

// For 1, 6 and 36: an empty line, the message, and the program ends with exit
// code 2. Silent, and returns, for any other code.
void ReportShareError(uint16_t code);

}  // namespace bbs::share
