// Who holds a lock over bytes of a file, where Linux tells it: every process's
// open files list the locks taken through them (/proc/PID/fdinfo), OFD locks
// included, whose owner /proc/locks cannot name. Read only after a conflict,
// so a run that meets none never pays for the search.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix.h"
#include "platform/posix/system.h"

namespace platform::posix {
namespace {

// A whole small file into buf, NUL-terminated; its length, or -1.
ssize_t ReadSmallFile(const char* path, char* buf, size_t room) {
    int fd = posix::sys::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    size_t got = 0;
    while (got + 1 < room) {
        ssize_t n = posix::sys::read(fd, buf + got, room - 1 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    posix::sys::close(fd);
    buf[got] = '\0';
    return static_cast<ssize_t>(got);
}

// The scans of this file are its own: each C library function the program
// imports is looked up when it starts, though only a conflict comes here.
const char* FindChar(const char* text, char wanted) {
    for (; *text != '\0'; ++text) {
        if (*text == wanted) return text;
    }
    return nullptr;
}

bool StartsWith(const char* text, const char* start, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != start[i]) return false;
    }
    return true;
}

// A decimal number after any blanks, with its sign; *next is where it ends.
long long ParseDecimal(const char* text, const char** next) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
    if (next != nullptr) *next = text;
    return negative ? -value : value;
}

// The names in a directory, read with getdents64 into a buffer of its own.
struct DirectoryReader {
    int fd;
    long got;
    long at;
    alignas(8) char entries[2048];
};

bool OpenDirectory(DirectoryReader& reader, const char* path) {
    reader.fd = posix::sys::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    reader.got = 0;
    reader.at = 0;
    return reader.fd >= 0;
}

// The next entry's name, or null at the end.
const char* NextName(DirectoryReader& reader) {
    if (reader.at >= reader.got) {
        reader.got = posix::sys::getdents64(reader.fd, reader.entries, sizeof reader.entries);
        reader.at = 0;
        if (reader.got <= 0) return nullptr;
    }
    const auto* entry = reinterpret_cast<const dirent64*>(reader.entries + reader.at);
    reader.at += entry->d_reclen;
    return entry->d_name;
}

void CloseDirectory(DirectoryReader& reader) { posix::sys::close(reader.fd); }

bool AllDigits(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

// Whether one fdinfo holds a lock on the file over any of the bytes. A line:
// "lock:\t1: OFDLCK  ADVISORY  WRITE -1 08:01:1234 256 383" (the last byte, or EOF).
bool HoldsOver(const char* info, const char* file, off_t start, off_t length) {
    size_t fileLength = std::strlen(file);
    for (const char* line = info; line != nullptr && *line != '\0';) {
        const char* end = FindChar(line, '\n');
        if (StartsWith(line, "lock:", 5)) {
            for (const char* at = line; at != nullptr && (end == nullptr || at < end); at = FindChar(at + 1, ' ')) {
                const char* word = at + (*at == ' ' ? 1 : 0);
                if (!StartsWith(word, file, fileLength) || word[fileLength] != ' ') continue;
                const char* next = nullptr;
                long long from = ParseDecimal(word + fileLength + 1, &next);
                while (next != nullptr && *next == ' ') ++next;
                bool toEnd = next != nullptr && StartsWith(next, "EOF", 3);
                long long to = toEnd ? 0 : ParseDecimal(next, nullptr);
                if (from < start + length && (toEnd || to >= start)) return true;
                break;
            }
        }
        line = end == nullptr ? nullptr : end + 1;
    }
    return false;
}

}  // namespace

bool FindLockHolder(int fd, off_t start, off_t length, char* out, size_t room) {
    struct stat file;
    if (room == 0 || posix::sys::fstat(fd, &file) != 0) return false;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long>(file.st_ino));
    DirectoryReader proc;
    if (!OpenDirectory(proc, "/proc")) return false;
    char self[24];
    std::snprintf(self, sizeof self, "%ld", static_cast<long>(posix::sys::getpid()));
    bool found = false;
    QUILLFEN_RARE_STORAGE static char info[4096];
    while (!found) {
        const char* process = NextName(proc);
        if (process == nullptr) break;
        if (!AllDigits(process) || SameString(process, self)) continue;
        char path[320];
        std::snprintf(path, sizeof path, "/proc/%s/fdinfo", process);
        DirectoryReader descriptors;
        if (!OpenDirectory(descriptors, path)) continue;
        while (const char* descriptor = NextName(descriptors)) {
            if (!AllDigits(descriptor)) continue;
            char entry[640];
            std::snprintf(entry, sizeof entry, "%s/%s", path, descriptor);
            if (ReadSmallFile(entry, info, sizeof info) <= 0 || !HoldsOver(info, wanted, start, length)) continue;
            char comm[32] = "";
            std::snprintf(entry, sizeof entry, "/proc/%s/comm", process);
            ssize_t n = ReadSmallFile(entry, comm, sizeof comm);
            if (n > 0 && comm[n - 1] == '\n') comm[n - 1] = '\0';
            for (char* c = comm; *c != '\0'; ++c) *c = PrintableByte(*c);
            if (comm[0] != '\0') {
                std::snprintf(out, room, "process %.24s (%.31s)", process, comm);
            } else {
                std::snprintf(out, room, "process %.24s", process);
            }
            found = true;
            break;
        }
        CloseDirectory(descriptors);
    }
    CloseDirectory(proc);
    return found;
}

}  // namespace platform::posix
