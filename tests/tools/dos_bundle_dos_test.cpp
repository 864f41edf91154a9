// The DOS bundle set up on a DOS machine as its README.TXT tells the sysop. The
// files are the bundle's, not the dos build's originals.
#include <future>
#include <thread>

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

// The batch file for node n as README.TXT says: NODE1.BAT with its SET NODE=
// line changed, and for a BBS on a share connected as drive, its two lines
// that say where the BBS is.
std::string BatchFor(int node, char drive = 'C') {
    std::string batch = ReadText(Bundle / "NODE1.BAT");
    auto change = [&](const std::string& from, const std::string& to) {
        size_t at = batch.find(from);
        EXPECT_NE(at, std::string::npos) << from << "\n" << batch;
        if (at == std::string::npos) return;
        EXPECT_EQ(batch.find(from, at + 1), std::string::npos) << "one line " << from;
        batch.replace(at, from.size(), to);
    };
    change("\r\nSET NODE=1\r\n", "\r\nSET NODE=" + std::to_string(node) + "\r\n");
    if (drive != 'C') {
        change("\r\nC:\r\n", std::string("\r\n") + drive + ":\r\n");
        change("\r\nCD \\BBS\r\n", "\r\nCD \\\r\n");
    }
    return batch;
}

// The mixed BBS of README.TXT's "A BBS kept on a Linux host" and the README's
// mixed layout: one directory on the host with NODES.TQ2, BAUDRATE.TQ2 and a
// home per node; nodes 1 and 2 are the Linux program on the host, nodes 3 and 4
// are QUILLFEN.COM in two DOSBoxes that have that directory as drive F:, each
// CONFIG.TQ2 naming it as its own system sees it. In turn, then all four at
// once with other speeds: every node's record is its own, in the one file.
TEST(DosBundleTest, LinuxAndDosNodesOnOneLayoutShareOneBaudFile) {
    ASSERT_TRUE(fs::exists(Bundle / "NODE1.BAT"))
        << "no DOS bundle at " << Bundle << ": build the dos preset first (cmake --preset dos && cmake --build --preset dos)";
    ASSERT_TRUE(fs::exists(testsupport::HostProgram())) << testsupport::HostProgram();
    std::string readme = ReadText(Bundle / "README.TXT");
    ASSERT_NE(readme.find("  F:\r\n  CD \\\r\n"), std::string::npos) << "the two lines this test changes";

    testsupport::TempDir root;
    fs::path bbs = root / "bbs";
    fs::create_directories(bbs);
    testsupport::WriteBytes(bbs / "NODES.TQ2", {});
    fs::copy_file(Bundle / "QUILLFEN.COM", bbs / "QUILLFEN.COM");
    for (int node : {3, 4}) {
        std::string batch = BatchFor(node, 'F');
        testsupport::WriteBytes(bbs / ("NODE" + std::to_string(node) + ".BAT"), Bytes(batch.begin(), batch.end()));
    }
    auto configure = [&](uint8_t speedCode) {
        for (int16_t node = 1; node <= 4; ++node) {
            HomeConfig config;
            config.node = node;
            config.nodeCount = 4;
            config.speedCode = static_cast<uint8_t>(speedCode + node);
            config.nodeDir = node <= 2 ? bbs.string() + "/" : "F:\\";
            MakeHome(bbs / ("node" + std::to_string(node)), config, /*withNodeFile=*/false);
        }
    };
    auto expected = [](uint8_t speedCode) {
        std::vector<main::BaudRecord> records{{0, 0}};
        for (int16_t node = 1; node <= 4; ++node) {
            records.push_back({node, main::BaudFor(1, static_cast<uint8_t>(speedCode + node))});
        }
        return BaudBytes(records);
    };
    auto linuxNode = [&](int node) {
        testsupport::RunOptions options;
        options.workingDirectory = bbs;
        options.arguments = {(bbs / ("node" + std::to_string(node))).string()};
        options.timeoutSeconds = 60;
        return testsupport::StartProgram(testsupport::HostProgram(), options);
    };
    dostest::DosBox box3, box4;
    box3.MountShared('F', bbs);
    box4.MountShared('F', bbs);
    auto dosNode = [](dostest::DosBox& box, int node) {
        return box.Run({{"CALL F:\\NODE" + std::to_string(node) + ".BAT"}});
    };
    auto checkLinux = [](testsupport::StartedProgram started, int node) {
        testsupport::RunResult run = testsupport::WaitProgram(started);
        EXPECT_EQ(run.exitCode, 0) << "node " << node << ": " << run.output << run.errors;
        EXPECT_NE(run.output.find("Done!"), std::string::npos) << node;
    };

    // In turn; the first run makes BAUDRATE.TQ2.
    configure(1);
    checkLinux(linuxNode(1), 1);
    checkLinux(linuxNode(2), 2);
    EXPECT_EQ(dosNode(box3, 3)[0].errorlevel, 0) << box3.Log();
    EXPECT_EQ(dosNode(box4, 4)[0].errorlevel, 0) << box4.Log();
    EXPECT_EQ(ReadBytes(bbs / "BAUDRATE.TQ2"), expected(1)) << "in turn";
    EXPECT_EQ(ReadBytes(bbs / "NODES.TQ2"), Bytes(5 * 128, 0));

    // At once: the two DOS nodes start together, and the Linux nodes run again
    // and again, both at a time, until both DOS nodes are done, so that their
    // runs overlap whenever DOSBox's start takes.
    configure(3);
    auto dos3 = std::async(std::launch::async, [&] { return dosNode(box3, 3); });
    auto dos4 = std::async(std::launch::async, [&] { return dosNode(box4, 4); });
    int rounds = 0;
    auto done = [](auto& run) { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    while (rounds < 1000 && (rounds == 0 || !done(dos3) || !done(dos4))) {
        auto linux1 = linuxNode(1);
        auto linux2 = linuxNode(2);
        checkLinux(linux1, 1);
        checkLinux(linux2, 2);
        ++rounds;
    }
    EXPECT_GT(rounds, 1) << "the Linux nodes ran while the DOS nodes did";
    EXPECT_EQ(dos3.get()[0].errorlevel, 0) << box3.Log();
    EXPECT_EQ(dos4.get()[0].errorlevel, 0) << box4.Log();
    EXPECT_EQ(ReadBytes(bbs / "BAUDRATE.TQ2"), expected(3)) << "at once";
    EXPECT_EQ(ReadBytes(bbs / "NODES.TQ2"), Bytes(5 * 128, 0));
    for (const char* elsewhere : {"node1/BAUDRATE.TQ2", "node3/BAUDRATE.TQ2", "node3/NODES.TQ2"}) {
        EXPECT_FALSE(fs::exists(bbs / elsewhere)) << elsewhere;
    }
}

}  // namespace
