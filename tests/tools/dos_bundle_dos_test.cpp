// The DOS bundle set up on a DOS machine as its README.TXT tells the sysop:
// QUILLFEN.COM in the BBS home, NODE1.BAT run by DOSBox's own shell as a node's
// start-up runs it. The files are the bundle's, not the dos build's originals.
#include "tests/platform/dos/harness.h"

namespace {

using namespace dostest;
using testsupport::BaudBytes;
using testsupport::HomeConfig;
using testsupport::MakeHome;
using testsupport::ReadBytes;
using Bytes = std::vector<uint8_t>;

const fs::path Bundle = QUILLFEN_DOS_BUNDLE;

TEST(DosBundleTest, Node1BatRecordsNode1InItsOwnDirectoryFromRiririr) {
    ASSERT_TRUE(fs::exists(Bundle / "NODE1.BAT"))
        << "no DOS bundle at " << Bundle << ": build the dos preset first (cmake --preset dos && cmake --build --preset dos)";
    DosBox dos;
    HomeConfig config;   // node 1 of 4 at 38400 baud
    MakeHome(dos.C() / "BBS", config);
    fs::create_directories(dos.C() / "BBS" / "NODE1");
    fs::copy_file(Bundle / "QUILLFEN.COM", dos.C() / "BBS" / "QUILLFEN.COM");
    fs::copy_file(Bundle / "NODE1.BAT", dos.C() / "NODE1.BAT");

    auto runs = dos.Run({{"CALL C:\\NODE1.BAT"}});

    EXPECT_EQ(runs[0].errorlevel, 0);
    Bytes expected(4, 0);
    Bytes mine = BaudBytes(1, 38400);
    expected.insert(expected.end(), mine.begin(), mine.end());
    EXPECT_EQ(ReadBytes(dos.C() / "BBS" / "NODE1" / "BAUDRATE.TQ2"), expected);
    EXPECT_FALSE(fs::exists(dos.C() / "BAUDRATE.TQ2")) << "the record belongs in the node's directory";
    EXPECT_FALSE(fs::exists(dos.C() / "BBS" / "BAUDRATE.TQ2")) << "the record belongs in the node's directory";
}

}  // namespace
