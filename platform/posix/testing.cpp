// The test machine of testing.h on the plain hooks of the backend: the tests'
// std::function handlers are kept here, and the backend calls them through
// trampolines, so that only the tests link the C++ library's part of this.
#include "platform/posix/testing.h"

#include <array>
#include <cstdlib>

#include "platform/posix/posix.h"
#include "platform/runtime/machine.h"

namespace platform::posix {
namespace {

std::array<InterruptHandler, 256> Handlers;
std::function<uint32_t()> TickSource;
FileFaultHook FaultHook;
RegionLockHook RegionLockAnswer;
ConsoleSink Sink;
TerminateHook OnTerminate;
std::vector<std::string> ArgumentStrings;
std::vector<const char*> ArgumentPointers;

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

void SetTerminateHook(TerminateHook hook) {
    OnTerminate = std::move(hook);
    Hooks.terminate = OnTerminate ? Terminate : nullptr;
}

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
    OnTerminate = nullptr;
    ArgumentStrings.clear();
    ArgumentPointers.clear();
    Hooks = MachineHooks{};
    SetArgumentList(0, nullptr);
    ResetFiles();
    ResetConsole();
    ResetInterrupts();
    ResetClock();
    ResetStart();
    ForgetFileNames();
}

}  // namespace platform::posix
