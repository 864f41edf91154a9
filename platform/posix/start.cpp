// Process start and end on Linux: arguments, environment, memory, the failing
// place of a runtime error, and the end of the process.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

FileFailure FailedFile;

void NoteFileFailure(const std::string& path, int error) {
    bool notThere = error == ENOENT || error == ENOTDIR;
    if (FailedFile.error != 0 && !FailedFile.notThere && notThere) return;
    FailedFile = FileFailure{path, error, notThere};
}

void ForgetFileFailure(const std::string& path) {
    if (FailedFile.name == path) FailedFile = FileFailure{};
}

void ResetStart() {
    FailedFile = FileFailure{};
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

namespace {
void ReportProblem(const std::string& name, int error) {
    posix::WriteStandardError("quillfen: " + posix::Printable(name.data(), name.size()) + ": " +
                              std::strerror(error) + "\n");
}
}  // namespace

void ReportFileFailure() {
    if (posix::FailedFile.error != 0) ReportProblem(posix::FailedFile.name, posix::FailedFile.error);
}

void ReportNameTooLong(Text name) { ReportProblem(std::string(name.chars, name.length), ENAMETOOLONG); }

}  // namespace platform

namespace platform::machine {

uint16_t ArgumentCount() { return static_cast<uint16_t>(posix::Arguments.size()); }

Text Argument(uint16_t index) {
    const std::string& argument = posix::Arguments[index - 1];
    // Longer than any path the core keeps, so it is refused there, never cut.
    return Text{argument.data(), static_cast<uint16_t>(argument.size() > 0xFFFF ? 0xFFFF : argument.size())};
}

Text Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return Text{"", 0};
    std::string_view view(value);
    return Text{value, static_cast<uint16_t>(view.size() > 0xFFFF ? 0xFFFF : view.size())};
}

FarPointer CodePlace(void* returnAddress) {
    auto address = reinterpret_cast<uintptr_t>(returnAddress);
    return FarPointer{static_cast<uint16_t>(address >> 16), static_cast<uint16_t>(address)};
}

void Terminate(uint8_t code) {
    posix::RestoreTerminal();
    posix::EndBySignalIfAny();
    if (posix::OnTerminate) {
        posix::OnTerminate(code);
        std::abort();   // a terminate hook must not return
    }
    _exit(code);
}

}  // namespace platform::machine
