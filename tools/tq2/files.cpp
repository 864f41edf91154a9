/*
 * Gives the commands their file access: finding names, opening and reading files, making
 * directories and creating files. Names go through the backend's lookup, while checks on an open
 * file use POSIX calls on its descriptor. A reader constructs an OpenFile, passes it to
 * RequireOpen, and only then asks for its size or bytes. Errors met while reading or writing are
 * thrown as Failure with an exit code and a message that names the file.
 */
#include "tools/tq2/files.h"

#include <limits.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bbs/config/lookup_plan.h"
#include "main/config_rules.h"
#include "platform/posix/files.h"
#include "platform/posix/posix.h"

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
    // O_NOCTTY keeps a terminal named by mistake from becoming the controlling one.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // The backend says why in its own numbers when it cannot be opened.
    if (fd < 0) return false;
    struct stat info;
    // The descriptor is examined, not the name, so the file checked is the file later read.
    // handle_ has 16 bits: descriptor 65536 would be stored as 0 and mean another file.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fd > 0xFFFF) {
        ::close(fd);
        notRegular_ = true;
        error_ = platform::ErrAccessDenied;
        return true;
    }
    // The flag was needed only for the open; from here on the handle reads like an ordinary one.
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
    // Comes before the open() test, because a file refused for its kind is not open either and
    // would be reported as access denied. The last test covers a file that the backend's own open
    // let in.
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
    std::string path = HostPathOf(storedPath.c_str());
    // Tries each prefix from the top down, as mkdir makes one level only. "/srv/bbs" gives "/srv",
    // then "/srv/bbs"; starting at 1 leaves out the empty prefix before a leading '/'.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        std::string prefix = path.substr(0, at);
        if (prefix.empty() || prefix == "." || prefix == "..") continue;
        platform::FindResult found = machine::FindFirst(prefix.c_str(), platform::AttrDirectory);
        if (found.error == 0 && (found.attribute & platform::AttrDirectory)) continue;
        // EEXIST is let pass, so a directory made by someone else since the lookup does no harm.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            throw Failure{ExitNoFile, prefix + ": cannot make the directory: " + std::strerror(errno)};
        }
    }
}

// The size is passed on as 16 bits, so bytes must hold fewer than 65536.
void CreateWithBytes(const std::string& name, bool onlyWhenMissing, const std::vector<uint8_t>& bytes) {
    uint16_t handle = 0;
    uint16_t error = machine::Create(name.c_str(), onlyWhenMissing, handle);
    if (error != 0) throw Failure{ExitNoFile, name + ": " + DosErrorText(error)};
    uint16_t transferred = 0;
    error = bytes.empty() ? 0 : machine::Write(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), transferred);
    // The handle is closed even when the write failed, and the earlier error is the one reported.
    // A write that claims success but moved too few bytes counts as failed.
    uint16_t closeError = machine::Close(handle);
    if (error == 0 && transferred != bytes.size()) error = 101;
    if (error == 0) error = closeError;
    if (error != 0) throw Failure{ExitNoFile, name + ": write failed: " + DosErrorText(error)};
}

}  // namespace tq2
