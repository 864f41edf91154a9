// Notices for the sysop on standard error: things the program's own output (the
// DOS console it keeps) has no line for. Standard error is written whatever it
// is: a terminal, or the pipe or file that a login script, a service manager's
// journal or a log keeps, where a sysop reads it afterwards.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/posix.h"
#include "platform/posix/system.h"

namespace platform::posix {

void NoticeHostPath(const char* path) {
    char directory[PathBufferSize];
    if (path[0] != '/' && posix::sys::getcwd(directory, sizeof directory) != nullptr) {
        NoticeText(Text{directory, static_cast<uint16_t>(std::strlen(directory))});
        NoticeText("/"_text);
    }
    NoticeText(Text{path, static_cast<uint16_t>(std::strlen(path))});
}

namespace {

bool LocksUnavailableNoted = false;

}  // namespace

void NoteLocksUnavailable(int fd, int error) {
    if (LocksUnavailableNoted) return;
    LocksUnavailableNoted = true;
    // The name the file has now, as the system knows it.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char name[PathBufferSize];
    ssize_t length = posix::sys::readlink(link, name, sizeof name);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof name) length = 0;
    const char* reason = std::strerror(error);
    BeginNotice();
    NoticeText(Text{name, static_cast<uint16_t>(length)});
    NoticeText(": no region locks on this file system ("_text);
    NoticeText(Text{reason, static_cast<uint16_t>(std::strlen(reason))});
    NoticeText("); going on without them, so other nodes are not kept away from it"_text);
    EndNotice();
}

void ResetNotices() { LocksUnavailableNoted = false; }

}  // namespace platform::posix

namespace platform {
namespace {

// One line, sent in one write so that lines of several nodes that share a log
// do not mix. A line longer than the room is cut: it names a file, and the
// room holds the longest name the program can have.
QUILLFEN_RARE_STORAGE char Line[posix::PathBufferSize + 256];
size_t LineLength = 0;

void Put(const char* chars, size_t length) {
    size_t room = sizeof Line - 1 - LineLength;   // the line end always fits
    if (length > room) length = room;
    std::memcpy(Line + LineLength, chars, length);
    LineLength += length;
}

}  // namespace

void BeginNotice() {
    LineLength = 0;
    Put("quillfen: ", 10);
}

void NoticeText(Text text) {
    // A name cannot steer the terminal.
    for (uint16_t i = 0; i < text.length; ++i) {
        char shown = posix::PrintableByte(text.chars[i]);
        Put(&shown, 1);
    }
}

void NoticeFileName(Text name) {
    char spelled[posix::PathBufferSize];
    char path[posix::PathBufferSize];
    bool fits = name.length < sizeof spelled;
    // Scanned here: a notice is rare, and this way it needs nothing of the C library.
    for (uint16_t i = 0; fits && i < name.length; ++i) fits = name.chars[i] != '\0';
    if (fits) {
        std::memcpy(spelled, name.chars, name.length);
        spelled[name.length] = '\0';
    }
    if (!fits || !posix::HostPath(spelled, path)) {
        NoticeText(name);   // never opened under this name: shown as the run held it
        return;
    }
    posix::NoticeHostPath(path);
}

void NoticeNumber(int32_t value) {
    if (value < 0) Put("-", 1);
    char digits[DecimalDigitsCapacity];
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    Put(digits, DecimalDigits(magnitude, digits));
}

void NoticeLockHolder(const FileRecord& file, uint32_t offset, uint32_t length) {
    char holder[96];
    if (file.open && posix::FindLockHolder(file.handle, offset, length, holder, sizeof holder)) {
        NoticeText(Text{holder, static_cast<uint16_t>(std::strlen(holder))});
    } else {
        NoticeText("another program"_text);
    }
}

bool NoticesAreWatched() { return posix::Hooks.noticeSink == nullptr && posix::sys::isatty(2) == 1; }

void EndNotice() {
    Line[LineLength++] = '\n';
    if (posix::Hooks.noticeSink) {
        posix::Hooks.noticeSink(Line, LineLength);
    } else {
        posix::FlushConsole();   // what the program has said comes first
        posix::WriteStandardError(Line, LineLength);
    }
    LineLength = 0;
}

}  // namespace platform
