// Record transfer with retry on shared files.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bbs::share {

// Move count records at record position; wait out sharing conflicts. They return
// only on success: a lasting failure is reported and ends the program (exit code
// 2), and so may a failed size query inside the refresh (a runtime error).
void SharedRead(platform::FileRecord& file, void* buffer, int32_t position, uint16_t count);
void SharedWrite(platform::FileRecord& file, const void* buffer, int32_t position, uint16_t count);

// SharedWrite with the same waits, for a caller that must tidy up before the
// report: a lasting failure is handed back (0 on success), not reported.
uint16_t TrySharedWrite(platform::FileRecord& file, const void* buffer, int32_t position, uint16_t count);

// Opens the file of record size 1 afresh under file's name, in the open mode
// of every open: a handle that sees the file's true size, where file's own may
// be stale behind a redirector. False when the open fails (the error is taken).
bool OpenFresh(const platform::FileRecord& file, platform::FileRecord& fresh);

// The file's size in bytes as a fresh handle sees it. False when that handle
// cannot be opened; a size query or close that fails is a runtime error.
bool TrueFileSize(const platform::FileRecord& file, int32_t& size);

// Brings the handle's idea of the file's size up to the file's true end, under
// a guard over the bytes between the two where one can be had. May end the
// program: a size query or close that fails is a runtime error, a guard refused
// for good a LOCK report, a failed end move a WRITE report.
void RefreshFileSize(platform::FileRecord& file);

}  // namespace bbs::share
