// The shared record transfer against files in a temporary directory, with sharing
// conflicts and short transfers made by the fault hook or by a lock another
// handle holds, and pauses that cost no time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include <regex>

#include "bbs/share/shared_transfer.h"
#include "tests/bbs/share/share_fixture.h"

namespace {

using namespace platform;
using namespace bbs::share;
using sharetest::FileOperation;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Drives SharedRead, SharedWrite and the size refresh against one file of 256 patterned bytes and
// checks the file, the logged operations, the pauses and the output. A test sets fault or onPause
// to fail an operation or to act as another program at a chosen moment, then runs the transfer
// under RunToEnd. Operations are logged before fault is asked, so a failed attempt counts too.
// Log, pauses, output and fault outlive a table's case, and a count carries over unless the case
// resets it. Offsets are in bytes, as the file is opened with a record size of 1.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

// Goes round the platform layer, so the write is neither logged nor faulted and can be made from
// inside the fault hook. The stream closes on return, so the bytes are in the file by then.
void Append(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class TransferTest : public sharetest::ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        path = workDir->path() / "DATA.TQ2";
        original = Pattern(256, 3);
        WriteBytes(path, original);
        OpenNamed(file, "DATA.TQ2");
        // The open just made was logged; cleared here, the counts of a test begin at zero.
        log.clear();
    }
    void TearDown() override {
        if (file.open) CloseFile(file);
        LastError();
        ShareTest::TearDown();
    }

    // Another node appends these bytes at the moment the refresh opens its second
    // handle: after this handle's size was taken, before the true size is.
    void AppendAtRefresh(const std::vector<uint8_t>& bytes) {
        // The bytes are copied into the hook, so it may outlive the caller's vector. done lets
        // only the first open append; later ones pass through unchanged.
        fault = [this, bytes, done = false](FileOperation operation, uint16_t) mutable -> uint16_t {
            if (operation == FileOperation::Open && !done) {
                done = true;
                Append(path, bytes);
            }
            return 0;
        };
    }

    // Each case of a table starts again from the original file, through a handle
    // that goes on seeing its 256 bytes whatever other nodes append.
    void StartAgainStale() {
        // The file is cut back to 256 bytes before it is opened, and the handle is made stale
        // after that, so 256 is the size it keeps. The log is cleared last because the close and
        // the open are logged.
        CloseFile(file);
        WriteBytes(path, original);
        OpenNamed(file, "DATA.TQ2");
        posix::MakeHandleStale(file.handle);
        log.clear();
    }

    // The second record read into, or written from, record, through the shared
    // transfer; the exit code when the transfer ended the program.
    std::optional<uint8_t> TransferSecondRecord(bool write, std::vector<uint8_t>& record) {
        return RunToEnd([&] {
            if (write) {
                SharedWrite(file, record.data(), 128, 128);
            } else {
                SharedRead(file, record.data(), 128, 128);
            }
        });
    }

    // A copy of the tail by way of the refresh's second handle would show up here, as reads on a
    // handle other than the file's own.
    size_t ReadsElsewhere() const {
        size_t n = 0;
        for (const auto& entry : log) n += entry.operation == FileOperation::Read && entry.handle != file.handle;
        return n;
    }

    std::filesystem::path path;
    std::vector<uint8_t> original;
    FileRecord file{};
};

TEST_F(TransferTest, ConflictsArePausedAndRepeatedUpToTheBound) {
    struct Case {
        bool write;
        uint16_t error;
        int failures;
        int attempts;       // 121 at most
        const char* line;   // empty: success
    };
    // After 120 failures the 121st attempt still succeeds; with 1000 in store the transfer gives
    // up at the 121st and ends the program.
    const Case cases[] = {
        {false, ErrLockViolation, 3, 4, ""},
        {true, ErrAccessDenied, 3, 4, ""},
        {false, ErrLockViolation, 120, 121, ""},
        {false, ErrLockViolation, 1000, 121, "READ Error 33 on file DATA.TQ2\n"},
        {false, ErrAccessDenied, 1000, 121, "READ Error 5 on file DATA.TQ2\n"},
        {true, ErrLockViolation, 1000, 121, "WRITE Error 33 on file DATA.TQ2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.write ? "write" : "read") << " error " << c.error << " x" << c.failures);
        output.clear();
        pauses = 0;
        log.clear();
        WriteBytes(path, original);
        int left = c.failures;
        FileOperation transfer = c.write ? FileOperation::Write : FileOperation::Read;
        fault = [&](FileOperation operation, uint16_t) -> uint16_t {
            // The operation is tested first, so seeks use up none of the failures. With 3 to go,
            // attempts 1, 2 and 3 fail and the 4th gets through.
            return operation == transfer && left-- > 0 ? c.error : 0;
        };
        // 0xEE is the data for a write; for a read it is filler that the record has to replace.
        std::vector<uint8_t> record(128, 0xEE);
        auto code = TransferSecondRecord(c.write, record);
        EXPECT_EQ(Count(transfer, file.handle), static_cast<size_t>(c.attempts));
        EXPECT_EQ(Count(FileOperation::Seek, file.handle), static_cast<size_t>(c.attempts)) << "every pass seeks";
        EXPECT_EQ(pauses, std::min(c.failures, 121)) << "each failed attempt pauses, the last one too";
        EXPECT_EQ(output, c.line);
        if (std::string(c.line).empty()) {
            EXPECT_FALSE(code.has_value());
            std::vector<uint8_t> expected = original;
            if (c.write) {
                std::fill(expected.begin() + 128, expected.end(), 0xEE);
                EXPECT_EQ(ReadBytes(path), expected);
            } else {
                EXPECT_EQ(record, std::vector<uint8_t>(original.begin() + 128, original.end()));
            }
        } else {
            EXPECT_EQ(code, 2);
        }
        EXPECT_EQ(Count(FileOperation::Open), 0u) << "a conflict never refreshes the size";
    }
}

// What the sysop is told of a wait, as the BIOS clock measures it: the waiting
// line once, the first time a pause begins two seconds (36 ticks) or more after
// the first conflict, and for a wait that ends in failure how long it lasted.
TEST_F(TransferTest, AWaitIsToldOnceAndAFailedOneWithItsLengthOnTheClock) {
    struct Case {
        bool write;
        int failures;
        bool waitingLine;
        bool failureLine;
    };
    const Case cases[] = {
        {false, 1, false, false},
        {false, 1000, true, true},
        {true, 1000, true, true},
        {false, 60, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.write ? "write" : "read") << " x" << c.failures);
        output.clear();
        WriteBytes(path, original);
        struct Notice {
            std::string line;
            uint32_t ticks;
        };
        std::vector<Notice> notices;
        platform::posix::SetNoticeSink([&](const std::string& line) { notices.push_back({line, ticks}); });
        int left = c.failures;
        uint32_t firstConflict = 0;
        FileOperation transfer = c.write ? FileOperation::Write : FileOperation::Read;
        fault = [&](FileOperation operation, uint16_t) -> uint16_t {
            if (operation != transfer || left <= 0) return 0;
            if (left-- == c.failures) firstConflict = ticks;
            return ErrLockViolation;
        };
        std::vector<uint8_t> record(128, 0xEE);
        auto code = TransferSecondRecord(c.write, record);
        // The first reading after the conflict is where the wait begins.
        uint32_t begun = firstConflict + 10;
        size_t next = 0;
        if (c.waitingLine) {
            ASSERT_GT(notices.size(), next);
            // The bytes of the second record; the fault hook is no program that
            // Linux could name.
            // Named from the root, as every notice names a file.
            const std::string waiting = "quillfen: waiting for " + path.string() + ", ";
            ASSERT_EQ(notices[next].line.rfind(waiting, 0), 0u) << notices[next].line;
            EXPECT_TRUE(std::regex_match(notices[next].line.substr(waiting.size()),
                                         std::regex("which another program has "
                                                    "locked \\(bytes 128-255, held by another program\\): [2-4] of "
                                                    "at most 60 seconds; Ctrl-C gives up cleanly\n")))
                << notices[next].line;
            EXPECT_GE(notices[next].ticks - begun, 36u);
            EXPECT_LT(notices[next].ticks - begun, 36u + 40u) << "at the first pause past two seconds";
            ++next;
        }
        if (c.failureLine) {
            ASSERT_GT(notices.size(), next);
            uint32_t seconds = ((notices[next].ticks - begun) * 10 + 91) / 182;
            EXPECT_GT(seconds, 60u) << "121 pauses of at least 9 ticks";
            EXPECT_EQ(notices[next].line, "quillfen: " + path.string() + ": the record stayed locked by another program for " +
                                              std::to_string(seconds) + " seconds\n");
            EXPECT_EQ(output, std::string(c.write ? "WRITE" : "READ") + " Error 33 on file DATA.TQ2\n");
            EXPECT_EQ(code, 2);
            ++next;
        } else {
            EXPECT_EQ(output, "");
            EXPECT_FALSE(code.has_value());
        }
        if (c.waitingLine && !c.failureLine) {
            // The end of a wait that was told of is told too: the run goes on.
            ASSERT_GT(notices.size(), next);
            uint32_t seconds = ((notices[next].ticks - begun) * 10 + 91) / 182;
            EXPECT_EQ(notices[next].line, "quillfen: " + path.string() + ": the lock was let go after " + std::to_string(seconds) +
                                              " seconds; going on\n");
            ++next;
        }
        EXPECT_EQ(notices.size(), next) << "nothing more";
    }
}

TEST_F(TransferTest, ARecordAnotherHandleHasLockedIsWaitedFor) {
    FileRecord other{};
    OpenNamed(other, "DATA.TQ2");
    ASSERT_EQ(LockRegion(other.handle, 128, 128), ErrNone);
    // The lock goes at the third pause, so attempts 1 to 3 are refused by a lock that is really
    // held, not by the fault hook, and the fourth reads the record.
    onPause = [&](int n) {
        if (n == 3) EXPECT_EQ(UnlockRegion(other.handle, 128, 128), ErrNone);
    };
    std::vector<uint8_t> record(128);
    auto code = RunToEnd([&] { SharedRead(file, record.data(), 128, 128); });
    EXPECT_FALSE(code.has_value());
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(Count(FileOperation::Read, file.handle), 4u);
    EXPECT_EQ(record, std::vector<uint8_t>(original.begin() + 128, original.end()));
    EXPECT_EQ(output, "");
    CloseFile(other);
}

TEST_F(TransferTest, AppendedRecordsAreFoundThroughAHandleOpenedAfterTheShortRead) {
    struct Case {
        const char* name;
        bool multinode;
        uint16_t lockAnswer;   // what DOS would answer a lock request; 0 lets the lock run
    };
    // The read goes again through a handle opened then, and no lock is asked
    // for, whatever DOS would answer one.
    const Case cases[] = {
        {"single node", false, 0},
        {"multinode, locks that work", true, 0},
        {"multinode, DOS without sharing support", true, ErrInvalidFunction},
        {"multinode, SHARE's table full", true, ErrSharingBufferOverflow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgainStale();
        MultinodeActive = c.multinode;
        std::vector<uint8_t> appended = Pattern(128, 91);
        AppendAtRefresh(appended);
        auto append = fault;
        fault = [&](FileOperation operation, uint16_t handle) -> uint16_t {
            if (operation == FileOperation::Lock && c.lockAnswer != 0) return c.lockAnswer;
            return append(operation, handle);
        };
        std::vector<uint8_t> record(128);
        auto code = RunToEnd([&] { SharedRead(file, record.data(), 256, 128); });
        EXPECT_FALSE(code.has_value()) << output;
        EXPECT_EQ(output, "");
        EXPECT_EQ(pauses, 0);
        EXPECT_EQ(record, appended);
        std::vector<uint8_t> expected = original;
        expected.insert(expected.end(), appended.begin(), appended.end());
        EXPECT_EQ(ReadBytes(path), expected) << "the file holds what it held";
        EXPECT_EQ(Count(FileOperation::Open), 1u);
        EXPECT_EQ(Count(FileOperation::Close), 1u) << "the second handle is closed";
        // No byte is written and no end is moved through the stale handle.
        EXPECT_EQ(Count(FileOperation::Write), 0u);
        EXPECT_EQ(Count(FileOperation::SetEnd), 0u);
        EXPECT_EQ(ReadsElsewhere(), 1u);
        EXPECT_EQ(Count(FileOperation::Lock), 0u);
        // Nothing stays locked: another handle can take the whole tail now.
        fault = nullptr;
        FileRecord other{};
        OpenNamed(other, "DATA.TQ2");
        EXPECT_EQ(LockRegion(other.handle, 256, 128), ErrNone);
        CloseFile(other);
    }
}

// Every handle keeps the size it had when it was opened, and an end set
// through one is where the file ends, as on DOS: a record another node appends
// after this node saw the true end is there afterwards, whatever the refresh
// did meanwhile, however it waited.
TEST_F(TransferTest, ARefreshNeverCutsARecordAnotherNodeAppends) {
    enum Moment { WhileTheTailIsHeld, AfterTheTrueSizeIsTaken };
    struct Case {
        const char* name;
        uint16_t lockAnswer;   // to every lock request; 0 lets the lock run
        Moment appended;
    };
    const Case cases[] = {
        // The first lock request, or the first read, after the second handle
        // is open meets the tail held by another node, which appends a record
        // while this node waits.
        {"another node appends while this one waits", 0, WhileTheTailIsHeld},
        {"locks that work, appended after the true size is seen", 0, AfterTheTrueSizeIsTaken},
        {"no sharing support, appended after the size check", ErrInvalidFunction, AfterTheTrueSizeIsTaken},
        {"SHARE's table full, appended after the size check", ErrSharingBufferOverflow, AfterTheTrueSizeIsTaken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgainStale();
        pauses = 0;
        posix::MakeOpenedHandlesStale(true);
        MultinodeActive = true;
        std::vector<uint8_t> seen = Pattern(128, 41), later = Pattern(128, 67);
        Append(path, seen);   // before the read: the stale handle comes up short
        bool opened = false, appended = false, held = false;
        auto append = [&] {
            if (appended) return;
            appended = true;
            Append(path, later);
        };
        onPause = [&](int) {
            if (c.appended == WhileTheTailIsHeld) append();
        };
        fault = [&](FileOperation operation, uint16_t handle) -> uint16_t {
            if (operation == FileOperation::Open) opened = true;
            if (!opened) return 0;
            if (c.appended == AfterTheTrueSizeIsTaken && operation == FileOperation::Seek) append();
            bool onTheTail = operation == FileOperation::Lock ||
                             (operation == FileOperation::Read && handle != file.handle);
            if (c.appended == WhileTheTailIsHeld && onTheTail && !held) {
                held = true;
                return ErrLockViolation;
            }
            return operation == FileOperation::Lock ? c.lockAnswer : 0;
        };
        std::vector<uint8_t> record(128);
        auto code = RunToEnd([&] { SharedRead(file, record.data(), 256, 128); });
        EXPECT_FALSE(code.has_value()) << output;
        EXPECT_TRUE(appended);
        if (c.appended == WhileTheTailIsHeld) EXPECT_GE(pauses, 1);
        EXPECT_EQ(record, seen);
        std::vector<uint8_t> expected = original;
        expected.insert(expected.end(), seen.begin(), seen.end());
        expected.insert(expected.end(), later.begin(), later.end());
        EXPECT_EQ(ReadBytes(path).size(), expected.size()) << "the end where the other node left it";
        EXPECT_EQ(ReadBytes(path), expected) << "every byte another node appended is kept";
        fault = nullptr;
        onPause = nullptr;
        posix::MakeOpenedHandlesStale(false);
    }
}

TEST_F(TransferTest, WithoutTheRefreshAStaleHandleComesUpShort) {
    // What the refresh is for: the stale handle cannot read what it does not see.
    posix::MakeHandleStale(file.handle);
    Append(path, Pattern(128, 91));
    // With no second handle the refresh cannot learn the true size, so the handle stays stale and
    // the read comes up short.
    fault = [](FileOperation operation, uint16_t) -> uint16_t {
        return operation == FileOperation::Open ? ErrTooManyOpenFiles : 0;
    };
    std::vector<uint8_t> record(128);
    EXPECT_EQ(RunToEnd([&] { SharedRead(file, record.data(), 256, 128); }), 2);
    EXPECT_EQ(output, "READ Error 100 on file DATA.TQ2\n");
}

TEST_F(TransferTest, AnAppendedRecordAnotherNodeHoldsIsWaitedForThroughTheFreshHandle) {
    MultinodeActive = true;
    posix::MakeHandleStale(file.handle);
    FileRecord other{};
    OpenNamed(other, "DATA.TQ2");
    std::vector<uint8_t> appended = Pattern(128, 17);
    bool opened = false;
    fault = [&](FileOperation operation, uint16_t) -> uint16_t {
        if (operation == FileOperation::Open && !opened) {
            opened = true;
            Append(path, appended);
            // The node that appended still holds its record for a moment.
            EXPECT_EQ(LockRegion(other.handle, 256, 128), ErrNone);
        }
        return 0;
    };
    onPause = [&](int n) {
        if (n == 2) EXPECT_EQ(UnlockRegion(other.handle, 256, 128), ErrNone);
    };
    std::vector<uint8_t> record(128);
    auto code = RunToEnd([&] { SharedRead(file, record.data(), 256, 128); });
    EXPECT_FALSE(code.has_value()) << output;
    EXPECT_EQ(pauses, 2) << "the lock held by the other node is waited out";
    EXPECT_EQ(record, appended);
    EXPECT_EQ(output, "");
    EXPECT_EQ(ReadsElsewhere(), 3u) << "every repeat through the fresh handle";
    std::vector<uint8_t> expected = original;
    expected.insert(expected.end(), appended.begin(), appended.end());
    EXPECT_EQ(ReadBytes(path), expected);
    CloseFile(other);
}

TEST_F(TransferTest, OnlyALockOnTheRecordReadKeepsTheReadWaiting) {
    struct Case {
        const char* name;
        uint32_t offset, length;   // what another program holds the whole time
        std::optional<uint8_t> code;
        const char* output;
        int pauses;
    };
    const Case cases[] = {
        {"a lock far past the true end", 100000, 10, std::nullopt, "", 0},
        {"a lock from the true end on", 512, 0x10000, std::nullopt, "", 0},
        {"a lock on the appended record after the one read", 384, 128, std::nullopt, "", 0},
        {"a lock on the record read", 256, 128, 2, "READ Error 33 on file DATA.TQ2\n", 121},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartAgainStale();
        output.clear();
        pauses = 0;
        MultinodeActive = true;
        FileRecord other{};
        OpenNamed(other, "DATA.TQ2");
        ASSERT_EQ(LockRegion(other.handle, c.offset, c.length), ErrNone);
        // Two records appended; the first is read, and is not locked.
        std::vector<uint8_t> appended = Pattern(256, 17);
        Append(path, appended);
        std::vector<uint8_t> record(128);
        auto code = RunToEnd([&] { SharedRead(file, record.data(), 256, 128); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(output, c.output) << "the lock is what is reported, not a short read";
        EXPECT_EQ(Count(FileOperation::Write), 0u);
        EXPECT_EQ(Count(FileOperation::SetEnd), 0u) << "the handle is left as it was";
        if (!c.code) {
            EXPECT_EQ(record, std::vector<uint8_t>(appended.begin(), appended.begin() + 128));
        }
        std::vector<uint8_t> expected = original;
        expected.insert(expected.end(), appended.begin(), appended.end());
        EXPECT_EQ(ReadBytes(path), expected);
        CloseFile(other);
    }
}

TEST_F(TransferTest, ARecordAnotherNodeRewritesMeanwhileKeepsItsNewBytes) {
    // The repeat reads what the file holds when it reads, and writes nothing
    // back: what another program wrote since the tail appeared stays.
    for (bool multinode : {false, true}) {
        SCOPED_TRACE(multinode ? "multinode" : "single node");
        StartAgainStale();
        MultinodeActive = multinode;
        std::vector<uint8_t> appended = Pattern(128, 17);
        std::vector<uint8_t> newer(128, 0x55);
        bool opened = false, rewritten = false;
        fault = [&](FileOperation operation, uint16_t) -> uint16_t {
            if (operation == FileOperation::Open && !opened) {
                opened = true;
                Append(path, appended);
            } else if (opened && !rewritten && operation == FileOperation::Seek) {
                // The fresh handle is open; before the read through it,
                // another program rewrites the appended record.
                rewritten = true;
                int fd = ::open(path.c_str(), O_RDWR);
                EXPECT_EQ(::pwrite(fd, newer.data(), newer.size(), 256), 128);
                ::close(fd);
            }
            return 0;
        };
        std::vector<uint8_t> record(128);
        auto code = RunToEnd([&] { SharedRead(file, record.data(), 256, 128); });
        EXPECT_FALSE(code.has_value()) << output;
        EXPECT_TRUE(rewritten);
        EXPECT_EQ(record, newer);
        std::vector<uint8_t> expected = original;
        expected.insert(expected.end(), newer.begin(), newer.end());
        EXPECT_EQ(ReadBytes(path), expected);
        fault = nullptr;
    }
}

TEST_F(TransferTest, AReadPastTheTrueEndIsReportedAfterOneFreshRead) {
    std::vector<uint8_t> record(128);
    auto code = RunToEnd([&] { SharedRead(file, record.data(), 200, 128); });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(output, "READ Error 100 on file DATA.TQ2\n");
    EXPECT_EQ(Count(FileOperation::Read, file.handle), 1u);
    EXPECT_EQ(ReadsElsewhere(), 1u) << "once more through a handle opened then";
    EXPECT_EQ(Count(FileOperation::Open), 1u);
    EXPECT_EQ(Count(FileOperation::Close), 1u);
    EXPECT_EQ(Count(FileOperation::Write), 0u);
    EXPECT_EQ(Count(FileOperation::SetEnd), 0u);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(ReadBytes(path), original);
}

TEST_F(TransferTest, ASecondOpenThatFailsIsPassedOverInSilence) {
    fault = [](FileOperation operation, uint16_t) -> uint16_t {
        return operation == FileOperation::Open ? ErrTooManyOpenFiles : 0;
    };
    std::vector<uint8_t> record(128);
    auto code = RunToEnd([&] { SharedRead(file, record.data(), 256, 128); });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(output, "READ Error 100 on file DATA.TQ2\n");
    EXPECT_EQ(Count(FileOperation::Read), 1u) << "the repeat goes through the file's own handle";
    EXPECT_EQ(Count(FileOperation::Close), 0u);
}

TEST_F(TransferTest, SizeQueriesAndFreshReadsWithoutEndTakeNoNewNames) {
    // Twice as many second handles as the store has names for.
    const int rounds = QUILLFEN_NAME_SLOTS;
    posix::MakeHandleStale(file.handle);
    std::vector<uint8_t> appended = Pattern(128, 5);
    Append(path, appended);
    for (int i = 0; i < rounds; ++i) {
        int32_t size = 0;
        ASSERT_EQ(TrueFileSize(file, size), ErrNone) << i;
        EXPECT_EQ(size, 384);
        std::vector<uint8_t> record(128);
        auto code = RunToEnd([&] { SharedRead(file, record.data(), 256, 128); });
        ASSERT_FALSE(code.has_value()) << i << output;
        ASSERT_EQ(record, appended) << i;
    }
    EXPECT_EQ(Count(FileOperation::Open), 2u * rounds);
    EXPECT_EQ(Count(FileOperation::Close), 2u * rounds);
}

TEST_F(TransferTest, OtherErrorsAreReportedAtOnce) {
    struct Case {
        FileOperation operation;
        uint16_t error;
        bool write;
        const char* line;
    };
    // A failed seek is reported under the name of the transfer it was made for. A short write ends
    // the program at once, unlike a short read, which gets one refresh first.
    const Case cases[] = {
        {FileOperation::Write, ErrShortWrite, true, "WRITE Error 101 on file DATA.TQ2\n"},
        {FileOperation::Seek, 25, false, "READ Error 25 on file DATA.TQ2\n"},
        {FileOperation::Read, ErrReadFault, false, "READ Error 30 on file DATA.TQ2\n"},
        {FileOperation::Write, ErrWriteFault, true, "WRITE Error 29 on file DATA.TQ2\n"},
        {FileOperation::Read, ErrInvalidHandle, false, "READ Error 6 on file DATA.TQ2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        output.clear();
        log.clear();
        // The error is given without end, so a repeated attempt would show as a second seek.
        fault = [&](FileOperation operation, uint16_t) -> uint16_t { return operation == c.operation ? c.error : 0; };
        std::vector<uint8_t> record(128);
        auto code = RunToEnd([&] {
            if (c.write) {
                SharedWrite(file, record.data(), 0, 128);
            } else {
                SharedRead(file, record.data(), 0, 128);
            }
        });
        EXPECT_EQ(code, 2);
        EXPECT_EQ(output, c.line);
        EXPECT_EQ(Count(FileOperation::Seek), 1u);
        EXPECT_EQ(Count(FileOperation::Open), 0u);
        EXPECT_EQ(pauses, 0);
    }
}

TEST_F(TransferTest, AShortReadAfterAConflictIsNotRefreshed) {
    int reads = 0;
    fault = [&](FileOperation operation, uint16_t) -> uint16_t {
        if (operation != FileOperation::Read) return 0;
        // The first read meets a lock and the second comes up short. After a conflict the short
        // read is final, whereas a short first read would have opened a second handle.
        return ++reads == 1 ? ErrLockViolation : ErrShortRead;
    };
    std::vector<uint8_t> record(128);
    auto code = RunToEnd([&] { SharedRead(file, record.data(), 0, 128); });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(output, "READ Error 100 on file DATA.TQ2\n");
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(Count(FileOperation::Open), 0u);
}

TEST_F(TransferTest, CountZeroOnlySeeks) {
    uint8_t none[1] = {0};
    auto code = RunToEnd([&] {
        // Offset 100000 lies far past the end, but a seek alone does not lengthen a file. The
        // one-byte buffer is enough because no read or write is made.
        SharedRead(file, none, 100000, 0);
        SharedWrite(file, none, 100000, 0);
    });
    EXPECT_FALSE(code.has_value());
    EXPECT_EQ(Count(FileOperation::Seek), 2u);
    EXPECT_EQ(log.size(), 2u) << "no transfer and no refresh";
    EXPECT_EQ(ReadBytes(path), original);
}

TEST_F(TransferTest, AWritePastTheEndExtendsTheFile) {
    uint8_t record[4] = {1, 2, 3, 4};
    auto code = RunToEnd([&] { SharedWrite(file, record, 1000, 4); });
    EXPECT_FALSE(code.has_value());
    auto bytes = ReadBytes(path);
    // Four bytes from 1000 on end at 1004. The length and the record are checked, but not the gap
    // from 256 to 999.
    ASSERT_EQ(bytes.size(), 1004u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1000, bytes.end()), std::vector<uint8_t>({1, 2, 3, 4}));
}

TEST_F(TransferTest, ATailOfAnyLengthIsReachedWithNoMemory) {
    // The record sits past the low 16 bits of the longer tail: a copy of only
    // those bits would leave it out.
    for (size_t tail : {size_t{128}, size_t{70000}}) {
        SCOPED_TRACE(tail);
        StartAgainStale();
        posix::SetAllocationFails(true);
        std::vector<uint8_t> appended = Pattern(tail, 29);
        AppendAtRefresh(appended);
        std::vector<uint8_t> record(128);
        int32_t at = static_cast<int32_t>(256 + tail - 128);
        auto code = RunToEnd([&] { SharedRead(file, record.data(), at, 128); });
        EXPECT_FALSE(code.has_value()) << output;
        EXPECT_EQ(output, "");
        EXPECT_EQ(record, std::vector<uint8_t>(appended.end() - 128, appended.end()));
        std::vector<uint8_t> expected = original;
        expected.insert(expected.end(), appended.begin(), appended.end());
        EXPECT_EQ(ReadBytes(path), expected);
        EXPECT_EQ(ReadsElsewhere(), 1u);
        EXPECT_EQ(Count(FileOperation::Write), 0u);
        EXPECT_EQ(Count(FileOperation::SetEnd), 0u);
    }
}

}  // namespace
