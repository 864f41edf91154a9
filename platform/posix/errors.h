// errno as the DOS error number the core sees. The one table is in errors.cpp.
#pragma once

#include <cstdint>

#include "platform/posix/hooks.h"

namespace platform::posix {

// The DOS error of errno after a call of the operation; path is the host path
// the call was given, for a missing file (2 when its directory is there, else
// 3), and may be null for calls on a handle.
uint16_t DosErrorFromErrno(int error, FileOperation operation, const char* path = nullptr);

// The errno that DosErrorFromErrno took last, and what it made of it: the reason
// the explanation of a runtime error gives when the error is that number.
struct ErrnoAnswer {
    int error;
    uint16_t dos;
};
extern ErrnoAnswer LastErrnoAnswer;

// What a DOS error of this backend means, in the words the host gives the errno
// it comes from (a tool's message about a file); null for a number without one.
const char* DosErrorText(uint16_t error);

}  // namespace platform::posix
