// errno becomes a DOS error number here and nowhere else, by the one table
// below. The same errno means another DOS error after another call (EIO is a
// read fault after a read, a write fault after a write), so each row names the
// operations it holds for; the first row that holds gives the answer, and an
// errno that no row takes is 31, general failure, or 29, write fault, after a
// write to the console (DOS knows no other failure of that write).
//
// A disk that takes no more (ENOSPC, EFBIG) is the runtime's 101 wherever bytes
// are written: a file's write stops short, as DOS's does, and the runtime calls
// the short write 101; moving a file's end and writing to the console answer
// 101 themselves.
//
// The other DOS errors of the file services come from no errno, and are given
// where they arise: 5 for writing a file with no write permission bits or
// opening a directory, a FIFO, a device or a socket, 12 for an open access code that is not 0, 1 or 2, 33
// for a transfer over a region held through another handle or an unlock that
// matches no held region, 36 for a lock past the table of held regions.
//
// A lock the file system cannot take at all (ENOLCK, EINVAL, EOPNOTSUPP, and
// EIO: a lock call that fails on the device, as a network file system's lock
// service that has gone away answers) is 1, DOS's answer where no file sharing
// is loaded: the program then goes on without the lock, and says so once on
// standard error. A lock call that fails says nothing of another node holding
// the region, so waiting on it would be waiting on nothing.
#include "platform/posix/errors.h"

#include <cerrno>

#include "platform/posix/files.h"

namespace platform::posix {
namespace {

using Operations = uint16_t;

constexpr Operations Of(FileOperation operation) {
    return static_cast<Operations>(1u << static_cast<unsigned>(operation));
}

template <typename... More>
constexpr Operations Of(FileOperation first, More... more) {
    return static_cast<Operations>(Of(first) | Of(more...));
}

constexpr Operations FileCalls =
    Of(FileOperation::Open, FileOperation::Create, FileOperation::Seek, FileOperation::Read, FileOperation::Write,
       FileOperation::Size, FileOperation::SetEnd, FileOperation::Close, FileOperation::Lock, FileOperation::FindFirst);
constexpr Operations Writes = Of(FileOperation::Write, FileOperation::SetEnd, FileOperation::ConsoleWrite);

// The answer of a row that says "missing": 2 when the directory above the path
// is there, else 3.
constexpr uint16_t Missing = 0xFFFF;
// An errno of a row that takes every errno.
constexpr int AnyErrno = 0;

struct Row {
    int error;
    Operations operations;
    uint16_t dos;
};

constexpr Row Table[] = {
    // DOS's find first knows only a name that is not there.
    {AnyErrno, Of(FileOperation::FindFirst), Missing},
    {ENOENT, Of(FileOperation::Open), Missing},
    {ENOENT, Of(FileOperation::Create), ErrPathNotFound},
    {EEXIST, Of(FileOperation::Create), ErrFileExists},
    {EINVAL, Of(FileOperation::Seek), ErrSeekError},
    {EIO, Of(FileOperation::Read), ErrReadFault},
    {EIO, Writes, ErrWriteFault},
    {ENOSPC, Writes, ErrShortWrite},
    {EFBIG, Writes, ErrShortWrite},
    {AnyErrno, Of(FileOperation::ConsoleWrite), ErrWriteFault},
    {EAGAIN, Of(FileOperation::Lock), ErrLockViolation},
    {EACCES, Of(FileOperation::Lock), ErrLockViolation},
    // A file system that cannot lock (a remote one whose locking fails, one
    // that has no locks): as a DOS without SHARE answers.
    {ENOLCK, Of(FileOperation::Lock), ErrInvalidFunction},
    {EINVAL, Of(FileOperation::Lock), ErrInvalidFunction},
    {EOPNOTSUPP, Of(FileOperation::Lock), ErrInvalidFunction},
    {EIO, Of(FileOperation::Lock), ErrInvalidFunction},
    {EMFILE, FileCalls, ErrTooManyOpenFiles},
    {ENFILE, FileCalls, ErrTooManyOpenFiles},
    {EACCES, FileCalls, ErrAccessDenied},
    {EPERM, FileCalls, ErrAccessDenied},
    {EISDIR, FileCalls, ErrAccessDenied},
    {EROFS, FileCalls, ErrAccessDenied},
    {ETXTBSY, FileCalls, ErrAccessDenied},
    {EBADF, FileCalls, ErrInvalidHandle},
    {ENOTDIR, FileCalls, ErrPathNotFound},
    {ENAMETOOLONG, FileCalls, ErrPathNotFound},
    {ELOOP, FileCalls, ErrPathNotFound},
};

uint16_t Translate(int error, FileOperation operation, const char* path) {
    for (const Row& row : Table) {
        if ((row.operations & Of(operation)) == 0 || (row.error != AnyErrno && row.error != error)) continue;
        if (row.dos != Missing) return row.dos;
        return path == nullptr ? ErrFileNotFound : MissingError(path);
    }
    return ErrGeneralFailure;
}

}  // namespace

ErrnoAnswer LastErrnoAnswer;

uint16_t DosErrorFromErrno(int error, FileOperation operation, const char* path) {
    uint16_t dos = Translate(error, operation, path);
    LastErrnoAnswer = ErrnoAnswer{error, dos};
    return dos;
}

const char* DosErrorText(uint16_t error) {
    switch (error) {
        case ErrFileNotFound:
        case ErrPathNotFound: return "No such file or directory";
        case ErrTooManyOpenFiles: return "Too many open files";
        case ErrAccessDenied: return "Permission denied";
        case ErrLockViolation: return "Locked by a program elsewhere";
        case ErrFileExists: return "File exists";
        default: return nullptr;
    }
}

}  // namespace platform::posix
