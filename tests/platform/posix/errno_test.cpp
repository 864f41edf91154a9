// errno as the DOS error the core sees: each operation's answers, a missing
// name's 2 or 3, and a full disk met by real calls.

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/posix/errors.h"
#include "tests/support/support.h"

namespace {

using namespace platform;
using platform::posix::DosErrorFromErrno;
using platform::posix::FileOperation;
using testsupport::MachineTest;
using testsupport::WriteBytes;

// Checks how an errno, together with the operation that met it, becomes a DOS error number. Tables
// of single pairs and a sweep over this list call DosErrorFromErrno directly; the missing-name
// rows add a path, so that the answer can depend on the directory; the last test goes through the
// real file calls and LastError under a size limit. The list is kept by hand, so an operation left
// out of it is left out of the sweep.
constexpr FileOperation AllOperations[] = {
    FileOperation::Open,  FileOperation::Create, FileOperation::Seek,  FileOperation::Read,
    FileOperation::Write, FileOperation::Size,   FileOperation::SetEnd, FileOperation::Close,
    FileOperation::Lock,  FileOperation::FindFirst, FileOperation::ConsoleWrite,
};

// The operation matters as much as the errno. ENOENT is a missing file to Open but a missing path
// to Create, and EACCES is a denial to Open, a held lock to Lock and a missing file to FindFirst.
// A change to one errno's answer has to hold for its other operations too.
TEST(ErrnoTable, EachErrnoIsTheDosErrorOfItsOperation) {
    struct Case {
        int error;
        FileOperation operation;
        uint16_t dos;
    };
    const Case cases[] = {
        {ENOENT, FileOperation::Open, ErrFileNotFound},
        {ENOENT, FileOperation::Create, ErrPathNotFound},
        {ENOENT, FileOperation::FindFirst, ErrFileNotFound},
        {EACCES, FileOperation::FindFirst, ErrFileNotFound},   // find first knows no other failure
        {ENOTDIR, FileOperation::Open, ErrPathNotFound},
        {ENAMETOOLONG, FileOperation::Create, ErrPathNotFound},
        {ELOOP, FileOperation::Open, ErrPathNotFound},
        {EMFILE, FileOperation::Open, ErrTooManyOpenFiles},
        {ENFILE, FileOperation::Create, ErrTooManyOpenFiles},
        {EACCES, FileOperation::Open, ErrAccessDenied},
        {EPERM, FileOperation::Create, ErrAccessDenied},
        {EISDIR, FileOperation::Open, ErrAccessDenied},
        {EROFS, FileOperation::Create, ErrAccessDenied},
        {ETXTBSY, FileOperation::Open, ErrAccessDenied},
        {EBADF, FileOperation::Read, ErrInvalidHandle},
        {EBADF, FileOperation::Close, ErrInvalidHandle},
        {EBADF, FileOperation::Lock, ErrInvalidHandle},
        {EEXIST, FileOperation::Create, ErrFileExists},
        {EINVAL, FileOperation::Seek, ErrSeekError},
        {EINVAL, FileOperation::Read, ErrGeneralFailure},
        {EIO, FileOperation::Read, ErrReadFault},
        {EIO, FileOperation::Write, ErrWriteFault},
        {EIO, FileOperation::SetEnd, ErrWriteFault},
        {EIO, FileOperation::Size, ErrGeneralFailure},
        {ENOSPC, FileOperation::Write, ErrShortWrite},
        {EFBIG, FileOperation::Write, ErrShortWrite},
        {ENOSPC, FileOperation::SetEnd, ErrShortWrite},
        {EFBIG, FileOperation::SetEnd, ErrShortWrite},
        {ENOSPC, FileOperation::ConsoleWrite, ErrShortWrite},
        {EFBIG, FileOperation::ConsoleWrite, ErrShortWrite},
        {EIO, FileOperation::ConsoleWrite, ErrWriteFault},
        {EBADF, FileOperation::ConsoleWrite, ErrWriteFault},   // the console's write fails one way
        {EPIPE, FileOperation::ConsoleWrite, ErrWriteFault},
        {EAGAIN, FileOperation::Lock, ErrLockViolation},
        {EACCES, FileOperation::Lock, ErrLockViolation},
        {ENOLCK, FileOperation::Lock, ErrInvalidFunction},
        {EINVAL, FileOperation::Lock, ErrInvalidFunction},
        {EOPNOTSUPP, FileOperation::Lock, ErrInvalidFunction},
        {EIO, FileOperation::Lock, ErrInvalidFunction},   // the file system cannot lock: no wait
        {ENOLCK, FileOperation::Open, ErrGeneralFailure},
        {EAGAIN, FileOperation::Read, ErrGeneralFailure},
        {EXDEV, FileOperation::Open, ErrGeneralFailure},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DosErrorFromErrno(c.error, c.operation), c.dos)
            << "errno " << c.error << " after operation " << static_cast<int>(c.operation);
    }
}

TEST(ErrnoTable, NoErrnoIsNoErrorAndEveryAnswerIsADosError) {
    // Whatever errno comes, the answer names a failure: 0 would tell the core
    // that a failed call succeeded.
    for (FileOperation operation : AllOperations) {
        // 256 numbers for 11 operations make 2816 answers. Errno 0 is among them, so a call that
        // failed without setting errno still has to come out as an error.
        for (int error = 0; error < 256; ++error) {
            uint16_t dos = DosErrorFromErrno(error, operation);
            EXPECT_NE(dos, ErrNone) << "errno " << error << " after operation " << static_cast<int>(operation);
        }
    }
}

// Goes from errno to DOS error and on to text. Several errnos share one DOS error, as EACCES,
// EPERM, EISDIR and EROFS share ErrAccessDenied, so its text can match only one of them. A row
// must name that one: EPERM in place of EACCES would fail, since strerror words it differently.
TEST(ErrnoTable, ADosErrorIsToldInTheWordsOfTheErrnoItComesFrom) {
    struct Case {
        int error;
        FileOperation operation;
    };
    const Case cases[] = {
        {ENOENT, FileOperation::Open}, {EMFILE, FileOperation::Open},
        {EACCES, FileOperation::Open}, {EEXIST, FileOperation::Create},
    };
    for (const Case& c : cases) {
        uint16_t dos = DosErrorFromErrno(c.error, c.operation);
        const char* text = platform::posix::DosErrorText(dos);
        ASSERT_NE(text, nullptr) << "DOS error " << dos;
        EXPECT_STREQ(text, std::strerror(c.error)) << "DOS error " << dos;
    }
    EXPECT_STREQ(platform::posix::DosErrorText(ErrPathNotFound), std::strerror(ENOENT));
    EXPECT_STREQ(platform::posix::DosErrorText(ErrLockViolation), "Locked by a program elsewhere");
    // Null stands for a number without words of its own, so a caller has to test for it before
    // printing.
    EXPECT_EQ(platform::posix::DosErrorText(ErrGeneralFailure), nullptr);
    EXPECT_EQ(platform::posix::DosErrorText(ErrNone), nullptr);
}

class MissingNameTest : public MachineTest {};

// ENOENT is handed in for each row, so for Open and FindFirst the path alone decides: dir exists
// and dir/missing gives 2, nodir does not and nodir/missing gives 3.
TEST_F(MissingNameTest, AMissingFileIs2WhenItsDirectoryIsThereElse3) {
    std::filesystem::create_directory(workDir->path() / "dir");
    WriteBytes((workDir->path() / "plain").string(), {1});
    struct Case {
        const char* name;
        FileOperation operation;
        uint16_t dos;
    };
    const Case cases[] = {
        {"dir/missing", FileOperation::Open, ErrFileNotFound},
        {"nodir/missing", FileOperation::Open, ErrPathNotFound},
        {"plain/missing", FileOperation::Open, ErrPathNotFound},   // a file is no directory
        {"dir/missing", FileOperation::FindFirst, ErrFileNotFound},
        {"nodir/missing", FileOperation::FindFirst, ErrPathNotFound},
        {"nodir/missing", FileOperation::Create, ErrPathNotFound},
    };
    for (const Case& c : cases) {
        std::string path = (workDir->path() / c.name).string();
        EXPECT_EQ(DosErrorFromErrno(ENOENT, c.operation, path.c_str()), c.dos) << c.name;
    }
}

// A file-size limit makes the system's answer EFBIG, as a full disk's is ENOSPC.
class FileSizeLimitTest : public MachineTest {};

TEST_F(FileSizeLimitTest, MovingTheEndPastWhatTheDiskTakesIsAShortWrite) {
    std::string path = Path("DATA");
    WriteBytes(path, std::vector<uint8_t>(8, 0xAA));
    FileRecord file = testsupport::AssignedFile(path);
    OpenExisting(file, 1);
    ASSERT_EQ(LastError(), ErrNone);
    testsupport::FileSizeLimit limit(16);
    // Records are 1 byte long, so this is byte 64, past the limit of 16. The extension has to fail
    // as a whole: the file keeps its 8 bytes and is not left grown up to the limit.
    SeekRecord(file, 64);
    SetFileEnd(file);
    EXPECT_EQ(LastError(), ErrShortWrite);
    EXPECT_EQ(std::filesystem::file_size(path), 8u);

    // The same disk for a write: short, and the same number.
    SeekRecord(file, 12);
    // Bytes 12 to 19 are asked for and the limit is 16, so only four fit, at 12 to 15, and the
    // size ends at 16. The error has to be reported although part of the data reached the file.
    WriteRecords(file, "xxxxxxxx", 8);
    EXPECT_EQ(LastError(), ErrShortWrite);
    EXPECT_EQ(std::filesystem::file_size(path), 16u);
    CloseFile(file);
}

}  // namespace
