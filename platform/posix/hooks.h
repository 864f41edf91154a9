// The places where a test machine takes over from the posix backend: plain
// function pointers, all null in the Linux program, so that the backend needs
// nothing of the C++ library. testing.cpp keeps the test machine's state (its
// handlers, stale handles, allocation limits, interrupt vectors and counts)
// and sets these to reach it; the core never sees them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform::posix {

// The operations of the file services, each of which a fault hook sees before it
// runs; and the console's write to standard output, which no hook sees but whose
// errno is read as the others' are.
enum class FileOperation { Open, Create, Seek, Read, Write, Size, SetEnd, Close, Lock, FindFirst, ConsoleWrite };

struct RegionRequest {
    bool unlock;
    uint16_t handle;
    uint32_t offset;
    uint32_t length;
};

struct MachineHooks {
    // True when the test answered the interrupt itself.
    bool (*interrupt)(uint8_t vector, RegisterBlock& registers);
    // The tick count at 0040h:006Ch in place of the local clock.
    uint32_t (*tickSource)();
    // 0 lets a file operation run; any other DOS error makes it fail.
    uint16_t (*fileFault)(FileOperation operation, uint16_t handle);
    // True with the answer when the test answers a region-lock request.
    bool (*regionLock)(const RegionRequest& request, uint16_t& answer);
    // Console text in place of standard output.
    void (*consoleSink)(const char* chars, size_t length, uint8_t attribute);
    // A notice's line, its line end included, in place of standard error.
    void (*noticeSink)(const char* chars, size_t length);
    // Called in place of ending the process; must not return.
    void (*terminate)(uint8_t code);
    // The size a handle sees in place of its file's own: true with that size
    // when the test keeps one for the handle.
    bool (*handleSize)(uint16_t handle, uint64_t& bytes);
    // Where a write through the handle left its position, or where an end set
    // through it put the end (endSet); and that the handle is closed.
    void (*handleMoved)(uint16_t handle, uint64_t position, bool endSet);
    void (*handleClosed)(uint16_t handle);
    // A handle the open gave.
    void (*handleOpened)(uint16_t handle);
    // True when an allocation of that many bytes is to fail.
    bool (*allocationRefused)(uint16_t bytes);
    // The far pointer an interrupt vector holds, in place of zero.
    FarPointer (*interruptVector)(uint8_t vector);
    // The interrupt flag is set (EnableInterrupts).
    void (*interruptsEnabled)();
    // An errno the system's region-lock call gives in place of its own answer,
    // as a file system that cannot lock gives it; 0 lets the call run.
    int (*lockErrno)(uint16_t handle);
};

extern MachineHooks Hooks;

// The command line from argument 1 on; the strings must outlive the run.
void SetArgumentList(int count, const char* const* values);

// What this backend answers when no test handler is installed: plain DOS 5.0 on
// the local clock, no multitasking host, no resident service.
void DefaultInterrupt(uint8_t vector, RegisterBlock& registers);

// Cursor state as the INT 10h cursor-shape calls left it.
bool CursorHidden();

}  // namespace platform::posix
