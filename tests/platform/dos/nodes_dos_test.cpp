// NODES.TQ2 as QUILLFEN.COM meets it in DOSBox: looked for in the node directory
// and then the home, grown from empty, and a node past its end.
#include "tests/platform/dos/harness.h"

namespace {

using namespace dostest;
using testsupport::HomeConfig;
using testsupport::MakeHome;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using Bytes = std::vector<uint8_t>;

// Two records of a BBS that has been running.
Bytes Filled() {
    Bytes bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 5 + 1);
    return bytes;
}

TEST(NodesOnDos, TheNodeFileIsFoundGrownAndReadAsOnTheHost) {
    DosBox dos;
    std::string quillfen = dos.Install("QUILLFEN");

    // Only in the home: the node directory exists but holds no NODES.TQ2.
    fs::create_directories(dos.C() / "HOME1" / "NODES");
    MakeHome(dos.C() / "HOME1", HomeConfig{.node = 1, .nodeCount = 4, .nodeDir = "C:\\HOME1\\NODES\\"}, false);
    WriteBytes(dos.C() / "HOME1" / "NODES.TQ2", Filled());

    // Empty in the node directory.
    fs::create_directories(dos.C() / "HOME2" / "NODES");
    MakeHome(dos.C() / "HOME2", HomeConfig{.node = 2, .nodeCount = 4, .nodeDir = "C:\\HOME2\\NODES\\"}, false);
    WriteBytes(dos.C() / "HOME2" / "NODES" / "NODES.TQ2", {});

    // Node 7 of 4.
    MakeHome(dos.C() / "HOME3", HomeConfig{.node = 7, .nodeCount = 4}, false);
    WriteBytes(dos.C() / "HOME3" / "NODES.TQ2", {});

    for (const char* work : {"W1", "W2", "W3"}) fs::create_directories(dos.C() / work);
    DosStep pastEnd = Redirected(quillfen + " C:\\HOME3");
    auto runs = dos.Run({{"CD \\W1", false}, {quillfen + " C:\\HOME1"}, {"CD \\W2", false},
                         {quillfen + " C:\\HOME2"}, {"CD \\W3", false}, pastEnd});

    EXPECT_EQ(runs[1].errorlevel, 0) << dos.Log();
    Bytes home1 = Filled();
    home1.resize(640, 0);
    EXPECT_EQ(ReadBytes(dos.C() / "HOME1" / "NODES.TQ2"), home1) << "its two records kept, three added";
    EXPECT_FALSE(fs::exists(dos.C() / "HOME1" / "NODES" / "NODES.TQ2")) << "never created";
    EXPECT_EQ(ReadBytes(dos.C() / "W1" / "BAUDRATE.TQ2").size(), 8u);

    EXPECT_EQ(runs[3].errorlevel, 0);
    EXPECT_EQ(ReadBytes(dos.C() / "HOME2" / "NODES" / "NODES.TQ2"), Bytes(640, 0));
    EXPECT_EQ(ReadBytes(dos.C() / "W2" / "BAUDRATE.TQ2").size(), 12u);

    EXPECT_EQ(runs[5].errorlevel, 2);
    EXPECT_NE(runs[5].output.find("READ Error 100 on file C:\\HOME3\\NODES.TQ2\r\n"), std::string::npos)
        << runs[5].output;
    EXPECT_EQ(ReadBytes(dos.C() / "HOME3" / "NODES.TQ2"), Bytes(640, 0));
    EXPECT_FALSE(fs::exists(dos.C() / "W3" / "BAUDRATE.TQ2"));
}

}  // namespace
