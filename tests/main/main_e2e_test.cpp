// The Linux program end to end, on BBS homes made in temporary directories.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <regex>

#include "tests/support/support.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

// Most checks compare the whole of standard output with these pieces joined, so one extra space,
// colour code or line from the program fails them.
const std::string Banner = "\nQuillfen v1.05\nCopyright (c) 2026 The Quillfen Project\n";
// Starts with its own newline, so a blank line stands between banner and outcome; a quiet run
// therefore begins with an empty line.
const std::string DoneTail = "\nDone!\n";
const std::string CouldNotOpen = "\nERROR! - Could Not Open CONFIG.TQ2!\n\n";

// Each test lays out a home and a work directory, starts the real program as a separate process
// with work as its current directory, and then judges the exit code, the text and the files left
// behind.
class ProgramTest : public HomeTest {
protected:

    RunResult Run(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = std::move(arguments);
        options.environment = std::move(environment);
        return RunProgram(HostProgram(), options);
    }
    RunResult RunHome() { return Run({home.string()}); }
    // Reads the file afresh on every call, so it shows the state after the latest run. The file
    // lies in the current directory of the run, not in the home.
    Bytes Baud() { return ReadBytes(work / "BAUDRATE.TQ2"); }
};

TEST_F(ProgramTest, RecordsTheSpeedOfThisNodeAtItsRecord) {
    HomeConfig config;
    config.node = 5;
    config.nodeCount = 8;
    MakeHome(home, config);
    RunResult run = RunHome();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, Banner + DoneTail);
    // Records are 4 bytes each, so node 5 starts at 5 * 4 = 20. The 20 zeros stand for nodes 0 to
    // 4, which the program skips over in a file that did not exist before.
    Bytes expected(20, 0);
    Bytes record = BaudBytes(5, 38400);
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(Baud(), expected) << "24 bytes, only 20-23 written";
    // 38400 is 0x9600, stored low byte first: 0x00 at offset 22 and 0x96 at 23, after the two
    // bytes of the node number.
    EXPECT_EQ(Baud()[22], 0x00);
    EXPECT_EQ(Baud()[23], 0x96);
}

// Each case offers just one source of the home. That an argument shuts out the variable is shown
// by AnArgumentIsUsedAloneEvenWhenWrong.
TEST_F(ProgramTest, TheHomeComesFromTheArgumentThenRiririrThenTheCurrentDirectory) {
    struct Case {
        const char* what;
        bool argument;
        bool riririr;
        bool homeIsWorkDir;
    };
    const Case cases[] = {
        {"argument", true, false, false},
        {"RIRIR", false, true, false},
        {"current directory", false, false, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(home);
        fs::remove_all(work);
        // For the last case the work directory is itself the home, so the program finds CONFIG.TQ2
        // where it starts.
        fs::path where = c.homeIsWorkDir ? work : home;
        MakeHome(where, HomeConfig{});
        // Both directories were removed above. The first two cases need work made anew as a place
        // to start in; for the third it is there already and this does nothing.
        fs::create_directories(work);
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        if (c.argument) arguments.push_back(home.string());
        if (c.riririr) environment["RIRIR"] = home.string();
        RunResult run = Run(arguments, environment);
        EXPECT_EQ(run.exitCode, 0) << c.what << "\n" << run.output;
        // The default configuration is node 1, so one empty record comes first, then 1, 0 for the
        // node and 0, 0x96 for 38400.
        EXPECT_EQ(Baud(), (Bytes{0, 0, 0, 0, 1, 0, 0, 0x96})) << c.what;
    }
}

TEST_F(ProgramTest, QuillfenQuietLeavesOutTheBannerAndNothingElse) {
    // Each outcome with the variable unset, set empty (as unset) and set: only the
    // banner's three lines go, the record and the exit code stay.
    struct Case {
        const char* what;
        bool homeThere;
        int16_t version;
        int exitCode;
        std::string outcome;
    };
    const Case cases[] = {
        {"done", true, 200, 0, DoneTail},
        {"version mismatch", true, 199, 1, "Version mismatch -- Please run CONFIG program\n"},
        {"could not open", false, 200, 2, CouldNotOpen},
    };
    struct Setting {
        std::optional<std::string> value;
        bool quiet;
    };
    // The value "no" silences the banner just as "1" does: the setting counts as on when it is not
    // empty, whatever the text says.
    const Setting settings[] = {{std::nullopt, false}, {"", false}, {"1", true}, {"no", true}};
    for (const auto& c : cases) {
        for (const auto& setting : settings) {
            std::string what = std::string(c.what) + ", QUILLFEN_QUIET=" + setting.value.value_or("(unset)");
            fs::remove_all(home);
            // A record file left by an earlier successful pass would make the check for its
            // absence fail in the cases that must write nothing.
            fs::remove(work / "BAUDRATE.TQ2");
            HomeConfig config;
            config.node = 3;
            config.version = c.version;
            // Without this call the home directory does not exist at all, which is how the "could
            // not open" case comes about.
            if (c.homeThere) MakeHome(home, config);
            std::map<std::string, std::string> environment;
            if (setting.value) environment["QUILLFEN_QUIET"] = *setting.value;
            RunResult run = Run({home.string()}, environment);
            EXPECT_EQ(run.exitCode, c.exitCode) << what;
            EXPECT_EQ(run.output, (setting.quiet ? "" : Banner) + c.outcome) << what;
            if (c.exitCode == 0) {
                // Node 3 begins at 3 * 4 = 12, hence twelve zeros before its four bytes.
                EXPECT_EQ(Baud(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0x96})) << what;
            } else {
                EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2")) << what;
            }
        }
    }
}

TEST_F(ProgramTest, AnArgumentIsUsedAloneEvenWhenWrong) {
    MakeHome(home, HomeConfig{});
    // The variable names a good home here, so falling back to it would end with code 0. Code 2
    // shows that the wrong argument was the only place tried.
    RunResult run = Run({(dir / "wrong").string()}, {{"RIRIR", home.string()}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, Banner + CouldNotOpen);
    EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2"));
}

TEST_F(ProgramTest, AHomePathLongerThan60CharactersIsKeptWhole) {
    // A 61-character home whose first 60 characters name another BBS's home: the
    // program runs on the one it was given and leaves the other alone.
    std::string base = dir.path().string() + "/";
    // Fills the path up to 60 characters: with a base of 20 this adds 39 letters and the slash.
    // The temporary path and its slash may take at most 59 characters, since the subtraction is
    // unsigned.
    fs::path decoy = base + std::string(59 - base.size(), 'h') + "/";
    ASSERT_EQ(decoy.string().size(), 60u);
    // The decoy ends with a slash, so this names a directory x inside it. A path cut to 60
    // characters would land exactly on the decoy and record node 3 instead of node 2.
    fs::path given = decoy.string() + "x";
    HomeConfig other;
    other.node = 3;
    MakeHome(decoy, other);
    HomeConfig config;
    config.node = 2;
    MakeHome(given, config);
    RunResult run = Run({given.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Baud(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0x96})) << "node 2 of the given home";
    // The decoy's node file starts empty and a run grows the one it uses, so a size of 0 proves
    // that the program never worked on this home.
    EXPECT_EQ(ReadBytes(decoy / "NODES.TQ2").size(), 0u) << "the other home is not touched";

    // Longer than a length byte counts, too: a home of 300 characters and more.
    fs::path deep = dir.path();
    while (deep.string().size() < 300) deep /= std::string(40, 'd');
    MakeHome(deep, config);
    RunResult deepRun = Run({deep.string()});
    EXPECT_EQ(deepRun.exitCode, 0) << deepRun.output;
    // A run grows an empty node file to records 0 up to the configured count. With the default
    // count of 4 that is five records of 128 bytes, 640 in all.
    EXPECT_EQ(ReadBytes(deep / "NODES.TQ2").size(), 5u * 128);

    // As long as Linux takes a path: CONFIG.TQ2 in it is a name of 4095
    // characters, the longest the system opens.
    fs::path longest = dir.path();
    while (longest.string().size() + 1 + 200 < 4084) longest /= std::string(200, 'l');
    // The loop stops before the path reaches 4084, and this last name fills the rest: a path of
    // 3900 gets a slash and 183 letters. It is never longer than 200, under the 255 characters
    // Linux allows for one name.
    longest /= std::string(4084 - longest.string().size() - 1, 'm');
    // 4084 for the home and 11 for the slash and file name make 4095. The terminating NUL then
    // takes the last of the 4096 bytes Linux accepts.
    ASSERT_EQ(longest.string().size() + std::string("/CONFIG.TQ2").size(), 4095u);
    MakeHome(longest, config);
    RunResult longestRun = Run({longest.string()});
    EXPECT_EQ(longestRun.exitCode, 0) << longestRun.output << longestRun.errors;
    EXPECT_EQ(ReadBytes(longest / "NODES.TQ2").size(), 5u * 128);
}

TEST_F(ProgramTest, AHomePathLongerThanTheSystemTakesIsRefusedNotCut) {
    // The last name alone has 4096 characters, so the home is over the limit however short the
    // temporary directory's path is.
    std::string tooLong = dir.path().string() + "/" + std::string(4096, 'x');
    const std::string refusal = Banner + "Home path is longer than 4095 characters\n";
    // The path is given once as the argument and once through the variable, with no argument
    // beside it, because both ways in must refuse it alike.
    for (bool fromEnvironment : {false, true}) {
        RunResult run = fromEnvironment ? Run({}, {{"RIRIR", tooLong}}) : Run({tooLong});
        EXPECT_EQ(run.exitCode, 2) << fromEnvironment;
        EXPECT_EQ(run.output, refusal) << fromEnvironment;
        // Standard error must repeat the path in full. A shortened one here would mean that the
        // program had cut it somewhere on the way.
        EXPECT_EQ(run.errors, "quillfen: " + tooLong + ": File name too long\n") << fromEnvironment;
        EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2"));
    }
}

// A file of the wrong size gets the same message and code as a wrong version, and in both cases
// the run stops before it creates BAUDRATE.TQ2.
TEST_F(ProgramTest, WrongSizeOrVersionEndsWithCode1) {
    struct Case {
        const char* what;
        size_t size;
        int16_t version;
    };
    // The sizes surround the right one, 6858. The third would pass for it if the size were kept in
    // 16 bits, because 6858 + 65536 wraps round to 6858.
    const Case cases[] = {
        {"one byte short", 6857, 200},
        {"one byte long", 6859, 200},
        {"65536 bytes too long", 6858 + 65536, 200},
        {"version 199", 6858, 199},
    };
    for (const auto& c : cases) {
        HomeConfig config;
        config.version = c.version;
        MakeHome(home, config);
        Bytes bytes = ConfigBytes(config);
        // Cuts the record or pads it with zeros. In the last case the size stays as it is, so the
        // version is the only thing wrong.
        bytes.resize(c.size);
        WriteBytes(home / "CONFIG.TQ2", bytes);
        RunResult run = RunHome();
        EXPECT_EQ(run.exitCode, 1) << c.what;
        EXPECT_EQ(run.output, Banner + "Version mismatch -- Please run CONFIG program\n") << c.what;
        EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2")) << c.what;
    }
}

TEST_F(ProgramTest, TheNodeFileIsLookedForInTheNodeDirectoryThenTheHome) {
    fs::path nodes = dir / "nodes";
    fs::create_directories(nodes);
    HomeConfig config;
    config.nodeDir = nodes.string() + "/";

    // The home gets no node file, so the first run can succeed only through the file in the node
    // directory.
    MakeHome(home, config, /*withNodeFile=*/false);
    WriteBytes(nodes / "NODES.TQ2", {});
    EXPECT_EQ(RunHome().exitCode, 0) << "in the node directory";

    // Taking this one away before the second run leaves the home's file as the only one to be
    // found.
    fs::remove(nodes / "NODES.TQ2");
    WriteBytes(home / "NODES.TQ2", {});
    EXPECT_EQ(RunHome().exitCode, 0) << "in the home";

    fs::remove(home / "NODES.TQ2");
    // The two successful runs above have written this file. It must go before the third run, or
    // the check at the end would find the old one.
    fs::remove(work / "BAUDRATE.TQ2");
    RunResult run = RunHome();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, Banner + CouldNotOpen) << "nowhere";
    EXPECT_FALSE(fs::exists(nodes / "NODES.TQ2")) << "never created";
    EXPECT_FALSE(fs::exists(home / "NODES.TQ2")) << "never created";
    EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2"));
}

TEST_F(ProgramTest, OtherNodesRecordsAreKept) {
    HomeConfig config;
    config.node = 1;
    MakeHome(home, config);

    WriteBytes(work / "BAUDRATE.TQ2", {0xAB, 0xCD});   // shorter than this node's record
    EXPECT_EQ(RunHome().exitCode, 0);
    // Node 1 starts at offset 4 but the file ended at 2. The write past the end keeps the two old
    // bytes and leaves zeros at 2 and 3.
    EXPECT_EQ(Baud(), (Bytes{0xAB, 0xCD, 0, 0, 1, 0, 0, 0x96}));

    Bytes others;
    for (int16_t node = 0; node < 4; ++node) {
        // Each node gets its own speed, 1000 to 1003, so a record that was moved, copied or
        // cleared shows up in the comparison.
        Bytes r = BaudBytes(node, static_cast<uint16_t>(1000 + node));
        others.insert(others.end(), r.begin(), r.end());
    }
    WriteBytes(work / "BAUDRATE.TQ2", others);
    EXPECT_EQ(RunHome().exitCode, 0);
    Bytes expected = others;
    Bytes mine = BaudBytes(1, 38400);
    std::copy(mine.begin(), mine.end(), expected.begin() + 4);
    EXPECT_EQ(Baud(), expected) << "same length, only record 1 changed";
}

// Covers codes 0 to 13 with the flag at 1, then the inputs that must give speed 0: a flag other
// than 1, which wins even over the valid code 9, and codes past the end of the table.
TEST_F(ProgramTest, SpeedCodesMapThroughTheTable) {
    struct Case {
        uint8_t flag, code;
        uint16_t baud;
    };
    const Case cases[] = {
        {1, 0, 110},    {1, 1, 150},    {1, 2, 300},    {1, 3, 600},    {1, 4, 1200},   {1, 5, 2400},
        {1, 6, 4800},   {1, 7, 9600},   {1, 8, 19200},  {1, 9, 38400},  {1, 10, 7200},  {1, 11, 12000},
        {1, 12, 14400}, {1, 13, 16800}, {0, 9, 0},      {0, 0, 0},      {1, 14, 0},     {255, 200, 0},
    };
    for (const auto& c : cases) {
        HomeConfig config;
        // Node 0 has the first record, so the whole file is just the four bytes under test.
        config.node = 0;
        config.speedFlag = c.flag;
        config.speedCode = c.code;
        MakeHome(home, config);
        // Several cases in a row expect the same bytes. Without the removal, a run that wrote
        // nothing would pass on the file of the case before.
        fs::remove(work / "BAUDRATE.TQ2");
        // Speed 0 is still a success: the program writes a record that holds 0 instead of leaving
        // the file out.
        ASSERT_EQ(RunHome().exitCode, 0);
        EXPECT_EQ(Baud(), BaudBytes(0, c.baud)) << "flag " << int(c.flag) << " code " << int(c.code);
    }
}

// A record's place is its node number times the record size, so -3 would point before the start of
// the file. The number has to be refused before either file is written.
TEST_F(ProgramTest, ANegativeNodeNumberIsRefusedAndNothingIsWritten) {
    HomeConfig config;
    config.node = -3;
    MakeHome(home, config);
    Bytes before = {1, 2, 3, 4};
    WriteBytes(work / "BAUDRATE.TQ2", before);
    RunResult run = RunHome();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("Node number -3 in CONFIG.TQ2 is not valid"), std::string::npos) << run.output;
    EXPECT_EQ(Baud(), before);
    // The node file is still empty, so the number is checked before the file is grown and not only
    // when the speed is recorded.
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2").size(), 0u);
}

TEST_F(ProgramTest, BadConfigurationFilesAreReportedAsNotOpened) {
    struct Case {
        const char* what;
        // Runs inside the loop, after the home has been cleared, so each case builds its own state
        // from nothing.
        std::function<void()> make;
    };
    const Case cases[] = {
        {"missing", [&] { MakeHome(home, HomeConfig{}); fs::remove(home / "CONFIG.TQ2"); }},
        {"a directory", [&] { MakeHome(home, HomeConfig{}); fs::remove(home / "CONFIG.TQ2"); fs::create_directory(home / "CONFIG.TQ2"); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(home);
        c.make();
        RunResult run = RunHome();
        EXPECT_EQ(run.exitCode, 2) << c.what;
        EXPECT_EQ(run.output, Banner + CouldNotOpen) << c.what;
        EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2")) << c.what;
    }
}

// One line, after what the console says: every name the run tried, in the
// order it tried them, each with its cause, then the command that says more.
TEST_F(ProgramTest, StandardErrorNamesEveryPlaceTriedAndWhy) {
    struct Case {
        const char* what;
        std::function<void()> make;
        std::vector<std::pair<std::string, std::string>> tried;   // name, cause
    };
    fs::path nodes = dir / "nodes";
    const std::string inHome = home.string() + "/";
    const Case cases[] = {
        {"no node file", [&] { MakeHome(home, HomeConfig{}, false); },
         {{(work / "NODES.TQ2").string(), "No such file or directory"},
          {inHome + "NODES.TQ2", "No such file or directory"}}},
        {"no configuration", [&] { MakeHome(home, HomeConfig{}); fs::remove(home / "CONFIG.TQ2"); },
         {{inHome + "CONFIG.TQ2", "No such file or directory"}}},
        {"a directory for the configuration",
         [&] { MakeHome(home, HomeConfig{}); fs::remove(home / "CONFIG.TQ2"); fs::create_directory(home / "CONFIG.TQ2"); },
         {{inHome + "CONFIG.TQ2", "Is a directory"}}},
        // Each place with its own cause: the node directory's file is there but
        // cannot be written, the home's is missing.
        {"a node file that may not be written",
         [&] {
             HomeConfig config;
             config.nodeDir = nodes.string() + "/";
             MakeHome(home, config, false);
             fs::create_directories(nodes);
             WriteBytes(nodes / "NODES.TQ2", {});
             chmod((nodes / "NODES.TQ2").c_str(), 0444);
         },
         {{(nodes / "NODES.TQ2").string(), "Permission denied"}, {inHome + "NODES.TQ2", "No such file or directory"}}},
    };
    for (const auto& c : cases) {
        fs::remove_all(home);
        fs::remove_all(nodes);
        c.make();
        RunResult run = RunHome();
        EXPECT_EQ(run.exitCode, 2) << c.what;
        EXPECT_EQ(run.output, Banner + CouldNotOpen) << c.what << ": standard output as it always was";
        std::string line = "quillfen: ";
        for (size_t i = 0; i < c.tried.size(); ++i) {
            line += (i ? "; " : "") + c.tried[i].first + ": " + c.tried[i].second;
        }
        EXPECT_EQ(run.errors, line + "; run tq2 check " + home.string() + "\n") << c.what;
    }
}

// A FIFO or a device where a BBS file belongs is refused, and said so: a read of
// /dev/zero gives a record nobody wrote, writes to /dev/null vanish, and a FIFO
// would hold the program. No open may wait for a FIFO's other end.
TEST_F(ProgramTest, ABbsFileThatIsNotARegularFileIsRefusedWithoutWaiting) {
    struct Case {
        const char* what;
        std::string file;   // in the home, or BAUDRATE.TQ2 in the current directory
        std::string device;   // a link to it; empty: a FIFO
        int exitCode;
    };
    const Case cases[] = {
        {"NODES.TQ2 a FIFO", "NODES.TQ2", "", 2},
        {"NODES.TQ2 a link to /dev/null", "NODES.TQ2", "/dev/null", 2},
        {"NODES.TQ2 a link to /dev/zero", "NODES.TQ2", "/dev/zero", 2},
        {"NODES.TQ2 a link to /dev/full", "NODES.TQ2", "/dev/full", 2},
        {"CONFIG.TQ2 a FIFO", "CONFIG.TQ2", "", 2},
        {"CONFIG.TQ2 a link to /dev/zero", "CONFIG.TQ2", "/dev/zero", 2},
        {"BAUDRATE.TQ2 a FIFO", "BAUDRATE.TQ2", "", 5},
        {"BAUDRATE.TQ2 a link to /dev/zero", "BAUDRATE.TQ2", "/dev/zero", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::remove_all(work);
        fs::create_directories(work);
        MakeHome(home, HomeConfig{});
        const fs::path place = (c.file == "BAUDRATE.TQ2" ? work : home) / c.file;
        fs::remove(place);
        if (c.device.empty()) {
            ASSERT_EQ(mkfifo(place.c_str(), 0666), 0);
        } else {
            fs::create_symlink(c.device, place);
        }
        RunResult run = RunBounded(HostProgram(), {home.string()}, work);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
        EXPECT_EQ(run.output.find("Done!"), std::string::npos) << run.output;
        if (c.exitCode == 2) {
            EXPECT_EQ(run.output, Banner + CouldNotOpen);
            // The home's NODES.TQ2 is the plan's second place: the first, with
            // NodeDir empty, is the current directory's, named from the root.
            std::string first =
                c.file == "NODES.TQ2" ? (work / "NODES.TQ2").string() + ": No such file or directory; " : "";
            EXPECT_EQ(run.errors,
                      "quillfen: " + first + place.string() + ": Not a regular file; run tq2 check " + home.string() + "\n");
        } else {
            EXPECT_TRUE(std::regex_search(run.output, std::regex("Runtime error 005 at "))) << run.output;
            EXPECT_EQ(run.errors,
                      "quillfen: " + place.string() + ": Not a regular file; run tq2 check " + home.string() + "\n");
        }
    }
}

TEST_F(ProgramTest, AConfigurationThisUserMayOnlyReadIsRead) {
    // No write permission bits: never opened for writing, not even by root.
    MakeHome(home, HomeConfig{});
    chmod((home / "CONFIG.TQ2").c_str(), 0444);
    RunResult run = RunHome();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, Banner + DoneTail);
    // The list holds pairs of node and speed: an empty record for node 0, then node 1 with 38400.
    EXPECT_EQ(Baud(), BaudBytes({{0, 0}, {1, 38400}}));
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2").size(), 5u * 128) << "the node file is still opened for writing";
}

TEST_F(ProgramTest, BaudFileThatCannotBeWrittenGivesTheRuntimeErrorLine) {
    MakeHome(home, HomeConfig{});
    // Every node has its record already, so the only write of the run is this node's.
    WriteBytes(home / "NODES.TQ2", Bytes(5 * 128));
    // Matches the last line of the output only: a three-digit code, then a place written as two
    // groups of four hexadecimal digits.
    const std::regex runtimeError005(
        "\\nRuntime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\\n$");

    WriteBytes(work / "BAUDRATE.TQ2", {9, 9, 9, 9});
    chmod((work / "BAUDRATE.TQ2").c_str(), 0444);
    RunResult readOnly = RunHome();
    EXPECT_EQ(readOnly.exitCode, 5);
    EXPECT_TRUE(std::regex_search(readOnly.output, runtimeError005)) << readOnly.output;
    // Node 1 would have written at offset 4. The file still has its first four bytes and no more,
    // so the refusal came before any change.
    EXPECT_EQ(Baud(), (Bytes{9, 9, 9, 9}));
    fs::remove(work / "BAUDRATE.TQ2");

    // A directory under the file's name must give the same code 5 as the read-only file.
    fs::create_directory(work / "BAUDRATE.TQ2");
    RunResult directory = RunHome();
    EXPECT_EQ(directory.exitCode, 5);
    EXPECT_TRUE(std::regex_search(directory.output, runtimeError005)) << directory.output;
    fs::remove(work / "BAUDRATE.TQ2");

    // A disk that takes no more bytes: a file-size limit of 0, with the signal
    // for it ignored, makes every write come back short.
    RunOptions options;
    options.workingDirectory = work;
    // The limit is set by a shell that then runs the program, which is why the program's path and
    // the home travel as arguments and /bin/sh is what gets started.
    options.arguments = UnderFileSizeLimit(0, {HostProgram().string(), home.string()});
    RunResult full = RunProgram("/bin/sh", options);
    EXPECT_EQ(full.exitCode, 101);
    EXPECT_TRUE(std::regex_search(full.output, std::regex("\\nRuntime error 101 at [0-9A-F:]{9}\\.\\n$")))
        << full.output;
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), Bytes(5 * 128));

    // The same limit with the signal at its default: the program ignores it
    // itself, so the write is short and the line is the one meant, not a kill.
    fs::remove(work / "BAUDRATE.TQ2");
    options.arguments = UnderFileSizeLimit(0, {HostProgram().string(), home.string()}, false);
    RunResult limited = RunProgram("/bin/sh", options);
    EXPECT_EQ(limited.exitCode, 101) << "SIGXFSZ kills with 128 + 25 = 153";
    EXPECT_TRUE(std::regex_search(limited.output, std::regex("\\nRuntime error 101 at [0-9A-F:]{9}\\.\\n$")))
        << limited.output;
}

// A runtime error of a file operation names the file and the reason on standard
// error, as the open failures do; the line on standard output and the exit code
// are as they always were, and the failing place is a place in the program,
// the same on every run although the program is loaded elsewhere each time.
TEST_F(ProgramTest, ARuntimeErrorNamesItsFileOnStandardErrorAtTheSamePlaceEveryRun) {
    MakeHome(home, HomeConfig{});
    WriteBytes(home / "NODES.TQ2", Bytes(5 * 128));
    struct Case {
        const char* what;
        std::function<void()> make;
        bool limited;   // run under a file-size limit of 0
        int code;
        std::string reason;
    };
    fs::path baud = work / "BAUDRATE.TQ2";
    const Case cases[] = {
        {"read-only BAUDRATE.TQ2",
         [&] {
             WriteBytes(baud, {9, 9, 9, 9});
             chmod(baud.c_str(), 0444);
         },
         false, 5, "Permission denied"},
        {"BAUDRATE.TQ2 a directory", [&] { fs::create_directory(baud); }, false, 5, "Is a directory"},
        {"a file-size limit of 0", [] {}, true, 101, "File too large"},
    };
    const std::regex runtimeLine("\\nRuntime error ([0-9]{3}) at ([0-9A-F]{4}:[0-9A-F]{4})\\.\\n$");
    for (const auto& c : cases) {
        std::string places;
        for (int run = 1; run <= 3; ++run) {
            fs::remove_all(baud);
            c.make();
            RunOptions options;
            options.workingDirectory = work;
            // A file the sysop's tool finds wrong is followed by the command to
            // run; a full disk is not its to find.
            const bool advised = c.code == 2 || c.code == 3 || c.code == 5 || c.code == 33;
            std::string explained = "quillfen: " + baud.string() + ": " + c.reason +
                                    (advised ? "; run tq2 check " + home.string() : std::string()) + "\n";
            if (!c.limited) {
                options.arguments = {home.string()};
            } else {
                options.arguments = UnderFileSizeLimit(0, {HostProgram().string(), home.string()});
                // The limit holds for a file that standard error would be, too:
                // the line goes into the pipe of standard output.
                options.errorsWithOutput = true;
            }
            RunResult result = RunProgram(c.limited ? fs::path("/bin/sh") : HostProgram(), options);
            EXPECT_EQ(result.exitCode, c.code) << c.what;
            if (c.limited) {
                ASSERT_GE(result.output.size(), explained.size()) << c.what;
                EXPECT_EQ(result.output.substr(result.output.size() - explained.size()), explained) << c.what;
                result.output.resize(result.output.size() - explained.size());
            }
            std::smatch line;
            ASSERT_TRUE(std::regex_search(result.output, line, runtimeLine)) << c.what << ": " << result.output;
            EXPECT_EQ(std::stoi(line[1]), c.code) << c.what;
            if (!c.limited) EXPECT_EQ(result.errors, explained) << c.what;
            if (run == 1) places = line[2];
            EXPECT_EQ(line[2], places) << c.what << ": run " << run;
        }
        std::printf("%s: Runtime error %03d at %s on three runs\n", c.what, c.code, places.c_str());
    }
    fs::remove_all(baud);
}

TEST_F(ProgramTest, PipedOutputIsPlainText) {
    MakeHome(home, HomeConfig{});
    // The terminal type is one that does get colours, so their absence is owed to the pipe alone.
    RunResult run = Run({home.string()}, {{"TERM", "xterm"}});
    EXPECT_EQ(run.output, Banner + DoneTail);
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.output.find('\r'), std::string::npos);
}

// What a run says goes out in one write, to a file as to a terminal; a line on
// standard error comes after what was said before it, in one write of its own.
TEST_F(ProgramTest, ARunSaysEverythingInOneWriteAndAnErrorLineInAnother) {
    struct Case {
        const char* what;
        bool withNodeFile;
        bool onTerminal;
        // The failing case leaves out the word ERROR! because on a terminal a colour sequence
        // stands between it and the rest of the message.
        const char* last;   // the end of what standard output shows
        size_t writes;      // to standard output: what comes before the error line goes out before it
    };
    const Case cases[] = {
        {"to a file", true, false, "Done!", 1},
        {"on a terminal", true, true, "Done!", 1},
        {"failing, on a terminal", false, true, " - Could Not Open CONFIG.TQ2!", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        MakeHome(home, HomeConfig{}, c.withNodeFile);
        fs::path trace = dir / "trace";
        RunOptions options;
        options.workingDirectory = work;
        // The trace goes to a file of its own and -qq silences strace's own remarks, so the
        // program's output stays as it was. Only write calls are recorded.
        options.arguments = {"-qq", "-e", "trace=write", "-o", trace.string(), HostProgram().string(), home.string()};
        options.environment = {{"TERM", "xterm"}};
        options.outputOnTerminal = options.errorsOnTerminal = c.onTerminal;
        RunResult run = RunProgram("/usr/bin/strace", options);
        EXPECT_EQ(run.exitCode, c.withNodeFile ? 0 : 2) << run.output << run.terminal;
        std::string shown = c.onTerminal ? run.terminal : run.output;
        EXPECT_NE(shown.find(c.last), std::string::npos) << shown;
        std::string calls = ReadText(trace);
        // Counts how often the text occurs in the trace. Looking for "write(1, " with the
        // descriptor keeps the two streams apart.
        auto count = [&](const std::string& call) {
            size_t n = 0;
            for (size_t at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1)) ++n;
            return n;
        };
        EXPECT_EQ(count("write(1, "), c.writes) << calls;
        EXPECT_EQ(count("write(2, "), c.withNodeFile ? 0u : 1u) << calls;
        // On a terminal both streams arrive in one capture, so the positions in it give the order
        // in which the user sees them.
        if (!c.withNodeFile) {
            size_t said = shown.find("Could Not Open");
            size_t named = shown.find("quillfen: ");
            ASSERT_NE(named, std::string::npos) << shown;
            EXPECT_LT(said, named) << "standard output first\n" << shown;
        }
    }
}

// Runs the program on a terminal and returns all it wrote there.
std::string RunOnTerminal(const fs::path& work, const std::vector<std::string>& arguments,
                          std::map<std::string, std::string> environment, int& exitCode) {
    RunOptions options;
    options.workingDirectory = work;
    options.arguments = arguments;
    options.environment = std::move(environment);
    // Standard error goes to the terminal as well, so the returned text holds both streams in the
    // order they were written.
    options.outputOnTerminal = options.errorsOnTerminal = true;
    RunResult run = RunProgram(HostProgram(), options);
    // A program killed by a signal yields -1, which no real exit code can equal, so a crash cannot
    // pass for an expected failure.
    exitCode = run.signal != 0 ? -1 : run.exitCode;
    return run.terminal;
}

TEST_F(ProgramTest, OnATerminalColoursAndTheCursorAreSetAndGivenBack) {
    // The missing node file leads to the error message, the one outcome here that uses the
    // blinking red and the white text.
    MakeHome(home, HomeConfig{}, /*withNodeFile=*/false);
    int code = -1;
    std::string screen = RunOnTerminal(work, {home.string()}, {{"TERM", "xterm"}}, code);
    EXPECT_EQ(code, 2);
    const std::string green = "\x1b[0;32;40m", lightGreen = "\x1b[0;92;40m";
    // In these sequences 0 clears earlier attributes, 5 blinks, 91 and 97 are the bright red and
    // white, and 40 is a black background.
    const std::string blinkingLightRed = "\x1b[0;5;91;40m", white = "\x1b[0;97;40m";
    const std::string hide = "\x1b[?25l", show = "\x1b[?25h", reset = "\x1b[0m";
    size_t at = 0;
    for (const std::string& piece : {green, std::string("Quillfen v1.05"), lightGreen, hide, blinkingLightRed,
                                     std::string("ERROR!"), white, std::string(" - Could Not Open CONFIG.TQ2!"),
                                     show, reset}) {
        // Each search starts behind the piece found before it, so the pieces must come in this
        // order, though other text may lie between them. The cursor and the colours are thus given
        // back after the message.
        size_t found = screen.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << screen;
        at = found + piece.size();
    }

    std::string plain = RunOnTerminal(work, {home.string()}, {{"TERM", "xterm"}, {"NO_COLOR", "1"}}, code);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << "NO_COLOR";
    plain = RunOnTerminal(work, {home.string()}, {{"TERM", "dumb"}}, code);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << "TERM=dumb";
    std::string coloured = RunOnTerminal(work, {home.string()}, {{"TERM", "xterm"}, {"NO_COLOR", ""}}, code);
    EXPECT_NE(coloured.find(green), std::string::npos) << "an empty NO_COLOR asks for nothing";
}

TEST_F(ProgramTest, TheCursorComesBackWhenTheProgramStopsEarly) {
    HomeConfig config;
    config.version = 150;
    MakeHome(home, config);
    int code = -1;
    std::string screen = RunOnTerminal(work, {home.string()}, {{"TERM", "xterm"}}, code);
    EXPECT_EQ(code, 1);
    size_t hidden = screen.find("\x1b[?25l");
    size_t mismatch = screen.find("Version mismatch");
    // Without this check the test could pass on a run that never hid the cursor and so had nothing
    // to restore.
    ASSERT_NE(hidden, std::string::npos);
    ASSERT_NE(mismatch, std::string::npos);
    // The search begins at the message, so a sequence sent earlier in the run does not count.
    EXPECT_NE(screen.find("\x1b[?25h", mismatch), std::string::npos) << screen;
    EXPECT_NE(screen.find("\x1b[0m", mismatch), std::string::npos) << screen;
}

TEST_F(ProgramTest, ANulInTheNodeDirectoryNamesNoOtherFile) {
    // The node directory field holds the path of another file and a NUL byte:
    // the system must never see the part before the NUL, or victim.txt would be
    // opened as the node file and grown.
    fs::create_directories(dir / "sub");
    const Bytes victimBytes{'k', 'e', 'e', 'p'};
    // The NUL is built as a string of length 1, since a literal "\0" would be taken as an empty C
    // string and add nothing.
    for (const std::string& field : {(dir / "victim.txt").string() + std::string(1, '\0'),
                                     (dir / "sub").string() + std::string(1, '\0') + "/",
                                     (dir / "victim.txt").string() + std::string(1, '\0') + "x/"}) {
        WriteBytes(dir / "victim.txt", victimBytes);
        // These two empty files catch the wrong readings of the second field: dropping the NUL
        // gives sub/NODES.TQ2, and cutting at it before the name is added gives subNODES.TQ2.
        // Either would grow if it were opened.
        WriteBytes(dir / "sub" / "NODES.TQ2", {});
        WriteBytes(dir / "subNODES.TQ2", {});
        HomeConfig config;
        config.nodeDir = field;
        MakeHome(home, config);
        RunResult run = RunHome();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(ReadBytes(dir / "victim.txt"), victimBytes);
        EXPECT_EQ(ReadBytes(dir / "sub" / "NODES.TQ2").size(), 0u);
        EXPECT_EQ(ReadBytes(dir / "subNODES.TQ2").size(), 0u);
        EXPECT_EQ(ReadBytes(home / "NODES.TQ2").size(), 5u * 128) << "the home's node file, as for a missing one";
    }
}

TEST_F(ProgramTest, ControlBytesOfANameAreNeverPrintedRaw) {
    // A node directory named to retitle and clear the sysop's terminal, whose
    // node file has no record for this node (past the count): the read error
    // names it.
    const std::string hostile = "n\x1b]0;owned\x07\x1b[2J\x7f";
    const std::string shown = "n?]0;owned??[2J?";
    fs::path nodes = dir / hostile;
    fs::create_directories(nodes);
    WriteBytes(nodes / "NODES.TQ2", {});
    HomeConfig config;
    config.node = 6;
    config.nodeDir = nodes.string() + "/";
    MakeHome(home, config, false);

    RunResult piped = RunHome();
    EXPECT_EQ(piped.exitCode, 2);
    EXPECT_NE(piped.output.find("READ Error 100 on file " + (dir / shown).string() + "/NODES.TQ2\n"),
              std::string::npos) << piped.output;
    EXPECT_EQ(piped.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(piped.output.find('\x07'), std::string::npos);

    int code = -1;
    std::string screen = RunOnTerminal(work, {home.string()}, {{"TERM", "xterm"}}, code);
    EXPECT_EQ(code, 2);
    EXPECT_NE(screen.find(shown), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x1b]0;"), std::string::npos) << "no title sequence reaches the terminal";
    EXPECT_EQ(screen.find("\x1b[2J"), std::string::npos) << "no clear-screen sequence reaches the terminal";

    // The standard-error line names such a file with the same '?'.
    fs::remove(nodes / "NODES.TQ2");
    fs::create_directory(nodes / "NODES.TQ2");
    RunResult refused = RunHome();
    EXPECT_EQ(refused.errors, "quillfen: " + (dir / shown).string() + "/NODES.TQ2: Is a directory; " + home.string() +
                                  "/NODES.TQ2: No such file or directory; run tq2 check " + home.string() + "\n");
}

// A run of the program whose current directory is made by prepare just before
// the program starts, in a shell: prepare may take it away.
RunResult RunInShell(const fs::path& work, const std::string& script, const fs::path& home) {
    RunOptions options;
    options.workingDirectory = work;
    // The shell takes the two arguments after the script as $0 and $1, and the quotes keep odd
    // characters in the paths intact. With exec the program replaces the shell, so it keeps the
    // current directory and its exit code is the one returned.
    options.arguments = {"-c", script + "; exec \"$0\" \"$1\"", HostProgram().string(), home.string()};
    return RunProgram("/bin/sh", options);
}

TEST_F(ProgramTest, ABaudFileThatCannotBeCreatedReportsTheCreationsOwnError) {
    MakeHome(home, HomeConfig{});
    // The node file is complete, so creating BAUDRATE.TQ2 is the first thing that can fail in
    // these runs.
    WriteBytes(home / "NODES.TQ2", Bytes(5 * 128));
    auto runtimeError = [](int code) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03d", code);
        return std::regex(std::string("\\nRuntime error ") + digits + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\\n$");
    };

    // The current directory deleted under the program: a path that is gone, 3.
    fs::path gone = dir / "gone";
    fs::create_directories(gone);
    // Linux lets a process remove its empty current directory. The process stays in it, but
    // creating a file there fails because the path no longer exists.
    RunResult deleted = RunInShell(gone, "rmdir \"$PWD\"", home);
    EXPECT_EQ(deleted.exitCode, 3) << deleted.output;
    EXPECT_TRUE(std::regex_search(deleted.output, runtimeError(3))) << deleted.output;

    // An immutable current directory: EPERM is access denied, 5.
    fs::path immutable = dir / "immutable";
    fs::create_directories(immutable);
    // Setting the attribute takes privilege and a file system that knows it. The command's result
    // decides whether this case is run or only mentioned.
    if (std::system(("chattr +i '" + immutable.string() + "' 2>/dev/null").c_str()) == 0) {
        RunResult onImmutable = RunInShell(immutable, "true", home);
        // Taken off straight after the run, because an immutable directory could not be deleted
        // with the rest of the temporary directory.
        std::system(("chattr -i '" + immutable.string() + "'").c_str());
        EXPECT_EQ(onImmutable.exitCode, 5) << onImmutable.output;
        EXPECT_TRUE(std::regex_search(onImmutable.output, runtimeError(5))) << onImmutable.output;
    } else {
        std::printf("chattr +i is refused on this file system: the immutable case is not shown\n");
    }

    // A current directory on a read-only mount (root ignores permission bits,
    // not a read-only mount): EROFS is access denied, 5.
    fs::path source = dir / "source", readOnly = dir / "read-only";
    fs::create_directories(source);
    fs::create_directories(readOnly);
    // Mounting needs privilege too. The skip affects only what follows; the checks above have
    // already been made.
    if (mount(source.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    }
    // Linux does not apply the read-only flag when a bind mount is first made, so a second call
    // has to remount it read-only.
    bool remounted = mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    RunResult onReadOnly = RunInShell(readOnly, "true", home);
    // Unmounted before the first ASSERT below, which leaves the test on failure and would
    // otherwise leave the mount inside the temporary directory.
    umount(readOnly.c_str());
    ASSERT_TRUE(remounted);
    EXPECT_EQ(onReadOnly.exitCode, 5) << onReadOnly.output;
    EXPECT_TRUE(std::regex_search(onReadOnly.output, runtimeError(5))) << onReadOnly.output;
    // The mount showed this same directory, so a file created through it would be visible here.
    EXPECT_FALSE(fs::exists(source / "BAUDRATE.TQ2"));
}

TEST_F(ProgramTest, StandardOutputThatCannotBeWrittenIsReportedOnStandardError) {
    MakeHome(home, HomeConfig{});
    int gonePipe[2];
    ASSERT_EQ(pipe(gonePipe), 0);
    // Closed before any program is started: a child that inherited this end would count as a
    // reader, and the write would succeed.
    close(gonePipe[0]);   // the reader has gone before the first write
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    struct Case {
        const char* what;
        int output;    // the descriptor standard output is; -1: closed
        int code;
    };
    // Writing to /dev/full fails for lack of space and gives 101, while a closed descriptor or a
    // pipe without reader gives 29. The last case also shows that SIGPIPE does not kill the
    // program before it can report.
    const Case cases[] = {
        {"/dev/full", full, 101},
        {"closed", -1, 29},
        {"a pipe without reader", gonePipe[1], 29},
    };
    for (const auto& c : cases) {
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {home.string()};
        options.outputDescriptor = c.output;
        options.closeOutput = c.output < 0;
        RunResult run = RunProgram(HostProgram(), options);
        EXPECT_EQ(run.exitCode, c.code) << c.what;
        char line[64];
        std::snprintf(line, sizeof line, "Runtime error %03d at ", c.code);
        // Position 0 means that the line opens standard error, with nothing in front of it.
        EXPECT_EQ(run.errors.find(line), 0u) << c.what << ": " << run.errors;
        // regex_match covers the whole text, so this one line must be all there is on standard
        // error.
        EXPECT_TRUE(std::regex_match(run.errors, std::regex("Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\\n")))
            << c.what << ": " << run.errors;
    }
    // The test keeps both descriptors open until the loop is over, since the runs are handed them
    // as their standard output.
    close(gonePipe[1]);
    close(full);
}

}  // namespace
