// Ctrl-C on DOS: QUILLFEN.COM's INT 23h handler and what DOSBox does with a
// Ctrl-C in the keyboard buffer (BRKPROBE.COM, tests/platform/dos/README.md).
#include "tests/platform/dos/harness.h"

namespace {

using namespace dostest;
using testsupport::HomeConfig;
using testsupport::MakeHome;
using testsupport::ReadBytes;

class BreakOnDos : public ::testing::Test {
protected:
    DosBox dos;
    std::string probe = dos.Install("BRKPROBE");
    std::string quillfen = dos.Install("QUILLFEN");
};

TEST_F(BreakOnDos, Int23hEndsTheProgramThroughItsExitChainWithErrorlevel255) {
    fs::create_directories(dos.C() / "R");
    auto runs = dos.Run({{"CD \\R", false}, Redirected(probe + " RAISE")});
    EXPECT_EQ(runs[1].errorlevel, 255);
    EXPECT_EQ(runs[1].output, "") << "the handler does not return";
    auto chain = ReadBytes(dos.C() / "R" / "BRKCHAIN.TXT");
    EXPECT_EQ(std::string(chain.begin(), chain.end()), "chain ran\r\n") << "the exit procedure ran";
}

// A Ctrl-C while the ending signals are held is kept: the program goes on,
// and ends with errorlevel 255 when it lets them in again, or with its own
// code when it holds them to the end.
TEST_F(BreakOnDos, ACtrlCWhileHeldEndsTheProgramOnlyWhenLetIn) {
    fs::create_directories(dos.C() / "H");
    fs::create_directories(dos.C() / "K");
    auto runs = dos.Run({{"CD \\H", false}, Redirected(probe + " HELD"), {"CD \\K", false}, Redirected(probe + " KEPT")});
    EXPECT_EQ(runs[1].errorlevel, 255);
    EXPECT_EQ(runs[1].output, "held\r\n") << "went on while held, ended when let in";
    auto chain = ReadBytes(dos.C() / "H" / "BRKCHAIN.TXT");
    EXPECT_EQ(std::string(chain.begin(), chain.end()), "chain ran\r\n");
    EXPECT_EQ(runs[3].errorlevel, 0);
    EXPECT_EQ(runs[3].output, "held\r\n");
}

// What DOSBox 0.74 does with a Ctrl-C that waits in the BIOS keyboard buffer:
// nothing. Neither the input-status call (0Bh) nor console writes nor any
// other call raises INT 23h, with BREAK OFF or ON, so QUILLFEN.COM runs to its
// end; only a program that raises INT 23h itself reaches the handler.
TEST_F(BreakOnDos, DosBoxRaisesNoInt23hForACtrlCInTheKeyboardBuffer) {
    MakeHome(dos.C() / "BBS", HomeConfig{});
    auto runs = dos.Run({Redirected(probe + " STUFF"), {"BREAK ON", false}, Redirected(probe + " STUFF"),
                         {probe + " LEAVE"}, Redirected(quillfen + " C:\\BBS")});
    const std::string noBreak = "Ctrl-C waits\r\n" + std::string(20, '.') + "\r\nno Ctrl-C\r\n";
    EXPECT_EQ(runs[0].errorlevel, 0);
    EXPECT_EQ(runs[0].output, noBreak) << "BREAK OFF";
    EXPECT_EQ(runs[2].errorlevel, 0);
    EXPECT_EQ(runs[2].output, noBreak) << "BREAK ON";
    EXPECT_EQ(runs[4].errorlevel, 0) << runs[4].output;
    EXPECT_NE(runs[4].output.find("Done!"), std::string::npos) << runs[4].output;
}

}  // namespace
