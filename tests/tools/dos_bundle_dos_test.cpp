// The DOS bundle set up on a DOS machine as its README.TXT tells the sysop. The
// files are the bundle's, not the dos build's originals.
#include "tests/platform/dos/harness.h"

namespace {

using namespace dostest;
using testsupport::BaudBytes;
using testsupport::HomeConfig;
using testsupport::MakeHome;
using testsupport::ReadBytes;
using Bytes = std::vector<uint8_t>;

const fs::path Bundle = QUILLFEN_DOS_BUNDLE;

std::string ReadText(const fs::path& file) {
    Bytes bytes = ReadBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// Two nodes set up step by step as README.TXT's "Setting up the nodes" says:
// QUILLFEN.COM and the shared NODES.TQ2 in C:\BBS, a home per node with its own
// CONFIG.TQ2, NODE1.BAT for node 1 and a copy with its SET NODE= line changed
// for node 2, each run by DOSBox's own shell as a node's start-up runs it.
TEST(DosBundleTest, TwoNodesSetUpAsTheReadmeSaysRecordEachItsOwnSpeed) {
    ASSERT_TRUE(fs::exists(Bundle / "NODE1.BAT"))
        << "no DOS bundle at " << Bundle << ": build the dos preset first (cmake --preset dos && cmake --build --preset dos)";
    std::string readme = ReadText(Bundle / "README.TXT");
    ASSERT_NE(readme.find("change the 1 in its line SET NODE=1 to 2"), std::string::npos) << "the step this test takes";
    ASSERT_NE(readme.find("C:\\BBS\\NODE2\\CONFIG.TQ2"), std::string::npos);

    DosBox dos;
    fs::path bbs = dos.C() / "BBS";
    fs::create_directories(bbs);
    fs::copy_file(Bundle / "QUILLFEN.COM", bbs / "QUILLFEN.COM");
    testsupport::WriteBytes(bbs / "NODES.TQ2", {});
    for (int16_t node : {1, 2}) {
        HomeConfig config;
        config.node = node;
        config.nodeDir = "C:\\BBS\\";
        config.speedCode = node == 1 ? 9 : 7;   // 38400 and 9600 baud
        MakeHome(bbs / ("NODE" + std::to_string(node)), config, /*withNodeFile=*/false);
    }
    fs::copy_file(Bundle / "NODE1.BAT", bbs / "NODE1.BAT");
    std::string batch = ReadText(Bundle / "NODE1.BAT");
    const std::string line = "SET NODE=1\r\n";
    size_t at = batch.find(line);
    ASSERT_NE(at, std::string::npos) << batch;
    ASSERT_EQ(batch.find(line, at + 1), std::string::npos) << "one line to change";
    batch.replace(at, line.size(), "SET NODE=2\r\n");
    testsupport::WriteBytes(bbs / "NODE2.BAT", Bytes(batch.begin(), batch.end()));

    auto runs = dos.Run({{"CALL C:\\BBS\\NODE1.BAT"}, {"CALL C:\\BBS\\NODE2.BAT"}});

    EXPECT_EQ(runs[0].errorlevel, 0) << dos.Log();
    EXPECT_EQ(runs[1].errorlevel, 0) << dos.Log();
    Bytes expected = BaudBytes({{0, 0}, {1, 38400}, {2, 9600}});
    EXPECT_EQ(ReadBytes(bbs / "BAUDRATE.TQ2"), expected) << "one BAUDRATE.TQ2, each node's record at its place";
    EXPECT_EQ(ReadBytes(bbs / "NODES.TQ2"), Bytes(5 * 128, 0)) << "the one node file, grown once";
    for (const char* elsewhere : {"BAUDRATE.TQ2", "BBS/NODE1/BAUDRATE.TQ2", "BBS/NODE2/BAUDRATE.TQ2"}) {
        EXPECT_FALSE(fs::exists(dos.C() / elsewhere)) << elsewhere;
    }
}

}  // namespace
