// Growing NODES.TQ2 and CHAT.TQ2 between nodes: the guard past every record, the
// size taken again under it, the wait for a node that holds it, and the growth
// without a lock where DOS has no sharing support.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <optional>
#include <regex>

#include "bbs/config/config.h"
#include "bbs/share/region_lock.h"
#include "bbs/share/shared_slots.h"
#include "platform/posix/posix.h"
#include "tests/bbs/share/locks/lock_machine.h"

namespace {

using namespace bbs::config;
using platform::posix::FileOperation;
using testsupport::HomeConfig;
using testsupport::MachineTest;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The lock another open file description holds that a probe of [start,
// start+length) for the given kind of lock meets, l_type F_UNLCK for none.
struct flock LockMet(const std::filesystem::path& file, short kind, off_t start, off_t length) {
    int fd = open(file.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = kind;
    probe.l_whence = SEEK_SET;
    probe.l_start = start;
    probe.l_len = length;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) probe.l_type = F_UNLCK;
    close(fd);
    return probe;
}

// The region another open file description of the file holds over [start, start+length).
bool HeldElsewhere(const std::filesystem::path& file, off_t start, off_t length) {
    struct flock met = LockMet(file, F_WRLCK, start, length);
    return met.l_type != F_UNLCK && met.l_start == start && met.l_len == length;
}

bool HeldElsewhere(const std::filesystem::path& file, GrowthGuardSpan span) {
    return HeldElsewhere(file, span.offset, span.length);
}

// Whether another open file description holds any byte of [start, start+length),
// as a node's probe before it moves a record there asks.
bool AnyByteHeldElsewhere(const std::filesystem::path& file, off_t start, off_t length) {
    return LockMet(file, F_RDLCK, start, length).l_type != F_UNLCK;
}

// What another node does while this one waits: grows the file itself and fills
// its own record in the range.
void AnotherNodeGrowsAndFills(const std::filesystem::path& file, size_t records, size_t recordSize, size_t mine) {
    Bytes bytes(records * recordSize, 0);
    for (size_t i = 0; i < recordSize; ++i) bytes[mine * recordSize + i] = 0xA5;
    int fd = open(file.c_str(), O_RDWR);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

class GrowthLockTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        dos.Install();
        // The backend's own locks, so that another handle can see what is held.
        platform::posix::SetRegionLockHook(nullptr);
        bbs::share::InitSharedFileAccess();   // and its exit procedure, which lets guards go
        InitConfigAccess();
        home = workDir->path() / "bbs";
        config.node = 1;
        config.nodeCount = 4;
        config.delayCode = 2;   // the counter that LockMachine moves
        config.nodeDir = home.string() + "/";   // and the chat file beside the node file
        testsupport::MakeHome(home, config);
        platform::posix::SetFileFaultHook([this](FileOperation op, uint16_t handle) -> uint16_t {
            if (op == FileOperation::Write) dos.log += 'W';
            if (op != FileOperation::Lock) return fault ? fault(op) : 0;
            dos.log += 'K';
            lockHandle = handle;
            return onLock ? onLock(++locks) : 0;
        });
    }
    void TearDown() override {
        CloseBbsFiles();
        bbs::share::MultinodeActive = false;
        locktest::LockMachine::Restore();
        MachineTest::TearDown();
    }
    bool Open(OpenSet which) {
        std::string path = home.string();
        platform::Assign(BbsPath, testsupport::TextOf(path));
        bool result = false;
        EXPECT_EQ(RunToEnd([&] { result = OpenBbsFiles(which); }), std::nullopt) << output;
        return result;
    }
    locktest::LockMachine dos;
    HomeConfig config;
    std::filesystem::path home;
    std::function<uint16_t(int)> onLock;   // the n-th lock or unlock request, from 1
    std::function<uint16_t(FileOperation)> fault;   // every other file operation
    int locks = 0;
    uint16_t lockHandle = 0;               // the handle of the latest request
};

constexpr OpenSet ConfigAndNodes = Member(BbsConfig) | Member(BbsNodes);
constexpr OpenSet AllThree = ConfigAndNodes | Member(BbsChat);

// The grower holds its guard past every record while it adds the records; the
// records themselves, those it found and those it has just added, stay free,
// so a node that reads its own record meanwhile is not held up.
TEST_F(GrowthLockTest, TheGrowerHoldsOnlyTheGuardPastEveryRecordWhileItAddsThem) {
    struct Case {
        const char* file;
        OpenSet which;
        uint16_t recordSize;
        const char* log;
    };
    // For the chat file the node file is full already, so its lock is the first.
    const Case cases[] = {{"NODES.TQ2", ConfigAndNodes, NodeRecordSize, "KWK"},
                          {"CHAT.TQ2", AllThree, ChatRecordSize, "KWK"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CloseBbsFiles();
        InitConfigAccess();
        dos.log.clear();
        locks = 0;
        const auto file = home / c.file;
        WriteBytes(home / "NODES.TQ2", Bytes(c.recordSize == NodeRecordSize ? 2 * 128 : 5 * 128, 0x11));
        WriteBytes(home / "CHAT.TQ2", Bytes(c.recordSize == ChatRecordSize ? 2 * 512 : 0, 0x11));
        bool guardHeld = false, anyRecordHeld = true;
        onLock = [&](int n) -> uint16_t {
            if (n == 2) {   // the unlock: every record is written by now
                guardHeld = HeldElsewhere(file, GrowthGuardOf(c.recordSize));
                anyRecordHeld = AnyByteHeldElsewhere(file, 0, NodeRecordsEnd(c.recordSize));
            }
            return 0;
        };
        ASSERT_TRUE(Open(c.which));
        EXPECT_TRUE(guardHeld) << "the guard is held until the growth is written";
        EXPECT_FALSE(anyRecordHeld) << "no record is locked while the guard is held";
        EXPECT_EQ(dos.log, c.log) << "lock, the zeros, unlock";
        EXPECT_FALSE(AnyByteHeldElsewhere(file, 0, 0)) << "nothing is left locked";
        Bytes expected(2 * c.recordSize, 0x11);
        expected.resize(5 * c.recordSize, 0);
        EXPECT_EQ(ReadBytes(file), expected);
        EXPECT_TRUE(output.empty());
    }
}

TEST_F(GrowthLockTest, ANodeThatGrewTheFileMeanwhileKeepsItsRecord) {
    struct Case {
        const char* name;
        OpenSet which;
        const char* file;
        size_t recordSize;
        bool stale;         // this node's handle keeps the size it saw, as behind a redirector
        const char* log;
    };
    // A stale handle then reads this node's record past its own end, again
    // through a handle opened then, with no lock of its own.
    const Case cases[] = {{"node file", ConfigAndNodes, "NODES.TQ2", 128, false, "KP"},
                          {"chat file", AllThree, "CHAT.TQ2", 512, false, "KP"},
                          {"node file, stale handle", ConfigAndNodes, "NODES.TQ2", 128, true, "KP"},
                          {"chat file, stale handle", AllThree, "CHAT.TQ2", 512, true, "KP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseBbsFiles();
        InitConfigAccess();
        dos.log.clear();
        locks = 0;
        // For the chat file the node file is full already, so its lock is the first.
        WriteBytes(home / "NODES.TQ2", Bytes(c.recordSize == 128 ? 0 : 5 * 128, 0));
        WriteBytes(home / "CHAT.TQ2", {});
        auto file = home / c.file;
        // While this node waits for the guard, another grows the file and fills
        // record 3. The wait ends there, the guard never taken: the file holds
        // every record the count needs, and nothing is left to write.
        onLock = [&](int n) -> uint16_t {
            if (n == 1) {
                if (c.stale) platform::posix::MakeHandleStale(lockHandle);
                AnotherNodeGrowsAndFills(file, 5, c.recordSize, 3);
                return 33;
            }
            return 0;
        };
        ASSERT_TRUE(Open(c.which));
        Bytes bytes = ReadBytes(file);
        ASSERT_EQ(bytes.size(), 5 * c.recordSize);
        EXPECT_EQ(Bytes(bytes.begin() + 3 * c.recordSize, bytes.begin() + 4 * c.recordSize), Bytes(c.recordSize, 0xA5));
        EXPECT_EQ(dos.log, c.log) << "refused, a release, and the wait given up without a write";
        EXPECT_EQ(dos.log.find('W'), std::string::npos) << "the size taken under the lock leaves nothing to grow";
    }
}

// Another node grows the file to five records and fills record 3 after this
// node opened it; this node's growth never writes zeros from a size it took
// before, nor from its own handle, which may keep the size it had at its open.
TEST_F(GrowthLockTest, NoGrowthWritesZerosFromASizeThatMayBeOld) {
    // Records 2 to 4, record 3 its own; records 0 and 1 stay as they are.
    auto AnotherNodeGrowsFromRecord2 = [](const fs::path& file) {
        Bytes bytes(3 * 128, 0);
        std::fill(bytes.begin() + 128, bytes.begin() + 256, 0xA5);
        int fd = open(file.c_str(), O_RDWR);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 256), static_cast<ssize_t>(bytes.size()));
        close(fd);
    };
    enum When { AtTheGuardRequest, AtTheFirstGrowthWrite };
    struct Case {
        const char* name;
        uint16_t lockAnswer;   // to this node's guard request
        bool stale;            // this node's handle keeps the size it had
        When grows;            // when the other node grows and fills
        uint16_t freshOpen;    // what the open of a fresh handle gives
        const char* line;      // what the run says; empty when it goes on
    };
    const Case cases[] = {
        {"a stale handle, no sharing support (1)", platform::ErrInvalidFunction, true, AtTheGuardRequest, 0, ""},
        {"a stale handle, SHARE's table full (36)", platform::ErrSharingBufferOverflow, true, AtTheGuardRequest, 0, ""},
        {"the guard had, the fresh open fails (4)", 0, true, AtTheGuardRequest, platform::ErrTooManyOpenFiles,
         "WRITE Error 4 on file "},
        {"no guard (1), the fresh open fails (4)", platform::ErrInvalidFunction, true, AtTheGuardRequest,
         platform::ErrTooManyOpenFiles, "WRITE Error 4 on file "},
        // 36 for this node while another still holds its guard: the first write
        // meets that guard (33), and the other node fills its record meanwhile.
        {"36, then 33 from the holder's guard and a wait", platform::ErrSharingBufferOverflow, false,
         AtTheFirstGrowthWrite, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseBbsFiles();
        InitConfigAccess();
        output.clear();
        locks = 0;
        auto file = home / "NODES.TQ2";
        WriteBytes(file, Bytes(2 * 128, 0x11));
        bool grown = false;
        onLock = [&](int n) -> uint16_t {
            if (n == 1 && c.grows == AtTheGuardRequest) {
                if (c.stale) platform::posix::MakeHandleStale(lockHandle);
                AnotherNodeGrowsFromRecord2(file);
                grown = true;
            }
            return n == 1 ? c.lockAnswer : 0;
        };
        fault = [&](FileOperation op) -> uint16_t {
            if (op == FileOperation::Open && grown) return c.freshOpen;
            if (op == FileOperation::Write && c.grows == AtTheFirstGrowthWrite && !grown) {
                AnotherNodeGrowsFromRecord2(file);
                grown = true;
                return platform::ErrLockViolation;
            }
            return 0;
        };
        std::string path = home.string();
        platform::Assign(BbsPath, testsupport::TextOf(path));
        auto code = RunToEnd([] { OpenBbsFiles(ConfigAndNodes); });
        fault = nullptr;
        EXPECT_TRUE(grown);
        if (c.line[0] == '\0') {
            EXPECT_EQ(code, std::nullopt) << output;
            EXPECT_EQ(output, "");
        } else {
            EXPECT_EQ(code, 2);
            EXPECT_EQ(output, c.line + path + "/NODES.TQ2\n");
        }
        Bytes bytes = ReadBytes(file);
        ASSERT_EQ(bytes.size(), 5u * 128);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 2 * 128), Bytes(2 * 128, 0x11));
        EXPECT_EQ(Bytes(bytes.begin() + 3 * 128, bytes.begin() + 4 * 128), Bytes(128, 0xA5))
            << "the other node's record keeps what it wrote";
    }
}

TEST_F(GrowthLockTest, WhereNoGuardCanBeHadTheFileGrowsUnguardedAndSilently) {
    // 1: no file-sharing support; 36: SHARE's table of locks is full.
    for (uint16_t error : {platform::ErrInvalidFunction, platform::ErrSharingBufferOverflow}) {
        SCOPED_TRACE(error);
        CloseBbsFiles();
        InitConfigAccess();
        dos.log.clear();
        WriteBytes(home / "NODES.TQ2", {});
        onLock = [error](int) -> uint16_t { return error; };
        ASSERT_TRUE(Open(ConfigAndNodes));
        EXPECT_EQ(dos.log, "KW") << "one refused request, no pause, no unlock";
        EXPECT_EQ(ReadBytes(home / "NODES.TQ2").size(), 5u * 128);
        EXPECT_TRUE(output.empty());
    }
}

TEST_F(GrowthLockTest, AFileSystemThatCannotLockIsToldOnceAndTheFilesGrowAsWithoutShare) {
    for (int error : {ENOLCK, EINVAL, EOPNOTSUPP, EIO}) {
        SCOPED_TRACE(strerror(error));
        CloseBbsFiles();
        InitConfigAccess();
        platform::posix::ResetNotices();
        output.clear();
        dos.log.clear();
        WriteBytes(home / "NODES.TQ2", {});
        WriteBytes(home / "CHAT.TQ2", {});
        platform::posix::MakeLocksFail(error);
        std::string errors;
        platform::posix::SetNoticeSink([&](const std::string& line) { errors += line; });
        bool opened = Open(AllThree);
        platform::posix::MakeLocksFail(0);
        platform::posix::SetNoticeSink(nullptr);
        EXPECT_TRUE(opened);
        EXPECT_EQ(dos.log, "KWKW") << "each growth asks once, then writes without its guard";
        EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), Bytes(5 * 128, 0));
        EXPECT_EQ(ReadBytes(home / "CHAT.TQ2"), Bytes(5 * 512, 0));
        EXPECT_EQ(output, "") << "the program's own output says nothing";
        EXPECT_EQ(errors, "quillfen: " + fs::canonical(home / "NODES.TQ2").string() +
                              ": no region locks on this file system (" + strerror(error) +
                              "); going on without them, so other nodes are not kept away from it\n")
            << "one line for the run, naming the first file";
    }
}

TEST_F(GrowthLockTest, ABadHandleForTheGuardIsASharingFailure) {
    onLock = [](int) -> uint16_t { return platform::ErrInvalidHandle; };
    std::string path = home.string();
    platform::Assign(BbsPath, testsupport::TextOf(path));
    EXPECT_EQ(RunToEnd([] { OpenBbsFiles(ConfigAndNodes); }), 2);
    EXPECT_EQ(output, "\nInvalid file handle\n");
    EXPECT_EQ(dos.log, "K");
    EXPECT_TRUE(ReadBytes(home / "NODES.TQ2").empty());
}

TEST_F(GrowthLockTest, ASingleNodeTakesNoLock) {
    CloseBbsFiles();
    config.nodeCount = 1;
    testsupport::MakeHome(home, config);
    ASSERT_TRUE(Open(AllThree));
    EXPECT_EQ(dos.log.find('K'), std::string::npos);
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2").size(), 2u * 128);
    EXPECT_EQ(ReadBytes(home / "CHAT.TQ2").size(), 2u * 512);
}

TEST_F(GrowthLockTest, AFullFileTakesNoLock) {
    WriteBytes(home / "NODES.TQ2", Bytes(5 * 128, 0));
    ASSERT_TRUE(Open(ConfigAndNodes));
    EXPECT_EQ(dos.log, "");
}

TEST_F(GrowthLockTest, AGuardHeldForTheWholeWaitIsNotGrownFromTheSizeSeenBefore) {
    // While this node waits, another holds the guard all along and grows the
    // file to some records (filling record 1) or to all of them (filling 3).
    struct Case {
        const char* name;
        size_t grownTo;   // records
        size_t filled;
        bool halts;
        std::string log;
    };
    // Grown in part, the wait goes on for the records still missing, each
    // request with its step: eight releases of the slice, pauses of 1, 2 and 4
    // ticks, then 121 of 9, as long as the transfer of the same records would
    // wait. Grown in full, nothing is left to write, and the job goes on.
    const Case cases[] = {{"grown in part", 2, 1, true, locktest::Repeat("KP", 8 + 3 + 121)},
                          {"grown in full", 5, 3, false, "KP"}};
    auto file = home / "NODES.TQ2";
    std::string path = home.string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseBbsFiles();
        InitConfigAccess();
        dos.log.clear();
        output.clear();
        locks = 0;
        WriteBytes(file, {});
        onLock = [&](int n) -> uint16_t {
            if (n == 1) AnotherNodeGrowsAndFills(file, c.grownTo, 128, c.filled);
            return 33;
        };
        platform::Assign(BbsPath, testsupport::TextOf(path));
        platform::posix::ResetNotices();
        std::string errors;
        platform::posix::SetNoticeSink([&](const std::string& line) { errors += line; });
        std::optional<uint8_t> code = RunToEnd([] { OpenBbsFiles(ConfigAndNodes); });
        platform::posix::SetNoticeSink(nullptr);
        if (c.halts) {
            EXPECT_EQ(code, 2);
            EXPECT_EQ(output, "LOCK Error 33 on file " + path + "/NODES.TQ2\n");
            // The guard is no record: the last line names what stayed locked as a region.
            EXPECT_TRUE(std::regex_search(errors, std::regex("NODES\\.TQ2: the region stayed locked by another "
                                                             "program for [0-9]+ seconds?\n$")))
                << errors;
        } else {
            EXPECT_EQ(code, std::nullopt);
            EXPECT_EQ(output, "");
        }
        EXPECT_EQ(dos.log, c.log) << "the guard's wait, each request with its step";
        Bytes bytes = ReadBytes(file);
        ASSERT_EQ(bytes.size(), c.grownTo * 128) << "no zeros written from a size seen before the wait";
        EXPECT_EQ(Bytes(bytes.begin() + c.filled * 128, bytes.begin() + (c.filled + 1) * 128), Bytes(128, 0xA5));
    }
}

TEST_F(GrowthLockTest, EveryHaltWithAGuardHeldLetsItGo) {
    struct Case {
        const char* name;
        std::function<uint16_t(FileOperation)> fault;
        uint8_t code;
        const char* line;
    };
    const Case cases[] = {
        {"a growth write the disk cannot take",
         [](FileOperation op) -> uint16_t { return op == FileOperation::Write ? platform::ErrShortWrite : 0; }, 2,
         "WRITE Error 101 on file "},
        {"a growth write that fails on the device",
         [](FileOperation op) -> uint16_t { return op == FileOperation::Write ? platform::ErrWriteFault : 0; }, 2,
         "WRITE Error 29 on file "},
        {"the size under the guard cannot be taken (a runtime error)",
         [sizes = 0](FileOperation op) mutable -> uint16_t {
             return op == FileOperation::Size && ++sizes == 2 ? platform::ErrAccessDenied : 0;
         },
         5, "Runtime error 005 at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloseBbsFiles();
        InitConfigAccess();
        output.clear();
        WriteBytes(home / "NODES.TQ2", {});
        const GrowthGuardSpan guard = GrowthGuardOf(NodeRecordSize);
        bool heldAtEnd = true, heldAtTheFault = false;
        // An exit procedure older than shared file access: it looks once every
        // newer one has run.
        static std::function<void()> atEnd;
        atEnd = [&] { heldAtEnd = HeldElsewhere(home / "NODES.TQ2", guard); };
        platform::posix::SetExitChain([] { atEnd(); });
        bbs::share::InitSharedFileAccess();
        platform::posix::SetFileFaultHook([&](FileOperation op, uint16_t) -> uint16_t {
            uint16_t error = c.fault(op);
            if (error != 0) heldAtTheFault = HeldElsewhere(home / "NODES.TQ2", guard);
            return error;
        });
        std::string path = home.string();
        platform::Assign(BbsPath, testsupport::TextOf(path));
        EXPECT_EQ(RunToEnd([] { OpenBbsFiles(ConfigAndNodes); }), c.code);
        EXPECT_EQ(output.rfind(c.line, 0), 0u) << output;
        EXPECT_TRUE(heldAtTheFault) << "the failure came with the guard held";
        EXPECT_FALSE(heldAtEnd) << "the guard is let go before the end";
        EXPECT_FALSE(HeldElsewhere(home / "NODES.TQ2", guard));
        // Both look at this case's locals, which end with it.
        platform::posix::SetFileFaultHook(nullptr);
        atEnd = nullptr;
    }
}

TEST_F(GrowthLockTest, ANodeFileOfAnyLengthIsLongEnough) {
    // Sparse files: a size past 2 GiB or 4 GiB must not look short, nor wrap.
    for (uint64_t size : {uint64_t{1} << 31, uint64_t{1} << 32, (uint64_t{1} << 32) + 256}) {
        SCOPED_TRACE(size);
        CloseBbsFiles();
        InitConfigAccess();
        dos.log.clear();
        auto file = home / "NODES.TQ2";
        Bytes marks(5 * 128);
        for (size_t i = 0; i < marks.size(); ++i) marks[i] = static_cast<uint8_t>(i % 251 + 1);
        WriteBytes(file, marks);
        std::filesystem::resize_file(file, size);
        ASSERT_TRUE(Open(ConfigAndNodes));
        EXPECT_EQ(std::filesystem::file_size(file), size);
        EXPECT_EQ(dos.log, "") << "no lock, no write: nothing to grow";
        std::ifstream in(file, std::ios::binary);
        Bytes head(marks.size());
        in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(head, marks);
        EXPECT_EQ(Bytes(CurrentNodeRecord, CurrentNodeRecord + 128), Bytes(marks.begin() + 128, marks.begin() + 256));
    }
}

}  // namespace
