// Process start and end on Linux: arguments, environment, memory, the failing
// place of a runtime error, and the end of the process.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/posix/testing.h"
#include "platform/runtime/machine.h"

namespace platform::posix {
namespace {

std::vector<std::string> Arguments;
TerminateHook OnTerminate;
bool AllocationFails = false;
uint16_t AllocationLimit = 0;

}  // namespace

void SetArguments(const std::vector<std::string>& arguments) { Arguments = arguments; }

void SetTerminateHook(TerminateHook hook) { OnTerminate = std::move(hook); }

void SetAllocationFails(bool fails) { AllocationFails = fails; }

void SetAllocationLimit(uint16_t bytes) { AllocationLimit = bytes; }

void ResetStart() {
    Arguments.clear();
    OnTerminate = nullptr;
    AllocationFails = false;
    AllocationLimit = 0;
}

void ResetMachine() {
    ResetFiles();
    ResetConsole();
    ResetInterrupts();
    ResetClock();
    ResetStart();
}

}  // namespace platform::posix

namespace platform {

void* AllocateBuffer(uint16_t size) {
    if (posix::AllocationFails) return nullptr;
    if (posix::AllocationLimit != 0 && size > posix::AllocationLimit) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void FreeBuffer(void* buffer, uint16_t) { std::free(buffer); }

char DirectorySeparator() { return '/'; }

}  // namespace platform

namespace platform::machine {

uint16_t ArgumentCount() { return static_cast<uint16_t>(posix::Arguments.size()); }

Text Argument(uint16_t index) {
    const std::string& argument = posix::Arguments[index - 1];
    return Text{argument.data(), static_cast<uint16_t>(argument.size() > 255 ? 255 : argument.size())};
}

Text Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return Text{"", 0};
    std::string_view view(value);
    return Text{value, static_cast<uint16_t>(view.size() > 255 ? 255 : view.size())};
}

FarPointer CodePlace(void* returnAddress) {
    auto address = reinterpret_cast<uintptr_t>(returnAddress);
    return FarPointer{static_cast<uint16_t>(address >> 16), static_cast<uint16_t>(address)};
}

void Terminate(uint8_t code) {
    posix::RestoreTerminal();
    if (posix::OnTerminate) {
        posix::OnTerminate(code);
        std::abort();   // a terminate hook must not return
    }
    _exit(code);
}

}  // namespace platform::machine
