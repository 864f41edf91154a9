#include "tools/tq2/files.h"

#include <limits.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bbs/config/lookup_plan.h"
#include "bbs/share/region_lock.h"
#include "main/config_rules.h"
#include "platform/posix/files.h"
#include "platform/posix/posix.h"
#include "tools/tq2/reach.h"
#include "tools/tq2/replace.h"

namespace tq2 {

// The buffer is static and the next call overwrites it, so the path is copied out at once. A name
// the backend cannot turn into a path comes back unchanged.
std::string HostPathOf(const char* name) {
    static char path[platform::posix::PathBufferSize];
    return platform::posix::HostPath(name, path) ? std::string(path) : std::string(name);
}

std::string HostPathOfHandle(int handle, const std::string& fallback) {
    char link[PATH_MAX];
    std::string proc = "/proc/self/fd/" + std::to_string(handle);
    // readlink adds no ending zero, so the string is built from the count it returns.
    ssize_t n = readlink(proc.c_str(), link, sizeof link);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : fallback;
}

std::optional<std::string> DirectoryOfHost(const std::string& path) {
    platform::posix::Path directory;
    // The length is tested before the call: a path of PathBufferSize characters leaves no room for
    // its ending zero.
    if (path.size() >= platform::posix::PathBufferSize || !platform::posix::DirectoryOf(path.c_str(), directory)) {
        return std::nullopt;
    }
    return std::string(directory);
}

std::string FileOfKind(const std::string& given, platform::Text name) {
    platform::FindResult found = machine::FindFirst(given.c_str(), platform::AttrDirectory);
    // A name that is not found is returned as given, so that opening it later reports the error
    // under the user's own name.
    if (found.error != 0 || (found.attribute & platform::AttrDirectory) == 0) return given;
    std::string file = given;
    // Either separator counts: "bbs" gets a '/' before the file name, "bbs\" gets nothing.
    if (file.back() != '/' && file.back() != '\\') file += '/';
    return file + Bytes(name);
}

OpenFile::OpenFile(const std::string& name) : name_(name) {
    // True means the matter is settled, as an open file or as one refused for its kind. False
    // leaves it to the backend's open, which supplies the error number.
    if (OpenForReading()) return;
    error_ = machine::Open(name.c_str(), platform::OpenReadOnlyDenyNone, handle_);
    open_ = error_ == 0;
}

bool OpenFile::OpenForReading() {
    // Opening a FIFO for reading waits for a writer, and a device may wait as
    // well: the open must not wait, and what it finds is looked at first.
    platform::posix::Path path;
    if (!platform::posix::Resolve(name_.c_str(), path)) return false;
    std::optional<Place> place;
    try {
        place.emplace(Reach(path, Purpose::Reading));
    } catch (const Failure& refused) {
        // A directory on the way that is missing is the backend's to name.
        struct stat info;
        if (::lstat(path, &info) != 0 && errno == ENOENT) return false;
        refusal_ = refused.message;
        error_ = platform::ErrAccessDenied;
        return true;
    }
    if (place->name.empty()) {
        notRegular_ = true;
        error_ = platform::ErrAccessDenied;
        return true;
    }
    int fd = ::openat(place->directory.get(), place->name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    // The backend says why in its own numbers when it cannot be opened.
    if (fd < 0) return false;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fd > 0xFFFF) {
        ::close(fd);
        notRegular_ = true;
        error_ = platform::ErrAccessDenied;
        return true;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = static_cast<uint16_t>(fd);
    open_ = true;
    return true;
}

OpenFile::~OpenFile() {
    // An unopened file still has handle_ 0, and closing that would close standard input.
    if (open_) machine::Close(handle_);
}

// This and the members below need an open file, since handle_ is 0 otherwise.
std::string OpenFile::path() const { return HostPathOfHandle(handle_, HostPathOf(name_.c_str())); }

// A failed fstat gives 0, the same as an empty file.
uintmax_t OpenFile::size() const {
    struct stat info;
    return fstat(handle_, &info) == 0 ? static_cast<uintmax_t>(info.st_size) : 0;
}

bool OpenFile::regular() const {
    struct stat info;
    return fstat(handle_, &info) == 0 && S_ISREG(info.st_mode);
}

// pread takes its own offset, so the file position stays put and each call starts at the first
// byte again. Short reads are continued, a read interrupted by a signal is repeated, and the
// vector is cut to what arrived.
std::vector<uint8_t> OpenFile::Read(size_t count) const {
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(handle_, bytes.data() + got, count - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure{ExitNoFile, name_ + ": read failed: " + std::strerror(errno)};
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void RequireOpen(const OpenFile& file, const std::string& name) {
    if (!file.refusal().empty()) throw Failure{ExitNoFile, file.refusal()};
    if (file.notRegular()) throw Failure{ExitNoFile, name + ": not a regular file"};
    if (!file.open()) throw Failure{ExitNoFile, name + ": " + DosErrorText(file.error())};
    if (!file.regular()) throw Failure{ExitNoFile, name + ": not a regular file"};
}

std::vector<uint8_t> ReadRecordFile(const OpenFile& file, const std::string& name, uint16_t recordSize,
                                    std::string_view what) {
    uintmax_t size = file.size();
    // The + 1 makes room for node 0. With records of 10 bytes, a file of 25 is refused, while an
    // empty file passes and gives no bytes.
    if (size % recordSize != 0 || size / recordSize > uint32_t{main::HighestNode} + 1) {
        throw Failure{ExitBadContents, name + ": wrong size: " + std::to_string(size) +
                                           " bytes is not a whole number of " + std::to_string(recordSize) +
                                           "-byte " + std::string(what) + " records"};
    }
    return file.Read(static_cast<size_t>(size));
}

bool EndsInSeparator(const std::string& path) {
    return bbs::config::EndsInSeparator(platform::Text{path.data(), static_cast<uint16_t>(path.size())});
}

std::string HomePrefix(const std::string& home) {
    const char separator = bbs::config::HomeSeparator(platform::Text{home.data(), static_cast<uint16_t>(home.size())},
                                                 bbs::config::TargetRules());
    return separator ? home + separator : home;
}

bool FileExists(const std::string& name) {
    // The attributes widen the search, which would otherwise pass over hidden and system entries
    // and directories.
    return machine::FindFirst(name.c_str(), platform::AttrHidden | platform::AttrSystem | platform::AttrDirectory)
               .error == 0;
}

void MakeDirectories(const std::string& storedPath) {
    platform::posix::Path path;
    if (!platform::posix::Resolve(storedPath.c_str(), path)) {
        throw Failure{ExitNoFile, storedPath + ": " + DosErrorText(platform::ErrPathNotFound)};
    }
    ReachMakingDirectories(path);
}

void CreateNodeFile(const std::string& name) {
    platform::posix::Path path;
    if (!platform::posix::Resolve(name.c_str(), path)) {
        throw Failure{ExitNoFile, name + ": " + DosErrorText(platform::ErrPathNotFound)};
    }
    // No other user may change the directories on the way, so the name the
    // backend creates by is the one just reached.
    const Place place = Reach(path, Purpose::Changing);
    if (place.name.empty()) throw Failure{ExitNoFile, name + ": not a regular file"};
    uint16_t handle = 0;
    uint16_t error = machine::Create(name.c_str(), true, handle);
    if (error == platform::ErrFileExists) return;
    if (error != 0) throw Failure{ExitNoFile, name + ": " + DosErrorText(error)};
    error = machine::Close(handle);
    if (error != 0) throw Failure{ExitNoFile, name + ": write failed: " + DosErrorText(error)};
}

NodeFileGuard::NodeFileGuard(const std::string& name) {
    platform::posix::Path host;
    if (!platform::posix::Resolve(name.c_str(), host)) {
        throw Failure{ExitNoFile, name + ": " + DosErrorText(platform::ErrPathNotFound)};
    }
    const Place place = Reach(host, Purpose::Changing);
    path_ = place.Path();
    if (place.name.empty()) throw Failure{ExitNoFile, path_ + ": not a regular file"};
    struct stat info;
    if (fstatat(place.directory.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        throw Failure{ExitNoFile, path_ + ": " + std::strerror(errno)};
    }
    if (!S_ISREG(info.st_mode)) throw Failure{ExitNoFile, path_ + ": not a regular file"};
    // No write bits: DOS's read-only attribute, which holds for root too.
    if ((info.st_mode & 0222) == 0) throw Failure{ExitNoFile, path_ + ": " + std::strerror(EACCES)};
    fd_ = ::openat(place.directory.get(), place.name.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw Failure{ExitNoFile, path_ + ": " + std::strerror(errno)};
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || fd_ > 0xFFFF) {
        throw Failure{ExitNoFile, path_ + ": not a regular file"};
    }
}

NodeFileGuard::~NodeFileGuard() {
    if (fd_ < 0) return;
    Unlock();
    ::close(fd_);
}

void NodeFileGuard::Lock() {
    // The guard is the nodes' own: the backend's region lock over the span
    // every node's growth guard lies in. A node holds its guard for moments,
    // so a short wait sees it go; a node that meets this one pauses until it
    // goes, so it is held only while the records are written.
    const uint32_t span = config::GrowthGuardEnd(config::NodeRecordSize);
    const auto handle = static_cast<uint16_t>(fd_);
    for (unsigned waited = 0;; waited += 10) {
        uint16_t error = machine::Lock(handle, platform::LockSubFunction, 0, span);
        if (error == 0) {
            locked_ = true;
            return;
        }
        // Where no lock can be had, none of the nodes has one either: the
        // nodes' own growth goes on unguarded there, and so does this.
        if (bbs::share::NoGuardPossible(error)) return;
        if (error != platform::ErrLockViolation || waited >= EditLockWaitSeconds * 1000) {
            throw Failure{ExitNoFile, path_ + ": cannot take the nodes' growth guard: " + DosErrorText(error) +
                                          (error == platform::ErrLockViolation
                                               ? " (held by a node for " + std::to_string(EditLockWaitSeconds) + " s)"
                                               : std::string()) +
                                          "; its records were not emptied"};
        }
        ::usleep(10000);
    }
}

void NodeFileGuard::Unlock() {
    if (!locked_) return;
    machine::Lock(static_cast<uint16_t>(fd_), platform::UnlockSubFunction, 0,
                  config::GrowthGuardEnd(config::NodeRecordSize));
    locked_ = false;
}

void NodeFileGuard::EmptyRecords() {
    Lock();
    struct stat info;
    if (fstat(fd_, &info) != 0) throw Failure{ExitNoFile, path_ + ": " + std::strerror(errno)};
    static const uint8_t zeros[8192] = {};
    for (off_t at = 0; at < info.st_size;) {
        size_t count = static_cast<size_t>(std::min<off_t>(info.st_size - at, sizeof zeros));
        ssize_t n = ::pwrite(fd_, zeros, count, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure{ExitNoFile, path_ + ": write failed: " + std::strerror(errno)};
        at += n;
    }
    // The nodes read what was written as soon as the guard goes; the flush to
    // the disk need not keep them waiting.
    Unlock();
    if (::fsync(fd_) != 0) throw Failure{ExitNoFile, path_ + ": cannot flush it to the disk: " + std::strerror(errno)};
}

}  // namespace tq2
