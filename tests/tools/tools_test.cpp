// tq2 and quillfen's --help and --version, run as the sysop runs them.
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <iomanip>
#include <regex>
#include <sstream>

#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "main/usage.h"
#include "tests/support/support.h"

#include <nlohmann/json.hpp>

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;
namespace config = bbs::config;

// A run of a program as the tests start it: a clean environment, standard
// output and standard error kept apart.
RunResult RunIn(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& cwd) {
    // The working directory is part of each test: the tools look up relative names from it, and
    // quillfen writes BAUDRATE.TQ2 into it. A call with another cwd therefore tests other files,
    // even with the same arguments.
    RunOptions options;
    options.workingDirectory = cwd;
    options.arguments = arguments;
    return RunProgram(program, options);
}

// One JSON object on one line, as every --json output is.
Json ParseJson(const std::string& text) {
    // The checks are EXPECT and not ASSERT because an ASSERT macro can only stand in a function
    // that returns void, and this one returns the value. The early return keeps text.back() away
    // from an empty string, where it would be undefined.
    EXPECT_FALSE(text.empty());
    if (text.empty()) return Json::object();
    EXPECT_EQ(text.back(), '\n');
    // Together with the check of the last character this puts the single newline at the very end,
    // so an output spread over several lines fails here even if it would parse.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    try {
        Json value = Json::parse(text);
        EXPECT_TRUE(value.is_object()) << text;
        return value;
    } catch (const std::exception& e) {
        // The failure is recorded and an empty object returned. Looking up a key in it gives null,
        // so the caller's own comparisons fail with readable messages instead of an exception
        // ending the test.
        ADD_FAILURE() << e.what() << " in: " << text;
        return Json::object();
    }
}

// The record tq2 must write: these fields in the core's layout, every other byte zero.
Bytes ExpectedRecord(const config::ConfigFields& fields) {
    // The buffer starts as all zeros and has the full record size, so any byte that
    // PackConfigFields does not set is expected to be zero in the file as well. A test that
    // compares with this record checks the unused parts too, not only the fields.
    Bytes record(config::ConfigRecordSize, 0);
    config::PackConfigFields(fields, record.data());
    return record;
}

// Capacity is the most characters the stored string can hold and must match the field it is
// assigned to, as NodeDirCapacity does for NodeDir. The braces in the body give the string a
// defined start value before Assign fills it.
template <uint8_t Capacity>
platform::ShortString<Capacity> Short(const std::string& text) {
    platform::ShortString<Capacity> s{};
    platform::Assign(s, TextOf(text));
    return s;
}

// The fixture ties each program to one directory: tq2 runs in dir.path() and quillfen in work. A
// relative name such as "nodes/" thus means different places to the two, and tests that need both
// to agree on one pass absolute paths or call RunIn themselves.
class Tq2Test : public HomeTest {
protected:

    RunResult Tq2(std::vector<std::string> arguments) { return RunIn(Tq2Program(), arguments, dir.path()); }
    // The options come by value, so the command and the home can be put in front without touching
    // the caller's list. The case tables below hold only what differs: {"--nodes", "4"} becomes
    // init, the home, --nodes, 4.
    RunResult Init(std::vector<std::string> options) {
        options.insert(options.begin(), {"init", home.string()});
        return Tq2(options);
    }
    // Running in work means a successful run leaves its BAUDRATE.TQ2 there. Tests that run
    // quillfen more than once remove that file between runs where an earlier record would disturb
    // the next check.
    RunResult Quillfen(std::vector<std::string> arguments) { return RunIn(HostProgram(), arguments, work); }
};

// Each case goes through three views of the same values: the bytes init writes, the JSON of show,
// and the text of show. The bytes are compared first, so a wrong value in show can be told from a
// wrong value in the file.
TEST_F(Tq2Test, InitThenShowConfigGivesBackEveryField) {
    // With the separator added later the names are 45 and 85 characters long, the longest that
    // init takes. The test of wrong command lines uses 46 and 86, so the two tests hold the limit
    // from both sides.
    const std::string nodeDir45(44, 'n'), chatDir85(84, 'c');
    struct Case {
        std::vector<std::string> options;
        int16_t node, nodes;
        uint8_t speedFlag, speedCode, delay;
        std::string nodeDir, chatDir;
        // The speed that show should derive from the speed code, not a value stored in CONFIG.TQ2.
        // Code 9 gives 38400 and code 13 gives 16800, while a cleared speed flag or the code 14
        // gives 0.
        uint16_t baud;
        // The clock follows from the delay code: 0, 1 and 2 each have a name in the cases below,
        // and 255 has none, so null is expected there.
        const char* clock;   // nullptr: JSON null
    };
    const Case cases[] = {
        {{"--nodes", "4", "--node", "1", "--speed", "9", "--delay", "1"}, 1, 4, 1, 9, 1, "", "", 38400, "MS-DOS clock"},
        {{"--nodes", "1", "--node", "0", "--no-speed", "--delay", "2", "--node-dir", "nodes/", "--chat-dir",
          "C:\\CHAT\\"},
         0, 1, 0, 0, 2, "nodes/", "C:\\CHAT\\", 0, "BIOS tick counter"},
        // The widest values every field takes.
        {{"--nodes", "32767", "--node", "32767", "--speed", "13", "--delay", "255", "--node-dir", nodeDir45 + "/",
          "--chat-dir", chatDir85 + "\\"},
         32767, 32767, 1, 13, 255, nodeDir45 + "/", chatDir85 + "\\", 16800, nullptr},
        // No speed option and no delay: flag, code and delay stay zero.
        {{"--nodes=8", "--node=5"}, 5, 8, 0, 0, 0, "", "", 0, "BIOS time-of-day service"},
        // A code past the table is stored; quillfen records baud 0 for it.
        {{"--nodes", "2", "--node", "2", "--speed", "14"}, 2, 2, 1, 14, 0, "", "", 0, "BIOS time-of-day service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        // Each case needs an empty place, because init refuses with exit code 4 when a CONFIG.TQ2
        // is already there and --force is not given.
        fs::remove_all(home);
        RunResult init = Init(c.options);
        ASSERT_EQ(init.exitCode, 0) << init.errors;
        EXPECT_EQ(init.output, "");

        config::ConfigFields fields{};
        fields.NodeNumber = c.node;
        fields.NodeCount = c.nodes;
        // No option sets the version; init has to write the minimum by itself. Show is later
        // expected to report it as 200.
        fields.Version = config::MinimumConfigVersion;
        fields.NodeDir = Short<config::NodeDirCapacity>(c.nodeDir);
        fields.ChatDir = Short<config::ChatDirCapacity>(c.chatDir);
        fields.SpeedFlag = c.speedFlag;
        fields.SpeedCode = c.speedCode;
        fields.DelayCode = c.delay;
        // The whole file is compared, so a field at a wrong offset, a stray byte in an unused part
        // or a wrong length all fail here.
        EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), ExpectedRecord(fields));
        // The node file is made where quillfen looks first: in the node directory
        // (relative to the current directory, here tq2's), else in the home.
        fs::path nodesAt = c.nodeDir.empty() ? home : dir.path() / c.nodeDir;
        ASSERT_TRUE(fs::exists(nodesAt / "NODES.TQ2")) << nodesAt;
        // Init makes the node file empty and leaves it to quillfen to grow it to one record per
        // node. The next check makes sure that a home with a node directory does not get a second
        // node file of its own.
        EXPECT_EQ(fs::file_size(nodesAt / "NODES.TQ2"), 0u);
        EXPECT_EQ(fs::exists(home / "NODES.TQ2"), c.nodeDir.empty());
        // The chat directory is made as well, for the BBS to make CHAT.TQ2 in.
        if (!c.chatDir.empty()) {
            // The stored name may use backslashes, but the host's paths need slashes. "C:\CHAT\"
            // becomes "C:/CHAT/", which under dir is a plain directory named "C:" with CHAT in it.
            std::string chat = c.chatDir;
            std::replace(chat.begin(), chat.end(), '\\', '/');
            EXPECT_TRUE(fs::is_directory(dir.path() / chat)) << chat;
        }

        RunResult shown = Tq2({"show", "config", "--json", (home / "CONFIG.TQ2").string()});
        ASSERT_EQ(shown.exitCode, 0) << shown.errors;
        Json v = ParseJson(shown.output);
        // The expected name is made canonical because show prints the resolved path, and the
        // temporary directory may itself be reached through a link.
        EXPECT_EQ(v["file"], fs::canonical(home / "CONFIG.TQ2").string());
        EXPECT_EQ(v["size"], 6858);
        EXPECT_EQ(v["size_ok"], true);
        EXPECT_EQ(v["version_ok"], true);
        EXPECT_EQ(v["problems"], Json::array());
        EXPECT_EQ(v["node_number"], c.node);
        EXPECT_EQ(v["node_count"], c.nodes);
        EXPECT_EQ(v["multinode"], c.nodes > 1);
        EXPECT_EQ(v["version"], 200);
        EXPECT_EQ(v["node_dir"], c.nodeDir);
        EXPECT_EQ(v["chat_dir"], c.chatDir);
        EXPECT_EQ(v["speed_flag"], c.speedFlag != 0);
        EXPECT_EQ(v["speed_code"], c.speedCode);
        EXPECT_EQ(v["baud"], c.baud);
        EXPECT_EQ(v["delay_code"], c.delay);
        // A null clock has to take the other branch: a null character pointer cannot be compared
        // as a string, so the JSON value is asked whether it is null instead.
        if (c.clock) EXPECT_EQ(v["delay_clock"], c.clock);
        else EXPECT_TRUE(v["delay_clock"].is_null());

        // The text form names the same values; the home may be given for the file.
        RunResult text = Tq2({"show", "config", home.string()});
        ASSERT_EQ(text.exitCode, 0) << text.errors;
        // The pattern holds the label to the start of a line and the value to its end, or to an
        // explanation opened by " (". Without these ends "4" would also match a line that says
        // "40". The values passed in are digits, so they need no escaping in the expression.
        auto line = [&](const std::string& label, const std::string& value) {
            std::regex pattern("(^|\n)" + label + " +" + value + "( \\(|\n)");
            EXPECT_TRUE(std::regex_search(text.output, pattern)) << label << " " << value << " in:\n" << text.output;
        };
        line("node number", std::to_string(c.node));
        line("node count", std::to_string(c.nodes));
        line("version", "200");
        line("speed flag", std::to_string(c.speedFlag));
        line("speed code", std::to_string(c.speedCode));
        line("baud rate", std::to_string(c.baud));
        line("delay code", std::to_string(c.delay));
        // The text form puts the directory in quotes with each backslash doubled, and the
        // replacement builds that form. An empty directory is looked for as two quotes with
        // nothing between them.
        EXPECT_NE(text.output.find("\"" + std::regex_replace(c.nodeDir, std::regex("\\\\"), "\\\\") + "\""),
                  std::string::npos);
    }
}

// The shipped sample files must equal what init writes for exactly these options. A change to the
// record layout or to init's defaults therefore means making the sample home again.
TEST_F(Tq2Test, InitMakesTheShippedSampleHome) {
    ASSERT_EQ(Init({"--nodes", "4", "--node", "1", "--speed", "9", "--delay", "1"}).exitCode, 0);
    fs::path sample = SourceDirectory() / "tools" / "sample-home";
    EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), ReadBytes(sample / "CONFIG.TQ2"));
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), ReadBytes(sample / "NODES.TQ2"));
}

TEST_F(Tq2Test, InitReplacesConfigOnlyWhenForcedAndKeepsTheNodeRecords) {
    // The records are filled with 7 so that both keeping and emptying them can be seen. There are
    // five, while the command line below asks for two nodes, so cutting the file down to the new
    // node count would be noticed too.
    const Bytes records(5 * 128, 7);   // the nodes' own records, which the BBS wrote
    struct Case {
        std::vector<std::string> options;
        bool withConfig;               // a CONFIG.TQ2 is there before
        int exitCode;
        std::vector<std::string> named;  // files the refusal names
        bool configReplaced;
        bool nodesEmptied;   // every record zero, the length kept
    };
    const Case cases[] = {
        {{}, true, 4, {"CONFIG.TQ2"}, false, false},
        {{"--empty-nodes"}, true, 4, {"CONFIG.TQ2", "NODES.TQ2"}, false, false},
        {{"--empty-nodes"}, false, 4, {"NODES.TQ2"}, false, false},
        {{"--force"}, true, 0, {}, true, false},
        {{"-f"}, false, 0, {}, true, false},
        // A node file alone is kept: it is the one the home shares with others.
        {{}, false, 0, {}, true, false},
        {{"--force", "--empty-nodes"}, true, 0, {}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + (c.withConfig ? " with CONFIG.TQ2" : " without"));
        fs::remove_all(home);
        fs::create_directories(home);
        // The node file is written after the home is made, so its contents are the marked records
        // in every case, whatever MakeHome does.
        if (c.withConfig) MakeHome(home, HomeConfig{}, false);
        WriteBytes(home / "NODES.TQ2", records);
        Bytes before = c.withConfig ? ReadBytes(home / "CONFIG.TQ2") : Bytes{};

        std::vector<std::string> options{"--nodes", "2", "--node", "2"};
        // The options of the case come after the required ones, so an empty list is still a
        // complete command line, and an exit code of 4 comes from the files found and not from a
        // usage error.
        options.insert(options.end(), c.options.begin(), c.options.end());
        RunResult outcome = Init(options);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.errors;
        EXPECT_EQ(outcome.output, "");
        for (const std::string& name : c.named) {
            EXPECT_NE(outcome.errors.find((home / name).string()), std::string::npos) << name << ": " << outcome.errors;
        }
        // With one file to blame, the other must not appear in the message at all. A sysop who
        // reads it should not be led to think that both stand in the way.
        if (c.named.size() == 1) {
            const char* other = c.named[0] == "CONFIG.TQ2" ? "NODES.TQ2" : "CONFIG.TQ2";
            EXPECT_EQ(outcome.errors.find(other), std::string::npos) << outcome.errors;
        }
        // The new record holds node 2 of 2, unlike the node 1 of 4 that HomeConfig gives, so a
        // replacement shows in the fields. After a refusal the old bytes must still be there, or
        // still no file at all: init has to decide before it writes anything.
        if (c.configReplaced) {
            config::ConfigFields fields = config::UnpackConfigFields(ReadBytes(home / "CONFIG.TQ2").data());
            EXPECT_EQ(fields.NodeNumber, 2);
            EXPECT_EQ(fields.NodeCount, 2);
        } else if (c.withConfig) {
            EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), before);
        } else {
            EXPECT_FALSE(fs::exists(home / "CONFIG.TQ2"));
        }
        // Emptied in place: a node running meanwhile finds no record gone.
        EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), c.nodesEmptied ? Bytes(records.size(), 0) : records);
    }
}

TEST_F(Tq2Test, InitFindsAnExistingFileInAnyCase) {
    // Another spelling of the same file is the file quillfen opens: init keeps or
    // replaces that one and makes no second file beside it.
    fs::create_directories(home);
    WriteBytes(home / "config.tq2", ConfigBytes(HomeConfig{}));
    WriteBytes(home / "Nodes.Tq2", Bytes(3 * 128, 1));
    // The existing files are spelled in other ways than init's own names, yet the refusal must be
    // the same as for CONFIG.TQ2. On a file system that tells case apart, an exact lookup alone
    // would miss them.
    EXPECT_EQ(Init({"--nodes", "2", "--node", "1"}).exitCode, 4);
    RunResult forced = Init({"--nodes", "2", "--node", "1", "--force"});
    ASSERT_EQ(forced.exitCode, 0) << forced.errors;
    // The order in which a directory is listed is not defined, so the names are sorted first.
    // Sorting by byte value puts capitals before small letters, which is why CONFIG.BAK comes
    // first and config.tq2 last.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // The replaced file is kept beside it as CONFIG.BAK.
    EXPECT_EQ(names, (std::vector<std::string>{"CONFIG.BAK", "Nodes.Tq2", "config.tq2"}));
    EXPECT_EQ(config::UnpackConfigFields(ReadBytes(home / "config.tq2").data()).NodeCount, 2);
    // The node file keeps its three records, 384 bytes, although init was run for two nodes:
    // --force replaces the configuration but leaves the records alone.
    EXPECT_EQ(fs::file_size(home / "Nodes.Tq2"), 3u * 128);
}

TEST_F(Tq2Test, HomesSharingANodeDirectoryGrowOneNodeFile) {
    // Two nodes' homes point at one node directory, in the spellings a sysop
    // may give it; init and quillfen run from the nodes' common directory.
    struct Case {
        std::string first, second;   // --node-dir of each home
        std::string made;            // the directory that holds NODES.TQ2
    };
    const Case cases[] = {
        {"../nodes/", "../nodes/", "nodes"},
        {"..\\nodes\\", "../nodes/", "nodes"},
        {"../Shared/", "../SHARED/", "Shared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " and " + c.second);
        // Each case gets a temporary directory of its own, so a node file left by one spelling
        // cannot be found by the next.
        TempDir place;
        // The programs run one level below the place, so "../nodes/" leads to place/nodes. The
        // homes bbs1 and bbs2 become neighbours of that directory.
        fs::path w = place / "work";
        fs::create_directories(w);
        // The fixture's Tq2 runs in dir.path(), which would resolve the relative names elsewhere.
        // This one runs in the directory where quillfen is started below, so both see the same
        // node directory.
        auto tq2 = [&](std::vector<std::string> arguments) { return RunIn(Tq2Program(), arguments, w); };
        RunResult one = tq2({"init", "../bbs1", "--nodes", "4", "--node", "1", "--speed", "9", "--node-dir", c.first});
        ASSERT_EQ(one.exitCode, 0) << one.errors;
        RunResult two = tq2({"init", "../bbs2", "--nodes", "4", "--node", "2", "--speed", "7", "--node-dir", c.second});
        ASSERT_EQ(two.exitCode, 0) << two.errors;
        for (const char* h : {"../bbs1", "../bbs2"}) {
            RunResult run = RunIn(HostProgram(), {h}, w);
            ASSERT_EQ(run.exitCode, 0) << h << run.output;
        }
        // The search takes in the whole tree and compares names in capitals, so a second node file
        // is found in either home, in a second directory such as SHARED, or under another
        // spelling.
        std::vector<fs::path> nodeFiles;
        for (const auto& entry : fs::recursive_directory_iterator(place.path())) {
            std::string name = entry.path().filename().string();
            std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            if (name == "NODES.TQ2") nodeFiles.push_back(entry.path());
        }
        // This must stop the test when it fails, since the lines below use the first element.
        ASSERT_EQ(nodeFiles.size(), 1u) << ::testing::PrintToString(nodeFiles);
        EXPECT_EQ(nodeFiles[0], place / c.made / "NODES.TQ2");
        // Four nodes need records 0 to 4, which makes 5 * 128 = 640 bytes. The first run grows the
        // empty file to that size, and the second must find it large enough and add nothing.
        EXPECT_EQ(fs::file_size(nodeFiles[0]), 5u * 128) << "grown once to nodes 0 to 4";
        // Both runs share the working directory and so one baud file. Node 1 with speed code 9 put
        // 38400 in record 1, node 2 with code 7 put 9600 in record 2, and record 0, which belongs
        // to neither, stays zero.
        EXPECT_EQ(ReadBytes(w / "BAUDRATE.TQ2"), BaudBytes({{0, 0}, {1, 38400}, {2, 9600}}));
        // check agrees on where each home's node file is.
        for (const char* h : {"../bbs1", "../bbs2"}) {
            RunResult checked = tq2({"check", "--json", h});
            EXPECT_EQ(checked.exitCode, 0) << checked.output;
            EXPECT_EQ(ParseJson(checked.output)["node_file"], nodeFiles[0].string());
        }
    }
}

TEST_F(Tq2Test, InitRefusesAWrongCommandLineAndWritesNothing) {
    const std::string h = home.string();
    // Several rows lie just past a limit: node 5 of 4, node count 32768 where 32767 is the largest
    // 16-bit value, speed code 256 where a byte ends at 255, and names of 46 and 86 characters.
    // Others leave out something required, repeat an operand or give a value to an option that
    // takes none.
    const std::vector<std::vector<std::string>> cases = {
        {"init"},
        {"init", "--nodes", "4", "--node", "1"},
        {"init", h, "--node", "1"},
        {"init", h, "--nodes", "4"},
        {"init", h, "--nodes", "4", "--node", "5"},
        {"init", h, "--nodes", "0", "--node", "0"},
        {"init", h, "--nodes", "32768", "--node", "1"},
        {"init", h, "--nodes", "4", "--node", "-1"},
        {"init", h, "--nodes", "4", "--node", "1x"},
        {"init", h, "--nodes", "4", "--node", "1", "--speed", "256"},
        {"init", h, "--nodes", "4", "--node", "1", "--speed", "9", "--no-speed"},
        {"init", h, "--nodes", "4", "--node", "1", "--delay", "two"},
        {"init", h, "--nodes", "4", "--node", "1", "--node-dir", std::string(46, 'n')},
        {"init", h, "--nodes", "4", "--node", "1", "--chat-dir", std::string(86, 'c')},
        {"init", h, "--nodes", "4", "--node", "1", "--colour"},
        {"init", h, h + "2", "--nodes", "4", "--node", "1"},
        {"init", h, "--node", "1", "--nodes"},
        {},
        {"frob"},
        {"show"},
        {"show", "config"},
        {"show", "speed", h},
        {"show", "baud", "--csv", h},
        {"show", "config", h, h},
        {"show", "-x", "config", h},
        {"check", h, h},
        {"check", "--force"},
        {"help", "frob"},
        {"help", "init", "show"},
        {"--frob", "init"},
        {"init", h, "--nodes", "4", "--node", "1", "--force=yes"},
        {"init", h, "--nodes", "4", "--node", "1", "--node-dir"},
        {"init", h, "-n"},
        {"init", "", "--nodes", "4", "--node", "1"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        RunResult outcome = Tq2(arguments);
        EXPECT_EQ(outcome.exitCode, 2) << "GNU: 2 for a wrong command line";
        EXPECT_EQ(outcome.output, "");
        // Calling rfind with position 0 can match only at the very start, so comparing its result
        // with 0 asks whether the text begins with the given words. The tests below use this form
        // throughout.
        EXPECT_EQ(outcome.errors.rfind("tq2: ", 0), 0u) << outcome.errors;
        // The hint names the help of the command that was wrong, where there is one.
        const bool known = !arguments.empty() && (arguments[0] == "init" || arguments[0] == "show" ||
                                                  arguments[0] == "check" || arguments[0] == "help");
        // "help frob" is the exception: help is a known command, but the name that was wrong is
        // not, so the general hint is expected. "help init show" still gets the hint for help
        // itself.
        const std::string hint = known && arguments != std::vector<std::string>{"help", "frob"}
                                     ? "Try 'tq2 " + arguments[0] + " --help'.\n"
                                     : "Try 'tq2 --help'.\n";
        EXPECT_NE(outcome.errors.find("\n" + hint), std::string::npos) << outcome.errors;
        // Two newlines mean one line for the message and one for the hint, so a full usage text
        // printed on an error would fail here.
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 2) << outcome.errors;
        // A wrong command line must be found before the home is made, or even a refused run would
        // leave an empty directory behind.
        EXPECT_FALSE(fs::exists(home));
    }
}

TEST_F(Tq2Test, QuillfenOnAnInitHomeThenShowBaudListsExactlyThatNode) {
    struct Case {
        std::vector<std::string> options;
        int16_t node, nodes;
        uint16_t baud;
    };
    const Case cases[] = {
        {{"--nodes", "4", "--node", "2", "--speed", "12"}, 2, 4, 14400},
        {{"--nodes", "3", "--node", "3", "--no-speed"}, 3, 3, 0},
        {{"--nodes", "1", "--node", "0", "--speed", "9"}, 0, 1, 38400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        fs::remove_all(home);
        // The baud file lies in work and not in the home, so removing the home leaves it. Records
        // of the previous case would change the count expected below.
        fs::remove(work / "BAUDRATE.TQ2");
        ASSERT_EQ(Init(c.options).exitCode, 0);
        RunResult run = Quillfen({home.string()});
        ASSERT_EQ(run.exitCode, 0) << run.output;

        RunResult shown = Tq2({"show", "baud", "--json", (work / "BAUDRATE.TQ2").string()});
        ASSERT_EQ(shown.exitCode, 0) << shown.errors;
        Json v = ParseJson(shown.output);
        const Json& records = v["records"];
        // Quillfen writes its record at the position of its node number, so the file ends with
        // that record: node 2 gives records 0, 1 and 2. The size must be certain before the
        // indexing below, because reading past the end of a constant JSON array is undefined.
        ASSERT_EQ(records.size(), static_cast<size_t>(c.node) + 1);
        for (int i = 0; i < c.node; ++i) EXPECT_EQ(records[i]["written"], false) << i;
        const Json& mine = records[c.node];
        EXPECT_EQ(mine["record"], c.node);
        // Node 0 without a speed writes four zero bytes, which no reader can tell
        // from a slot never written; every other node's record shows as written.
        const bool written = c.node != 0 || c.baud != 0;
        EXPECT_EQ(mine["written"], written);
        // The ternaries wrap both sides in Json so that they have one type, and the expected value
        // can be a number or null as the slot requires.
        EXPECT_EQ(mine["node"], written ? Json(c.node) : Json(nullptr));
        EXPECT_EQ(mine["baud"], written ? Json(c.baud) : Json(nullptr));
        EXPECT_EQ(mine["node_matches"], written ? Json(true) : Json(nullptr));

        RunResult text = Tq2({"show", "baud", work.string()});
        ASSERT_EQ(text.exitCode, 0) << text.errors;
        // The expected text counts this node's own record as written. That holds because the case
        // with node 0 sets a speed; a case with node 0 and no speed would show a slot never
        // written and need another last row and summary.
        std::ostringstream expected;
        expected << "file    " << (work / "BAUDRATE.TQ2").string() << "\nrecord    node   baud\n";
        for (int i = 0; i < c.node; ++i) expected << std::setw(6) << i << "       -      -  never written\n";
        expected << std::setw(6) << c.node << "  " << std::setw(6) << c.node << "  " << std::setw(5) << c.baud << "\n";
        // The word is singular for one record, which happens here only for node 0. Node 2 gives "3
        // records, 1 written, 0 in another node's record".
        expected << c.node + 1 << " record" << (c.node ? "s" : "") << ", 1 written, 0 in another node's record\n";
        EXPECT_EQ(text.output, expected.str());

        // quillfen grew the node file to a zero record per node.
        RunResult nodes = Tq2({"show", "nodes", "--json", home.string()});
        ASSERT_EQ(nodes.exitCode, 0) << nodes.errors;
        Json n = ParseJson(nodes.output);
        // Records are numbered from 0, so a home of 4 nodes has 5 records. Init left the file
        // empty, which means the run of quillfen above made all of them.
        EXPECT_EQ(n["records"], c.nodes + 1);
        EXPECT_EQ(n["record_size"], 128);
        EXPECT_EQ(n["non_zero"], Json::array());
    }
}

TEST_F(Tq2Test, ShowBaudMarksSlotsNeverWrittenAndNodesInTheWrongRecord) {
    // The place in the list is the record and the first number is the node stored in it. Record 2
    // holds node 7 and record 4 holds node -1, so both are out of place. Record 3 holds its own
    // node with baud 0 and still counts as written, because its node number is not zero.
    WriteBytes(work / "BAUDRATE.TQ2", BaudBytes({{0, 0}, {1, 9600}, {7, 300}, {3, 0}, {-1, 38400}}));
    RunResult text = Tq2({"show", "baud", (work / "BAUDRATE.TQ2").string()});
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    EXPECT_EQ(text.output, "file    " + (work / "BAUDRATE.TQ2").string() +
                            "\n"
                            "record    node   baud\n"
                            "     0       -      -  never written\n"
                            "     1       1   9600\n"
                            "     2       7    300  node does not match the record\n"
                            "     3       3      0\n"
                            "     4      -1  38400  node does not match the record\n"
                            "5 records, 4 written, 2 in another node's record\n");

    // The option stands before the word baud here and after it in other tests, so show has to
    // accept it in either place.
    RunResult shown = Tq2({"show", "--json", "baud", (work / "BAUDRATE.TQ2").string()});
    ASSERT_EQ(shown.exitCode, 0) << shown.errors;
    // One schema for every record; a slot never written has no node, no baud and
    // so no match, and a script looking for misplaced records finds only real ones.
    const Json expected = Json::parse(R"([
        {"record": 0, "written": false, "node": null, "baud": null, "node_matches": null},
        {"record": 1, "written": true, "node": 1, "baud": 9600, "node_matches": true},
        {"record": 2, "written": true, "node": 7, "baud": 300, "node_matches": false},
        {"record": 3, "written": true, "node": 3, "baud": 0, "node_matches": true},
        {"record": 4, "written": true, "node": -1, "baud": 38400, "node_matches": false}])");
    Json v = ParseJson(shown.output);
    EXPECT_EQ(v["records"], expected);
    EXPECT_EQ(v["file"], fs::canonical(work / "BAUDRATE.TQ2").string());
    int misplaced = 0;
    // Comparing null with false gives false, so the slot never written adds nothing to the sum and
    // only records 2 and 4 are counted.
    for (const Json& record : v["records"]) misplaced += record["node_matches"] == false;
    EXPECT_EQ(misplaced, 2);
}

// The two bytes that are set lie on the borders of their records: offset 128 starts record 1, and
// offset 511 ends record 3. A scan that is off by one at either end would name the wrong record or
// miss one.
TEST_F(Tq2Test, ShowNodesCountsTheRecordsAndNamesThoseThatAreNotZero) {
    Bytes nodes(4 * 128, 0);
    nodes[128] = 1;         // first byte of record 1
    nodes[4 * 128 - 1] = 9; // last byte of record 3
    WriteBytes(work / "NODES.TQ2", nodes);
    RunResult text = Tq2({"show", "nodes", work.string()});
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    EXPECT_NE(text.output.find("records    4 (nodes 0 to 3)\nnon-zero   1, 3\n"), std::string::npos) << text.output;
    Json v = ParseJson(Tq2({"show", "nodes", "--json", work.string()}).output);
    EXPECT_EQ(v["records"], 4);
    EXPECT_EQ(v["non_zero"], Json::parse("[1, 3]"));

    // An empty node file is valid, as it is what init leaves behind. The line then has no range of
    // nodes in brackets, since there is no first and last record to name.
    WriteBytes(work / "NODES.TQ2", {});
    text = Tq2({"show", "nodes", work.string()});
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    EXPECT_NE(text.output.find("records    0\nnon-zero   none\n"), std::string::npos) << text.output;
    EXPECT_EQ(ParseJson(Tq2({"show", "nodes", "--json", work.string()}).output)["records"], 0);
}

// Makes a CONFIG.TQ2 of any length with any version, taking the other fields from the default
// HomeConfig. A larger size is filled up with zeros and a smaller one cuts the end off.
Bytes ConfigWith(size_t size, int16_t version) {
    Bytes record = ConfigBytes(HomeConfig{});
    // The version is set while the record still has its full length. After the resize a short
    // record may end before the version field, and the write would go past the end of the buffer.
    config::WriteInt16(record.data(), config::VersionOffset, version);
    record.resize(size, 0);
    return record;
}

// A write cut short leaves part of a record at the end: the whole records
// before it are shown as ever, and the tail is marked, text and JSON alike.
TEST_F(Tq2Test, ShowGivesTheWholeRecordsOfATornFileAndMarksTheTail) {
    struct Case {
        const char* kind;
        const char* name;
        Bytes bytes;
        // The count of whole records and the bytes left after them. 13 baud bytes are three
        // records of four bytes and a tail of 1, and 258 node bytes are two records of 128 and a
        // tail of 2.
        size_t records, tail;
        std::string shownRecord;   // a line of the text that shows a whole record
    };
    Bytes baud = BaudBytes({{0, 0}, {1, 9600}, {2, 38400}});
    Bytes torn13 = baud;
    torn13.push_back(3);
    Bytes torn14 = torn13;
    torn14.push_back(0);
    Bytes nodes(2 * 128 + 2, 0);
    nodes[128] = 5;
    const Case cases[] = {
        {"baud", "BAUDRATE.TQ2", torn13, 3, 1, "     2       2  38400\n"},
        {"baud", "BAUDRATE.TQ2", torn14, 3, 2, "     1       1   9600\n"},
        {"nodes", "NODES.TQ2", nodes, 2, 2, "non-zero   1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.bytes.size()));
        fs::remove_all(work);
        fs::create_directories(work);
        const fs::path file = work / c.name;
        WriteBytes(file, c.bytes);
        RunResult text = Tq2({"show", c.kind, file.string()});
        // A torn file is shown but still counts as wrong, so a script that looks only at the exit
        // code does not take it for a good one.
        EXPECT_EQ(text.exitCode, 1) << "the size is wrong";
        EXPECT_NE(text.output.find(c.shownRecord), std::string::npos) << text.output;
        // The word is built in the singular for a tail of one byte, which the 13-byte case covers.
        // The same phrase must appear in the text and at the start of the error line after the
        // file name.
        const std::string tail = std::to_string(c.tail) + " byte" + (c.tail == 1 ? "" : "s") + " past the last whole";
        EXPECT_NE(text.output.find("tail "), std::string::npos) << text.output;
        EXPECT_NE(text.output.find(tail), std::string::npos) << text.output;
        EXPECT_EQ(text.errors.rfind("tq2: " + file.string() + ": " + tail, 0), 0u) << text.errors;
        RunResult json = Tq2({"show", "--json", c.kind, file.string()});
        EXPECT_EQ(json.exitCode, 1);
        Json v = ParseJson(json.output);
        EXPECT_EQ(v["tail_bytes"], c.tail);
        // The two kinds use the key "records" differently: for baud it is an array of records, for
        // nodes it is a plain number. The checks therefore differ.
        if (std::string(c.kind) == "baud") {
            EXPECT_EQ(v["records"].size(), c.records);
            EXPECT_EQ(v["records"][1]["baud"], 9600);
        } else {
            EXPECT_EQ(v["records"], c.records);
            EXPECT_EQ(v["non_zero"], Json::parse("[1]"));
        }
    }
}

// Columns stay aligned whatever the node numbers; the summary counts what was
// written; --written leaves out the slots never written.
TEST_F(Tq2Test, ShowBaudKeepsItsColumnsAndSummarisesAHomeOfManyNodes) {
    // Records 0 to 12345 at four bytes each, all zero, which show takes as never written. The four
    // records set below are the only ones --written should leave.
    Bytes baud(4 * 12346, 0);
    for (int node : {7, 9999, 12345}) {
        // The bytes built for one node end with that node's record, so the last four are copied to
        // 4 * node. For node 7 that is offset 28.
        const Bytes one = BaudBytes(static_cast<int16_t>(node), 9600);
        std::copy(one.end() - 4, one.end(), baud.begin() + 4 * node);
    }
    // The lowest 16-bit number is the widest that can stand in the node column, six characters
    // with its sign. It is put in record 10, so it is out of place as well and tests the remark
    // after the columns.
    const Bytes misplaced = BaudBytes(-32768, 300);
    std::copy(misplaced.end() - 4, misplaced.end(), baud.begin() + 4 * 10);
    WriteBytes(work / "BAUDRATE.TQ2", baud);
    RunResult all = Tq2({"show", "baud", work.string()});
    ASSERT_EQ(all.exitCode, 0) << all.errors;
    RunResult written = Tq2({"show", "baud", "--written", work.string()});
    ASSERT_EQ(written.exitCode, 0) << written.errors;
    std::istringstream lines(written.output);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 7u) << written.output;   // file, header, four records, summary
    EXPECT_EQ(rows[1], "record    node   baud");
    EXPECT_EQ(rows[2], "     7       7   9600");
    EXPECT_EQ(rows[3], "    10  -32768    300  node does not match the record");
    EXPECT_EQ(rows[4], "  9999    9999   9600");
    EXPECT_EQ(rows[5], " 12345   12345   9600");
    EXPECT_EQ(rows[6], "12346 records, 4 written, 1 in another node's record");
    // The search starts one character before the final newline, so it finds the newline that ends
    // the line above, and the rest is the last line. The summary has to be the same with and
    // without --written, because it counts the whole file.
    EXPECT_EQ(all.output.substr(all.output.rfind('\n', all.output.size() - 2) + 1), rows[6] + "\n");
    Json v = ParseJson(Tq2({"show", "baud", "--json", "--written", work.string()}).output);
    EXPECT_EQ(v["records"].size(), 4u);
    EXPECT_EQ(v["written"], 4);
    EXPECT_EQ(v["misplaced"], 1);
    // The option belongs to the baud list alone. With config it is a usage error, exit code 2, and
    // not silently ignored.
    EXPECT_EQ(Tq2({"show", "config", "--written", work.string()}).exitCode, 2);
}

// show config marks every value quillfen refuses; show nodes on a home finds
// the node file quillfen takes, in the node directory first.
TEST_F(Tq2Test, ShowMarksRefusedValuesAndFollowsTheNodeDirectory) {
    MakeHome(home, {.node = -1});
    RunResult config = Tq2({"show", "config", home.string()});
    EXPECT_EQ(config.exitCode, 1);
    EXPECT_NE(config.output.find("node number     -1  <-- wrong: quillfen refuses a negative node number"),
              std::string::npos) << config.output;
    EXPECT_EQ(ParseJson(Tq2({"show", "--json", "config", home.string()}).output)["node_ok"], false);

    const fs::path nodes = dir / "nodes";
    fs::create_directories(nodes);
    // The home is made again with a valid node number, which replaces the broken configuration
    // from above. The node directory is absolute, because show and quillfen may run in different
    // directories.
    MakeHome(home, {.nodeDir = nodes.string() + "/"});   // an empty NODES.TQ2 in the home too
    WriteBytes(nodes / "NODES.TQ2", Bytes(3 * 128, 0));
    // Three records in the node directory against an empty file in the home show which of the two
    // was read.
    Json v = ParseJson(Tq2({"show", "--json", "nodes", home.string()}).output);
    EXPECT_EQ(v["file"], (nodes / "NODES.TQ2").string());
    EXPECT_EQ(v["records"], 3);
    // With its file gone from the node directory the same configuration must lead to the home. The
    // node directory itself still exists, so it is the file and not the directory that decides.
    fs::remove(nodes / "NODES.TQ2");
    v = ParseJson(Tq2({"show", "--json", "nodes", home.string()}).output);
    EXPECT_EQ(v["file"], (home / "NODES.TQ2").string()) << "the home's, as quillfen then takes it";
}

TEST_F(Tq2Test, BadFilesGiveTheErrorAndTheExitCode) {
    struct Case {
        const char* what;
        const char* kind;
        const char* name;   // nullptr: no file at all
        Bytes bytes;
        int exitCode;
        const char* message;
    };
    // The last row is one record too long: node numbers go up to 32767, so 32768 records is the
    // limit and 32769 is past it. Unlike a torn file it prints nothing on standard output,
    // although its length is a multiple of four.
    const Case cases[] = {
        {"config missing", "config", nullptr, {}, 3, "No such file or directory"},
        {"nodes missing", "nodes", nullptr, {}, 3, "No such file or directory"},
        {"baud missing", "baud", nullptr, {}, 3, "No such file or directory"},
        {"baud past the last node", "baud", "BAUDRATE.TQ2", Bytes(4 * 32769, 0), 1, "wrong size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work);
        fs::path file = work / (c.name ? c.name : "MISSING.TQ2");
        if (c.name) WriteBytes(file, c.bytes);
        // Both forms run on each file, since --json must change neither the exit code nor the
        // error line. Standard output stays empty, so a script that reads JSON gets no half result
        // to parse.
        for (bool json : {false, true}) {
            std::vector<std::string> arguments{"show", c.kind, file.string()};
            if (json) arguments.push_back("--json");
            RunResult outcome = Tq2(arguments);
            EXPECT_EQ(outcome.exitCode, c.exitCode);
            EXPECT_EQ(outcome.output, "");
            EXPECT_EQ(outcome.errors.rfind("tq2: " + file.string() + ": ", 0), 0u) << outcome.errors;
            EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << "one line";
            EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
        }
    }

    // A directory without the file is a missing file; any version from 200 up is good.
    RunResult none = Tq2({"show", "config", work.string()});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_NE(none.errors.find("CONFIG.TQ2: No such file or directory"), std::string::npos) << none.errors;
    // A version above the minimum is accepted and reported as it stands, which is why 250 is
    // expected in the JSON and not 200.
    WriteBytes(work / "CONFIG.TQ2", ConfigWith(6858, 250));
    RunResult later = Tq2({"show", "config", "--json", work.string()});
    EXPECT_EQ(later.exitCode, 0) << later.errors;
    EXPECT_EQ(ParseJson(later.output)["version"], 250);
}

TEST_F(Tq2Test, ShowRefusesWhatIsNotARegularFileWithoutWaiting) {
    // A FIFO waits for a writer when opened for reading; show must neither wait
    // nor read a device as if it were a file.
    struct Case {
        const char* what;
        const char* kind;
        const char* name;
        // Builds the odd file at the path it is given, after the work directory has been emptied.
        // The functions return nothing, which the ASSERT macros inside them require.
        std::function<void(const fs::path&)> make;
        // Every row but the last leaves this true. When CONFIG.TQ2 is itself a directory, naming
        // it would make show look inside it for the file, which is another case with another
        // message.
        bool named = true;   // FILE may name it; a directory named is the one looked in
    };
    const Case cases[] = {
        {"config FIFO", "config", "CONFIG.TQ2", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }},
        {"nodes FIFO", "nodes", "NODES.TQ2", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }},
        {"baud FIFO in any case", "baud", "baudrate.tq2",
         [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }},
        {"nodes linked to /dev/zero", "nodes", "NODES.TQ2", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"config a directory", "config", "CONFIG.TQ2", [](const fs::path& f) { fs::create_directory(f); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work);
        c.make(work / c.name);
        // The directory comes first and then, where allowed, the file itself, so both ways of
        // finding the file must notice what kind it is before opening it.
        std::vector<std::string> givens{work.string()};
        if (c.named) givens.push_back((work / c.name).string());
        for (const std::string& given : givens) {
            // The run has a time limit, because a show that waits for a writer on the FIFO, or
            // reads /dev/zero, which has no end, would otherwise hang the whole test program.
            RunResult outcome = RunBounded(Tq2Program(), {"show", c.kind, given}, dir.path());
            EXPECT_FALSE(outcome.timedOut) << given;
            EXPECT_EQ(outcome.exitCode, 3) << given;
            EXPECT_EQ(outcome.output, "");
            EXPECT_NE(outcome.errors.find(": not a regular file\n"), std::string::npos) << outcome.errors;
        }
    }
}

TEST_F(Tq2Test, ShowConfigOnAWrongFilePrintsTheFieldsItCanAndMarksWhatIsWrong) {
    // HomeConfig: node 1 of 4, speed code 9 on, delay 1. Every field lies in the
    // first 817 bytes, so a file that long still holds them all.
    struct Case {
        const char* what;
        Bytes bytes;
        bool sizeOk, versionOk;
        bool fieldsHeld;   // all fields in the file
        std::vector<std::string> problems;
    };
    // The sizes lie on both sides of the right one, 6858 bytes. 65536 more than that is 72394, a
    // length whose low 16 bits are those of the right size, so a size kept in 16 bits would pass
    // it. The file of 60 bytes ends in the middle of the two-byte node count.
    const Case cases[] = {
        {"a byte short", ConfigWith(6857, 200), false, true, true, {"wrong size: 6857 bytes"}},
        {"a byte long", ConfigWith(6859, 200), false, true, true, {"wrong size: 6859 bytes"}},
        {"64 KiB more", ConfigWith(6858 + 65536, 200), false, true, true, {"wrong size: 72394 bytes"}},
        {"version 199", ConfigWith(6858, 199), true, false, true, {"wrong version: 199"}},
        {"version negative", ConfigWith(6858, -200), true, false, true, {"wrong version: -200"}},
        {"short and old", ConfigWith(817, 100), false, false, true, {"wrong size: 817 bytes", "wrong version: 100"}},
        {"ends in the node count", ConfigWith(60, 200), false, false, false, {"wrong size: 60 bytes", "wrong version"}},
        {"empty", {}, false, false, false, {"wrong size: 0 bytes", "wrong version"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(work / "CONFIG.TQ2", c.bytes);
        RunResult json = Tq2({"show", "config", "--json", work.string()});
        EXPECT_EQ(json.exitCode, 1);
        // One error line is expected for each problem, so a file that is both short and old gives
        // two. The cast gives both sides a signed type for the comparison.
        ASSERT_EQ(std::count(json.errors.begin(), json.errors.end(), '\n'), long(c.problems.size())) << json.errors;
        Json v = ParseJson(json.output);
        EXPECT_EQ(v["size"], c.bytes.size());
        EXPECT_EQ(v["size_ok"], c.sizeOk);
        EXPECT_EQ(v["version_ok"], c.versionOk);
        // The count must be right before the loop below indexes the array with the numbers of the
        // expected problems.
        ASSERT_EQ(v["problems"].size(), c.problems.size());
        for (size_t i = 0; i < c.problems.size(); ++i) {
            // Only the start of each problem is compared, so the wording after it may change. The
            // same words must also be in the error output, in any place.
            EXPECT_EQ(v["problems"][i].get<std::string>().rfind(c.problems[i], 0), 0u) << v["problems"][i];
            EXPECT_NE(json.errors.find(c.problems[i]), std::string::npos) << json.errors;
        }
        // Fields the file holds are given; the others are null, never made up.
        if (c.fieldsHeld) {
            EXPECT_EQ(v["node_number"], 1);
            EXPECT_EQ(v["node_count"], 4);
            EXPECT_EQ(v["baud"], 38400);
            EXPECT_EQ(v["delay_code"], 1);
            // A refused version is still shown as the file holds it, so the expected value is read
            // from the bytes of the case: 199, -200 or 100.
            EXPECT_EQ(v["version"], c.versionOk ? 200 : config::ReadInt16(c.bytes.data(), config::VersionOffset));
        } else {
            // The node number ends within the first 59 bytes, so the file of 60 bytes still holds
            // it and the empty file does not. In both of these cases the fields in the list below
            // are cut off, whole or in part.
            EXPECT_EQ(v["node_number"], c.bytes.size() >= 59 ? Json(1) : Json(nullptr));
            for (const char* key : {"node_count", "version", "node_dir", "chat_dir", "speed_flag", "speed_code", "baud",
                                    "delay_code", "delay_clock", "multinode"}) {
                EXPECT_TRUE(v[key].is_null()) << key;
            }
        }

        RunResult text = Tq2({"show", "config", work.string()});
        EXPECT_EQ(text.exitCode, 1);
        // The problems go to standard error in the same words whether text or JSON was asked for.
        EXPECT_EQ(text.errors, json.errors);
        // Both sides are truth values, so this checks two things at once: the mark stands there
        // when the size is wrong and is absent when it is right. The two lines after it work in
        // the same way.
        EXPECT_EQ(text.output.find("size            " + std::to_string(c.bytes.size()) + " bytes  <-- wrong") !=
                      std::string::npos,
                  !c.sizeOk)
            << text.output;
        EXPECT_EQ(text.output.find("<-- wrong: quillfen needs 200") != std::string::npos, !c.versionOk) << text.output;
        EXPECT_EQ(text.output.find("baud rate       38400") != std::string::npos, c.fieldsHeld) << text.output;
        if (!c.fieldsHeld) EXPECT_NE(text.output.find("delay code      (not in the file)"), std::string::npos);
    }
}

TEST_F(Tq2Test, ShowFindsTheFileAsQuillfenDoes) {
    // The exact name, else the same name in any case; '\' separates directories.
    fs::create_directories(dir / "Bbs" / "Data");
    WriteBytes(dir / "Bbs" / "Data" / "config.tq2", ConfigBytes(HomeConfig{}));
    WriteBytes(dir / "Bbs" / "Data" / "Baudrate.Tq2", BaudBytes(1, 2400));
    // The files are reached through several spellings, but the answer must name the one real path,
    // so that path is worked out once and compared in every case.
    const fs::path found = fs::canonical(dir / "Bbs" / "Data");
    struct Case {
        std::vector<std::string> arguments;
        std::string file;
    };
    // The names are relative to the directory tq2 runs in. The spellings vary the directories as
    // well as the file, so each part of a path has to be matched without regard to case, not only
    // the last.
    const Case cases[] = {
        {{"show", "config", "--json", "Bbs/Data"}, "config.tq2"},
        {{"show", "config", "--json", "BBS\\DATA\\"}, "config.tq2"},
        {{"show", "config", "--json", "bbs\\data\\CONFIG.TQ2"}, "config.tq2"},
        {{"show", "baud", "--json", "bbs/data"}, "Baudrate.Tq2"},
        {{"show", "baud", "--json", "BBS/DATA/BAUDRATE.TQ2"}, "Baudrate.Tq2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        RunResult shown = Tq2(c.arguments);
        ASSERT_EQ(shown.exitCode, 0) << shown.errors;
        EXPECT_EQ(ParseJson(shown.output)["file"], (found / c.file).string());
    }
    // An exact name wins over another spelling of it.
    WriteBytes(dir / "Bbs" / "Data" / "CONFIG.TQ2", ConfigWith(6858, 222));
    EXPECT_EQ(ParseJson(Tq2({"show", "config", "--json", "Bbs/Data"}).output)["version"], 222);
    EXPECT_EQ(ParseJson(Tq2({"show", "config", "--json", "Bbs/Data/config.tq2"}).output)["version"], 200);
}

// --- quillfen --help and --version -------------------------------------------------

TEST_F(Tq2Test, QuillfenAnswersHelpAndVersionAndTouchesNoFile) {
    MakeHome(work, HomeConfig{});   // a home it would run on, were it to run
    // The title carries its length beside its characters, so the string is built from both and
    // does not rely on a closing zero.
    const std::string title(main::ProgramTitle.chars, main::ProgramTitle.length);

    RunResult version = Quillfen({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, title + "\n");
    EXPECT_EQ(title, "Quillfen v" QUILLFEN_PROJECT_VERSION) << "the package and the program name one version";

    RunResult help = Quillfen({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.output.rfind("Usage: quillfen [HOME]\n", 0), 0u) << help.output;
    for (const char* part : {"CONFIG.TQ2", "NODES.TQ2", "BAUDRATE.TQ2", "RIRIR", "current directory", "\n  0 ",
                             "\n  1 ", "\n  2 ", "\n  other "}) {
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
    }
    for (platform::Text line : main::UsageLines) {
        // Every line of the shared usage table must appear whole in the help, so the text printed
        // and the table cannot drift apart.
        EXPECT_NE(help.output.find(std::string(line.chars, line.length) + "\n"), std::string::npos);
    }
    std::istringstream lines(help.output);
    // The limit is 79 characters, one less than the 80 columns of the screen, because a full row
    // can make the cursor wrap and leave an empty line.
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << "fits a DOS screen: " << line;

    // These two checks have to come before the real run at the end of the test, which does write
    // the baud file.
    EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2"));
    EXPECT_EQ(fs::file_size(work / "NODES.TQ2"), 0u) << "the node file was not grown";

    // The banner of a real run names the same version.
    RunResult run = Quillfen({});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.rfind("\n" + title + "\n", 0), 0u) << run.output;
}

TEST_F(Tq2Test, AnyOtherFirstArgumentIsStillTheHome) {
    // Look-alikes of the two options name a home that does not exist.
    for (const char* argument : {"--HELP", "-h", "--help=1", "--versions", "/?", "-"}) {
        SCOPED_TRACE(argument);
        // The exit code 2 and the message come from a real attempt to open a home of that name. An
        // option taken for help would have ended with 0.
        RunResult outcome = Quillfen({argument});
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_NE(outcome.output.find("ERROR! - Could Not Open CONFIG.TQ2!"), std::string::npos) << outcome.output;
    }
    // A home whose name starts with a dash is used as one.
    MakeHome(work / "-h", HomeConfig{});
    // The name is relative, and quillfen runs in work, so it finds the home made just above. "-h"
    // is help for tq2 but has no such meaning for quillfen.
    RunResult dashed = Quillfen({"-h"});
    EXPECT_EQ(dashed.exitCode, 0) << dashed.output;
    // Node 1 writes record 1, and record 0 lies before it: two records of four bytes make 8.
    EXPECT_EQ(ReadBytes(work / "BAUDRATE.TQ2").size(), 8u);
    // --help after the home is one of the further arguments, which are ignored.
    fs::remove(work / "BAUDRATE.TQ2");
    // The baud file was removed first, so finding it again proves that this run did the work and
    // did not stop to print help.
    RunResult later = Quillfen({"-h", "--help"});
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_NE(later.output.find("Done!"), std::string::npos);
    EXPECT_TRUE(fs::exists(work / "BAUDRATE.TQ2"));
}

TEST_F(Tq2Test, HelpAtEveryLevelAndTheVersion) {
    struct Case {
        std::vector<std::string> arguments;
        std::string usage;   // the first line
    };
    // The general help opens with the line of the first command, so this is the same text as the
    // usage of init. That is why the two cannot be told apart by the first line, and the lists of
    // parts below check more.
    const std::string main = "Usage: tq2 init [OPTION]... DIR --nodes N --node K\n";
    // Some rows put -h beside something wrong or incomplete, such as "--nodes x" or a missing
    // home. Help has to win over those errors and end with exit code 0.
    const Case cases[] = {
        {{"--help"}, main},
        {{"-h"}, main},
        {{"help"}, main},
        {{"-h", "init"}, main},
        {{"help", "init"}, "Usage: tq2 init [OPTION]... DIR --nodes N --node K\n"},
        {{"init", "--help"}, "Usage: tq2 init [OPTION]... DIR --nodes N --node K\n"},
        {{"init", "-h", "--nodes", "x"}, "Usage: tq2 init [OPTION]... DIR --nodes N --node K\n"},
        {{"set", "--help"}, "Usage: tq2 set HOME [OPTION]...\n"},
        {{"set", "bbs", "-h", "--node", "x"}, "Usage: tq2 set HOME [OPTION]...\n"},
        {{"help", "set"}, "Usage: tq2 set HOME [OPTION]...\n"},
        {{"show", "--help"}, "Usage: tq2 show [--json] [--written] config|nodes|baud FILE\n"},
        {{"show", "config", "-h"}, "Usage: tq2 show [--json] [--written] config|nodes|baud FILE\n"},
        {{"help", "show"}, "Usage: tq2 show [--json] [--written] config|nodes|baud FILE\n"},
        {{"check", "--help"}, "Usage: tq2 check [--json] [HOME]\n"},
        {{"help", "check"}, "Usage: tq2 check [--json] [HOME]\n"},
        {{"help", "--help"}, "Usage: tq2 help [COMMAND]\n"},
        {{"help", "help"}, "Usage: tq2 help [COMMAND]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        RunResult help = Tq2(c.arguments);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.errors, "");
        EXPECT_EQ(help.output.rfind(c.usage, 0), 0u) << help.output;
        std::istringstream lines(help.output);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
        // A row that names init must still make nothing, since asking for help ends the command
        // before its work.
        EXPECT_FALSE(fs::exists(home));
    }
    // tq2's own help lists every command and the exit codes a script can test.
    RunResult help = Tq2({"--help"});
    for (const char* part : {"tq2 set HOME [OPTION]...", "tq2 show [--json] config|nodes|baud FILE", "tq2 check [--json] [HOME]",
                             "tq2 help [COMMAND]", "\n  0  ", "\n  1  ", "\n  2  the command line is wrong",
                             "\n  3  ", "\n  4  "}) {
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
    }
    RunResult init = Tq2({"init", "--help"});
    for (const char* part : {"--nodes=N", "--node=K", "--force", "--no-speed", "--node-dir", "--chat-dir", "--delay",
                             "--empty-nodes", "Exit status"}) {
        EXPECT_NE(init.output.find(part), std::string::npos) << part;
    }
    RunResult set = Tq2({"set", "--help"});
    for (const char* part : {"--nodes=N", "--node=K", "--speed=CODE", "--no-speed", "--node-dir", "--chat-dir",
                             "--delay", "CONFIG.BAK", "Exit status"}) {
        EXPECT_NE(set.output.find(part), std::string::npos) << part;
    }
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--version"}, {"-V"}}) {
        RunResult version = Tq2(arguments);
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.output, "tq2 (Quillfen v" QUILLFEN_PROJECT_VERSION ")\n");
    }
}

TEST_F(Tq2Test, DoubleDashEndsTheOptions) {
    // After --, a name that looks like an option is the home, wherever it stands.
    RunResult made = Tq2({"init", "--nodes", "2", "--node", "1", "--", "-h"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    EXPECT_TRUE(fs::exists(dir / "-h" / "CONFIG.TQ2"));
    EXPECT_TRUE(fs::exists(dir / "-h" / "NODES.TQ2"));
    // Here both words after the dashes are operands, so the kind is still recognised there and not
    // only before them.
    RunResult shown = Tq2({"show", "--json", "--", "config", "-h"});
    ASSERT_EQ(shown.exitCode, 0) << shown.errors;
    EXPECT_EQ(ParseJson(shown.output)["node_count"], 2);
    // Check is run one level lower, in work, so the home is named from there.
    RunResult checked = RunIn(Tq2Program(), {"check", "--", "../-h"}, work);
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

// The keys of one JSON table of the man page, in order; nested keys (the
// members of each object of an array) after a "*".
std::vector<std::string> DocumentedKeys(const std::string& section) {
    // The page is read from the source tree. If it cannot be opened the loop does not run and the
    // list stays empty, which the schema test catches before it compares anything.
    std::ifstream page(SourceDirectory() / "tools" / "man" / "tq2.1.in");
    std::vector<std::string> keys;
    bool inSection = false, inTable = false;
    for (std::string line; std::getline(page, line);) {
        // A subsection heading turns reading on or off. The rest of the line must equal the
        // section exactly, so quotes in the heading belong in the argument: "show config" is
        // passed with its quotes, check without.
        if (line.rfind(".SS ", 0) == 0) inSection = line == ".SS " + section;
        if (!inSection) continue;
        // The table starts at .TS and the loop ends at the first .TE, so only the first table of
        // the section is read. Lines in it without a tab, such as the column layout, are passed
        // over.
        if (line == ".TS") inTable = true;
        else if (line == ".TE") break;
        else if (inTable && line.find('\t') != std::string::npos) {
            std::string key = line.substr(0, line.find('\t'));
            if (key == "key") continue;
            // A nested key is indented in the page by two escaped blanks, four characters in the
            // source. They are cut off and a star put in their place, the mark KeysOf uses for the
            // same keys.
            if (key.rfind("\\ \\ ", 0) == 0) key = "*" + key.substr(4);
            keys.push_back(key);
        }
    }
    return keys;
}

std::vector<std::string> KeysOf(const std::string& text) {
    std::vector<std::string> keys;
    // The ordered form keeps the keys as they were printed. The plain Json type sorts them by
    // name, and then the order could not be compared with the page.
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
    // The lambda has to call itself, which needs a name of a known type, so it is held in a
    // std::function and captured by reference.
    std::function<void(const nlohmann::ordered_json&, const std::string&)> walk = [&](const auto& object,
                                                                                     const std::string& prefix) {
        bool nestedDone = false;
        for (const auto& [key, member] : object.items()) {
            keys.push_back(prefix + key);
            // Only the first object of the first such array is followed, as its members stand for
            // those of its neighbours. The nested keys come directly after the key of the array:
            // "records", then "*record", "*written" and so on. An empty array gives its own key
            // and no more.
            if (member.is_array() && !member.empty() && member[0].is_object() && !nestedDone) {
                walk(member[0], "*");
                nestedDone = true;
            }
        }
    };
    walk(value, "");
    return keys;
}

// A JSON string's code points as bytes, as tq2 writes every byte (ISO 8859-1).
std::string Latin1Bytes(const Json& value) {
    std::u32string points;
    const std::string utf8 = value.get<std::string>();
    for (size_t i = 0; i < utf8.size();) {
        // The cast matters where char is signed: a byte above 0x7F would be negative and pass the
        // test for a single-byte character below.
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            points += c;
            i += 1;
        } else {
            // Code points from U+0080 to U+00FF take two bytes in UTF-8, and the first of them
            // starts with the bits 110. A longer sequence cannot stand for one stored byte, so it
            // is reported here.
            EXPECT_TRUE((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) << "a code point past U+00FF";
            // Five bits come from the first byte and six from the second. For C3 A9 that is 3
            // shifted left by six, 0xC0, joined with 0x29, which gives back the byte 0xE9.
            points += static_cast<char32_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            i += 2;
        }
    }
    return std::string(points.begin(), points.end());
}

TEST_F(Tq2Test, EveryJsonStringIsValidUtf8AndGivesBackItsBytes) {
    // DOS bytes in the stored directories, and a host directory whose name is
    // not UTF-8 at all; every output must parse strictly and map back exactly.
    const std::string nodeDir = std::string("n\x82\xFF\x01\"\\/", 7);
    const std::string chatDir = std::string("C:\\\xE9T\xE9\\", 7);
    // The directory name ends in a byte that is not UTF-8 on its own and an escape character. The
    // host's file system has to accept such a name for the test to run.
    fs::path odd = dir / std::string("caf\xE9\x1B", 5);
    fs::create_directories(odd);
    MakeHome(odd, HomeConfig{.nodeDir = nodeDir, .chatDir = chatDir});
    WriteBytes(odd / "BAUDRATE.TQ2", BaudBytes(0, 300));
    const std::string oddName = odd.string();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> strings;   // key: the bytes it must hold
    };
    const Case cases[] = {
        {{"show", "config", "--json", oddName}, {{"file", (odd / "CONFIG.TQ2").string()}, {"node_dir", nodeDir}, {"chat_dir", chatDir}}},
        {{"show", "nodes", "--json", oddName}, {{"file", (odd / "NODES.TQ2").string()}}},
        {{"show", "baud", "--json", oddName}, {{"file", (odd / "BAUDRATE.TQ2").string()}}},
        {{"check", "--json", oddName}, {{"home", oddName}, {"config_file", (odd / "CONFIG.TQ2").string()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        RunResult shown = Tq2(c.arguments);
        // Only the output is required here and not an exit code of 0, because check is expected to
        // list problems for this home.
        ASSERT_FALSE(shown.output.empty()) << shown.errors;
        Json value;
        // The parser is strict and throws on bytes that are not UTF-8, so a raw byte copied into
        // the output fails here. The loop below then checks that no byte was lost or replaced on
        // the way.
        ASSERT_NO_THROW(value = Json::parse(shown.output)) << "not valid UTF-8 JSON: " << shown.output;
        for (const auto& [key, bytes] : c.strings) EXPECT_EQ(Latin1Bytes(value[key]), bytes) << key;
        // check names a problem with the stored node directory in it.
        if (c.arguments[0] == "check") {
            ASSERT_FALSE(value["problems"].empty());
            for (const Json& p : value["problems"]) EXPECT_TRUE(p["file"].is_string());
        }
    }
}

TEST_F(Tq2Test, TextOutputShowsControlBytesAsQuestionMarks) {
    // The name holds the sequence that clears a terminal's screen and the bell character. Printed
    // raw, both would act on the terminal of whoever runs tq2.
    fs::path odd = dir / std::string("bbs\x1B[2J\x07", 8);
    MakeHome(odd, HomeConfig{});
    WriteBytes(odd / "BAUDRATE.TQ2", BaudBytes(0, 300));
    // Only the two control bytes are replaced, one question mark for each. The characters "[2J"
    // after the escape are ordinary text and stay.
    const std::string shownName = (dir / "bbs?[2J?").string();
    const std::vector<std::vector<std::string>> cases = {
        {"show", "config", odd.string()},
        {"show", "nodes", odd.string()},
        {"show", "baud", odd.string()},
        {"check", odd.string()},
        {"show", "config", (odd / "MISSING").string()},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        RunResult shown = Tq2(arguments);
        // The last case names a file that does not exist, so its name appears on standard error.
        // Joining both outputs lets one set of checks cover the results and the error messages.
        const std::string all = shown.output + shown.errors;
        EXPECT_NE(all.find(shownName), std::string::npos) << all;
        EXPECT_EQ(all.find('\x1B'), std::string::npos) << all;
        EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
    }
}

TEST_F(Tq2Test, EachJsonOutputHasTheSchemaTheManPageDocuments) {
    MakeHome(home, HomeConfig{});
    WriteBytes(work / "BAUDRATE.TQ2", BaudBytes({{0, 0}, {1, 9600}}));
    struct Case {
        std::string section;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"\"show config\"", {"show", "config", "--json", home.string()}},
        {"\"show nodes\"", {"show", "nodes", "--json", home.string()}},
        {"\"show baud\"", {"show", "baud", "--json", work.string()}},
        {"check", {"check", "--json", (dir / "no-home").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        std::vector<std::string> documented = DocumentedKeys(c.section);
        ASSERT_FALSE(documented.empty());
        RunResult shown = RunIn(Tq2Program(), c.arguments, work);
        ASSERT_FALSE(shown.output.empty()) << shown.errors;
        std::vector<std::string> keys = KeysOf(shown.output);
        if (c.section == "check") {
            // A home without files: the problems array holds the nested keys.
            ASSERT_EQ(shown.exitCode, 1);
        }
        // The order counts as well as the names, so a key added to the output or moved in it must
        // be changed in the man page at the same place.
        EXPECT_EQ(keys, documented);
    }
    // A config of the wrong size keeps every key, nulls where the file ends.
    WriteBytes(home / "CONFIG.TQ2", Bytes(40, 0));
    RunResult wrong = Tq2({"show", "config", "--json", home.string()});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_EQ(KeysOf(wrong.output), DocumentedKeys("\"show config\""));
}

// --- check --------------------------------------------------------------------------

class CheckTest : public Tq2Test {
protected:
    // Unlike Tq2 this runs in work, where quillfen is run too. That matters because check also
    // looks at the BAUDRATE.TQ2 of its working directory. The environment can be given, since
    // RIRIR may name the home.
    RunResult Check(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {"check"};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = environment;
        return RunProgram(Tq2Program(), options);
    }
    // Every file under the temporary directory, with its bytes: check changes none.
    std::map<std::string, Bytes> Snapshot() {
        // A directory gets an empty entry, so one that is made or removed shows up as well. Names
        // and bytes are compared, while times and permissions are not, so a change to those would
        // go unnoticed.
        std::map<std::string, Bytes> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            files[entry.path().string()] = entry.is_regular_file() ? ReadBytes(entry.path()) : Bytes{};
        }
        return files;
    }
};

TEST_F(CheckTest, AWorkingHomeIsFoundAsQuillfenFindsIt) {
    MakeHome(home, HomeConfig{});
    struct Case {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        fs::path cwd;
        std::string homeFrom;
    };
    // The cases give the order in which a home is chosen: an argument wins over RIRIR, RIRIR is
    // used when the argument is absent or empty, and the current directory comes last.
    const Case cases[] = {
        {{home.string()}, {}, work, "argument"},
        {{home.string()}, {{"RIRIR", "/nonexistent"}}, work, "argument"},
        {{}, {{"RIRIR", home.string()}}, work, "RIRIR"},
        {{""}, {{"RIRIR", home.string()}}, work, "RIRIR"},
        {{}, {}, home, "current directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " + ::testing::PrintToString(c.environment));
        auto before = Snapshot();
        // The options are built here and not by Check because the working directory changes from
        // case to case. The same object also serves the JSON run and the run of quillfen, so all
        // three see the same surroundings.
        RunOptions options;
        options.workingDirectory = c.cwd;
        options.arguments = {"check"};
        options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
        options.environment = c.environment;
        RunResult text = RunProgram(Tq2Program(), options);
        EXPECT_EQ(text.exitCode, 0) << text.output;
        EXPECT_EQ(text.output.rfind("ok: quillfen would record node 1 of 4", 0), 0u) << text.output;
        const std::string unfolded = Unfolded(text.output);
        // Long lines are folded in the output, so they are joined again before counting. Two lines
        // are left: the one that starts with ok and the summary.
        EXPECT_EQ(std::count(unfolded.begin(), unfolded.end(), '\n'), 2) << text.output;
        EXPECT_NE(unfolded.find("\n0 errors, 0 warnings: quillfen would succeed\n"), std::string::npos) << text.output;
        options.arguments.push_back("--json");
        RunResult json = RunProgram(Tq2Program(), options);
        EXPECT_EQ(json.exitCode, 0);
        Json v = ParseJson(json.output);
        EXPECT_EQ(v["ok"], true);
        EXPECT_EQ(v["home_from"], c.homeFrom);
        EXPECT_EQ(v["problems"], Json::array());
        EXPECT_EQ(v["node_number"], 1);
        EXPECT_EQ(v["node_count"], 4);
        EXPECT_EQ(v["config_file"], fs::canonical(home / "CONFIG.TQ2").string());
        EXPECT_EQ(v["node_file"], fs::canonical(home / "NODES.TQ2").string());
        EXPECT_TRUE(v["baud_file"].is_null()) << "BAUDRATE.TQ2 is not there yet";
        // The comparison covers both runs of check and must come before quillfen is run, as that
        // writes the baud file.
        EXPECT_EQ(Snapshot(), before) << "check changes no file";

        // And quillfen agrees.
        options.arguments.assign(c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(RunProgram(HostProgram(), options).exitCode, 0);
        // Most cases share the directory work, and each expects baud_file to be null. The file
        // that quillfen has just written would break that for the next one.
        fs::remove(c.cwd / "BAUDRATE.TQ2");
    }

    // A CONFIG.TQ2 the node may only read is fine: quillfen then opens it for reading.
    fs::permissions(home / "CONFIG.TQ2", fs::perms::owner_read | fs::perms::group_read);
    RunResult readOnly = Check({home.string()});
    EXPECT_EQ(readOnly.exitCode, 0) << readOnly.output;
    EXPECT_EQ(Quillfen({home.string()}).exitCode, 0);
}

TEST_F(CheckTest, EachBrokenHomeIsNamedWithWhatToDo) {
    // This directory is not created, so a configuration that points to it has a node directory
    // without a node file.
    const fs::path elsewhere = dir / "elsewhere";
    struct Case {
        const char* what;
        // Does the damage to a fresh, working home, so each case has one cause. It changes files
        // in the home or in work, and both are built again for the next case.
        std::function<void()> breakIt;
        std::string file;      // the file the problem line names
        std::string problem;   // part of the line
    };
    // Writes a full record from the given values, so only what the case names differs from a good
    // home. It is not ConfigWith, which sets the length and the version and returns the bytes.
    auto configWith = [&](HomeConfig c) { WriteBytes(home / "CONFIG.TQ2", ConfigBytes(c)); };
    auto readOnly = [](const fs::path& file) { fs::permissions(file, fs::perms::owner_read | fs::perms::group_read); };
    const Case cases[] = {
        {"no CONFIG.TQ2", [&] { fs::remove(home / "CONFIG.TQ2"); }, "bbs/CONFIG.TQ2", "not found"},
        {"CONFIG.TQ2 a byte short", [&] { WriteBytes(home / "CONFIG.TQ2", ConfigWith(6857, 200)); }, "bbs/CONFIG.TQ2",
         "wrong size: 6857 bytes"},
        {"CONFIG.TQ2 version 199", [&] { WriteBytes(home / "CONFIG.TQ2", ConfigWith(6858, 199)); }, "bbs/CONFIG.TQ2",
         "wrong version: 199"},
        {"CONFIG.TQ2 a directory", [&] { fs::remove(home / "CONFIG.TQ2"); fs::create_directory(home / "CONFIG.TQ2"); },
         "bbs/CONFIG.TQ2", "not found"},
        {"negative node", [&] { configWith({.node = -1}); }, "bbs/CONFIG.TQ2", "node number -1 is negative"},
        {"node beyond the count", [&] { configWith({.node = 6, .nodeCount = 4}); }, "bbs/CONFIG.TQ2",
         "node number 6 is beyond the node count 4"},
        {"no NODES.TQ2", [&] { fs::remove(home / "NODES.TQ2"); }, "bbs/NODES.TQ2", "cannot be opened"},
        {"NODES.TQ2 read-only", [&] { readOnly(home / "NODES.TQ2"); }, "bbs/NODES.TQ2", "Permission denied"},
        {"NodeDir without the file, none in the home",
         [&] {
             configWith({.nodeDir = elsewhere.string() + "/"});
             fs::remove(home / "NODES.TQ2");
         },
         "elsewhere/NODES.TQ2", "NODES.TQ2 cannot be opened"},
        {"BAUDRATE.TQ2 read-only", [&] { WriteBytes(work / "BAUDRATE.TQ2", {}); readOnly(work / "BAUDRATE.TQ2"); },
         "BAUDRATE.TQ2", "cannot be opened for writing"},
        {"BAUDRATE.TQ2 a directory", [&] { fs::create_directory(work / "BAUDRATE.TQ2"); }, "BAUDRATE.TQ2",
         "cannot be opened for writing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both directories go, since some cases leave a directory where a file belongs or a file
        // without the right to write. Only work is made by hand; MakeHome makes the home.
        fs::remove_all(home);
        fs::remove_all(work);
        fs::create_directories(work);
        MakeHome(home, HomeConfig{});
        c.breakIt();
        // The snapshot is taken after the damage, as it is the broken state that check has to
        // leave alone.
        auto before = Snapshot();

        RunResult text = Check({home.string()});
        EXPECT_EQ(text.exitCode, 1) << text.output;
        EXPECT_EQ(text.errors, "");
        // A line per problem: "error:", the file, what is wrong; the next line
        // says what to do.
        std::istringstream lines(Unfolded(text.output));
        std::string line;
        // The flag fixNext carries over from one line to the next: once the expected problem is
        // found, the following line must give the advice. Lines about other problems are passed
        // over and do not raise it.
        bool named = false, fixNext = false;
        while (std::getline(lines, line)) {
            if (fixNext) EXPECT_EQ(line.rfind("  fix: ", 0), 0u) << "says what to do: " << line;
            fixNext = false;
            if (line.find(c.file) != std::string::npos && line.find(c.problem) != std::string::npos) {
                named = true;
                fixNext = true;
                // The line must start with error and not warning, and the slash after it shows
                // that the file is named by its full path.
                EXPECT_EQ(line.rfind("error: /", 0), 0u) << line;
            }
        }
        // The word must be in the singular, as "errors, " does not contain this text. Each case is
        // meant to be counted as a single error.
        EXPECT_NE(text.output.find("error, "), std::string::npos) << "the summary counts it: " << text.output;
        EXPECT_TRUE(named) << text.output;
        EXPECT_EQ(text.output.find("ok: "), std::string::npos);

        Json v = ParseJson(Check({"--json", home.string()}).output);
        EXPECT_EQ(v["ok"], false);
        bool inJson = false;
        for (const Json& p : v["problems"]) {
            if (p["file"].get<std::string>().find(c.file) != std::string::npos &&
                p["problem"].get<std::string>().find(c.problem) != std::string::npos) {
                // The entry has to block the run and give a non-empty action, the same two things
                // the text form shows by the word error and by its advice line.
                inJson = p["blocking"] == true && !p["action"].get<std::string>().empty();
            }
        }
        EXPECT_TRUE(inJson) << v.dump();
        EXPECT_EQ(Snapshot(), before) << "check changes no file";

        // quillfen does fail on this home.
        EXPECT_NE(Quillfen({home.string()}).exitCode, 0);
        // Cleaning up for the next case removes entries from the home, which needs the right to
        // write in that directory.
        fs::permissions(home, fs::perms::all);
    }
}

TEST_F(CheckTest, ALockAnotherProgramHoldsOnThisNodesRecordIsNamed) {
    // Both files are made long enough to hold the record of node 2, at offsets 256 to 383 in the
    // node file and 8 to 11 in the baud file, so every lock below lies on bytes that exist.
    MakeHome(home, HomeConfig{.node = 2});
    WriteBytes(home / "NODES.TQ2", Bytes(5 * 128, 0));
    WriteBytes(work / "BAUDRATE.TQ2", BaudBytes({{0, 0}, {1, 0}, {2, 0}}));
    struct Case {
        fs::path file;
        off_t offset, length;
        bool named;   // whether the lock covers node 2's record
    };
    // The second row locks one byte, offset 383, the last of node 2's record, and must still be
    // noticed. The third starts at 384 with node 3's record, and the last covers node 1's baud
    // record, bytes 4 to 7, so both must be left unmentioned.
    const Case cases[] = {
        {home / "NODES.TQ2", 2 * 128, 128, true},
        {home / "NODES.TQ2", 2 * 128 + 127, 1, true},
        {home / "NODES.TQ2", 3 * 128, 128, false},
        {work / "BAUDRATE.TQ2", 8, 4, true},
        {work / "BAUDRATE.TQ2", 4, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " at " + std::to_string(c.offset));
        // Another process, as another node would: an open-file-description lock.
        RunResult checked;
        {
            // The lock lasts as long as this object, so the inner block keeps it for the run of
            // check and gives it up before the next case. The result is declared outside the block
            // in order to outlive it.
            testsupport::RegionHolder held(c.file, c.offset, c.length);
            checked = Check({home.string()});
        }
        // quillfen waits for a lock on its node record and goes on when it goes:
        // a warning; its BAUDRATE.TQ2 record it writes once, and a lock there
        // ends the run at once: a problem.
        const bool endsTheRun = c.named && c.file.filename() == "BAUDRATE.TQ2";
        EXPECT_EQ(checked.exitCode, endsTheRun ? 1 : 0) << checked.output;
        const std::string line = std::string(endsTheRun ? "error: " : "warning: ") + fs::canonical(c.file).string() +
                                 ": another program holds a lock on node 2's record";
        // Comparing with c.named checks both directions: a lock on the record must be reported,
        // and one beside it must not. The output is unfolded first because a long path can break
        // the sentence over two lines.
        EXPECT_EQ(Unfolded(checked.output).find(line) != std::string::npos, c.named) << checked.output;
        if (endsTheRun) {
            EXPECT_NE(Unfolded(checked.output).find("quillfen fails at once with runtime error 033"), std::string::npos)
                << checked.output;
        }
    }
}

TEST_F(CheckTest, WarningsAreNamedButQuillfenWouldStillRun) {
    // The last part of the name alone has 61 characters, so the path is over the limit of 60
    // wherever the temporary directory lies.
    const std::string longHome = (dir / std::string(61, 'h')).string();
    struct Case {
        const char* what;
        std::string home;
        HomeConfig config;
        std::string named;
        // False for the long home: the limit is one of QUILLFEN.COM, so the outcome of the host
        // program would say nothing about that warning.
        bool runQuillfen;   // quillfen is run on the home as well
    };
    const Case cases[] = {
        {"missing chat directory", home.string(), {.chatDir = (dir / "nochat").string() + "/"},
         "CHAT.TQ2: the chat directory", true},
        {"home too long for DOS", longHome, {}, "QUILLFEN.COM refuses more than 60", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeHome(c.home, c.config);
        RunResult text = Check({c.home});
        EXPECT_EQ(text.exitCode, 0) << text.output;
        EXPECT_NE(text.output.find("warning: "), std::string::npos) << text.output;
        EXPECT_NE(text.output.find(c.named), std::string::npos) << text.output;
        // The ok line must follow a newline, so the warnings come before it. In a home without
        // problems the same line opens the output.
        EXPECT_NE(text.output.find("\nok: quillfen would record"), std::string::npos) << text.output;
        Json v = ParseJson(Check({"--json", c.home}).output);
        EXPECT_EQ(v["ok"], true);
        // Exactly one problem shows that the warning under test is the only one the home gives,
        // and makes the index 0 below valid.
        ASSERT_EQ(v["problems"].size(), 1u);
        EXPECT_EQ(v["problems"][0]["blocking"], false);
        if (c.runQuillfen) EXPECT_EQ(RunIn(HostProgram(), {c.home}, work).exitCode, 0);
        fs::remove(work / "BAUDRATE.TQ2");
    }
}

}  // namespace
