// Process start and end on Linux: arguments, environment, memory, the failing
// place of a runtime error, and the end of the process.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix.h"
#include "platform/runtime/machine.h"

namespace platform::posix {
namespace {

int ArgumentTotal = 0;
const char* const* Arguments = nullptr;

// A value as the core takes it: longer than any path the core keeps, so that it
// is refused there, never cut.
Text AsText(const char* value) {
    size_t length = std::strlen(value);
    return Text{value, static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length)};
}

void CopyName(char (&to)[PathBufferSize], const char* from) {
    size_t length = std::strlen(from);
    if (length >= PathBufferSize) length = PathBufferSize - 1;
    std::memcpy(to, from, length);
    to[length] = '\0';
}

}  // namespace

void SetArgumentList(int count, const char* const* values) {
    ArgumentTotal = count;
    Arguments = values;
}

FileFailure FailedFile;

void NoteFileFailure(const char* path, int error) {
    bool notThere = error == ENOENT || error == ENOTDIR;
    if (FailedFile.error != 0 && !FailedFile.notThere && notThere) return;
    CopyName(FailedFile.name, path);
    FailedFile.error = error;
    FailedFile.notThere = notThere;
}

void ForgetFileFailure(const char* path) {
    if (FailedFile.error != 0 && std::strcmp(FailedFile.name, path) == 0) FailedFile.error = 0;
}

void ResetStart() {
    FailedFile.error = 0;
}

}  // namespace platform::posix

namespace platform {

void* AllocateBuffer(uint16_t size) {
    if (posix::Hooks.allocationRefused && posix::Hooks.allocationRefused(size)) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void FreeBuffer(void* buffer, uint16_t) { std::free(buffer); }

char DirectorySeparator() { return '/'; }
Text ProgramName() { return "quillfen"_text; }
char SwitchCharacter() { return '-'; }

namespace {
void ReportProblem(const char* name, size_t length, int error) {
    posix::WriteStandardError("quillfen: ", 10);
    posix::WritePrintableStandardError(name, length);
    posix::WriteStandardError(": ", 2);
    const char* reason = error == posix::ErrorNotRegularFile ? "Not a regular file" : std::strerror(error);
    posix::WriteStandardError(reason, std::strlen(reason));
    posix::WriteStandardError("\n", 1);
}
}  // namespace

void ReportFileFailure() {
    if (posix::FailedFile.error != 0) {
        ReportProblem(posix::FailedFile.name, std::strlen(posix::FailedFile.name), posix::FailedFile.error);
    }
}

void ReportNameTooLong(Text name) { ReportProblem(name.chars, name.length, ENAMETOOLONG); }

}  // namespace platform

namespace platform::machine {

uint16_t ArgumentCount() { return static_cast<uint16_t>(posix::ArgumentTotal); }

Text Argument(uint16_t index) { return posix::AsText(posix::Arguments[index - 1]); }

Text Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? Text{"", 0} : posix::AsText(value);
}

FarPointer CodePlace(void* returnAddress) {
    auto address = reinterpret_cast<uintptr_t>(returnAddress);
    return FarPointer{static_cast<uint16_t>(address >> 16), static_cast<uint16_t>(address)};
}

void Terminate(uint8_t code) {
    posix::RestoreTerminal();
    posix::EndBySignalIfAny();
    if (posix::Hooks.terminate) {
        posix::Hooks.terminate(code);
        std::abort();   // a terminate hook must not return
    }
    _exit(code);
}

}  // namespace platform::machine
