// The backend's system calls through syscall() (platform/posix/system.h) give
// what the C library's own functions give, on real files, links, pipes, a
// terminal and this process's signals: a wrong call number, a wrong order of
// arguments or a wrong errno shows here as a difference from the C library.
#include "platform/posix/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "tests/support/support.h"

namespace {

namespace sys = platform::posix::sys;
namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteBytes;

// Sets the wrappers beside the C library's functions, either by making the same call both ways or
// by doing something one way and looking at it the other. Answer holds a result with its errno and
// Of fills one from a call, so that two calls compare in a single expectation. The tests work on
// temporary directories, but the umask, the current directory, the signal mask and the handler of
// SIGUSR1 belong to the whole process, so a test that changes one of them puts it back.
struct Answer {
    long result;
    int error;
    bool operator==(const Answer&) const = default;
};

template <typename Call>
Answer Of(Call call) {
    errno = 0;
    long result = static_cast<long>(call());
    // errno means something only after a failure, and a call that succeeds may still change it.
    // Recording 0 for a success keeps two equal successes from comparing as different.
    return Answer{result, result < 0 ? errno : 0};
}

std::string Read(int fd, size_t size, off_t at) {
    std::string bytes(size, '\0');
    // pread leaves the file position alone, so these looks do not disturb the lseek and write
    // checks around them. A failure gives an empty string and a short read a shorter one.
    ssize_t got = ::pread(fd, bytes.data(), size, at);
    bytes.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return bytes;
}

TEST(SystemCalls, FilesAnswerAsTheCLibrarysCallsDo) {
    TempDir dir;
    std::string path = (dir.path() / "FILE").string();
    mode_t before = sys::umask(022);
    EXPECT_EQ(::umask(before), 022) << "umask gives the mask it replaces";
    int fd = sys::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat info;
    ASSERT_EQ(::fstat(fd, &info), 0);
    // The mask in force before the test is back by the time of the open. With a mask of 022, for
    // example, 0664 becomes 0644.
    EXPECT_EQ(info.st_mode & 07777, 0664u & ~before);

    // Transfers at a position, in both directions between the two ways.
    EXPECT_EQ(sys::pwrite(fd, "abcd", 4, 10), 4);
    EXPECT_EQ(Read(fd, 4, 10), "abcd");
    ASSERT_EQ(::pwrite(fd, "wxyz", 4, 20), 4);
    char got[4] = {};
    EXPECT_EQ(sys::pread(fd, got, 4, 20), 4);
    EXPECT_EQ(std::string(got, 4), "wxyz");
    EXPECT_EQ(sys::lseek(fd, 2, SEEK_SET), 2);
    EXPECT_EQ(sys::write(fd, "QR", 2), 2);
    // The write began at 2 and put down two bytes, so the position is 4; pread and pwrite before
    // it must not have counted.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 4) << "write moves the position";
    EXPECT_EQ(sys::lseek(fd, 0, SEEK_SET), 0);
    char head[4] = {};
    EXPECT_EQ(sys::read(fd, head, 4), 4);
    EXPECT_EQ(std::string(head + 2, 2), "QR");
    EXPECT_EQ(sys::lseek(fd, 0, SEEK_END), ::lseek(fd, 0, SEEK_END));

    // Sizes and ends.
    EXPECT_EQ(sys::ftruncate(fd, 7), 0);
    struct stat ours;
    ASSERT_EQ(sys::fstat(fd, &ours), 0);
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(ours.st_size, 7);
    EXPECT_EQ(ours.st_ino, info.st_ino);
    EXPECT_EQ(ours.st_mode, info.st_mode);
    // Zeros in place: the file system's answer, whichever it is, is the C library's too.
    std::string other = (dir.path() / "OTHER").string();
    int second = ::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(second, 0);
    // Without the flag that keeps the size, a success also extends the file, here from 7 bytes to
    // 4096. That is why the read at 10 below can expect four zeros beyond the old end. A file
    // system that cannot do this must fail with the same errno both ways.
    Answer zeros = Of([&] { return sys::fallocate(fd, FALLOC_FL_ZERO_RANGE, 0, 4096); });
    EXPECT_EQ(zeros, Of([&] { return ::fallocate(second, FALLOC_FL_ZERO_RANGE, 0, 4096); }));
    if (zeros.result == 0) EXPECT_EQ(Read(fd, 4, 10), std::string(4, '\0'));

    // The standard descriptors' calls: a copy onto another number, and onto itself.
    int copy = ::fcntl(second, F_DUPFD_CLOEXEC, 50);
    ASSERT_GE(copy, 50);
    EXPECT_EQ(sys::dup2(fd, copy), copy);
    ASSERT_EQ(::fstat(copy, &info), 0);
    EXPECT_EQ(info.st_ino, ours.st_ino) << "the copy is of the first file now";
    EXPECT_EQ(sys::dup2(fd, fd), fd);
    // dup2 on equal numbers must still fail with EBADF when the number is not open. dup3 would
    // answer EINVAL for equal numbers, so a wrapper built on it has to treat this case apart.
    EXPECT_EQ(Of([&] { return sys::dup2(500, 500); }), Of([&] { return ::dup2(500, 500); })) << "onto itself, not open";
    EXPECT_EQ(sys::fcntl(fd, F_GETFD), ::fcntl(fd, F_GETFD));
    EXPECT_EQ(sys::close(copy), 0);
    EXPECT_EQ(Of([&] { return sys::close(copy); }), (Answer{-1, EBADF}));
    EXPECT_EQ(sys::close(second), 0);
    EXPECT_EQ(sys::close(fd), 0);
    EXPECT_EQ(Of([&] { return sys::open((dir.path() / "MISSING").c_str(), O_RDONLY); }), (Answer{-1, ENOENT}));
    EXPECT_EQ(Of([&] { return sys::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600); }), (Answer{-1, EEXIST}));
}

TEST(SystemCalls, NamesAndLinksAnswerAsTheCLibrarysCallsDo) {
    TempDir dir;
    WriteBytes(dir / "TARGET", {'x', 'y'});
    fs::create_symlink("TARGET", dir / "LINK");
    fs::create_symlink("NOWHERE", dir / "DANGLING");
    for (const char* name : {"TARGET", "LINK", "DANGLING", "MISSING"}) {
        std::string path = (dir.path() / name).string();
        // Zeroed because some of these calls fail: stat on DANGLING gives ENOENT and fills nothing
        // in, and the inode comparison then needs both sides to be 0. lstat on the same name
        // succeeds, since it looks at the link itself.
        struct stat ours {}, theirs {};
        EXPECT_EQ(Of([&] { return sys::stat(path.c_str(), &ours); }), Of([&] { return ::stat(path.c_str(), &theirs); }))
            << name;
        EXPECT_EQ(ours.st_ino, theirs.st_ino) << name;
        EXPECT_EQ(Of([&] { return sys::lstat(path.c_str(), &ours); }), Of([&] { return ::lstat(path.c_str(), &theirs); }))
            << name;
        EXPECT_EQ(ours.st_mode, theirs.st_mode) << name;
        // readlink adds no terminator; the zeros already in the buffers end the strings. On
        // TARGET, which is no link, both calls fail and both buffers stay empty.
        char a[64] = {}, b[64] = {};
        EXPECT_EQ(Of([&] { return sys::readlink(path.c_str(), a, sizeof a); }),
                  Of([&] { return ::readlink(path.c_str(), b, sizeof b); }))
            << name;
        EXPECT_STREQ(a, b) << name;
    }
    int directory = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    struct stat ours {}, theirs {};
    EXPECT_EQ(sys::fstatat(directory, "LINK", &ours, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::fstatat(directory, "LINK", &theirs, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISLNK(ours.st_mode));
    EXPECT_EQ(ours.st_ino, theirs.st_ino);
    char target[64] = {};
    EXPECT_EQ(sys::readlinkat(directory, "LINK", target, sizeof target), 6);
    EXPECT_STREQ(target, "TARGET");
    int fd = sys::openat(directory, "TARGET", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Read(fd, 2, 0), "xy");
    EXPECT_EQ(Of([&] { return sys::openat(directory, "LINK", O_RDONLY | O_NOFOLLOW); }), (Answer{-1, ELOOP}));
    ::close(fd);

    // The directory's names, read with getdents64, are readdir's.
    std::set<std::string> ours_names, their_names;
    // Aligned for the 64-bit fields of the entries that are read in place from it.
    alignas(8) char entries[512];
    for (long got; (got = sys::getdents64(directory, entries, sizeof entries)) > 0;) {
        // One call can return several entries of different lengths, so the step is the length each
        // entry states, not sizeof. The outer loop ends when a call returns 0, at the end of the
        // directory, or fails.
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            ours_names.insert(entry->d_name);
            at += entry->d_reclen;
        }
    }
    ::close(directory);
    DIR* listing = ::opendir(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    while (dirent* entry = ::readdir(listing)) their_names.insert(entry->d_name);
    ::closedir(listing);
    EXPECT_EQ(ours_names, their_names);
    // Two empty listings would also be equal; this shows that names were really read.
    EXPECT_EQ(ours_names.count("DANGLING"), 1u);

    // The current directory, and one that has been removed meanwhile.
    char a[4096] = {}, b[4096] = {};
    EXPECT_NE(sys::getcwd(a, sizeof a), nullptr);
    ASSERT_NE(::getcwd(b, sizeof b), nullptr);
    EXPECT_STREQ(a, b);
    // Two bytes hold only "/" and its terminator, so this expects the tests to run from some
    // directory other than the root.
    EXPECT_EQ(sys::getcwd(a, 2), nullptr) << "no room for the path";
    EXPECT_EQ(errno, ERANGE);
    fs::create_directory(dir / "GONE");
    int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(back, 0);
    ASSERT_EQ(::chdir((dir.path() / "GONE").c_str()), 0);
    ASSERT_EQ(::rmdir((dir.path() / "GONE").c_str()), 0);
    // Both answers are kept until the process is back in a directory that exists. Later relative
    // paths depend on that return, which goes through a descriptor opened before the move.
    bool oursFound = sys::getcwd(a, sizeof a) != nullptr;
    bool theirsFound = ::getcwd(b, sizeof b) != nullptr;
    ASSERT_EQ(::fchdir(back), 0);
    ::close(back);
    EXPECT_EQ(oursFound, theirsFound) << "a removed directory: " << a;
}

TEST(SystemCalls, LocksProcessTerminalsAndWaitsAnswerAsTheCLibrarysCallsDo) {
    TempDir dir;
    WriteBytes(dir / "LOCKED", std::vector<uint8_t>(64, 0));
    // Open file description locks belong to the open file and not to the process, so two separate
    // opens in one process can stand against each other. Ordinary record locks would not conflict
    // here.
    int holder = ::open((dir / "LOCKED").c_str(), O_RDWR | O_CLOEXEC);
    int prober = ::open((dir / "LOCKED").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_GE(prober, 0);
    // Zeroed because the F_OFD commands require l_pid to be 0.
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = 8;
    region.l_len = 4;
    EXPECT_EQ(sys::fcntl(holder, F_OFD_SETLK, &region), 0);
    struct flock probe = region;
    probe.l_start = 10;
    probe.l_len = 1;
    // Byte 10 lies within the locked 8 to 11. The call overwrites probe with the lock in the way,
    // or sets l_type to F_UNLCK if there is none, so probe is filled from region again before its
    // next use.
    ASSERT_EQ(::fcntl(prober, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, F_WRLCK) << "the other handle sees the lock";
    probe = region;
    probe.l_start = 6;   // 6-9, over the held 8-11
    EXPECT_EQ(Of([&] { return sys::fcntl(prober, F_OFD_SETLK, &probe); }), (Answer{-1, EAGAIN}));
    probe.l_start = 0;   // 0-3, beside it
    EXPECT_EQ(sys::fcntl(prober, F_OFD_SETLK, &probe), 0);
    ::close(holder);
    ::close(prober);

    EXPECT_EQ(sys::getpid(), ::getpid());
    EXPECT_EQ(sys::geteuid(), ::geteuid());
    EXPECT_EQ(sys::getegid(), ::getegid());

    // A terminal, a file and a pipe.
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    int follower = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(follower, 0);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    int file = ::open((dir / "LOCKED").c_str(), O_RDONLY | O_CLOEXEC);
    for (int fd : {follower, terminal, file, pipe[0], -1}) {
        EXPECT_EQ(sys::isatty(fd), ::isatty(fd) == 1) << "descriptor " << fd;
    }
    // The loop would also pass if both ways said no to everything; this fixes one yes.
    EXPECT_TRUE(sys::isatty(follower));

    // The standard descriptors' check: a closed one, one with nothing to read, one with.
    int closed = ::dup(pipe[0]);
    ::close(closed);
    struct pollfd ours[3] = {{closed, 0, 0}, {pipe[0], POLLIN, 0}, {file, POLLIN, 0}};
    struct pollfd theirs[3] = {{closed, 0, 0}, {pipe[0], POLLIN, 0}, {file, POLLIN, 0}};
    // poll counts the entries that have something to report: the closed descriptor with POLLNVAL
    // and the file, which is always ready to read, make 2, while the empty pipe adds none. The
    // timeout of 0 keeps it from waiting.
    EXPECT_EQ(sys::poll(ours, 3, 0), ::poll(theirs, 3, 0));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ours[i].revents, theirs[i].revents) << "entry " << i;
    EXPECT_EQ(ours[0].revents, POLLNVAL);
    EXPECT_EQ(ours[1].revents, 0);
    ASSERT_EQ(::write(pipe[1], "z", 1), 1);
    struct pollfd ready = {pipe[0], POLLIN, 0};
    EXPECT_EQ(sys::poll(&ready, 1, 1000), 1);
    EXPECT_EQ(ready.revents, POLLIN);
    for (int fd : {follower, terminal, file, pipe[0], pipe[1]}) ::close(fd);

    // A sleep lasts at least what it was asked for.
    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    timespec moment{0, 2'000'000};
    EXPECT_EQ(sys::nanosleep(&moment, nullptr), 0);
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond part may be negative when a second turns over: from 5 s 999,500,000 ns to 6 s
    // 1,700,000 ns it is -997,800,000, and the whole second brings the sum to 2,200,000.
    long elapsed = (end.tv_sec - start.tv_sec) * 1'000'000'000L + (end.tv_nsec - start.tv_nsec);
    EXPECT_GE(elapsed, 2'000'000L);
}

// volatile sig_atomic_t is a type that a signal handler may write and the interrupted code then
// read.
volatile sig_atomic_t Raised = 0;
void NoteRaised(int signal) { Raised = signal; }

TEST(SystemCalls, SignalMasksAndRaisingAnswerAsTheCLibrarysCallsDo) {
    sigset_t saved;
    ASSERT_EQ(::sigprocmask(SIG_SETMASK, nullptr, &saved), 0);
    sigset_t none;
    ::sigemptyset(&none);
    ASSERT_EQ(::sigprocmask(SIG_SETMASK, &none, nullptr), 0);
    // Signals of the first word's low and high halves, and a real-time one.
    const int chosen[] = {SIGQUIT, SIGPIPE, SIGXFSZ, SIGUSR2, SIGRTMIN + 1};
    sigset_t set;
    // The set is built by the wrappers and read by the C library's sigismember, so a bit put in
    // the wrong place shows up as a missing signal or an extra one.
    sys::sigemptyset(&set);
    for (int signal : chosen) sys::sigaddset(&set, signal);
    for (int signal = 1; signal < SIGRTMAX; ++signal) {
        bool wanted = false;
        for (int c : chosen) wanted = wanted || c == signal;
        EXPECT_EQ(::sigismember(&set, signal) == 1, wanted) << "signal " << signal;
    }
    EXPECT_EQ(sys::sigprocmask(SIG_BLOCK, &set, nullptr), 0);
    sigset_t blocked;
    // With a null set the first argument is ignored and the mask is only read, so this gives what
    // the kernel took from the call above.
    ASSERT_EQ(::sigprocmask(SIG_SETMASK, nullptr, &blocked), 0);
    for (int signal = 1; signal < SIGRTMAX; ++signal) {
        EXPECT_EQ(::sigismember(&blocked, signal), ::sigismember(&set, signal)) << "signal " << signal;
    }
    sigset_t one;
    sys::sigemptyset(&one);
    sys::sigaddset(&one, SIGPIPE);
    sigset_t old;
    EXPECT_EQ(sys::sigprocmask(SIG_UNBLOCK, &one, &old), 0);
    EXPECT_EQ(::sigismember(&old, SIGPIPE), 1) << "the mask before is given back";
    ASSERT_EQ(::sigprocmask(SIG_SETMASK, nullptr, &blocked), 0);
    EXPECT_EQ(::sigismember(&blocked, SIGPIPE), 0);
    // Unblocking one signal must leave the others blocked; a call that replaced the mask would
    // fail here.
    EXPECT_EQ(::sigismember(&blocked, SIGXFSZ), 1);
    // A blocked SIGUSR1 would stay pending and the handler would not have run when raise returns,
    // so the mask is emptied first.
    ASSERT_EQ(::sigprocmask(SIG_SETMASK, &none, nullptr), 0);

    // A raised signal is handled before the call returns; an action reset is the default.
    struct sigaction action {}, before {};
    action.sa_handler = NoteRaised;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    Raised = 0;
    EXPECT_EQ(sys::raise(SIGUSR1), 0);
    EXPECT_EQ(Raised, SIGUSR1);
    sys::ResetSignalAction(SIGUSR1);
    struct sigaction now {};
    // The action is only looked up, since raising SIGUSR1 with its default action would end the
    // process.
    ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    ::sigaction(SIGUSR1, &before, nullptr);
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace
