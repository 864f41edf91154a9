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

TEST(DriverOnDos, AnEndMovedPast64KiBAndCutBackKeepsEveryByteBelowIt) {
    // A fresh handle sees an end moved through another, as the growth takes the
    // true size; and a growth that failed part-way cuts its end back this way.
    DosBox dos;
    std::string drvtest = dos.Install("DRVTEST");
    Bytes bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    testsupport::WriteBytes(dos.C() / "T.DAT", bytes);
    auto runs = dos.Run({Redirected(drvtest + " END C:\\T.DAT")});
    EXPECT_EQ(runs[0].errorlevel, 0) << dos.Log();
    EXPECT_EQ(runs[0].output, "end 70256\r\ncut 70156\r\n");
    Bytes after = ReadBytes(dos.C() / "T.DAT");
    ASSERT_EQ(after.size(), 70156u);
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 256), bytes);
}

TEST(DriverOnDos, AnEndSetAtASizeMeasuredBeforeCutsWhatAnotherHandleAppended) {
    // What the shared transfer never does: the record appended between the
    // measurement and the write of zero bytes is gone afterwards.
    DosBox dos;
    std::string drvtest = dos.Install("DRVTEST");
    Bytes bytes(384, 0x11);
    testsupport::WriteBytes(dos.C() / "T.DAT", bytes);
    auto runs = dos.Run({Redirected(drvtest + " WINDOW C:\\T.DAT")});
    EXPECT_EQ(runs[0].errorlevel, 0) << dos.Log();
    EXPECT_EQ(runs[0].output, "seen 384\r\nappended 512\r\nafter 384\r\n");
    EXPECT_EQ(ReadBytes(dos.C() / "T.DAT"), bytes);
}

}  // namespace
