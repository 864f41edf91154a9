// DOS file services on Linux: open, create, seek, read, write, size, the end,
// close and find first. Names are made host paths in names.cpp, and region locks
// are held in regions.cpp.
//
// errno becomes a DOS error number in the file services (here and in
// regions.cpp), and nowhere else:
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
//   more regions locked than the table
//     of this process holds, ENOLCK     36 sharing buffer overflow
//   ENOSPC, EFBIG on write              a short write (101 in the runtime)
//   anything else                       31 general failure
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/files.h"
#include "platform/runtime/machine.h"

namespace platform::posix {

MachineHooks Hooks;

namespace {

// Handles a test has made stale: each keeps the size it had then, as a DOS handle
// on a network drive may while other nodes append. Reads stop at that size and
// size queries report it; the handle's own writes and end moves carry it along.
struct StaleHandle {
    bool used;
    uint16_t handle;
    uint64_t size;
};
StaleHandle StaleHandles[16];

StaleHandle* StaleOf(int fd) {
    for (StaleHandle& stale : StaleHandles) {
        if (stale.used && stale.handle == fd) return &stale;
    }
    return nullptr;
}

// The bytes a read at the handle's position may move before a stale end.
uint16_t WithinStaleEnd(int fd, uint16_t bytes);
void CarryStaleEnd(int fd, bool cut);


// Where each handle stands, kept here rather than in the kernel: a seek is then
// no system call, and every transfer is one pread or pwrite at that place. The
// handles are the ones this backend opened; past the table the kernel keeps it.
constexpr int PositionTableSize = 1024;
int64_t Positions[PositionTableSize];

bool Tracked(int fd) { return fd >= 0 && fd < PositionTableSize; }

void Stand(int fd, off_t position) {
    if (Tracked(fd)) Positions[fd] = position;
}

// The bytes a read at the handle's position may move before a stale end.
uint16_t WithinStaleEnd(int fd, uint16_t bytes) {
    StaleHandle* stale = StaleOf(fd);
    if (stale == nullptr) return bytes;
    off_t position = PositionOf(fd);
    if (position < 0 || static_cast<uint64_t>(position) >= stale->size) return 0;
    uint64_t room = stale->size - static_cast<uint64_t>(position);
    return room < bytes ? static_cast<uint16_t>(room) : bytes;
}

void CarryStaleEnd(int fd, bool cut) {
    StaleHandle* stale = StaleOf(fd);
    if (stale == nullptr) return;
    off_t position = PositionOf(fd);
    if (position < 0) return;
    if (cut || static_cast<uint64_t>(position) > stale->size) stale->size = static_cast<uint64_t>(position);
}

// DOS handles are 16-bit.
uint16_t AsDosHandle(int fd, uint16_t& handle) {
    if (fd > 0xFFFF) {
        ::close(fd);
        return ErrTooManyOpenFiles;
    }
    handle = static_cast<uint16_t>(fd);
    Stand(fd, 0);
    return ErrNone;
}

}  // namespace

off_t PositionOf(int fd) { return Tracked(fd) ? Positions[fd] : lseek(fd, 0, SEEK_CUR); }

uint16_t Injected(FileOperation operation, uint16_t handle) {
    return Hooks.fileFault ? Hooks.fileFault(operation, handle) : ErrNone;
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

void MakeHandleStale(uint16_t handle) {
    struct stat info;
    if (fstat(handle, &info) != 0) return;
    StaleHandle* stale = StaleOf(handle);
    for (StaleHandle& slot : StaleHandles) {
        if (stale == nullptr && !slot.used) stale = &slot;
    }
    if (stale != nullptr) *stale = StaleHandle{true, handle, static_cast<uint64_t>(info.st_size)};
}

void ResetFiles() {
    for (StaleHandle& stale : StaleHandles) stale.used = false;
}

}  // namespace platform::posix

namespace platform::machine {

using posix::FileOperation;

uint16_t Open(const char* name, uint8_t mode, uint16_t& handle) {
    if (uint16_t fault = posix::Injected(FileOperation::Open, 0)) return fault;
    int flags;
    switch (mode & 0x07) {
        case 0: flags = O_RDONLY; break;
        case 1: flags = O_WRONLY; break;
        case 2: flags = O_RDWR; break;
        default: return ErrInvalidAccessCode;
    }
    // The name as given first: a name that exists costs one call, and only one
    // that does not is looked for without regard to case.
    posix::Path path;
    if (!posix::HostPath(name, path)) return ErrPathNotFound;
    int fd = path[0] == '\0' ? -1 : ::open(path, flags | O_CLOEXEC);
    if (fd < 0 && (path[0] == '\0' || errno == ENOENT)) {
        // The same spelling again is the same missing file: no second try.
        if (path[0] != '\0' && posix::ResolveCaseBlind(path)) {
            fd = ::open(path, flags | O_CLOEXEC);
        } else {
            errno = ENOENT;
        }
    }
    if (fd < 0) {
        int error = errno;
        posix::NoteFileFailure(path, error);
        if (error == ENOENT) return posix::MissingError(path);
        return posix::GeneralError(error);
    }
    // Taken from the open file, not the name again: a directory is never a file
    // to DOS, and DOS's read-only attribute means no writing, not even by root.
    struct stat info;
    if (fstat(fd, &info) == 0) {
        int refusal = 0;
        if (S_ISDIR(info.st_mode)) {
            refusal = EISDIR;
        } else if (flags != O_RDONLY && (info.st_mode & 0222) == 0) {
            refusal = EACCES;
        }
        if (refusal != 0) {
            ::close(fd);
            posix::NoteFileFailure(path, refusal);
            return ErrAccessDenied;
        }
    }
    posix::ForgetFileFailure(path);
    return posix::AsDosHandle(fd, handle);
}

uint16_t Create(const char* name, bool onlyWhenMissing, uint16_t& handle) {
    if (uint16_t fault = posix::Injected(FileOperation::Create, 0)) return fault;
    posix::Path path;
    if (!posix::Resolve(name, path)) return ErrPathNotFound;
    if (!onlyWhenMissing) {
        struct stat info;
        if (stat(path, &info) == 0 && (S_ISDIR(info.st_mode) || (info.st_mode & 0222) == 0)) {
            return ErrAccessDenied;
        }
    }
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (onlyWhenMissing ? O_EXCL : O_TRUNC);
    int fd = ::open(path, flags, 0666);
    if (fd < 0) {
        int error = errno;
        if (error == EEXIST) return ErrFileExists;
        posix::NoteFileFailure(path, error);
        if (error == ENOENT) return ErrPathNotFound;
        return posix::GeneralError(error);
    }
    return posix::AsDosHandle(fd, handle);
}

uint16_t Seek(uint16_t handle, uint32_t offset) {
    if (uint16_t fault = posix::Injected(FileOperation::Seek, handle)) return fault;
    if (!posix::Tracked(handle)) {
        if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
            return errno == EINVAL ? ErrSeekError : posix::GeneralError(errno);
        }
        return ErrNone;
    }
    // A seek is no system call: the place is kept for the next transfer, which
    // finds a handle that is not open (error 6) as a seek would.
    posix::Stand(handle, static_cast<off_t>(offset));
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
        ssize_t n = posix::Tracked(handle)
                        ? ::pread(handle, out + transferred, bytes - transferred, posix::Positions[handle] + transferred)
                        : ::read(handle, out + transferred, bytes - transferred);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EIO ? ErrReadFault : posix::GeneralError(errno);
        }
        if (n == 0) break;
        transferred = static_cast<uint16_t>(transferred + n);
    }
    if (posix::Tracked(handle)) posix::Positions[handle] += transferred;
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
        ssize_t n = posix::Tracked(handle)
                        ? ::pwrite(handle, in + transferred, bytes - transferred, posix::Positions[handle] + transferred)
                        : ::write(handle, in + transferred, bytes - transferred);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSPC || errno == EFBIG) break;   // the disk took no more
            return errno == EIO ? ErrWriteFault : posix::GeneralError(errno);
        }
        transferred = static_cast<uint16_t>(transferred + n);
    }
    if (posix::Tracked(handle)) posix::Positions[handle] += transferred;
    posix::CarryStaleEnd(handle, false);
    return ErrNone;
}

uint16_t Size(uint16_t handle, uint64_t& bytes) {
    if (uint16_t fault = posix::Injected(FileOperation::Size, handle)) return fault;
    struct stat info;
    if (fstat(handle, &info) != 0) return posix::GeneralError(errno);
    bytes = static_cast<uint64_t>(info.st_size);
    if (posix::StaleHandle* stale = posix::StaleOf(handle)) bytes = stale->size;
    return ErrNone;
}

// A Linux handle always sees the file's true size, so moving the end here is an
// extension at the position, as DOS's write of zero bytes is. It is never a cut:
// bytes past the position are there because some program wrote them, and the
// one use of this, the refresh of a stale size, means to keep every byte.
uint16_t SetEnd(uint16_t handle) {
    if (uint16_t fault = posix::Injected(FileOperation::SetEnd, handle)) return fault;
    off_t position = posix::PositionOf(handle);
    if (position < 0) return posix::GeneralError(errno);
    struct stat info;
    if (fstat(handle, &info) != 0) return posix::GeneralError(errno);
    if (info.st_size < position && ftruncate(handle, position) != 0) {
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
    if (posix::StaleHandle* stale = posix::StaleOf(handle)) stale->used = false;
    posix::ForgetHeldRegions(handle);
    if (::close(handle) != 0) return posix::GeneralError(errno);
    return ErrNone;
}

FindResult FindFirst(const char* name, uint8_t attribute) {
    FindResult result{ErrNone, 0, 0};
    if (uint16_t fault = posix::Injected(FileOperation::FindFirst, 0)) {
        result.error = fault;
        return result;
    }
    // As for an open: the name as given first, a case-blind match only for a
    // name that is not there.
    posix::Path path;
    if (!posix::HostPath(name, path)) {
        result.error = ErrPathNotFound;
        return result;
    }
    struct stat info;
    int found = path[0] == '\0' ? -1 : stat(path, &info);
    if (found != 0 && (path[0] == '\0' || errno == ENOENT || errno == ENOTDIR)) {
        if (path[0] != '\0' && posix::ResolveCaseBlind(path)) {
            found = stat(path, &info);
        } else {
            errno = ENOENT;
        }
    }
    if (found != 0) {
        posix::NoteFileFailure(path, errno);
        result.error = posix::MissingError(path);
        return result;
    }
    uint8_t kind = AttrArchive;
    if (S_ISDIR(info.st_mode)) {
        kind = AttrDirectory;
    } else if (!S_ISREG(info.st_mode)) {
        kind = AttrSystem;   // devices, pipes and sockets are not plain files
    }
    if ((info.st_mode & 0222) == 0) kind = static_cast<uint8_t>(kind | AttrReadOnly);
    uint8_t special = static_cast<uint8_t>(kind & (AttrHidden | AttrSystem | AttrDirectory));
    if ((special & ~attribute) != 0) {
        posix::NoteFileFailure(path, S_ISDIR(info.st_mode) ? EISDIR : EACCES);
        result.error = ErrFileNotFound;
        return result;
    }
    result.size = static_cast<uint64_t>(info.st_size);
    result.attribute = kind;
    return result;
}

}  // namespace platform::machine
