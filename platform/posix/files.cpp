// DOS file services with SHARE semantics on Linux.
//
// Names: '\' separates directories. The exact name is tried first; when it does
// not exist, each component is matched without regard to case, as DOS does.
// Files are created under the last component as given.
//
// errno becomes a DOS error number here and nowhere else:
//
//   errno                               DOS error
//   ENOENT (parent directory exists)    2  file not found
//   ENOENT (parent missing), ENOTDIR,
//     ENAMETOOLONG, ELOOP               3  path not found
//   EMFILE, ENFILE                      4  too many open files
//   EACCES, EPERM, EISDIR, EROFS,
//     ETXTBSY; write access to a file
//     with no write permission bits     5  access denied
//   EBADF                               6  invalid handle
//   open access code not 0, 1 or 2      12 invalid access code
//   EINVAL from a seek                  25 seek error
//   EIO on write                        29 write fault
//   EIO on read                         30 read fault
//   a region held through another
//     handle (lock, read, write)        33 lock violation
//   EEXIST on create-new                80 file exists
//   ENOSPC, EFBIG on write              a short write (101 in the runtime)
//   anything else                       31 general failure
//
// Region locks are open-file-description locks, so two handles conflict as they
// do under SHARE even inside one process. A read or write over bytes that another
// handle has locked fails with 33, checked before the transfer; this holds
// between programs that use these locks.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/posix.h"
#include "platform/posix/testing.h"
#include "platform/runtime/machine.h"

namespace platform::posix {
namespace {

FileFaultHook FaultHook;
RegionLockHook RegionLockAnswer;

// Handles a test has made stale: each keeps the size it had then, as a DOS handle
// on a network drive may while other nodes append. Reads stop at that size and
// size queries report it; the handle's own writes and end moves carry it along.
std::map<uint16_t, uint64_t> StaleSizes;

// The bytes a read at the handle's position may move before a stale end.
uint16_t WithinStaleEnd(int fd, uint16_t bytes) {
    auto stale = StaleSizes.find(static_cast<uint16_t>(fd));
    if (stale == StaleSizes.end()) return bytes;
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0 || static_cast<uint64_t>(position) >= stale->second) return 0;
    uint64_t room = stale->second - static_cast<uint64_t>(position);
    return room < bytes ? static_cast<uint16_t>(room) : bytes;
}

void CarryStaleEnd(int fd, bool cut) {
    auto stale = StaleSizes.find(static_cast<uint16_t>(fd));
    if (stale == StaleSizes.end()) return;
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) return;
    if (cut || static_cast<uint64_t>(position) > stale->second) stale->second = static_cast<uint64_t>(position);
}

uint16_t Injected(FileOperation operation, uint16_t handle) {
    return FaultHook ? FaultHook(operation, handle) : ErrNone;
}

uint16_t GeneralError(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE: return ErrTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY: return ErrAccessDenied;
        case EBADF: return ErrInvalidHandle;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return ErrPathNotFound;
        default: return ErrGeneralFailure;
    }
}

std::string ParentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool Exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entry of directory whose name equals component without regard to case.
bool MatchInDirectory(const std::string& directory, const std::string& component,
                      std::string& found) {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return false;
    bool matched = false;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, component.c_str()) == 0) {
            found = entry->d_name;
            matched = true;
            break;
        }
    }
    closedir(dir);
    return matched;
}

// Each unmatched component falls back to a case-blind match. The last component
// keeps its own spelling when nothing matches it, so a new file gets that name.
std::string Resolve(const std::string& path) {
    if (path.empty() || Exists(path)) return path;
    std::string resolved;
    size_t start = 0;
    if (path[0] == '/') {
        resolved = "/";
        start = 1;
    }
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        bool last = end == path.size();
        if (!component.empty()) {
            std::string candidate = resolved + component;
            if (!Exists(candidate) && component != "." && component != "..") {
                std::string match;
                std::string directory = resolved.empty() ? "." : resolved;
                if (MatchInDirectory(directory, component, match)) candidate = resolved + match;
            }
            resolved = candidate;
            if (!last) resolved += '/';
        }
        start = end + 1;
    }
    return resolved;
}

// Locks this process holds, per handle, so that an unlock must match a region
// exactly and a second lock over held bytes is refused, as SHARE does.
struct HeldRegion {
    uint16_t handle;
    uint32_t offset;
    uint32_t length;
};
std::vector<HeldRegion> HeldRegions;

bool Overlaps(uint32_t aOffset, uint32_t aLength, uint32_t bOffset, uint32_t bLength) {
    uint64_t aEnd = static_cast<uint64_t>(aOffset) + aLength;
    uint64_t bEnd = static_cast<uint64_t>(bOffset) + bLength;
    return aOffset < bEnd && bOffset < aEnd;
}

// Whether another handle holds any byte of the range from the position that a
// transfer is about to touch; 0 bytes means to the end of every possible file.
uint16_t HeldFromPosition(int fd, off_t bytes) {
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) return ErrNone;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = position;
    probe.l_len = bytes;
    if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return ErrLockViolation;
    return ErrNone;
}

uint16_t RangeHeldElsewhere(int fd, uint16_t bytes) {
    return bytes == 0 ? ErrNone : HeldFromPosition(fd, bytes);
}

// DOS handles are 16-bit.
uint16_t AsDosHandle(int fd, uint16_t& handle) {
    if (fd > 0xFFFF) {
        ::close(fd);
        return ErrTooManyOpenFiles;
    }
    handle = static_cast<uint16_t>(fd);
    return ErrNone;
}

}  // namespace

std::string HostPath(const char* name) {
    std::string path(name);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

void SetFileFaultHook(FileFaultHook hook) { FaultHook = std::move(hook); }

void SetRegionLockHook(RegionLockHook hook) { RegionLockAnswer = std::move(hook); }

void MakeHandleStale(uint16_t handle) {
    struct stat info;
    if (fstat(handle, &info) == 0) StaleSizes[handle] = static_cast<uint64_t>(info.st_size);
}

void ResetFiles() {
    FaultHook = nullptr;
    RegionLockAnswer = nullptr;
    StaleSizes.clear();
}

}  // namespace platform::posix

namespace platform::machine {

using posix::FileOperation;
using posix::HostPath;

uint16_t Open(const char* name, uint8_t mode, uint16_t& handle) {
    if (uint16_t fault = posix::Injected(FileOperation::Open, 0)) return fault;
    int flags;
    switch (mode & 0x07) {
        case 0: flags = O_RDONLY; break;
        case 1: flags = O_WRONLY; break;
        case 2: flags = O_RDWR; break;
        default: return ErrInvalidAccessCode;
    }
    std::string path = posix::Resolve(HostPath(name));
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            posix::NoteFileFailure(path, EISDIR);
            return ErrAccessDenied;
        }
        // DOS's read-only attribute: never opened for writing, not even by root.
        if (flags != O_RDONLY && (info.st_mode & 0222) == 0) {
            posix::NoteFileFailure(path, EACCES);
            return ErrAccessDenied;
        }
    }
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        posix::NoteFileFailure(path, error);
        if (error == ENOENT) {
            return posix::IsDirectory(posix::ParentOf(path)) ? ErrFileNotFound : ErrPathNotFound;
        }
        return posix::GeneralError(error);
    }
    posix::ForgetFileFailure(path);
    return posix::AsDosHandle(fd, handle);
}

uint16_t Create(const char* name, bool onlyWhenMissing, uint16_t& handle) {
    if (uint16_t fault = posix::Injected(FileOperation::Create, 0)) return fault;
    std::string path = posix::Resolve(HostPath(name));
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (onlyWhenMissing) return ErrFileExists;
        if (S_ISDIR(info.st_mode) || (info.st_mode & 0222) == 0) return ErrAccessDenied;
    }
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (onlyWhenMissing ? O_EXCL : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        int error = errno;
        posix::NoteFileFailure(path, error);
        if (error == EEXIST) return ErrFileExists;
        if (error == ENOENT) return ErrPathNotFound;
        return posix::GeneralError(error);
    }
    return posix::AsDosHandle(fd, handle);
}

uint16_t Seek(uint16_t handle, uint32_t offset) {
    if (uint16_t fault = posix::Injected(FileOperation::Seek, handle)) return fault;
    if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
        return errno == EINVAL ? ErrSeekError : posix::GeneralError(errno);
    }
    return ErrNone;
}

uint16_t Read(uint16_t handle, void* buffer, uint16_t bytes, uint16_t& transferred) {
    transferred = 0;
    if (uint16_t fault = posix::Injected(FileOperation::Read, handle)) {
        return fault == ErrShortRead ? ErrNone : fault;
    }
    if (uint16_t held = posix::RangeHeldElsewhere(handle, bytes)) return held;
    bytes = posix::WithinStaleEnd(handle, bytes);
    auto* out = static_cast<uint8_t*>(buffer);
    while (transferred < bytes) {
        ssize_t n = ::read(handle, out + transferred, bytes - transferred);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EIO ? ErrReadFault : posix::GeneralError(errno);
        }
        if (n == 0) break;
        transferred = static_cast<uint16_t>(transferred + n);
    }
    return ErrNone;
}

uint16_t Write(uint16_t handle, const void* buffer, uint16_t bytes, uint16_t& transferred) {
    transferred = 0;
    if (uint16_t fault = posix::Injected(FileOperation::Write, handle)) {
        return fault == ErrShortWrite ? ErrNone : fault;
    }
    if (uint16_t held = posix::RangeHeldElsewhere(handle, bytes)) return held;
    auto* in = static_cast<const uint8_t*>(buffer);
    while (transferred < bytes) {
        ssize_t n = ::write(handle, in + transferred, bytes - transferred);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EFBIG) break;   // the disk took no more
            return errno == EIO ? ErrWriteFault : posix::GeneralError(errno);
        }
        transferred = static_cast<uint16_t>(transferred + n);
    }
    posix::CarryStaleEnd(handle, false);
    return ErrNone;
}

uint16_t Size(uint16_t handle, uint64_t& bytes) {
    if (uint16_t fault = posix::Injected(FileOperation::Size, handle)) return fault;
    struct stat info;
    if (fstat(handle, &info) != 0) return posix::GeneralError(errno);
    bytes = static_cast<uint64_t>(info.st_size);
    auto stale = posix::StaleSizes.find(handle);
    if (stale != posix::StaleSizes.end()) bytes = stale->second;
    return ErrNone;
}

// A Linux handle always sees the file's true size, so moving the end here is a
// plain cut or extension at the position, as DOS's write of zero bytes is.
uint16_t SetEnd(uint16_t handle) {
    if (uint16_t fault = posix::Injected(FileOperation::SetEnd, handle)) return fault;
    off_t position = lseek(handle, 0, SEEK_CUR);
    if (position < 0) return posix::GeneralError(errno);
    // A cut must not take away bytes that another handle holds.
    if (uint16_t held = posix::HeldFromPosition(handle, 0)) return held;
    if (ftruncate(handle, position) != 0) {
        if (errno == EFBIG || errno == ENOSPC || errno == EIO) return ErrWriteFault;
        return posix::GeneralError(errno);
    }
    posix::CarryStaleEnd(handle, true);
    return ErrNone;
}

uint16_t Close(uint16_t handle) {
    if (uint16_t fault = posix::Injected(FileOperation::Close, handle)) {
        ::close(handle);   // DOS closes the handle even when it reports an error
        return fault;
    }
    posix::StaleSizes.erase(handle);
    auto& held = posix::HeldRegions;
    for (size_t i = 0; i < held.size();) {
        if (held[i].handle == handle) {
            held.erase(held.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    if (::close(handle) != 0) return posix::GeneralError(errno);
    return ErrNone;
}

uint16_t Lock(uint16_t handle, uint8_t subFunction, uint32_t offset, uint32_t length) {
    if (posix::RegionLockAnswer) {
        auto answer = posix::RegionLockAnswer(
            posix::RegionRequest{subFunction == UnlockSubFunction, handle, offset, length});
        if (answer) return *answer;
    }
    if (uint16_t fault = posix::Injected(FileOperation::Lock, handle)) return fault;
    if (subFunction > 1) return ErrInvalidFunction;
    if (fcntl(handle, F_GETFD) < 0) return ErrInvalidHandle;
    auto& held = posix::HeldRegions;
    if (subFunction == UnlockSubFunction) {
        for (size_t i = 0; i < held.size(); ++i) {
            if (held[i].handle == handle && held[i].offset == offset && held[i].length == length) {
                struct flock region {};
                region.l_type = F_UNLCK;
                region.l_whence = SEEK_SET;
                region.l_start = offset;
                region.l_len = length;
                fcntl(handle, F_OFD_SETLK, &region);
                held.erase(held.begin() + static_cast<long>(i));
                return ErrNone;
            }
        }
        return ErrLockViolation;
    }
    if (length == 0) return ErrNone;
    for (const auto& region : held) {
        if (region.handle == handle && posix::Overlaps(region.offset, region.length, offset, length)) {
            return ErrLockViolation;
        }
    }
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = offset;
    region.l_len = length;
    if (fcntl(handle, F_OFD_SETLK, &region) != 0) {
        if (errno == EAGAIN || errno == EACCES) return ErrLockViolation;
        if (errno == EBADF) return ErrInvalidHandle;
        if (errno == ENOLCK) return ErrSharingBufferOverflow;
        return posix::GeneralError(errno);
    }
    held.push_back({handle, offset, length});
    return ErrNone;
}

FindResult FindFirst(const char* name, uint8_t attribute) {
    FindResult result{ErrNone, 0, 0};
    if (uint16_t fault = posix::Injected(FileOperation::FindFirst, 0)) {
        result.error = fault;
        return result;
    }
    std::string path = posix::Resolve(HostPath(name));
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        posix::NoteFileFailure(path, errno);
        result.error = posix::IsDirectory(posix::ParentOf(path)) ? ErrFileNotFound : ErrPathNotFound;
        return result;
    }
    uint8_t found = AttrArchive;
    if (S_ISDIR(info.st_mode)) {
        found = AttrDirectory;
    } else if (!S_ISREG(info.st_mode)) {
        found = AttrSystem;   // devices, pipes and sockets are not plain files
    }
    if ((info.st_mode & 0222) == 0) found = static_cast<uint8_t>(found | AttrReadOnly);
    uint8_t special = static_cast<uint8_t>(found & (AttrHidden | AttrSystem | AttrDirectory));
    if ((special & ~attribute) != 0) {
        posix::NoteFileFailure(path, S_ISDIR(info.st_mode) ? EISDIR : EACCES);
        result.error = ErrFileNotFound;
        return result;
    }
    result.size = static_cast<uint64_t>(info.st_size);
    result.attribute = found;
    return result;
}

}  // namespace platform::machine
