// DOS file services on Linux: open, create, seek, read, write, size, the end,
// close and find first. Names are made host paths in names.cpp, and region locks
// are held in regions.cpp.
//
// Every errno is made a DOS error number by the table of errors.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/files.h"
#include "platform/posix/links.h"
#include "platform/runtime/machine.h"
#include "platform/posix/system.h"

namespace platform::posix {

MachineHooks Hooks;

namespace {

// Where each handle stands, kept here rather than in the kernel: a seek is then
// no system call, and every transfer is one pread or pwrite at that place. The
// handles are the ones this backend opened; past the table the kernel keeps it.
// A run opens a handful: a table of a few hundred bytes shares its page with
// the backend's other state.
constexpr int PositionTableSize = 64;
int64_t Positions[PositionTableSize];

// Handles whose file system has refused to put zeros in place of a write, so
// that the growth's later pieces go straight to the writes.
bool WritesZeros[PositionTableSize];

bool Tracked(int fd) { return fd >= 0 && fd < PositionTableSize; }

void Stand(int fd, off_t position) {
    if (Tracked(fd)) Positions[fd] = position;
}

// The bytes at the handle's position, through as many writes as the system
// needs; a write the disk takes no more of ends short.
uint16_t WriteAtPosition(int fd, const void* buffer, uint16_t bytes, uint16_t& transferred) {
    auto* in = static_cast<const uint8_t*>(buffer);
    while (transferred < bytes) {
        ssize_t n = Tracked(fd) ? posix::sys::pwrite(fd, in + transferred, bytes - transferred, Positions[fd] + transferred)
                                : posix::sys::write(fd, in + transferred, bytes - transferred);
        if (n < 0) {
            if (errno == EINTR) continue;
            uint16_t error = DosErrorFromErrno(errno, FileOperation::Write);
            if (error == ErrShortWrite) break;   // the disk took no more: a short write
            return error;
        }
        transferred = static_cast<uint16_t>(transferred + n);
    }
    if (Tracked(fd)) Positions[fd] += transferred;
    return ErrNone;
}

// Zeros over the bytes at the handle's position, the end moved past them as a
// write moves it, with no byte written: the file system marks the range as
// zeros (ext4, XFS and Btrfs do). False when it cannot; the caller then writes
// them, which also meets a disk that takes no more or a file-size limit exactly
// where the writes do, so the same short write and cut follow. A file system
// that cannot (tmpfs) is not asked again through that handle.
bool ZerosInPlace(int fd, uint32_t bytes) {
    if (!Tracked(fd) || bytes == 0 || WritesZeros[fd]) return false;
    for (;;) {
        if (posix::sys::fallocate(fd, FALLOC_FL_ZERO_RANGE, Positions[fd], bytes) == 0) {
            Positions[fd] += bytes;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) WritesZeros[fd] = true;
        return false;
    }
}

// The bytes a read at the handle's position may move before the end the handle
// sees, when a test has it see another than its file's.
uint16_t WithinSeenEnd(int fd, uint16_t bytes) {
    uint64_t size;
    if (Hooks.handleSize == nullptr || !Hooks.handleSize(static_cast<uint16_t>(fd), size)) return bytes;
    off_t position = PositionOf(fd);
    if (position < 0 || static_cast<uint64_t>(position) >= size) return 0;
    uint64_t room = size - static_cast<uint64_t>(position);
    return room < bytes ? static_cast<uint16_t>(room) : bytes;
}

void TellMoved(int fd, bool endSet) {
    if (Hooks.handleMoved == nullptr) return;
    off_t position = PositionOf(fd);
    if (position >= 0) Hooks.handleMoved(static_cast<uint16_t>(fd), static_cast<uint64_t>(position), endSet);
}

// The size the open of a handle found, kept for a size query that comes next:
// between the two this process changed no file, so the answer is one the file
// had a moment ago, as the query's own would be a moment later. Every open,
// create, transfer, move of an end and close drops it.
int SizeFromOpenHandle = -1;
uint64_t SizeFromOpen = 0;

void ForgetSizeFromOpen() { SizeFromOpenHandle = -1; }

// Why the file a name leads to is no file to open as asked, or 0: a directory
// is never a file to DOS, a FIFO or a device never a BBS file (reads of one
// would stall or give bytes that were never written, writes would vanish), and
// DOS's read-only attribute means no writing, not even by root.
int Refusal(const struct stat& info, bool writing) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (!S_ISREG(info.st_mode)) return ErrorNotRegularFile;
    if (writing && (info.st_mode & 0222) == 0) return EACCES;
    return 0;
}

// A refusal is noted and answered as a failed call's errno is, 5 in each case;
// no errno says "not a regular file", so none is kept to explain that one.
uint16_t Refuse(const char* path, int refusal, FileOperation operation) {
    NoteFileFailure(path, refusal);
    if (refusal != ErrorNotRegularFile) return DosErrorFromErrno(refusal, operation, path);
    // The cause a runtime error then gives: not an errno left by a call before.
    LastErrnoAnswer = ErrnoAnswer{ErrorNotRegularFile, ErrAccessDenied};
    return ErrAccessDenied;
}

// The link an open refused last, for the line that names it; touched only then.
QUILLFEN_RARE_STORAGE LinkRefusal RefusedLink;

// Every open of a BBS file. The nodes share their directories, so a link in a
// BBS file's place is followed only as the link rule allows (links.h); and a
// terminal in its place, refused as soon as it is open, must not become the
// controlling terminal of a run that has none meanwhile.
//
// LinkWasRefused says whether the last call's failure was the rule's; the
// refusal's record itself is written only when a call fails.
bool LinkWasRefused = false;

int OpenBbsFile(const char* path, int flags, mode_t mode) {
    int fd = OpenFollowingPermittedLinks(path, flags | O_NOCTTY, mode, &RefusedLink);
    LinkWasRefused = fd < 0 && errno != ENOENT && RefusedLink.refused;
    return fd;
}

// A link the rule refused: named with its owner, and 5, as a FIFO in the
// file's place is.
uint16_t RefuseLink() {
    NoteLinkRefusal(RefusedLink.link, RefusedLink.linkOwner, RefusedLink.directoryOwner);
    LastErrnoAnswer = ErrnoAnswer{ErrorLinkNotFollowed, ErrAccessDenied};
    return ErrAccessDenied;
}

// DOS handles are 16-bit.
uint16_t AsDosHandle(int fd, uint16_t& handle) {
    if (fd > 0xFFFF) {
        posix::sys::close(fd);
        return ErrTooManyOpenFiles;
    }
    handle = static_cast<uint16_t>(fd);
    Stand(fd, 0);
    if (Tracked(fd)) WritesZeros[fd] = false;
    return ErrNone;
}

}  // namespace

off_t PositionOf(int fd) { return Tracked(fd) ? Positions[fd] : posix::sys::lseek(fd, 0, SEEK_CUR); }

// A name an open has just looked for without regard to case and not found,
// held in ResolutionPath as the search left it: a create of the same name that
// comes next, with no file operation between, needs no second search. Every
// file operation drops it; a create takes it first.
namespace {
bool SearchedMissing = false;
}  // namespace

uint16_t Injected(FileOperation operation, uint16_t handle) {
    SearchedMissing = false;
    // Every file operation is a call into the machine where a signal that came
    // is noticed: a run that works through its files without a pause (a long
    // growth, the transfers after the last wait) still ends between two
    // transfers, through its exit chain, and never claims its job done.
    NoticeSignal();
    if (operation == FileOperation::Open || operation == FileOperation::Create ||
        operation == FileOperation::FindFirst) {
        LatestFailureCause = 0;   // a failure this call meets, not one before it
    }
    return Hooks.fileFault ? Hooks.fileFault(operation, handle) : ErrNone;
}

}  // namespace platform::posix

namespace platform::machine {

using posix::FileOperation;

uint16_t Open(const char* name, uint8_t mode, uint16_t& handle) {
    posix::ForgetSizeFromOpen();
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
    //
    // O_NONBLOCK: a FIFO in a file's place must not hold the open until some
    // writer comes; it is refused just below. On a regular file the flag has no
    // effect, so it stays.
    flags |= O_CLOEXEC | O_NONBLOCK;
    //
    // A name without a '\' is already its host path and goes to the system as
    // it stands; only one to convert or to match takes a copy, and that copy
    // is the backend's one resolution buffer: a path's room on the stack would
    // take the run a page or two deeper than it goes otherwise.
    const char* path = name;
    if (!posix::IsHostPath(name)) {
        if (!posix::HostPath(name, posix::ResolutionPath)) return ErrPathNotFound;
        path = posix::ResolutionPath;
    }
    posix::LinkWasRefused = false;
    int fd = path[0] == '\0' ? -1 : posix::OpenBbsFile(path, flags, 0);
    if (fd < 0 && (path[0] == '\0' || errno == ENOENT)) {
        // The same spelling again is the same missing file: no second try.
        if (path != posix::ResolutionPath && path[0] != '\0') {
            posix::HostPath(name, posix::ResolutionPath);
            path = posix::ResolutionPath;
        }
        if (path[0] != '\0' && posix::ResolveCaseBlind(posix::ResolutionPath)) {
            fd = posix::OpenBbsFile(path, flags, 0);
        } else {
            posix::SearchedMissing = path[0] != '\0';
            errno = ENOENT;
        }
    }
    if (fd < 0) {
        if (posix::LinkWasRefused) return posix::RefuseLink();
        int error = errno;
        posix::NoteFileFailure(path, error);
        return posix::DosErrorFromErrno(error, FileOperation::Open, path);
    }
    // Taken from the open file, not the name again.
    struct stat info;
    bool sizeKnown = posix::sys::fstat(fd, &info) == 0;
    if (sizeKnown) {
        if (int refusal = posix::Refusal(info, (flags & O_ACCMODE) != O_RDONLY)) {
            posix::sys::close(fd);
            return posix::Refuse(path, refusal, FileOperation::Open);
        }
    }
    posix::ForgetFileFailure(path);
    uint16_t error = posix::AsDosHandle(fd, handle);
    if (error == ErrNone && sizeKnown) {
        posix::SizeFromOpenHandle = fd;
        posix::SizeFromOpen = static_cast<uint64_t>(info.st_size);
    }
    if (error == ErrNone && posix::Hooks.handleOpened) posix::Hooks.handleOpened(handle);
    return error;
}

uint16_t Create(const char* name, bool onlyWhenMissing, uint16_t& handle) {
    // A create after an open that found the name missing (a file made only
    // when missing) takes that open's search as its own.
    bool searched = posix::SearchedMissing;
    posix::ForgetSizeFromOpen();
    if (uint16_t fault = posix::Injected(FileOperation::Create, 0)) return fault;
    posix::Path path;
    if (!posix::Resolve(name, path, searched ? posix::ResolutionPath : nullptr)) return ErrPathNotFound;
    if (!onlyWhenMissing) {
        // What is there already must be a file to cut, looked at without
        // following a link the rule would not follow.
        struct stat info;
        if (posix::sys::lstat(path, &info) == 0) {
            bool known = true;
            if (S_ISLNK(info.st_mode)) {
                int existing = posix::OpenBbsFile(path, O_PATH | O_CLOEXEC, 0);
                if (existing < 0 && posix::LinkWasRefused) return posix::RefuseLink();
                known = existing >= 0 && posix::sys::fstat(existing, &info) == 0;
                if (existing >= 0) posix::sys::close(existing);
            }
            if (int refusal = known ? posix::Refusal(info, true) : 0) {
                return posix::Refuse(path, refusal, FileOperation::Create);
            }
        }
    }
    // O_NONBLOCK: a FIFO that appears in the name's place meanwhile must not
    // hold the call. O_EXCL fails on a link in the name's place, whoever's it
    // is: a node that finds one there opens the name instead, where the link
    // rule holds.
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | (onlyWhenMissing ? O_EXCL : O_TRUNC);
    int fd;
    if (posix::SharedWithTheGroup(path)) {
        // The group's to read and write whatever the umask, the owner's as the
        // umask leaves it, nobody else's. The mask is the process's own: set for
        // this one creation only, so the file has its bits from its first
        // moment, before another node opens it.
        mode_t mask = posix::sys::umask(0);
        fd = posix::OpenBbsFile(path, flags, (0600 & ~mask) | S_IRGRP | S_IWGRP);
        int error = errno;
        posix::sys::umask(mask);
        errno = error;
    } else {
        // As the umask leaves it, but never for others to write.
        fd = posix::OpenBbsFile(path, flags, 0666 & ~static_cast<mode_t>(S_IWOTH));
    }
    if (fd < 0) {
        if (posix::LinkWasRefused) return posix::RefuseLink();
        int error = errno;
        if (error != EEXIST) posix::NoteFileFailure(path, error);
        return posix::DosErrorFromErrno(error, FileOperation::Create, path);
    }
    return posix::AsDosHandle(fd, handle);
}

uint16_t Seek(uint16_t handle, uint32_t offset) {
    if (uint16_t fault = posix::Injected(FileOperation::Seek, handle)) return fault;
    if (!posix::Tracked(handle)) {
        if (posix::sys::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
            return posix::DosErrorFromErrno(errno, FileOperation::Seek);
        }
        return ErrNone;
    }
    // A seek is no system call: the place is kept for the next transfer, which
    // finds a handle that is not open (error 6) as a seek would.
    posix::Stand(handle, static_cast<off_t>(offset));
    return ErrNone;
}

uint16_t Read(uint16_t handle, void* buffer, uint16_t bytes, uint16_t& transferred) {
    posix::ForgetSizeFromOpen();
    transferred = 0;
    if (uint16_t fault = posix::Injected(FileOperation::Read, handle)) {
        return fault == ErrShortRead ? ErrNone : fault;
    }
    if (uint16_t held = posix::RangeHeldElsewhere(handle, bytes)) return held;
    bytes = posix::WithinSeenEnd(handle, bytes);
    auto* out = static_cast<uint8_t*>(buffer);
    while (transferred < bytes) {
        ssize_t n = posix::Tracked(handle)
                        ? posix::sys::pread(handle, out + transferred, bytes - transferred, posix::Positions[handle] + transferred)
                        : posix::sys::read(handle, out + transferred, bytes - transferred);
        if (n < 0) {
            if (errno == EINTR) continue;
            return posix::DosErrorFromErrno(errno, FileOperation::Read);
        }
        if (n == 0) break;
        transferred = static_cast<uint16_t>(transferred + n);
    }
    if (posix::Tracked(handle)) posix::Positions[handle] += transferred;
    return ErrNone;
}

uint16_t Write(uint16_t handle, const void* buffer, uint16_t bytes, uint16_t& transferred) {
    posix::ForgetSizeFromOpen();
    transferred = 0;
    if (uint16_t fault = posix::Injected(FileOperation::Write, handle)) {
        return fault == ErrShortWrite ? ErrNone : fault;
    }
    if (uint16_t held = posix::RangeHeldElsewhere(handle, bytes)) return held;
    uint16_t error = posix::WriteAtPosition(handle, buffer, bytes, transferred);
    if (error == ErrNone) posix::TellMoved(handle, false);
    return error;
}

uint16_t WriteZeros(uint16_t handle, const void* zeros, uint16_t zerosBytes, uint32_t bytes, uint32_t& transferred) {
    posix::ForgetSizeFromOpen();
    transferred = 0;
    if (uint16_t fault = posix::Injected(FileOperation::Write, handle)) {
        return fault == ErrShortWrite ? ErrNone : fault;
    }
    if (uint16_t held = posix::RangeHeldElsewhere(handle, bytes)) return held;
    uint16_t error = ErrNone;
    // Zeros that one write of the buffer covers are written: for a few records
    // one write costs less than having the file system put them in place.
    if (bytes > zerosBytes && posix::ZerosInPlace(handle, bytes)) {
        transferred = bytes;
    } else {
        while (transferred < bytes) {
            uint32_t left = bytes - transferred;
            auto piece = static_cast<uint16_t>(left < zerosBytes ? left : zerosBytes);
            uint16_t moved = 0;
            error = posix::WriteAtPosition(handle, zeros, piece, moved);
            transferred += moved;
            if (error != ErrNone || moved < piece) break;
        }
    }
    if (error == ErrNone) posix::TellMoved(handle, false);
    return error;
}

uint16_t Size(uint16_t handle, uint64_t& bytes) {
    bool knownFromOpen = handle == posix::SizeFromOpenHandle;
    posix::ForgetSizeFromOpen();
    if (uint16_t fault = posix::Injected(FileOperation::Size, handle)) return fault;
    if (knownFromOpen) {
        bytes = posix::SizeFromOpen;
    } else {
        struct stat info;
        if (posix::sys::fstat(handle, &info) != 0) return posix::DosErrorFromErrno(errno, FileOperation::Size);
        bytes = static_cast<uint64_t>(info.st_size);
    }
    if (posix::Hooks.handleSize) posix::Hooks.handleSize(handle, bytes);
    return ErrNone;
}

namespace {

// The end moved to the handle's position; with cut false only when that lies
// past it.
uint16_t EndAtPosition(uint16_t handle, bool cut) {
    posix::ForgetSizeFromOpen();
    if (uint16_t fault = posix::Injected(FileOperation::SetEnd, handle)) return fault;
    off_t position = posix::PositionOf(handle);
    if (position < 0) return posix::DosErrorFromErrno(errno, FileOperation::SetEnd);
    // A handle the test keeps an old size for moves the end as DOS's write of
    // zero bytes does, whatever lies past the position.
    uint64_t seen;
    bool move = cut || (posix::Hooks.handleSize && posix::Hooks.handleSize(handle, seen));
    if (!move) {
        struct stat info;
        if (posix::sys::fstat(handle, &info) != 0) return posix::DosErrorFromErrno(errno, FileOperation::SetEnd);
        move = info.st_size < position;
    }
    if (move && posix::sys::ftruncate(handle, position) != 0) return posix::DosErrorFromErrno(errno, FileOperation::SetEnd);
    posix::TellMoved(handle, true);
    return ErrNone;
}

}  // namespace

// A Linux handle always sees the file's true size, so moving the end here is an
// extension at the position, as DOS's write of zero bytes is. It is never a cut:
// bytes past the position are there because some program wrote them, and the
// one use of this, the refresh of a stale size, means to keep every byte.
uint16_t SetEnd(uint16_t handle) { return EndAtPosition(handle, false); }

// The cut the growth makes of the part of a record it wrote before the disk
// took no more: bytes of its own.
uint16_t CutEnd(uint16_t handle) { return EndAtPosition(handle, true); }

uint16_t Close(uint16_t handle) {
    posix::ForgetSizeFromOpen();
    if (uint16_t fault = posix::Injected(FileOperation::Close, handle)) {
        posix::sys::close(handle);   // DOS closes the handle even when it reports an error
        return fault;
    }
    if (posix::Hooks.handleClosed) posix::Hooks.handleClosed(handle);
    posix::ForgetHeldRegions(handle);
    if (posix::sys::close(handle) != 0) return posix::DosErrorFromErrno(errno, FileOperation::Close);
    return ErrNone;
}

FindResult FindFirst(const char* name, uint8_t attribute) {
    FindResult result{ErrNone, 0, 0};
    if (uint16_t fault = posix::Injected(FileOperation::FindFirst, 0)) {
        result.error = fault;
        return result;
    }
    // As for an open: the name as given first, a case-blind match only for a
    // name that is not there. In the backend's one resolution buffer, as an
    // open's copy is: a path's room on the stack would take the run a page
    // deeper than it goes otherwise.
    posix::Path& path = posix::ResolutionPath;
    if (!posix::HostPath(name, path)) {
        result.error = ErrPathNotFound;
        return result;
    }
    struct stat info;
    int found = path[0] == '\0' ? -1 : posix::sys::stat(path, &info);
    if (found != 0 && (path[0] == '\0' || errno == ENOENT || errno == ENOTDIR)) {
        if (path[0] != '\0' && posix::ResolveCaseBlind(path)) {
            found = posix::sys::stat(path, &info);
        } else {
            errno = ENOENT;
        }
    }
    if (found != 0) {
        posix::NoteFileFailure(path, errno);
        result.error = posix::DosErrorFromErrno(errno, FileOperation::FindFirst, path);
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
        posix::NoteFileFailure(path, S_ISDIR(info.st_mode) ? EISDIR : posix::ErrorNotRegularFile);
        result.error = ErrFileNotFound;
        return result;
    }
    result.size = static_cast<uint64_t>(info.st_size);
    result.attribute = kind;
    return result;
}

}  // namespace platform::machine
