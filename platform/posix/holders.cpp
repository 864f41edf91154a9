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
        const char* end = std::strchr(line, '\n');
        if (std::strncmp(line, "lock:", 5) == 0) {
            for (const char* at = line; at != nullptr && (end == nullptr || at < end); at = std::strchr(at + 1, ' ')) {
                const char* word = at + (*at == ' ' ? 1 : 0);
                if (std::strncmp(word, file, fileLength) != 0 || word[fileLength] != ' ') continue;
                char* next = nullptr;
                long long from = std::strtoll(word + fileLength + 1, &next, 10);
                while (next != nullptr && *next == ' ') ++next;
                bool toEnd = next != nullptr && std::strncmp(next, "EOF", 3) == 0;
                long long to = toEnd ? 0 : std::strtoll(next, nullptr, 10);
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
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    char self[24];
    std::snprintf(self, sizeof self, "%ld", static_cast<long>(posix::sys::getpid()));
    bool found = false;
    QUILLFEN_RARE_STORAGE static char info[4096];
    while (!found) {
        dirent* process = readdir(proc);
        if (process == nullptr) break;
        if (!AllDigits(process->d_name) || std::strcmp(process->d_name, self) == 0) continue;
        char path[320];
        std::snprintf(path, sizeof path, "/proc/%s/fdinfo", process->d_name);
        DIR* descriptors = opendir(path);
        if (descriptors == nullptr) continue;
        while (dirent* descriptor = readdir(descriptors)) {
            if (!AllDigits(descriptor->d_name)) continue;
            char entry[640];
            std::snprintf(entry, sizeof entry, "%s/%s", path, descriptor->d_name);
            if (ReadSmallFile(entry, info, sizeof info) <= 0 || !HoldsOver(info, wanted, start, length)) continue;
            char comm[32] = "";
            std::snprintf(entry, sizeof entry, "/proc/%s/comm", process->d_name);
            ssize_t n = ReadSmallFile(entry, comm, sizeof comm);
            if (n > 0 && comm[n - 1] == '\n') comm[n - 1] = '\0';
            for (char* c = comm; *c != '\0'; ++c) *c = PrintableByte(*c);
            if (comm[0] != '\0') {
                std::snprintf(out, room, "process %.24s (%.31s)", process->d_name, comm);
            } else {
                std::snprintf(out, room, "process %.24s", process->d_name);
            }
            found = true;
            break;
        }
        closedir(descriptors);
    }
    closedir(proc);
    return found;
}

}  // namespace platform::posix
