// The machine under the core, as tests replace it.
//
// The posix backend answers every software interrupt through a table of handlers,
// one per vector, and passes every file operation through a fault hook. A test
// installs the machine it needs (a DESQview that answers, a resident BBS service,
// a clock it moves, a lock violation on the third read) and runs the core
// unchanged against it. Not part of the seam: the core never includes this, and
// the Linux program does not link it (testing.cpp, on the plain hooks of hooks.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/hooks.h"

namespace platform::posix {

// The backend's default answers and the cursor state are in hooks.h, which this
// includes.

// --- software interrupts --------------------------------------------------------

using InterruptHandler = std::function<void(RegisterBlock&)>;

// Replaces the handler of one vector; an empty handler puts the default back.
void InstallInterruptHandler(uint8_t vector, InterruptHandler handler);

// Interrupt vectors are all zero unless a test sets one.
void SetInterruptVector(uint8_t vector, FarPointer value);

// How many times the interrupt flag was set (EnableInterrupts).
uint32_t InterruptEnableCount();

// The tick count at 0040h:006Ch; empty puts the local clock back.
void SetBiosTickSource(std::function<uint32_t()> source);

// --- files ------------------------------------------------------------------------

// Called before each file operation with the DOS handle (0 for open, create and
// find first). Returning 0 lets the operation run; any other DOS error number
// makes it fail with that number instead. For Read and Write, ErrShortRead and
// ErrShortWrite make the transfer move nothing and report no error, as a DOS
// short transfer does.
using FileFaultHook = std::function<uint16_t(FileOperation, uint16_t handle)>;
void SetFileFaultHook(FileFaultHook hook);

// Makes the handle keep the size its file has now, as a DOS handle on a shared
// drive may while other nodes append: its reads stop there and its size queries
// report it, until its own writes or an end set through it move it on.
// An end set through such a handle is where the file then ends, as DOS's
// write of zero bytes puts it, whatever another handle wrote past it.
void MakeHandleStale(uint16_t handle);

// Every handle an open gives from now on is made stale as it opens: it keeps
// the size the file had at that moment, as the design assumes of a handle on
// a shared drive. False stops it (handles made stale stay so).
void MakeOpenedHandlesStale(bool stale);

// Every region-lock request the backend makes from now on is answered by the
// system with errno error, as a file system that cannot lock answers it (a
// remote one whose locking fails: ENOLCK or EIO; one without locks:
// EOPNOTSUPP, EINVAL). 0 puts the system's own answers back.
void MakeLocksFail(int error);

// Allocations that fail, or fail above a size, as a DOS heap of that size does
// (0: no limit).
void SetAllocationFails(bool fails);
void SetAllocationLimit(uint16_t bytes);

// A DOS of the test's own for region locks: the hook sees every lock and unlock
// request before the backend does. An answer is what DOS says (0 grants it,
// without any lock taken); no answer lets the backend's own locks decide.
using RegionLockHook = std::function<std::optional<uint16_t>(const RegionRequest&)>;
void SetRegionLockHook(RegionLockHook hook);

// --- console, arguments, end -------------------------------------------------------

// Receives every console write instead of standard output: the characters (a line
// end is "\n") and the attribute they were written in.
using ConsoleSink = std::function<void(const std::string& chars, uint8_t attribute)>;
void SetConsoleSink(ConsoleSink sink);

// Receives every notice's line ("quillfen: ...\n") instead of standard error.
using NoticeSink = std::function<void(const std::string& line)>;
void SetNoticeSink(NoticeSink sink);

void SetArguments(const std::vector<std::string>& arguments);   // argument 1 onward

// Called instead of ending the process, after the exit chain has run. A test
// throws from it to get back control; it must not return.
using TerminateHook = std::function<void(uint8_t code)>;
void SetTerminateHook(TerminateHook hook);

// The newest exit procedure, and one put in its place, for a test that looks at
// or builds the exit chain itself. The program's modules chain theirs through
// the seam (ChainExitProcedure, ResumeExitChain).
ExitProcedure ExitChain();
void SetExitChain(ExitProcedure procedure);

// Puts every replaceable piece of the machine back to its default, and empties
// the exit chain.
void ResetMachine();

}  // namespace platform::posix
