// The main job done in the fewest C library calls that still keep every rule
// quillfen keeps on Linux, as the fair floor bench_program_run measures quillfen
// against: what is left between the two is the program's own cost, not the cost
// of the DOS semantics. The rules kept:
//
// - a standard descriptor the caller closed is held by /dev/null (one poll);
// - SIGPIPE and SIGXFSZ held off, so a write that fails is a failed write;
// - SIGINT, SIGTERM, SIGHUP and SIGQUIT noted by a handler (one call each, one
//   the caller ignores put back), acted on at the next file operation through
//   an exit procedure: the guard released, what was shown written with the
//   terminal given back, then the same signal;
// - every open with O_NONBLOCK and O_NOCTTY, and only a regular file taken
//   (the fstat after the open, which also gives the size);
// - a name that is not there as spelled looked for without regard to case in
//   its directory (one getdents64 pass), from the node directory as stored,
//   then the home;
// - an F_OFD_GETLK probe before each of the four transfers, and before each
//   piece of a growth's zeros;
// - the growth of the node file under an F_OFD_SETLK guard on the byte past
//   every record, with the program's wait steps, the size taken again under it
//   through a freshly opened handle;
// - BAUDRATE.TQ2 created only when missing, with the group's bits in a shared
//   directory;
// - the colours and cursor on a terminal, and what the run shows in one write.
//
//   bench_fair_floor HOME     (home ending without a slash; CWD gets BAUDRATE.TQ2)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bbs/config/config.h"
#include "bbs/config/config_record.h"
#include "bbs/share/region_lock.h"
#include "main/baud_record.h"
#include "main/usage.h"

namespace {

constexpr off_t ConfigSize = bbs::config::ConfigRecordSize;
constexpr off_t NodeRecordSize = bbs::config::NodeRecordSize;
constexpr int OpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The run's memory in one record, what is touched first and the record last,
// so that it starts in the page the process's data already took and spans
// the fewest pages more: the signal noted, the guard, what the run shows, the
// directory entries of a case-blind search, the configuration record, and the
// head of the path being opened.
struct Memory {
    volatile sig_atomic_t pending;
    bool colour;
    int guardFile;   // the guard's handle, 0 for none (0 is never a BBS file's)
    struct flock guard;
    size_t shownLength;
    char shown[512];
    alignas(8) char entries[768];
    uint8_t config[ConfigSize];
    char path[4096];
    uint8_t zeros[NodeRecordSize * 64];   // the growth's, touched by no other run
};
Memory Run;
auto& Config = Run.config;
auto& Shown = Run.shown;
auto& ShownLength = Run.shownLength;
auto& Colour = Run.colour;

void Show(const char* chars, size_t length) {
    std::memcpy(Shown + ShownLength, chars, length);
    ShownLength += length;
}
void Show(platform::Text text) { Show(text.chars, text.length); }
void Show(const char* text) { Show(text, std::strlen(text)); }

// The guard the growth holds, released by the exit procedure.
auto& GuardFile = Run.guardFile;
auto& Guard = Run.guard;

void Unlock() {
    if (GuardFile == 0) return;
    Guard.l_type = F_UNLCK;
    fcntl(GuardFile, F_OFD_SETLK, &Guard);
    GuardFile = 0;
}

auto& Pending = Run.pending;

void Note(int signal) { Pending = signal; }

// The exit procedure of a run a signal ends: the guard goes, what was shown
// goes out with the cursor and colours given back, and the signal ends it.
[[noreturn]] void EndBySignal() {
    Unlock();
    if (Colour) Show("\x1b[0m\x1b[?25h");
    ssize_t ignored = write(STDOUT_FILENO, Shown, ShownLength);
    (void)ignored;
    int signal = Pending;
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

// Every file operation is where a signal that came is acted on.
void AtFileOperation() {
    if (Pending != 0) EndBySignal();
}

void HoldClosedStandardDescriptors() {
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(standard, 3, 0) < 0) return;
    for (int fd = 0; fd <= 2; ++fd) {
        if ((standard[fd].revents & POLLNVAL) != 0) {
            int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
    }
}

void SetUpSignals() {
    sigset_t writeSignals;
    sigemptyset(&writeSignals);
    sigaddset(&writeSignals, SIGPIPE);
    sigaddset(&writeSignals, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &writeSignals, nullptr);
    struct sigaction action {};
    action.sa_handler = Note;
    constexpr int Ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int signal : Ending) sigaddset(&action.sa_mask, signal);
    for (int signal : Ending) {
        struct sigaction old {};
        sigaction(signal, &action, &old);
        if (old.sa_handler == SIG_IGN) sigaction(signal, &old, nullptr);
    }
}

bool OnColourTerminal() {
    const char* term = std::getenv("TERM");
    const char* noColor = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) && term != nullptr && std::strcmp(term, "dumb") != 0 &&
           (noColor == nullptr || noColor[0] == '\0');
}

bool SameIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 32) : *a;
        char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 32) : *b;
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// The last component of path spelled as an entry of its directory spells it
// without regard to case; false when none does.
bool MatchCaseBlind(char* path) {
    char* name = std::strrchr(path, '/');
    int directory;
    if (name == nullptr) {
        name = path;
        directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        *name = '\0';
        directory = open(name == path ? "/" : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        *name++ = '/';
    }
    if (directory < 0) return false;
    char* entries = Run.entries;
    bool matched = false;
    for (long got; !matched && (got = syscall(SYS_getdents64, directory, entries, sizeof Run.entries)) > 0;) {
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            if (SameIgnoringCase(entry->d_name, name)) {
                std::memcpy(name, entry->d_name, std::strlen(name));
                matched = true;
                break;
            }
            at += entry->d_reclen;
        }
    }
    close(directory);
    return matched;
}

// Opens directory + name as the program does; 0 with errno ENOENT for a name
// that is not there in any case, -1 for another refusal.
int OpenIn(const char* directory, size_t length, const char* name, int flags, off_t& size,
           bool readingWillDo = false) {
    char* path = Run.path;
    size_t nameLength = std::strlen(name);
    if (length + nameLength >= sizeof Run.path) return -1;
    std::memcpy(path, directory, length);
    std::memcpy(path + length, name, nameLength + 1);
    AtFileOperation();
    int fd = open(path, flags | OpenFlags);
    if (fd < 0 && errno == ENOENT && MatchCaseBlind(path)) fd = open(path, flags | OpenFlags);
    if (fd < 0 && errno == EACCES && readingWillDo) {
        flags = O_RDONLY;
        fd = open(path, flags | OpenFlags);
    }
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    if ((flags & O_ACCMODE) != O_RDONLY && (info.st_mode & 0222) == 0) {
        // No write bits is DOS's read-only attribute, even for root.
        close(fd);
        if (!readingWillDo) return -1;
        fd = open(path, O_RDONLY | OpenFlags);
        if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    }
    size = info.st_size;
    return fd;
}

bool Free(int fd, off_t start, off_t length) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK;
}

bool ProbedRead(int fd, void* bytes, off_t length, off_t at) {
    AtFileOperation();
    return Free(fd, at, length) && pread(fd, bytes, static_cast<size_t>(length), at) == length;
}

void Sleep(long nanoseconds) {
    timespec moment{nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000};
    nanosleep(&moment, nullptr);
}

// The growth's guard past every record, with the program's steps: eight
// releases of the processor, pauses of 1, 2 and 4 ticks, then the retry pause,
// until the wait reaches the transfer's.
bool TakeGuard(int fd, off_t start, off_t length) {
    Guard = {};
    Guard.l_type = F_WRLCK;
    Guard.l_whence = SEEK_SET;
    Guard.l_start = start;
    Guard.l_len = length;
    constexpr long Tick = 54'925'439;   // 65536 / 1193182 s
    constexpr int16_t Ramp[] = {1, 2, 4};
    uint32_t waited = 0;
    for (uint16_t refused = 0;; ++refused) {
        AtFileOperation();
        if (fcntl(fd, F_OFD_SETLK, &Guard) == 0) {
            GuardFile = fd;
            return true;
        }
        if (errno != EAGAIN && errno != EACCES) return false;   // no locks here: unguarded
        int16_t ticks = refused < 8 ? 0 : refused < 11 ? Ramp[refused - 8] : bbs::share::RetryPauseTicks;
        Sleep(ticks == 0 ? 5'000'000 : ticks * Tick);
        waited += static_cast<uint32_t>(ticks);
        if (waited >= bbs::share::GuardWaitTicks) _exit(2);
    }
}

bool Grow(int fd, off_t size, int16_t nodes, const char* directory, size_t length) {
    off_t records = size / NodeRecordSize;
    if (records > nodes) return true;
    off_t end = (nodes + 1) * NodeRecordSize;
    const bbs::config::GrowthGuardSpan guard = bbs::config::GrowthGuardOf(bbs::config::NodeRecordSize);
    if (nodes > 1 && TakeGuard(fd, guard.offset, guard.length)) {
        off_t fresh;
        int again = OpenIn(directory, length, "NODES.TQ2", O_RDWR, fresh);
        if (again < 0) return false;
        close(again);
        if (fresh / NodeRecordSize > records) records = fresh / NodeRecordSize;
    }
    const uint8_t* zeros = Run.zeros;
    for (off_t at = records * NodeRecordSize; at < end; at += sizeof Run.zeros) {
        size_t piece = end - at < static_cast<off_t>(sizeof Run.zeros) ? static_cast<size_t>(end - at) : sizeof Run.zeros;
        AtFileOperation();
        if (!Free(fd, at, static_cast<off_t>(piece)) || pwrite(fd, zeros, piece, at) != static_cast<ssize_t>(piece)) {
            return false;
        }
    }
    Unlock();
    return true;
}

// BAUDRATE.TQ2 in the current directory, created only when missing.
int OpenBaudFile() {
    off_t size;
    int fd = OpenIn("", 0, "BAUDRATE.TQ2", O_RDWR, size);
    if (fd >= 0 || errno != ENOENT) return fd;
    struct stat here;
    bool shared = stat(".", &here) == 0 && (here.st_mode & S_IWGRP) != 0 &&
                  ((here.st_mode & S_ISGID) != 0 || here.st_gid == getegid());
    mode_t mode = 0666;
    mode_t mask = 0;
    if (shared) {
        mask = umask(0);
        mode = 0666 & ~(mask & ~static_cast<mode_t>(S_IRGRP | S_IWGRP));
    }
    fd = open("BAUDRATE.TQ2", O_RDWR | O_CREAT | O_EXCL | OpenFlags, mode);
    if (shared) umask(mask);
    if (fd < 0 && errno == EEXIST) fd = OpenIn("", 0, "BAUDRATE.TQ2", O_RDWR, size);
    return fd;
}

}  // namespace

int BenchMain(int argc, char** argv) {
    HoldClosedStandardDescriptors();
    SetUpSignals();
    if (argc < 2) return 2;
    Colour = OnColourTerminal();
    Show("\n");
    if (Colour) Show("\x1b[0;32;40m");
    Show(main::ProgramTitle);
    Show(Colour ? "\n\x1b[0;92;40m" : "\n");
    Show(main::ProgramCopyright);
    Show(Colour ? "\n\x1b[?25l" : "\n");

    char home[4096];
    size_t homeLength = std::strlen(argv[1]);
    if (homeLength + 1 >= sizeof home) return 2;
    std::memcpy(home, argv[1], homeLength);
    home[homeLength++] = '/';
    off_t size;
    int config = OpenIn(home, homeLength, "CONFIG.TQ2", O_RDWR, size, true);
    if (config < 0 || size != ConfigSize || !ProbedRead(config, Config, ConfigSize, 0)) return 1;
    bbs::config::ConfigFields fields = bbs::config::UnpackConfigFields(Config);
    int16_t node = fields.NodeNumber;
    int16_t nodes = fields.NodeCount;
    if (node < 0 || fields.Version < bbs::config::MinimumConfigVersion) return 1;
    // The node directory as stored (the current one when empty), then the home.
    const char* nodeDirectory = fields.NodeDir.chars;
    size_t nodeDirectoryLength = fields.NodeDir.length;
    int nodeFile = OpenIn(nodeDirectory, nodeDirectoryLength, "NODES.TQ2", O_RDWR, size);
    if (nodeFile < 0) {
        nodeDirectory = home;
        nodeDirectoryLength = homeLength;
        nodeFile = OpenIn(home, homeLength, "NODES.TQ2", O_RDWR, size);
    }
    if (nodeFile < 0 || !Grow(nodeFile, size, nodes, nodeDirectory, nodeDirectoryLength)) return 2;
    uint8_t nodeRecord[NodeRecordSize];
    if (!ProbedRead(nodeFile, nodeRecord, NodeRecordSize, node * NodeRecordSize)) return 2;
    if (!ProbedRead(config, Config, ConfigSize, 0)) return 2;
    fields = bbs::config::UnpackConfigFields(Config);
    int baudFile = OpenBaudFile();
    uint8_t baud[main::BaudRecordSize];
    main::PackBaudRecord({node, main::BaudFor(fields.SpeedFlag, fields.SpeedCode)}, baud);
    off_t at = node * static_cast<off_t>(sizeof baud);
    AtFileOperation();
    if (baudFile < 0 || !Free(baudFile, at, sizeof baud) || pwrite(baudFile, baud, sizeof baud, at) != 4) return 2;
    AtFileOperation();
    Show(Colour ? "\n\x1b[0;93;40mDone!\n\x1b[?25h\x1b[0m" : "\nDone!\n");
    if (write(STDOUT_FILENO, Shown, ShownLength) < 0) return 2;
    return 0;
}
