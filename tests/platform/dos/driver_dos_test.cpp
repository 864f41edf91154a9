// The resident driver and the region locks of QUILLFEN.COM's core in DOSBox: a
// service of our own (SVCTSR.COM) found and talked to, DOSBox's answer to a
// region lock, and a multinode run that grows its node file all the same.
#include <regex>

#include "tests/platform/dos/harness.h"

namespace {

using namespace dostest;
using testsupport::HomeConfig;
using testsupport::MakeHome;
using testsupport::ReadBytes;
using Bytes = std::vector<uint8_t>;

TEST(DriverOnDos, TheDriverFindsAResidentServiceAndTalksToIt) {
    DosBox dos;
    std::string drvtest = dos.Install("DRVTEST");
    std::string tsr = dos.Install("SVCTSR");
    auto runs = dos.Run({Redirected(drvtest + " DRIVER"), {tsr}, Redirected(drvtest + " DRIVER")});

    EXPECT_EQ(runs[0].errorlevel, 0) << dos.Log();
    EXPECT_EQ(runs[0].output, "present 0\r\nquery 0000:0000\r\n") << "nothing resident: no service call";

    EXPECT_EQ(runs[1].errorlevel, 0);
    EXPECT_EQ(runs[2].errorlevel, 0) << dos.Log();
    // The query answers the service's own segment and the offset of its count of
    // characters received; those characters are "hi", CR, LF, one call each.
    std::regex expected(
        "present 1\r\nquery ([0-9A-F]{4}):0154\r\nread xyz\r\nsent 0068 0069 000D 000A\r\n");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(runs[2].output, match, expected)) << runs[2].output;
    if (!match.empty()) EXPECT_NE(match[1].str(), "0000");
}

TEST(DriverOnDos, DosBoxRefusesLocksAndAMultinodeRunGrowsItsNodeFileAnyway) {
    DosBox dos;
    std::string drvtest = dos.Install("DRVTEST");
    std::string quillfen = dos.Install("QUILLFEN");
    HomeConfig config;
    config.node = 3;
    config.nodeCount = 4;
    MakeHome(dos.C() / "BBS", config);   // an empty NODES.TQ2
    auto runs = dos.Run({Redirected(drvtest + " LOCK C:\\BBS\\NODES.TQ2"), Redirected(quillfen + " C:\\BBS")});

    // DOSBox has no file sharing: the request is refused with error 1, and a lock
    // the program needs stops it with the sharing message.
    EXPECT_EQ(runs[0].errorlevel, 2) << dos.Log();
    EXPECT_EQ(runs[0].output, "lock 1\r\n\r\nShare not detected.  Load SHARE.EXE or equivalent.\r\n");

    // The growth's own lock meets the same answer and goes on without it, silently.
    EXPECT_EQ(runs[1].errorlevel, 0) << runs[1].output;
    EXPECT_EQ(runs[1].output.find("Share"), std::string::npos) << runs[1].output;
    EXPECT_NE(runs[1].output.find("Done!"), std::string::npos) << runs[1].output;
    EXPECT_EQ(ReadBytes(dos.C() / "BBS" / "NODES.TQ2"), Bytes(5 * 128, 0));
    EXPECT_EQ(ReadBytes(dos.C() / "BAUDRATE.TQ2").size(), 16u);
}

TEST(DriverOnDos, ATailLongerThanTheHeapIsCopiedInPiecesTheHeapHas) {
    // The program's heap in its segment is at most about 45 KiB: a tail of 60,000 bytes
    // does not fit at once, and 70,000 is past what one transfer counts.
    DosBox dos;
    std::string drvtest = dos.Install("DRVTEST");
    std::vector<DosStep> steps;
    for (size_t tail : {60000u, 70000u}) {
        Bytes bytes(256 + tail);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        testsupport::WriteBytes(dos.C() / ("T" + std::to_string(tail) + ".DAT"), bytes);
        steps.push_back(Redirected(drvtest + " TAIL C:\\T" + std::to_string(tail) + ".DAT"));
    }
    auto runs = dos.Run(steps);
    for (size_t i = 0; i < 2; ++i) {
        size_t tail = i == 0 ? 60000 : 70000;
        SCOPED_TRACE(tail);
        EXPECT_EQ(runs[i].errorlevel, 0) << dos.Log();
        EXPECT_EQ(runs[i].output, "copied " + std::to_string(256 + tail) + "\r\n");
        Bytes bytes = ReadBytes(dos.C() / ("T" + std::to_string(tail) + ".DAT"));
        ASSERT_EQ(bytes.size(), 256 + tail);
        size_t wrong = 0;
        for (size_t j = 0; j < bytes.size(); ++j) wrong += bytes[j] != static_cast<uint8_t>(j * 7 + 3);
        EXPECT_EQ(wrong, 0u) << "the bytes written back are the bytes read";
    }
}

}  // namespace
