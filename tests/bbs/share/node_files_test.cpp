// The node and chat steps of opening the BBS files, against homes in a temporary
// directory: where each file is found or made, how far it is grown, and at which
// byte each node's record lies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bbs/config/config.h"
#include "tests/bbs/share/share_fixture.h"

namespace {

using namespace platform;
using namespace bbs::config;
using sharetest::FileOperation;
using testsupport::HomeConfig;
using testsupport::MakeHome;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Runs OpenBbsFiles on a home built in a temporary directory and checks the result from outside,
// in the bytes, sizes and modes of the files. A test first sets config and lays out NODES.TQ2, and
// CHAT.TQ2 where one should exist, then calls Open, which prepares the home and opens the files
// named in the set. SetUp gives the node directory, and TearDown closes whatever a test left open.
// Tests that loop over cases must close the files and reset the configuration access themselves,
// since the fixture does so once per test.
constexpr OpenSet AllThree = Member(BbsConfig) | Member(BbsNodes) | Member(BbsChat);

// F_GETFD fails on a descriptor that is not open, so this also works on the number a FileRecord
// still holds after its file was closed.
bool HandleIsOpen(uint16_t handle) { return fcntl(handle, F_GETFD) >= 0; }

class NodeFilesTest : public sharetest::ShareTest {
protected:
    void SetUp() override {
        ShareTest::SetUp();
        InitConfigAccess();
        home = workDir->path() / "bbs";
        nodes = home / "nodes";
        std::filesystem::create_directories(nodes);
        config.delayCode = 3;
        config.nodeDir = nodes.string() + "/";
    }
    void TearDown() override {
        CloseBbsFiles();
        ShareTest::TearDown();
    }
    // Returns the exit code if the program ended, else nothing. In the first case result may keep
    // the caller's value, so tests preset it to the opposite of what they expect.
    std::optional<uint8_t> Open(OpenSet which, bool& result) {
        // The home is made from config at every call, so a field changed after Open has no effect
        // until the next one.
        MakeHome(home, config, false);
        std::string path = home.string();
        Assign(BbsPath, testsupport::TextOf(path));
        return RunToEnd([&] { result = OpenBbsFiles(which); });
    }
    std::filesystem::path home, nodes;
    HomeConfig config;
};

TEST_F(NodeFilesTest, AMissingChatFileIsCreatedAndGrown) {
    struct Case {
        const char* name;
        std::string chatDir;   // relative to the home; empty: the node directory
    };
    for (const Case& c : {Case{"in the node directory", ""}, Case{"in its own directory", "chat/"}}) {
        SCOPED_TRACE(c.name);
        InitConfigAccess();
        auto where = c.chatDir.empty() ? nodes : home / "chat";
        std::filesystem::create_directories(where);
        // The trailing slash of "chat/" survives the join, so the directory ends in a slash just
        // as nodeDir does.
        config.chatDir = c.chatDir.empty() ? "" : (home / c.chatDir).string();
        config.nodeCount = 3;
        WriteBytes(nodes / "NODES.TQ2", {});
        bool result = false;
        EXPECT_FALSE(Open(AllThree, result).has_value());
        EXPECT_TRUE(result);
        EXPECT_TRUE(BbsFileOpen[BbsChat]);
        // Records are numbered from 0, so three nodes need 3 + 1 = 4 records, 2048 bytes, all
        // zero.
        EXPECT_EQ(ReadBytes(where / "CHAT.TQ2"), std::vector<uint8_t>(512 * 4, 0));
        EXPECT_EQ(ChatFileRecords(), 4);
        EXPECT_FALSE(std::filesystem::exists(home / "CHAT.TQ2")) << "the home is never used for the chat file";
        CloseBbsFiles();
        std::filesystem::remove(where / "CHAT.TQ2");
    }
}

// A node of its own user and a umask of 022 creates the chat file in the
// group's setgid node directory: the other nodes' users may write it too, and
// users outside the group may not even read it.
TEST_F(NodeFilesTest, AChatFileCreatedInTheGroupsDirectoryIsTheGroupsToWrite) {
    ASSERT_EQ(chown(nodes.c_str(), static_cast<uid_t>(-1), 54321), 0);   // a group this process is not in
    // The setgid bit hands the directory's group, 54321, on to files created in it.
    ASSERT_EQ(chmod(nodes.c_str(), 02775), 0);
    WriteBytes(nodes / "NODES.TQ2", {});
    mode_t saved = umask(022);
    bool result = false;
    auto ended = Open(AllThree, result);
    // The umask belongs to the whole process, so it is put back before an ASSERT can leave the
    // test.
    umask(saved);
    EXPECT_FALSE(ended.has_value());
    EXPECT_TRUE(result);
    struct stat info {};
    ASSERT_EQ(stat((nodes / "CHAT.TQ2").c_str(), &info), 0);
    // A umask of 022 takes the group's write bit from a mode given at creation, 0660 becoming
    // 0640, so finding 0660 shows that the bit was granted in spite of it.
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_gid, 54321u);
}

TEST_F(NodeFilesTest, AnExistingChatFileKeepsItsWholeRecords) {
    config.nodeCount = 2;
    WriteBytes(nodes / "NODES.TQ2", {});
    // One whole record of 512 bytes and 88 bytes of a second. Growth to three records has to start
    // at byte 512, not at 600, or the records after it would be misplaced.
    std::vector<uint8_t> chat(600, 0x77);
    WriteBytes(nodes / "CHAT.TQ2", chat);
    bool result = false;
    EXPECT_FALSE(Open(AllThree, result).has_value());
    EXPECT_TRUE(result);
    auto bytes = ReadBytes(nodes / "CHAT.TQ2");
    ASSERT_EQ(bytes.size(), 512u * 3);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 512), std::vector<uint8_t>(512, 0x77));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 512, bytes.end()), std::vector<uint8_t>(1024, 0))
        << "the stray bytes of a partial record are written over";
}

TEST_F(NodeFilesTest, AChatFileAnotherNodeCreatedFirstIsOpenedNotEmptied) {
    config.nodeCount = 2;
    WriteBytes(nodes / "NODES.TQ2", {});
    // Already the full three records for two nodes, so no growth is due and every byte must still
    // be 0x42 afterwards.
    std::vector<uint8_t> theirs(512 * 3, 0x42);
    auto chatPath = nodes / "CHAT.TQ2";
    int opens = 0;
    fault = [&](FileOperation operation, uint16_t) -> uint16_t {
        // CONFIG.TQ2, NODES.TQ2, NODES.TQ2 again for its size under the growth's
        // guard, then CHAT.TQ2: missing at this node's look, made and grown by
        // another node a moment later.
        if (operation == FileOperation::Open && ++opens == 4) {
            // The file appears while this open still reports it missing, so the creation that
            // follows meets an existing file.
            WriteBytes(chatPath, theirs);
            return ErrFileNotFound;
        }
        return 0;
    };
    bool result = false;
    EXPECT_FALSE(Open(AllThree, result).has_value());
    EXPECT_TRUE(result);
    EXPECT_EQ(Count(FileOperation::Create), 1u);
    EXPECT_EQ(ReadBytes(chatPath), theirs);
}

TEST_F(NodeFilesTest, AChatDirectoryThatDoesNotExistClosesEverything) {
    config.chatDir = (home / "missing").string() + "/";
    WriteBytes(nodes / "NODES.TQ2", {});
    // Starts as true so that the false below can only come from OpenBbsFiles.
    bool result = true;
    EXPECT_FALSE(Open(AllThree, result).has_value());
    EXPECT_FALSE(result);
    EXPECT_FALSE(BbsFileOpen[BbsChat]);
    EXPECT_FALSE(HandleIsOpen(ConfigFile.handle));
    EXPECT_FALSE(HandleIsOpen(NodeFile.handle));
    EXPECT_FALSE(std::filesystem::exists(home / "missing"));
}

TEST_F(NodeFilesTest, RecordsLieAtTheirNodeTimesTheRecordSize) {
    // Enough nodes to put records beyond byte 32767, where an offset held in a signed 16-bit
    // number would go wrong.
    config.nodeCount = 300;
    config.node = 300;
    WriteBytes(nodes / "NODES.TQ2", {});
    bool result = false;
    ASSERT_FALSE(Open(AllThree, result).has_value());
    ASSERT_TRUE(result);
    EXPECT_EQ(NodeFileRecords(), 301);
    EXPECT_EQ(ChatFileRecords(), 301);

    uint8_t node[NodeRecordSize];
    uint8_t chat[ChatRecordSize];
    for (auto& b : node) b = 0xA1;
    for (auto& b : chat) b = 0xC3;
    ASSERT_FALSE(RunToEnd([&] {
        // Both writes start at the first such byte: 256 * 128 and 64 * 512 are each 32768.
        WriteNodeRecord(node, 256);
        WriteChatRecord(chat, 64);
    }).has_value());
    auto nodeBytes = ReadBytes(nodes / "NODES.TQ2");
    auto chatBytes = ReadBytes(nodes / "CHAT.TQ2");
    for (size_t i = 0; i < nodeBytes.size(); ++i) {
        // Checking the zeros as well shows that the write touched no other record.
        ASSERT_EQ(nodeBytes[i], i >= 32768 && i < 32768 + 128 ? 0xA1 : 0) << "byte " << i;
    }
    for (size_t i = 0; i < chatBytes.size(); ++i) {
        ASSERT_EQ(chatBytes[i], i >= 32768 && i < 32768 + 512 ? 0xC3 : 0) << "byte " << i;
    }

    // Node 300's record at byte 38400.
    std::vector<uint8_t> marked = nodeBytes;
    // Each byte differs from its neighbours, so a read that starts at the wrong byte is noticed.
    for (size_t i = 0; i < 128; ++i) marked[38400 + i] = static_cast<uint8_t>(i);
    WriteBytes(nodes / "NODES.TQ2", marked);
    uint8_t read[NodeRecordSize] = {};
    ASSERT_FALSE(RunToEnd([&] { ReadNodeRecord(read, 300); }).has_value());
    for (size_t i = 0; i < 128; ++i) ASSERT_EQ(read[i], i);
}

TEST_F(NodeFilesTest, NothingIsGrownWhereThereIsNothingToGrow) {
    struct Case {
        const char* name;
        int16_t nodeCount;
        int16_t node;
        size_t nodeRecords;   // in the file at start
    };
    const Case cases[] = {
        {"a negative node count", -3, 0, 1},
        {"a file of more than 32767 records", 32767, 32767, 33000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InitConfigAccess();
        // The write count below must cover this case alone.
        log.clear();
        config.nodeCount = c.nodeCount;
        config.node = c.node;
        WriteBytes(nodes / "NODES.TQ2", std::vector<uint8_t>(c.nodeRecords * 128, 0x11));
        WriteBytes(nodes / "CHAT.TQ2", {});
        bool result = false;
        // In the second case the empty chat file is left out of the set, so the counts speak of
        // the node file only.
        EXPECT_FALSE(Open(c.nodeCount < 0 ? AllThree : Member(BbsConfig) | Member(BbsNodes), result).has_value());
        EXPECT_TRUE(result);
        EXPECT_EQ(Count(FileOperation::Write), 0u);
        EXPECT_EQ(ReadBytes(nodes / "NODES.TQ2").size(), c.nodeRecords * 128);
        // For node 32767 the record lies at byte 32767 * 128 = 4194176, still inside the 4224000
        // bytes of 33000 records.
        EXPECT_EQ(CurrentNodeRecord[0], 0x11) << "this node's record was read";
        if (c.nodeCount < 0) EXPECT_EQ(ReadBytes(nodes / "CHAT.TQ2").size(), 0u);
        CloseBbsFiles();
    }
}

}  // namespace
