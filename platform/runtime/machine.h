// The narrow machine interface under the shared runtime layer.
//
// runtime.cpp implements the file, console and exit-chain half of the seam once
// (record sizes, the last error number, the checked-operation rule, colours, the
// exit chain). It stands on these primitives, which each backend defines in the
// terms of its own system. Every primitive answers one call and returns a DOS
// error number; none of them waits or retries.
#pragma once

#include "platform/platform.h"

namespace platform::machine {

// Files. Names are NUL-terminated and as the core gave them.
uint16_t Open(const char* name, uint8_t mode, uint16_t& handle);
uint16_t Create(const char* name, bool onlyWhenMissing, uint16_t& handle);
uint16_t Seek(uint16_t handle, uint32_t offset);
uint16_t Read(uint16_t handle, void* buffer, uint16_t bytes, uint16_t& transferred);
uint16_t Write(uint16_t handle, const void* buffer, uint16_t bytes, uint16_t& transferred);
// bytes of zeros at the position, as writes of the zerosBytes that zeros holds
// would put them there (transferred short when the disk takes no more); a
// backend may have its system put them there instead.
uint16_t WriteZeros(uint16_t handle, const void* zeros, uint16_t zerosBytes, uint32_t bytes, uint32_t& transferred);
uint16_t Size(uint16_t handle, uint64_t& bytes);
// The file ends at the handle's position (DOS: a write of zero bytes).
uint16_t SetEnd(uint16_t handle);
// The file ends at the handle's position, even when it was longer.
uint16_t CutEnd(uint16_t handle);
uint16_t Close(uint16_t handle);
uint16_t Lock(uint16_t handle, uint8_t subFunction, uint32_t offset, uint32_t length);
FindResult FindFirst(const char* name, uint8_t attribute);

// Arguments and environment. The name given to Environment is already upper-cased.
uint16_t ArgumentCount();
Text Argument(uint16_t index);
Text Environment(const char* name);

// Console. Text goes out at the cursor in the attribute given; a line end is the
// target's own (CR LF on DOS, LF on Linux).
uint8_t InitialAttribute();
uint16_t ConsoleWrite(const char* chars, uint16_t length, uint8_t attribute);
uint16_t ConsoleLineEnd(uint8_t attribute);
// Sends what the console still holds, at the end of the program: the error of
// that write, or of an earlier one that went out on its own, or 0.
uint16_t ConsoleFlush();

// Where the caller of a checked operation is, as segment and offset: a place in
// the program, the same on every run of the same build.
FarPointer CodePlace(void* returnAddress);

// After the runtime error line of a failed file operation: says, where the
// platform has a place for it apart from the console (standard error on Linux;
// nothing on DOS), which file it was, by the name the core gave it, and why.
void ExplainRuntimeError(uint16_t error, const char* fileName);

// Ends the process with the exit code; the exit chain has already run.
[[noreturn]] void Terminate(uint8_t code);

}  // namespace platform::machine

namespace platform {

// Defined by the runtime for the test machine, which starts each test as a
// fresh process starts: every stored name of the file records dropped.
void ForgetFileNames();

}  // namespace platform
