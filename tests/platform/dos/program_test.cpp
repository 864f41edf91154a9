// QUILLFEN.COM in DOSBox, on BBS homes made on its C: drive.
#include <algorithm>
#include <regex>

#include "main/usage.h"
#include "tests/platform/dos/harness.h"

namespace {

using namespace dostest;
using testsupport::BaudBytes;
using testsupport::HomeConfig;
using testsupport::MakeHome;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using Bytes = std::vector<uint8_t>;

// The expected output byte for byte. Banner ends after its second text line; DoneTail and
// CouldNotOpen bring their own leading CR LF, which makes the empty line between them, while
// Mismatch has none and follows the banner directly.
const std::string Banner = "\r\nQuillfen v1.05\r\nCopyright (c) 2026 The Quillfen Project\r\n";
const std::string DoneTail = "\r\nDone!\r\n";
const std::string CouldNotOpen = "\r\nERROR! - Could Not Open CONFIG.TQ2!\r\n\r\n";
const std::string Mismatch = "Version mismatch -- Please run CONFIG program\r\n";

// The expected side of a comparison with Screen::Attributes: count cells, all of one attribute.
Bytes Attributes(uint8_t attribute, size_t count) { return Bytes(count, attribute); }

// Gives each test its own DOSBox with QUILLFEN.COM installed. A test lays out homes and work
// directories on the host side of C:, runs the program in one or more steps, then checks
// errorlevels, output and the files left behind. BAUDRATE.TQ2 appears in the current directory of
// the run, not in the home, which is why many tests change into a work directory first.
class DosProgramTest : public ::testing::Test {
protected:
    // Declared before quillfen, whose initializer uses it.
    DosBox dos;
    std::string quillfen = dos.Install("QUILLFEN");

    // A home on C: for node 3 of 4 at 38400 baud, unless told otherwise.
    void Home(const std::string& name, HomeConfig config = Node3(), bool withNodeFile = true) {
        // The name is a path below C: in host form, so a nested home is given with '/', as the
        // tests of long home paths do.
        MakeHome(dos.C() / name, config, withNodeFile);
    }
    static HomeConfig Node3() {
        HomeConfig config;
        config.node = 3;
        return config;
    }
    void WorkDir(const std::string& name) { fs::create_directories(dos.C() / name); }

    // One run on C:\BBS on a cleared screen, and the screen it leaves.
    DosStepResult RunOnScreen() {
        // Without a CD before it the program runs in C:\, so a BAUDRATE.TQ2 would land in the root
        // of C:.
        DosStep run{quillfen + " C:\\BBS"};
        run.clearScreen = true;
        run.dumpScreen = true;
        return dos.Run({run})[0];
    }
};

TEST_F(DosProgramTest, RecordsThisNodesSpeedAtItsPlaceAndKeepsTheOthers) {
    Home("BBS");
    WorkDir("FULL");
    WorkDir("NEW");
    Bytes others;
    // One record of 4 bytes for each of the nodes 0 to 4, with speeds 1000 to 1004, so that a
    // write to the wrong place shows.
    for (int16_t node = 0; node < 5; ++node) {
        Bytes r = BaudBytes(node, static_cast<uint16_t>(1000 + node));
        others.insert(others.end(), r.begin(), r.end());
    }
    WriteBytes(dos.C() / "FULL" / "BAUDRATE.TQ2", others);

    // Results are indexed by step, and a CD counts as one: the two program runs are steps 1 and 3.
    auto runs = dos.Run({{"CD \\FULL", false}, {quillfen + " C:\\BBS"}, {"CD \\NEW", false}, {quillfen + " C:\\BBS"}});
    EXPECT_EQ(runs[1].errorlevel, 0);
    EXPECT_EQ(runs[3].errorlevel, 0);

    Bytes expected = others;
    Bytes mine = BaudBytes(3, 38400);
    // Node 3's record starts at 3 * 4 = 12.
    std::copy(mine.begin(), mine.end(), expected.begin() + 12);
    EXPECT_EQ(ReadBytes(dos.C() / "FULL" / "BAUDRATE.TQ2"), expected) << "bytes 12-15 only";

    // In a new file the records of nodes 0 to 2 are zeros, 12 bytes. Then comes node 3's record,
    // both words low byte first: 03 00 is the node and 00 96 is 9600h, or 38400.
    Bytes created(12, 0);
    created.insert(created.end(), {0x03, 0x00, 0x00, 0x96});
    EXPECT_EQ(ReadBytes(dos.C() / "NEW" / "BAUDRATE.TQ2"), created);
}

TEST_F(DosProgramTest, TheHomeComesFromTheArgumentElseFromRiririr) {
    Home("BBS");
    WorkDir("ARG");
    WorkDir("ENV");
    WorkDir("WRONG");
    auto runs = dos.Run({
        {"CD \\ARG", false},
        {quillfen + "  C:\\BBS  extra words"},   // double spaces, as typed
        {"CD \\ENV", false},
        {"SET RIRIR=C:\\BBS", false},
        {quillfen},
        {"CD \\WRONG", false},
        {quillfen + " C:\\NOHOME"},   // the argument alone counts, even with RIRIR set
    });
    EXPECT_EQ(runs[1].errorlevel, 0);
    EXPECT_EQ(runs[4].errorlevel, 0);
    EXPECT_EQ(runs[6].errorlevel, 2);
    Bytes created(12, 0);
    created.insert(created.end(), {0x03, 0x00, 0x00, 0x96});
    EXPECT_EQ(ReadBytes(dos.C() / "ARG" / "BAUDRATE.TQ2"), created);
    EXPECT_EQ(ReadBytes(dos.C() / "ENV" / "BAUDRATE.TQ2"), created);
    EXPECT_FALSE(fs::exists(dos.C() / "WRONG" / "BAUDRATE.TQ2"));
}

TEST_F(DosProgramTest, TheBannerAndDoneAreInTheirColoursOnTheScreen) {
    Home("BBS");
    DosStepResult run = RunOnScreen();
    ASSERT_EQ(run.errorlevel, 0);
    const Screen& screen = run.screen;
    ASSERT_EQ(screen.columns, 80);

    // CLS leaves the cursor on the first row: an empty line, then the banner.
    EXPECT_EQ(screen.Row(0), "");
    EXPECT_EQ(screen.Row(1), "Quillfen v1.05");
    // Attributes are the usual text-mode colours: 02h green, 0Ah light green, 0Eh yellow, 07h the
    // default light grey.
    EXPECT_EQ(screen.Attributes(1, 0, 14), Attributes(0x02, 14));
    EXPECT_EQ(screen.Row(2), "Copyright (c) 2026 The Quillfen Project");
    EXPECT_EQ(screen.Attributes(2, 0, 39), Attributes(0x0A, 39));
    EXPECT_EQ(screen.Row(3), "");
    EXPECT_EQ(screen.Row(4), "Done!");
    EXPECT_EQ(screen.Attributes(4, 0, 5), Attributes(0x0E, 5));
    // Column 14 is the first one after the 14 characters of "Quillfen v1.05"; a colour that ran on
    // past the text would show here.
    EXPECT_EQ(screen.Attribute(1, 14), 0x07) << "the rest of the row as CLS left it";
    EXPECT_EQ(screen.cursorRow, 5);
    EXPECT_EQ(screen.cursorColumn, 0);
}

TEST_F(DosProgramTest, AMissingNodeFileShowsErrorInBlinkingRedOnTheLineOfItsReason) {
    Home("BBS", Node3(), /*withNodeFile=*/false);
    DosStepResult run = RunOnScreen();
    EXPECT_EQ(run.errorlevel, 2);
    const Screen& screen = run.screen;
    int row = screen.FindRow("ERROR! - Could Not Open CONFIG.TQ2!");
    ASSERT_EQ(row, 4) << screen.Row(3) << "|" << screen.Row(4);
    EXPECT_EQ(screen.Attributes(row, 0, 6), Attributes(0x8C, 6));
    EXPECT_EQ(screen.Attributes(row, 6, 29), Attributes(0x0F, 29));
    EXPECT_EQ(screen.Row(row + 1), "");
    // The message ends with two line ends, so the cursor stands below an empty line.
    EXPECT_EQ(screen.cursorRow, row + 2);
    EXPECT_FALSE(fs::exists(dos.C() / "BAUDRATE.TQ2"));
    EXPECT_FALSE(fs::exists(dos.C() / "BBS" / "NODES.TQ2")) << "never created";
}

TEST_F(DosProgramTest, RedirectedOutputIsPlainTextWithCrLf) {
    Home("BBS");
    Home("BROKEN", Node3(), /*withNodeFile=*/false);
    auto runs = dos.Run({Redirected(quillfen + " C:\\BBS"), Redirected(quillfen + " C:\\BROKEN")});
    EXPECT_EQ(runs[0].errorlevel, 0);
    // The whole output is compared, so a colour sequence or a bare LF would fail the test.
    EXPECT_EQ(runs[0].output, Banner + DoneTail);
    EXPECT_EQ(runs[1].errorlevel, 2);
    EXPECT_EQ(runs[1].output, Banner + CouldNotOpen);
}

TEST_F(DosProgramTest, QuillfenQuietLeavesOutTheBannerAndNothingElse) {
    Home("BBS");
    Home("BROKEN", Node3(), /*withNodeFile=*/false);
    WorkDir("QUIET");
    // Both SETs act on the steps after them, since all steps share one DOSBox start. The program
    // runs are steps 2, 3 and 5.
    auto runs = dos.Run({{"CD \\QUIET", false},
                         {"SET QUILLFEN_QUIET=1", false},
                         Redirected(quillfen + " C:\\BBS"),
                         Redirected(quillfen + " C:\\BROKEN"),
                         {"SET QUILLFEN_QUIET=", false},
                         Redirected(quillfen + " C:\\BROKEN")});
    EXPECT_EQ(runs[2].errorlevel, 0);
    // The empty line before "Done!" stays, because it belongs to that message and not to the
    // banner.
    EXPECT_EQ(runs[2].output, DoneTail);
    EXPECT_EQ(runs[3].errorlevel, 2);
    EXPECT_EQ(runs[3].output, CouldNotOpen);
    EXPECT_EQ(runs[5].errorlevel, 2);
    EXPECT_EQ(runs[5].output, Banner + CouldNotOpen) << "unset again: the banner is back";
    Bytes created(12, 0);
    created.insert(created.end(), {0x03, 0x00, 0x00, 0x96});
    EXPECT_EQ(ReadBytes(dos.C() / "QUIET" / "BAUDRATE.TQ2"), created);
}

// The home from RIRIR is kept while QUILLFEN_QUIET is looked up after it,
// whichever of the two SET put first in the environment, with a long value of
// another variable between them.
TEST_F(DosProgramTest, TheHomeFromRiririrSurvivesTheLookupOfQuillfenQuiet) {
    Home("BBS");
    WorkDir("FIRST");
    WorkDir("SECOND");
    const std::string unrelated = "SET PADDING=" + std::string(100, 'X');
    // The three SETs with nothing after '=' empty the environment of the first round, so that the
    // second round can build it up in the opposite order. The program runs are steps 4 and 12.
    auto runs = dos.Run({{"CD \\FIRST", false},
                         {"SET RIRIR=C:\\BBS", false},
                         {unrelated, false},
                         {"SET QUILLFEN_QUIET=1", false},
                         Redirected(quillfen),
                         {"SET RIRIR=", false},
                         {"SET QUILLFEN_QUIET=", false},
                         {"SET PADDING=", false},
                         {"CD \\SECOND", false},
                         {"SET QUILLFEN_QUIET=1", false},
                         {unrelated, false},
                         {"SET RIRIR=C:\\BBS", false},
                         Redirected(quillfen)});
    Bytes created(12, 0);
    created.insert(created.end(), {0x03, 0x00, 0x00, 0x96});
    for (size_t at : {size_t{4}, size_t{12}}) {
        SCOPED_TRACE(at == 4 ? "RIRIR set first" : "QUILLFEN_QUIET set first");
        EXPECT_EQ(runs[at].errorlevel, 0);
        EXPECT_EQ(runs[at].output, DoneTail);
    }
    EXPECT_EQ(ReadBytes(dos.C() / "FIRST" / "BAUDRATE.TQ2"), created);
    EXPECT_EQ(ReadBytes(dos.C() / "SECOND" / "BAUDRATE.TQ2"), created);
}

TEST_F(DosProgramTest, SlashQuestionMarkPrintsTheUsageAndTouchesNoFile) {
    Home("BBS");
    auto runs = dos.Run({{"SET RIRIR=C:\\BBS", false}, Redirected(quillfen + " /?")});
    EXPECT_EQ(runs[1].errorlevel, 0);
    std::string expected = "Usage: QUILLFEN [home]\r\n       QUILLFEN /?\r\n\r\n";
    // A Text is used by pointer and length here, so the string is built from both and does not
    // count on a closing NUL.
    for (platform::Text line : main::UsageLines) expected += std::string(line.chars, line.length) + "\r\n";
    EXPECT_EQ(runs[1].output, expected);
    EXPECT_FALSE(fs::exists(dos.C() / "BAUDRATE.TQ2"));
    // An ordinary run would have grown the empty node file to 640 bytes.
    EXPECT_EQ(ReadBytes(dos.C() / "BBS" / "NODES.TQ2").size(), 0u);
}

TEST_F(DosProgramTest, AWrongSizeOrVersionEndsWithErrorlevel1) {
    HomeConfig old = Node3();
    old.version = 199;
    Home("OLD", old);
    Home("SHORT");
    Bytes config = ReadBytes(dos.C() / "SHORT" / "CONFIG.TQ2");
    // One byte less than MakeHome writes is enough to be refused; the version number is not
    // changed here, so this case tests the size alone.
    config.pop_back();
    WriteBytes(dos.C() / "SHORT" / "CONFIG.TQ2", config);
    auto runs = dos.Run({Redirected(quillfen + " C:\\OLD"), Redirected(quillfen + " C:\\SHORT")});
    EXPECT_EQ(runs[0].errorlevel, 1);
    EXPECT_EQ(runs[0].output, Banner + Mismatch) << "version 199";
    EXPECT_EQ(runs[1].errorlevel, 1);
    EXPECT_EQ(runs[1].output, Banner + Mismatch) << "6857 bytes";
    EXPECT_FALSE(fs::exists(dos.C() / "BAUDRATE.TQ2"));
}

TEST_F(DosProgramTest, ABaudFileThatCannotBeWrittenEndsWithTheRuntimeErrorLine) {
    Home("BBS");
    // The file is put there from the host before the run, so the program finds it and fails on
    // access (DOS error 5) and not on a missing file.
    WriteBytes(dos.ReadOnlyE() / "BAUDRATE.TQ2", BaudBytes(0, 1200));
    auto runs = dos.Run({{"E:", false}, Redirected(quillfen + " C:\\BBS"), {"C:", false}});
    EXPECT_EQ(runs[1].errorlevel, 5);
    std::smatch found;
    // The address differs from run to run and build to build, so only its form is checked.
    // regex_match must cover the whole output, which also rules out a "Done!" after the error.
    ASSERT_TRUE(std::regex_match(runs[1].output, found,
                                 std::regex("\r\nQuillfen v1\\.05\r\nCopyright [^\r\n]*\r\n"
                                            "Runtime error 005 at ([0-9A-F]{4}):[0-9A-F]{4}\\.\r\n")))
        << runs[1].output;
    EXPECT_EQ(ReadBytes(dos.ReadOnlyE() / "BAUDRATE.TQ2"), BaudBytes(0, 1200));
}

TEST_F(DosProgramTest, TheScreenScrollsAtTheBottom) {
    Home("BBS");
    // Six runs of five lines each overflow the 25 rows of the screen.
    std::vector<DosStep> steps;
    for (int i = 0; i < 6; ++i) {
        DosStep run{quillfen + " C:\\BBS"};
        run.errorlevel = false;
        // The screen is cleared only before the first run and read only after the last; a CLS in
        // between would throw away the lines that have to add up.
        run.clearScreen = i == 0;
        run.dumpScreen = i == 5;
        steps.push_back(run);
    }
    auto runs = dos.Run(steps);
    const Screen& screen = runs[5].screen;
    ASSERT_EQ(screen.rows, 25);
    EXPECT_EQ(screen.cursorRow, 24);
    EXPECT_EQ(screen.cursorColumn, 0);
    EXPECT_EQ(screen.Row(23), "Done!");
    EXPECT_EQ(screen.Attributes(23, 0, 5), Attributes(0x0E, 5));
    EXPECT_EQ(screen.Row(20), "Quillfen v1.05");
    EXPECT_EQ(screen.Attributes(20, 0, 14), Attributes(0x02, 14));
    EXPECT_EQ(screen.Row(0), "Quillfen v1.05") << "30 line ends from row 0: six rows scrolled away";
    EXPECT_EQ(screen.Row(24), "");
}

TEST_F(DosProgramTest, ANulInTheNodeDirectoryNamesNoOtherFile) {
    // C:\VICTIM.TXT and a NUL: DOS would stop at the NUL and open the victim.
    WriteBytes(dos.C() / "VICTIM.TXT", {'k', 'e', 'e', 'p'});
    HomeConfig config = Node3();
    // The NUL is appended as a character of its own: written inside the literal it would end the
    // string there and never reach the configuration.
    config.nodeDir = std::string("C:\\VICTIM.TXT") + '\0';
    Home("BBS", config);
    WorkDir("WORK");
    auto runs = dos.Run({{"CD \\WORK", false}, Redirected(quillfen + " C:\\BBS")});
    EXPECT_EQ(runs[1].errorlevel, 0) << runs[1].output;
    EXPECT_EQ(ReadBytes(dos.C() / "VICTIM.TXT"), (Bytes{'k', 'e', 'e', 'p'}));
    // Five records of 128 bytes, one more than the node count of 4: the empty file in the home was
    // the one opened and grown.
    EXPECT_EQ(ReadBytes(dos.C() / "BBS" / "NODES.TQ2").size(), 5u * 128) << "the home's node file instead";
}

TEST_F(DosProgramTest, ABaudFileThatCannotBeCreatedReportsTheCreationsOwnError) {
    // A current directory on a CD-ROM drive without BAUDRATE.TQ2 (the open finds
    // none, the creation is refused), and a directory named BAUDRATE.TQ2. DOSBox
    // refuses both creations (5Bh) with 2, which is then the line's number and
    // the errorlevel: the creation's own error, not 103 from the seek on the
    // file that never opened.
    Home("BBS");
    // Called for its effect alone: E: has to be mounted before the run, and it stays empty so that
    // the open finds no file.
    dos.ReadOnlyE();
    // A directory already holds the name, so no file of that name can be created in DIR.
    fs::create_directories(dos.C() / "DIR" / "BAUDRATE.TQ2");
    auto runs = dos.Run({{"E:", false}, Redirected(quillfen + " C:\\BBS"), {"C:", false},
                         {"CD \\DIR", false}, Redirected(quillfen + " C:\\BBS")});
    const std::regex error002("\r\nQuillfen v1\\.05\r\nCopyright [^\r\n]*\r\nRuntime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
    EXPECT_EQ(runs[1].errorlevel, 2) << "CD-ROM: " << runs[1].output;
    EXPECT_TRUE(std::regex_match(runs[1].output, error002)) << runs[1].output;
    EXPECT_EQ(runs[4].errorlevel, 2) << "directory: " << runs[4].output;
    EXPECT_TRUE(std::regex_match(runs[4].output, error002)) << runs[4].output;
}

TEST_F(DosProgramTest, AHomePathLongerThan60CharactersIsRefusedNotCut) {
    // Its first 60 characters name another home, which must stay untouched.
    std::string decoy = "C:";
    for (int i = 0; i < 6; ++i) decoy += "\\DIRECTRY";
    decoy += "\\AB";
    // "C:" is 2 characters, six times "\DIRECTRY" 54 and "\AB" 3, together 59. The "C" added next
    // makes the 60 of the decoy, and the "D" added in the steps makes 61, one too many.
    ASSERT_EQ(decoy.size(), 59u);
    decoy += "C";
    // Drops "C:\" and turns the separators round, because the home is made through the host's
    // path.
    std::string hostDecoy = decoy.substr(3);
    std::replace(hostDecoy.begin(), hostDecoy.end(), '\\', '/');
    // A complete home, so that a path cut to 60 characters would run to the end with errorlevel 0
    // instead of failing by chance.
    Home(hostDecoy);
    WorkDir("WORK");
    auto runs = dos.Run({{"CD \\WORK", false}, Redirected(quillfen + " " + decoy + "D"),
                         {"SET RIRIR=" + decoy + "D", false}, Redirected(quillfen)});
    const std::string refusal = Banner + "Home path is longer than 60 characters\r\n";
    // Step 1 takes the path from the argument, step 3 from RIRIR; both ways must meet the same
    // limit.
    for (int step : {1, 3}) {
        EXPECT_EQ(runs[step].errorlevel, 2) << step;
        EXPECT_EQ(runs[step].output, refusal) << step;
    }
    EXPECT_FALSE(fs::exists(dos.C() / "WORK" / "BAUDRATE.TQ2"));
    EXPECT_EQ(ReadBytes(dos.C() / hostDecoy / "NODES.TQ2").size(), 0u);
}

TEST_F(DosProgramTest, AHomePathOfExactly60CharactersIsTakenWithItsSeparator) {
    std::string home = "C:";
    for (int i = 0; i < 6; ++i) home += "\\DIRECTRY";
    home += "\\ABC";
    // 2 + 54 + 4 = 60, the longest path accepted. It has no trailing backslash, so the separator
    // before the file names comes on top of the 60.
    ASSERT_EQ(home.size(), 60u);
    std::string hostHome = home.substr(3);
    std::replace(hostHome.begin(), hostHome.end(), '\\', '/');
    Home(hostHome);
    WorkDir("WORK");
    auto runs = dos.Run({{"CD \\WORK", false}, Redirected(quillfen + " " + home),
                         {"SET RIRIR=" + home, false}, Redirected(quillfen)});
    for (int step : {1, 3}) {
        EXPECT_EQ(runs[step].errorlevel, 0) << step << ": " << runs[step].output;
        EXPECT_EQ(runs[step].output, Banner + DoneTail) << step;
    }
    // Both runs write the same record in WORK, so the file ends after node 3: four records of 4
    // bytes.
    EXPECT_EQ(ReadBytes(dos.C() / "WORK" / "BAUDRATE.TQ2").size(), 4u * 4);
    EXPECT_EQ(ReadBytes(dos.C() / hostHome / "NODES.TQ2").size(), 5u * 128);
}

TEST_F(DosProgramTest, AConfigurationThatMayOnlyBeReadIsRead) {
    // The home on a CD-ROM drive, its node directory on C:.
    HomeConfig config = Node3();
    // The node file must be grown, so it cannot lie on E: with the configuration; only CONFIG.TQ2
    // has to be read from there.
    config.nodeDir = "C:\\NODES\\";
    MakeHome(dos.ReadOnlyE(), config, false);
    fs::create_directories(dos.C() / "NODES");
    WriteBytes(dos.C() / "NODES" / "NODES.TQ2", {});
    WorkDir("WORK");
    auto runs = dos.Run({{"CD \\WORK", false}, Redirected(quillfen + " E:\\")});
    EXPECT_EQ(runs[1].errorlevel, 0) << runs[1].output;
    EXPECT_EQ(runs[1].output, Banner + DoneTail);
    EXPECT_EQ(ReadBytes(dos.C() / "NODES" / "NODES.TQ2").size(), 5u * 128);
    EXPECT_EQ(ReadBytes(dos.C() / "WORK" / "BAUDRATE.TQ2").size(), 4u * 4);
}

TEST_F(DosProgramTest, ControlBytesAreQuestionMarksWhenRedirectedAndGlyphsOnTheScreen) {
    std::string program = dos.Install("CTLTEXT");
    DosStep onScreen{program};
    onScreen.clearScreen = true;
    onScreen.dumpScreen = true;
    // The same program twice in one start, first into a file and then on a cleared screen, so that
    // only the destination differs.
    auto runs = dos.Run({Redirected(program), onScreen});
    EXPECT_EQ(runs[0].output, "a?[2J??b\r\n?start\r\nend?\r\nend?\r\n??\r\nx\r\n")
        << "redirected: nothing a terminal could act on";
    // "b" is a string of its own because a hex escape takes in each hex digit after it: "\x7fb"
    // would be read as one escape, too large for a char.
    int row = runs[1].screen.FindRow(std::string("a\x1b[2J\x07\x7f") + "b");
    EXPECT_GE(row, 0) << "the BIOS screen shows the bytes as its glyphs";
}

}  // namespace
