// Process start and end on Linux: arguments, environment, memory, the failing
// place of a runtime error, and the end of the process.
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/posix/errors.h"
#include "platform/posix/links.h"
#include "platform/posix/posix.h"
#include "platform/runtime/machine.h"
#include "platform/posix/system.h"

// The linker's name for the first byte of the program as it is loaded.
extern "C" char __executable_start;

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

}  // namespace

const char* CauseWords(int cause) {
    if (cause == ErrorNotRegularFile) return "Not a regular file";
    if (cause == ErrorLinkNotFollowed) {
        // Whose link it is: the sysop's next step is to ask that user why.
        QUILLFEN_RARE_STORAGE static char refusal[320];
        DescribeLinkRefusal(FailedFile.linkOwner, FailedFile.directoryOwner, refusal, sizeof refusal);
        return refusal;
    }
    if (cause != ErrorHeldElsewhere) return std::strerror(cause);
    // Which bytes, and who holds them when Linux tells it: the sysop's next
    // step is to find that program.
    QUILLFEN_RARE_STORAGE static char words[160];
    const HeldConflict& held = LastHeldConflict;
    char holder[96];
    bool known = held.fd >= 0 && FindLockHolder(held.fd, held.start, held.length, holder, sizeof holder);
    std::snprintf(words, sizeof words, "bytes %lld-%lld are locked by %s", static_cast<long long>(held.start),
                  static_cast<long long>(held.start + held.length - 1), known ? holder : "another program");
    return words;
}

void SetArgumentList(int count, const char* const* values) {
    ArgumentTotal = count;
    Arguments = values;
}

FileFailure FailedFile;

int LatestFailureCause = 0;

void NoteFileFailure(const char* path, int error) {
    LatestFailureCause = error;
    bool notThere = error == ENOENT || error == ENOTDIR;
    if (FailedFile.error != 0 && !FailedFile.notThere && notThere) return;
    AssignFile(FailedFile.path, AsText(path));
    FailedFile.error = error;
    FailedFile.notThere = notThere;
}

void NoteLinkRefusal(const char* link, uint32_t linkOwner, uint32_t directoryOwner) {
    NoteFileFailure(link, ErrorLinkNotFollowed);
    FailedFile.linkOwner = linkOwner;
    FailedFile.directoryOwner = directoryOwner;
}

void ForgetFileFailure(const char* path) {
    if (FailedFile.error == 0) return;
    // Compared here rather than by memcmp, which a run would bind for this
    // one call.
    Text failed = FileName(FailedFile.path);
    for (uint16_t i = 0; i < failed.length; ++i) {
        if (path[i] != failed.chars[i]) return;
    }
    if (path[failed.length] == '\0') FailedFile.error = 0;
}

const char* RuntimeErrorReason(uint16_t error) {
    if (LastErrnoAnswer.error != 0 && LastErrnoAnswer.dos == error) return CauseWords(LastErrnoAnswer.error);
    switch (error) {
        case ErrShortRead: return "the file ends before the bytes read";
        case ErrShortWrite: return "the disk took fewer bytes than were written";
        case ErrFileNotOpen: return "the file is not open";
        default: return nullptr;
    }
}

void ResetStart() {
    FailedFile.error = 0;
    LatestFailureCause = 0;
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
    const char* reason = posix::CauseWords(error);
    const posix::ErrorPiece line[] = {
        {"quillfen: ", 10, false}, {name, length, true}, {": ", 2, false}, {reason, std::strlen(reason), false},
        {"\n", 1, false}};
    posix::WriteStandardErrorLine(line, sizeof line / sizeof line[0]);
}
}  // namespace

void ReportFileFailure() {
    if (posix::FailedFile.error != 0) {
        Text failed = FileName(posix::FailedFile.path);
        ReportProblem(failed.chars, failed.length, posix::FailedFile.error);
    }
}

void ReportNameTooLong(Text name) { ReportProblem(name.chars, name.length, ENAMETOOLONG); }

// The cause as a token for the core: an errno, or a refusal of the backend's
// as its own value below 0 (cut to 16 bits, which every errno fits).
uint16_t FailureCause() { return static_cast<uint16_t>(posix::LatestFailureCause); }

void NoticeCause(uint16_t cause) {
    if (cause == 0) return;
    const char* words = posix::CauseWords(static_cast<int16_t>(cause));
    NoticeText(Text{words, static_cast<uint16_t>(std::strlen(words))});
}

}  // namespace platform

namespace platform::machine {

uint16_t ArgumentCount() { return static_cast<uint16_t>(posix::ArgumentTotal); }

Text Argument(uint16_t index) { return posix::AsText(posix::Arguments[index - 1]); }

Text Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? Text{"", 0} : posix::AsText(value);
}

FarPointer CodePlace(void* returnAddress) {
    // An offset from the program's first byte, so that the place names the same
    // instruction on every run although the system loads the program at another
    // address each time.
    auto address = reinterpret_cast<uintptr_t>(returnAddress) - reinterpret_cast<uintptr_t>(&__executable_start);
    return FarPointer{static_cast<uint16_t>(address >> 16), static_cast<uint16_t>(address)};
}

namespace {

NoticeAdvice RuntimeErrorAdvice = nullptr;

// The errors the sysop's tool finds the cause of before a run: not a disk
// that filled up, nor the program's own faults.
bool ToolFindsTheCause(uint16_t error) {
    return error == ErrFileNotFound || error == ErrPathNotFound || error == ErrAccessDenied ||
           error == ErrLockViolation;
}

}  // namespace

void ExplainRuntimeError(uint16_t error, const char* fileName) {
    const char* reason = posix::RuntimeErrorReason(error);
    if (reason == nullptr) return;
    char path[posix::PathBufferSize];
    const bool linkRefused = posix::LastErrnoAnswer.error == posix::ErrorLinkNotFollowed &&
                             posix::FailedFile.error == posix::ErrorLinkNotFollowed;
    if (linkRefused) {
        // The refused link is named, which may be another than the file's
        // own name: a link that a permitted one led to.
        Text link = FileName(posix::FailedFile.path);
        std::memcpy(path, link.chars, link.length);
        path[link.length] = '\0';
    } else if (!posix::HostPath(fileName, path)) {
        return;
    }
    BeginNotice();
    posix::NoticeHostPath(path);
    NoticeText(": "_text);
    // A name that is there as a link to nothing: the creation found it there,
    // the open found nothing; the link is what to remove or mend.
    struct stat entry;
    if (posix::LastErrnoAnswer.error == ENOENT && posix::sys::lstat(path, &entry) == 0 && S_ISLNK(entry.st_mode)) {
        reason = "a symbolic link to a file that does not exist";
    }
    NoticeText(Text{reason, static_cast<uint16_t>(std::strlen(reason))});
    // Whose links a node follows is the node's own rule, which the tool does not look at.
    if (RuntimeErrorAdvice != nullptr && ToolFindsTheCause(error) && !linkRefused) RuntimeErrorAdvice();
    EndNotice();
}

}  // namespace platform::machine

namespace platform {

void SetRuntimeErrorAdvice(NoticeAdvice advice) { machine::RuntimeErrorAdvice = advice; }

}  // namespace platform

namespace platform::machine {

void Terminate(uint8_t code) {
    posix::RestoreTerminal();
    posix::EndBySignalIfAny();
    if (posix::Hooks.terminate) {
        posix::Hooks.terminate(code);
        __builtin_trap();   // a terminate hook must not return
    }
    _exit(code);
}

}  // namespace platform::machine
