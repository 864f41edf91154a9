// The test machine of testing.h on the plain hooks of the backend: the tests'
// std::function handlers, the stale handles, the allocation limits, the
// interrupt vectors and the count of interrupt enables are kept here, and the
// backend reaches them through its hooks, so that none of it is in the Linux
// program.
#include "platform/posix/testing.h"

#include <sys/stat.h>

#include <array>

#include "platform/posix/posix.h"
#include "platform/runtime/machine.h"

namespace platform::posix {
namespace {

std::array<InterruptHandler, 256> Handlers;
std::function<uint32_t()> TickSource;
FileFaultHook FaultHook;
RegionLockHook RegionLockAnswer;
ConsoleSink Sink;
NoticeSink Notices;
TerminateHook OnTerminate;
std::vector<std::string> ArgumentStrings;
std::vector<const char*> ArgumentPointers;

// Handles a test has made stale: each keeps the size it had then. Reads stop at
// that size and size queries report it; the handle's own writes and end moves
// carry it along.
struct StaleHandle {
    bool used;
    uint16_t handle;
    uint64_t size;
};
StaleHandle StaleHandles[16];

bool AllocationFails = false;
uint16_t AllocationLimit = 0;
int LockErrno = 0;
FarPointer Vectors[256];
uint32_t EnableCount = 0;

StaleHandle* StaleOf(uint16_t handle) {
    for (StaleHandle& stale : StaleHandles) {
        if (stale.used && stale.handle == handle) return &stale;
    }
    return nullptr;
}

bool StaleSize(uint16_t handle, uint64_t& bytes) {
    StaleHandle* stale = StaleOf(handle);
    if (stale == nullptr) return false;
    bytes = stale->size;
    return true;
}

void StaleMoved(uint16_t handle, uint64_t position, bool endSet) {
    StaleHandle* stale = StaleOf(handle);
    if (stale != nullptr && (endSet || position > stale->size)) stale->size = position;
}

void StaleClosed(uint16_t handle) {
    if (StaleHandle* stale = StaleOf(handle)) stale->used = false;
}

bool AllocationRefused(uint16_t bytes) { return AllocationFails || (AllocationLimit != 0 && bytes > AllocationLimit); }

FarPointer VectorOf(uint8_t vector) { return Vectors[vector]; }

int LockRefusal(uint16_t) { return LockErrno; }

void CountEnable() { ++EnableCount; }

// What every machine has until a test asks for more: vectors that read as set
// (zero until then) and the enables counted.
void InstallStandingHooks() {
    Hooks.interruptVector = VectorOf;
    Hooks.interruptsEnabled = CountEnable;
}

const bool StandingHooksInstalled = (InstallStandingHooks(), true);

bool Interrupt(uint8_t vector, RegisterBlock& registers) {
    if (!Handlers[vector]) return false;
    Handlers[vector](registers);
    return true;
}

uint32_t Ticks() { return TickSource(); }

uint16_t Fault(FileOperation operation, uint16_t handle) { return FaultHook(operation, handle); }

bool RegionLock(const RegionRequest& request, uint16_t& answer) {
    std::optional<uint16_t> given = RegionLockAnswer(request);
    if (given) answer = *given;
    return given.has_value();
}

void ConsoleText(const char* chars, size_t length, uint8_t attribute) { Sink(std::string(chars, length), attribute); }

void NoticeLine(const char* chars, size_t length) { Notices(std::string(chars, length)); }

void Terminate(uint8_t code) { OnTerminate(code); }

// The interrupt dispatcher stays installed while any vector has a handler.
void UpdateInterruptHook() {
    bool any = false;
    for (const auto& handler : Handlers) any = any || static_cast<bool>(handler);
    Hooks.interrupt = any ? Interrupt : nullptr;
}

}  // namespace

void InstallInterruptHandler(uint8_t vector, InterruptHandler handler) {
    Handlers[vector] = std::move(handler);
    UpdateInterruptHook();
}

void SetBiosTickSource(std::function<uint32_t()> source) {
    TickSource = std::move(source);
    Hooks.tickSource = TickSource ? Ticks : nullptr;
}

void SetFileFaultHook(FileFaultHook hook) {
    FaultHook = std::move(hook);
    Hooks.fileFault = FaultHook ? Fault : nullptr;
}

void SetRegionLockHook(RegionLockHook hook) {
    RegionLockAnswer = std::move(hook);
    Hooks.regionLock = RegionLockAnswer ? RegionLock : nullptr;
}

void SetConsoleSink(ConsoleSink sink) {
    Sink = std::move(sink);
    Hooks.consoleSink = Sink ? ConsoleText : nullptr;
}

void SetNoticeSink(NoticeSink sink) {
    Notices = std::move(sink);
    Hooks.noticeSink = Notices ? NoticeLine : nullptr;
}

void SetTerminateHook(TerminateHook hook) {
    OnTerminate = std::move(hook);
    Hooks.terminate = OnTerminate ? Terminate : nullptr;
}

void SetInterruptVector(uint8_t vector, FarPointer value) { Vectors[vector] = value; }

uint32_t InterruptEnableCount() { return EnableCount; }

void MakeHandleStale(uint16_t handle) {
    struct stat info;
    if (fstat(handle, &info) != 0) return;
    StaleHandle* stale = StaleOf(handle);
    for (StaleHandle& slot : StaleHandles) {
        if (stale == nullptr && !slot.used) stale = &slot;
    }
    if (stale == nullptr) return;
    *stale = StaleHandle{true, handle, static_cast<uint64_t>(info.st_size)};
    Hooks.handleSize = StaleSize;
    Hooks.handleMoved = StaleMoved;
    Hooks.handleClosed = StaleClosed;
}

void MakeOpenedHandlesStale(bool stale) { Hooks.handleOpened = stale ? MakeHandleStale : nullptr; }

void MakeLocksFail(int error) {
    LockErrno = error;
    Hooks.lockErrno = error != 0 ? LockRefusal : nullptr;
}

void SetAllocationFails(bool fails) {
    AllocationFails = fails;
    Hooks.allocationRefused = AllocationRefused;
}

void SetAllocationLimit(uint16_t bytes) {
    AllocationLimit = bytes;
    Hooks.allocationRefused = AllocationRefused;
}

// Both through the seam's own pair: a link chained and at once resumed reads the
// newest procedure and leaves it there.
ExitProcedure ExitChain() {
    ExitLink newest{nullptr};
    ChainExitProcedure(newest, nullptr);
    ResumeExitChain(newest);
    return newest.saved;
}

void SetExitChain(ExitProcedure procedure) { ResumeExitChain(ExitLink{procedure}); }

void SetArguments(const std::vector<std::string>& arguments) {
    ArgumentStrings = arguments;
    ArgumentPointers.clear();
    for (const std::string& argument : ArgumentStrings) ArgumentPointers.push_back(argument.c_str());
    SetArgumentList(static_cast<int>(ArgumentPointers.size()), ArgumentPointers.data());
}

void ResetMachine() {
    for (auto& handler : Handlers) handler = nullptr;
    TickSource = nullptr;
    FaultHook = nullptr;
    RegionLockAnswer = nullptr;
    Sink = nullptr;
    Notices = nullptr;
    OnTerminate = nullptr;
    ArgumentStrings.clear();
    ArgumentPointers.clear();
    for (StaleHandle& stale : StaleHandles) stale.used = false;
    AllocationFails = false;
    AllocationLimit = 0;
    LockErrno = 0;
    for (FarPointer& vector : Vectors) vector = FarPointer{0, 0};
    EnableCount = 0;
    Hooks = MachineHooks{};
    InstallStandingHooks();
    SetArgumentList(0, nullptr);
    SetExitChain(nullptr);   // no module's exit procedure is left over
    ResetConsole();
    ResetClock();
    ResetStart();
    ResetNotices();
    ResetSignalHold();
    ForgetFileNames();
}

}  // namespace platform::posix
