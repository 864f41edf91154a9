// The backend's system calls, each made through the C library's one syscall()
// rather than through a function of the C library's own for each. The program
// is linked with -z now, so the loader looks up every function it imports
// before main runs, whether the run calls it or not; through syscall() the
// backend's thirty-odd calls cost the run one look-up. Each keeps the C
// library's signature and its errno, so that a caller reads the same as it
// would with the C library's function.
//
// The kernel's records are the C library's own on the 64-bit targets named
// below; elsewhere each goes to the C library's function, as before.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <type_traits>

#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
#define QUILLFEN_DIRECT_SYSTEM_CALLS 1
#else
#define QUILLFEN_DIRECT_SYSTEM_CALLS 0
#endif

namespace platform::posix::sys {

#if QUILLFEN_DIRECT_SYSTEM_CALLS

// Every argument widened to a long, as syscall() takes each of its six.
template <typename Value>
inline long Word(Value value) {
    if constexpr (std::is_null_pointer_v<Value>) {
        return 0;
    } else if constexpr (std::is_pointer_v<Value>) {
        return reinterpret_cast<long>(value);
    } else {
        return static_cast<long>(value);
    }
}
template <typename... Arguments>
inline long Call(long number, Arguments... arguments) {
    return ::syscall(number, Word(arguments)...);
}

inline int openat(int directory, const char* path, int flags, mode_t mode = 0) {
    return static_cast<int>(Call(SYS_openat, directory, path, flags, mode));
}
inline int open(const char* path, int flags, mode_t mode = 0) { return sys::openat(AT_FDCWD, path, flags, mode); }
inline int close(int fd) { return static_cast<int>(Call(SYS_close, fd)); }
inline ssize_t read(int fd, void* bytes, size_t count) { return Call(SYS_read, fd, bytes, count); }
inline ssize_t write(int fd, const void* bytes, size_t count) { return Call(SYS_write, fd, bytes, count); }
inline ssize_t pread(int fd, void* bytes, size_t count, off_t at) { return Call(SYS_pread64, fd, bytes, count, at); }
inline ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
    return Call(SYS_pwrite64, fd, bytes, count, at);
}
inline off_t lseek(int fd, off_t offset, int whence) { return Call(SYS_lseek, fd, offset, whence); }
inline int fstat(int fd, struct stat* info) { return static_cast<int>(Call(SYS_fstat, fd, info)); }
inline int fstatat(int directory, const char* path, struct stat* info, int flags) {
    return static_cast<int>(Call(SYS_newfstatat, directory, path, info, flags));
}
inline int stat(const char* path, struct stat* info) { return sys::fstatat(AT_FDCWD, path, info, 0); }
inline int lstat(const char* path, struct stat* info) { return sys::fstatat(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW); }
inline int ftruncate(int fd, off_t length) { return static_cast<int>(Call(SYS_ftruncate, fd, length)); }
inline int fallocate(int fd, int mode, off_t offset, off_t length) {
    return static_cast<int>(Call(SYS_fallocate, fd, mode, offset, length));
}
// fcntl's commands of the backend: those without an argument, an int's, and a
// struct flock's.
inline int fcntl(int fd, int command) { return static_cast<int>(Call(SYS_fcntl, fd, command)); }
inline int fcntl(int fd, int command, int value) { return static_cast<int>(Call(SYS_fcntl, fd, command, value)); }
inline int fcntl(int fd, int command, struct flock* region) {
    return static_cast<int>(Call(SYS_fcntl, fd, command, region));
}
inline ssize_t readlinkat(int directory, const char* path, char* out, size_t room) {
    return Call(SYS_readlinkat, directory, path, out, room);
}
inline ssize_t readlink(const char* path, char* out, size_t room) { return sys::readlinkat(AT_FDCWD, path, out, room); }
inline long getdents64(int fd, void* entries, size_t room) { return Call(SYS_getdents64, fd, entries, room); }
// The system's call gives the length; an unreachable directory (one outside
// the process's root) comes back without its leading '/', which the C
// library's getcwd refuses, and so does this.
inline char* getcwd(char* out, size_t room) {
    long length = Call(SYS_getcwd, out, room);
    return length > 0 && out[0] == '/' ? out : nullptr;
}
inline pid_t getpid() { return static_cast<pid_t>(Call(SYS_getpid)); }
inline uid_t geteuid() { return static_cast<uid_t>(Call(SYS_geteuid)); }
inline gid_t getegid() { return static_cast<gid_t>(Call(SYS_getegid)); }
inline mode_t umask(mode_t mask) { return static_cast<mode_t>(Call(SYS_umask, mask)); }
// dup3 refuses a copy onto itself, which dup2 gives when the descriptor is open.
inline int dup2(int from, int to) {
    if (from == to) return Call(SYS_fcntl, from, F_GETFD) < 0 ? -1 : to;
    return static_cast<int>(Call(SYS_dup3, from, to, 0));
}
// A timeout in milliseconds, negative for none, as poll takes it.
inline int poll(struct pollfd* fds, nfds_t count, int milliseconds) {
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
    return static_cast<int>(Call(SYS_ppoll, fds, count, milliseconds < 0 ? nullptr : &wait, nullptr, 0));
}
inline int nanosleep(const timespec* moment, timespec* rest) {
    return static_cast<int>(Call(SYS_nanosleep, moment, rest));
}
// A terminal answers the terminal-settings request; anything else fails it.
// The kernel's settings record is shorter than the room given.
inline bool isatty(int fd) {
    alignas(8) char settings[sizeof(struct termios) + 16];
    return Call(SYS_ioctl, fd, TCGETS, settings) == 0;
}

// Signal masks and raising a signal. The kernel's mask is the first word of
// the C library's sigset_t; the kernel takes and gives that word alone.
inline int sigemptyset(sigset_t* set) {
    *set = sigset_t{};
    return 0;
}
inline int sigaddset(sigset_t* set, int signal) {
    constexpr int Bits = 8 * sizeof(unsigned long);
    reinterpret_cast<unsigned long*>(set)[(signal - 1) / Bits] |= 1UL << ((signal - 1) % Bits);
    return 0;
}
inline int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
    return static_cast<int>(Call(SYS_rt_sigprocmask, how, set, old, sizeof(unsigned long)));
}
// The action a signal takes put back to its default: through sigaction, the
// one way the program sets an action.
inline void ResetSignalAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
}
// To this thread, as raise sends it.
inline int raise(int signal) {
    return static_cast<int>(Call(SYS_tgkill, Call(SYS_getpid), Call(SYS_gettid), signal));
}

#else

using ::close;
using ::dup2;
using ::fallocate;
using ::fstat;
using ::fstatat;
using ::ftruncate;
using ::getcwd;
using ::getegid;
using ::geteuid;
using ::getpid;
using ::lseek;
using ::lstat;
using ::nanosleep;
using ::poll;
using ::pread;
using ::raise;
using ::sigaddset;
using ::sigemptyset;
using ::sigprocmask;
inline void ResetSignalAction(int signal) { ::signal(signal, SIG_DFL); }
using ::pwrite;
using ::read;
using ::readlink;
using ::readlinkat;
using ::stat;
using ::umask;
using ::write;
inline int open(const char* path, int flags, mode_t mode = 0) { return ::open(path, flags, mode); }
inline int openat(int directory, const char* path, int flags, mode_t mode = 0) {
    return ::openat(directory, path, flags, mode);
}
inline int fcntl(int fd, int command) { return ::fcntl(fd, command); }
inline int fcntl(int fd, int command, int value) { return ::fcntl(fd, command, value); }
inline int fcntl(int fd, int command, struct flock* region) { return ::fcntl(fd, command, region); }
inline long getdents64(int fd, void* entries, size_t room) { return ::syscall(SYS_getdents64, fd, entries, room); }
inline bool isatty(int fd) { return ::isatty(fd) == 1; }

#endif

}  // namespace platform::posix::sys
