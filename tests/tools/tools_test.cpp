// tq2 and quillfen's --help and --version, run as the sysop runs them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>

#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "main/usage.h"
#include "tests/support/support.h"
#include "tests/tools/json.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
namespace config = bbs::config;

// A run of a program as the tests start it: a clean environment, standard
// output and standard error kept apart.
RunResult RunIn(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& cwd) {
    RunOptions options;
    options.workingDirectory = cwd;
    options.arguments = arguments;
    return RunProgram(program, options);
}

fs::path Tq2() { return HostProgram().parent_path() / "tq2"; }

json::Value ParseJson(const std::string& text) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    try {
        return json::Parse(text);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << " in: " << text;
        return {};
    }
}

// The record tq2 must write: these fields in the core's layout, every other byte zero.
Bytes ExpectedRecord(const config::ConfigFields& fields) {
    Bytes record(config::ConfigRecordSize, 0);
    config::PackConfigFields(fields, record.data());
    return record;
}

template <uint8_t Capacity>
platform::ShortString<Capacity> Short(const std::string& text) {
    platform::ShortString<Capacity> s{};
    platform::Assign(s, platform::Text{text.data(), static_cast<uint16_t>(text.size())});
    return s;
}

class Tq2Test : public HomeTest {
protected:

    RunResult Tq2(std::vector<std::string> arguments) { return RunIn(::Tq2(), arguments, dir.path()); }
    RunResult Init(std::vector<std::string> options) {
        options.insert(options.begin(), {"init", home.string()});
        return Tq2(options);
    }
    RunResult Quillfen(std::vector<std::string> arguments) { return RunIn(HostProgram(), arguments, work); }
};

TEST_F(Tq2Test, InitThenShowConfigGivesBackEveryField) {
    const std::string nodeDir45(44, 'n'), chatDir85(84, 'c');
    struct Case {
        std::vector<std::string> options;
        int16_t node, nodes;
        uint8_t speedFlag, speedCode, delay;
        std::string nodeDir, chatDir;
        uint16_t baud;
        const char* clock;   // nullptr: JSON null
    };
    const Case cases[] = {
        {{"--nodes", "4", "--node", "1", "--speed", "9", "--delay", "1"}, 1, 4, 1, 9, 1, "", "", 38400, "MS-DOS clock"},
        {{"--nodes", "1", "--node", "0", "--no-speed", "--delay", "2", "--node-dir", "/srv/bbs/nodes/", "--chat-dir",
          "C:\\CHAT\\"},
         0, 1, 0, 0, 2, "/srv/bbs/nodes/", "C:\\CHAT\\", 0, "BIOS tick counter"},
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
        fs::remove_all(home);
        RunResult init = Init(c.options);
        ASSERT_EQ(init.exitCode, 0) << init.errors;
        EXPECT_EQ(init.output, "");

        config::ConfigFields fields{};
        fields.NodeNumber = c.node;
        fields.NodeCount = c.nodes;
        fields.Version = config::MinimumConfigVersion;
        fields.NodeDir = Short<config::NodeDirCapacity>(c.nodeDir);
        fields.ChatDir = Short<config::ChatDirCapacity>(c.chatDir);
        fields.SpeedFlag = c.speedFlag;
        fields.SpeedCode = c.speedCode;
        fields.DelayCode = c.delay;
        EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), ExpectedRecord(fields));
        ASSERT_TRUE(fs::exists(home / "NODES.TQ2"));
        EXPECT_EQ(fs::file_size(home / "NODES.TQ2"), 0u);

        RunResult shown = Tq2({"show", "config", "--json", (home / "CONFIG.TQ2").string()});
        ASSERT_EQ(shown.exitCode, 0) << shown.errors;
        json::Value v = ParseJson(shown.output);
        EXPECT_EQ(v["node_number"].number, c.node);
        EXPECT_EQ(v["node_count"].number, c.nodes);
        EXPECT_EQ(v["multinode"].boolean, c.nodes > 1);
        EXPECT_EQ(v["version"].number, 200);
        EXPECT_EQ(v["node_dir"].text, c.nodeDir);
        EXPECT_EQ(v["chat_dir"].text, c.chatDir);
        EXPECT_EQ(v["speed_flag"].number, c.speedFlag);
        EXPECT_EQ(v["speed_code"].number, c.speedCode);
        EXPECT_EQ(v["baud"].number, c.baud);
        EXPECT_EQ(v["delay_code"].number, c.delay);
        if (c.clock) EXPECT_EQ(v["delay_clock"].text, c.clock);
        else EXPECT_EQ(v["delay_clock"].kind, json::Value::Null);

        // The text form names the same values; the home may be given for the file.
        RunResult text = Tq2({"show", "config", home.string()});
        ASSERT_EQ(text.exitCode, 0) << text.errors;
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
        EXPECT_NE(text.output.find("\"" + std::regex_replace(c.nodeDir, std::regex("\\\\"), "\\\\") + "\""),
                  std::string::npos);
    }
}

TEST_F(Tq2Test, InitMakesTheShippedSampleHome) {
    ASSERT_EQ(Init({"--nodes", "4", "--node", "1", "--speed", "9", "--delay", "1"}).exitCode, 0);
    fs::path sample = SourceDirectory() / "tools" / "sample-home";
    EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), ReadBytes(sample / "CONFIG.TQ2"));
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), ReadBytes(sample / "NODES.TQ2"));
}

TEST_F(Tq2Test, InitReplacesAHomeOnlyWhenForced) {
    ASSERT_EQ(Init({"--nodes", "4", "--node", "1", "--speed", "9"}).exitCode, 0);
    Bytes first = ReadBytes(home / "CONFIG.TQ2");
    WriteBytes(home / "NODES.TQ2", Bytes(5 * 128, 7));

    RunResult refused = Init({"--nodes", "2", "--node", "2"});
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_NE(refused.errors.find("CONFIG.TQ2 exists; --force"), std::string::npos) << refused.errors;
    EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), first);
    EXPECT_EQ(fs::file_size(home / "NODES.TQ2"), 640u);

    // A node file alone is refused as well: emptying it would lose the BBS's records.
    fs::remove(home / "CONFIG.TQ2");
    refused = Init({"--nodes", "2", "--node", "2"});
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_NE(refused.errors.find("NODES.TQ2 exists"), std::string::npos) << refused.errors;
    EXPECT_FALSE(fs::exists(home / "CONFIG.TQ2"));
    EXPECT_EQ(fs::file_size(home / "NODES.TQ2"), 640u);

    ASSERT_EQ(Init({"--nodes", "2", "--node", "2", "--force"}).exitCode, 0);
    config::ConfigFields fields = config::UnpackConfigFields(ReadBytes(home / "CONFIG.TQ2").data());
    EXPECT_EQ(fields.NodeNumber, 2);
    EXPECT_EQ(fields.NodeCount, 2);
    EXPECT_EQ(fs::file_size(home / "NODES.TQ2"), 0u);
}

TEST_F(Tq2Test, InitRefusesAWrongCommandLineAndWritesNothing) {
    const std::string h = home.string();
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
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        RunResult outcome = Tq2(arguments);
        EXPECT_EQ(outcome.exitCode, 3);
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(outcome.errors.rfind("tq2: ", 0), 0u) << outcome.errors;
        EXPECT_NE(outcome.errors.find("Try 'tq2 --help'."), std::string::npos);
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
        fs::remove(work / "BAUDRATE.TQ2");
        ASSERT_EQ(Init(c.options).exitCode, 0);
        RunResult run = Quillfen({home.string()});
        ASSERT_EQ(run.exitCode, 0) << run.output;

        RunResult shown = Tq2({"show", "baud", "--json", (work / "BAUDRATE.TQ2").string()});
        ASSERT_EQ(shown.exitCode, 0) << shown.errors;
        json::Value v = ParseJson(shown.output);
        const json::Value& records = v["records"];
        ASSERT_EQ(records.items.size(), static_cast<size_t>(c.node) + 1);
        for (int i = 0; i < c.node; ++i) EXPECT_FALSE(records[i]["written"].boolean) << i;
        const json::Value& mine = records[c.node];
        EXPECT_EQ(mine["record"].number, c.node);
        EXPECT_EQ(mine["node"].number, c.node);
        EXPECT_EQ(mine["baud"].number, c.baud);
        EXPECT_TRUE(mine["node_matches"].boolean);
        // Node 0 without a speed writes four zero bytes, which no reader can tell
        // from a slot never written; every other node's record shows as written.
        EXPECT_EQ(mine["written"].boolean, c.node != 0 || c.baud != 0);

        RunResult text = Tq2({"show", "baud", work.string()});
        ASSERT_EQ(text.exitCode, 0) << text.errors;
        std::ostringstream expected;
        expected << "file    " << (work / "BAUDRATE.TQ2").string() << "\nrecord  node   baud\n";
        for (int i = 0; i < c.node; ++i) expected << std::setw(6) << i << "     -      -  never written\n";
        expected << std::setw(6) << c.node << "  " << std::setw(4) << c.node << "  " << std::setw(5) << c.baud << "\n";
        EXPECT_EQ(text.output, expected.str());

        // quillfen grew the node file to a zero record per node.
        RunResult nodes = Tq2({"show", "nodes", "--json", home.string()});
        ASSERT_EQ(nodes.exitCode, 0) << nodes.errors;
        json::Value n = ParseJson(nodes.output);
        EXPECT_EQ(n["records"].number, c.nodes + 1);
        EXPECT_EQ(n["record_size"].number, 128);
        EXPECT_TRUE(n["non_zero"].items.empty());
    }
}

TEST_F(Tq2Test, ShowBaudMarksSlotsNeverWrittenAndNodesInTheWrongRecord) {
    WriteBytes(work / "BAUDRATE.TQ2", BaudBytes({{0, 0}, {1, 9600}, {7, 300}, {3, 0}, {-1, 38400}}));
    RunResult text = Tq2({"show", "baud", (work / "BAUDRATE.TQ2").string()});
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    EXPECT_EQ(text.output, "file    " + (work / "BAUDRATE.TQ2").string() +
                            "\n"
                            "record  node   baud\n"
                            "     0     -      -  never written\n"
                            "     1     1   9600\n"
                            "     2     7    300  node does not match the record\n"
                            "     3     3      0\n"
                            "     4    -1  38400  node does not match the record\n");

    RunResult shown = Tq2({"show", "--json", "baud", (work / "BAUDRATE.TQ2").string()});
    ASSERT_EQ(shown.exitCode, 0) << shown.errors;
    const json::Value records = ParseJson(shown.output)["records"];
    ASSERT_EQ(records.items.size(), 5u);
    const bool written[] = {false, true, true, true, true};
    const bool matches[] = {true, true, false, true, false};
    const int nodes[] = {0, 1, 7, 3, -1};
    const int bauds[] = {0, 9600, 300, 0, 38400};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(records[i]["written"].boolean, written[i]) << i;
        EXPECT_EQ(records[i]["node_matches"].boolean, matches[i]) << i;
        EXPECT_EQ(records[i]["node"].number, nodes[i]) << i;
        EXPECT_EQ(records[i]["baud"].number, bauds[i]) << i;
    }
}

TEST_F(Tq2Test, ShowNodesCountsTheRecordsAndNamesThoseThatAreNotZero) {
    Bytes nodes(4 * 128, 0);
    nodes[128] = 1;         // first byte of record 1
    nodes[4 * 128 - 1] = 9; // last byte of record 3
    WriteBytes(work / "NODES.TQ2", nodes);
    RunResult text = Tq2({"show", "nodes", work.string()});
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    EXPECT_NE(text.output.find("records    4 (nodes 0 to 3)\nnon-zero   1, 3\n"), std::string::npos) << text.output;
    json::Value v = ParseJson(Tq2({"show", "nodes", "--json", work.string()}).output);
    EXPECT_EQ(v["records"].number, 4);
    ASSERT_EQ(v["non_zero"].items.size(), 2u);
    EXPECT_EQ(v["non_zero"][0].number, 1);
    EXPECT_EQ(v["non_zero"][1].number, 3);

    WriteBytes(work / "NODES.TQ2", {});
    text = Tq2({"show", "nodes", work.string()});
    ASSERT_EQ(text.exitCode, 0) << text.errors;
    EXPECT_NE(text.output.find("records    0\nnon-zero   none\n"), std::string::npos) << text.output;
    EXPECT_EQ(ParseJson(Tq2({"show", "nodes", "--json", work.string()}).output)["records"].number, 0);
}

TEST_F(Tq2Test, BadFilesGiveTheErrorAndTheExitCode) {
    auto configWith = [](size_t size, int16_t version) {
        Bytes record(size, 0);
        if (size > 62) config::WriteInt16(record.data(), config::VersionOffset, version);
        return record;
    };
    struct Case {
        const char* what;
        const char* kind;
        const char* name;   // nullptr: no file at all
        Bytes bytes;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"config missing", "config", nullptr, {}, 2, "No such file or directory"},
        {"nodes missing", "nodes", nullptr, {}, 2, "No such file or directory"},
        {"baud missing", "baud", nullptr, {}, 2, "No such file or directory"},
        {"config a byte short", "config", "CONFIG.TQ2", configWith(6857, 200), 1, "wrong size: 6857 bytes"},
        {"config a byte long", "config", "CONFIG.TQ2", configWith(6859, 200), 1, "wrong size: 6859 bytes"},
        {"config 64 KiB more", "config", "CONFIG.TQ2", configWith(6858 + 65536, 200), 1, "wrong size"},
        {"config empty", "config", "CONFIG.TQ2", {}, 1, "wrong size: 0 bytes"},
        {"config version 199", "config", "CONFIG.TQ2", configWith(6858, 199), 1, "wrong version: 199"},
        {"config version negative", "config", "CONFIG.TQ2", configWith(6858, -200), 1, "wrong version: -200"},
        {"nodes with a stray end", "nodes", "NODES.TQ2", Bytes(130, 0), 1, "wrong size: 130 bytes"},
        {"baud with a stray end", "baud", "BAUDRATE.TQ2", Bytes(6, 0), 1, "wrong size: 6 bytes"},
        {"baud past the last node", "baud", "BAUDRATE.TQ2", Bytes(4 * 32769, 0), 1, "wrong size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work);
        fs::path file = work / (c.name ? c.name : "MISSING.TQ2");
        if (c.name) WriteBytes(file, c.bytes);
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
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.errors.find("CONFIG.TQ2: No such file or directory"), std::string::npos) << none.errors;
    WriteBytes(work / "CONFIG.TQ2", configWith(6858, 250));
    RunResult later = Tq2({"show", "config", "--json", work.string()});
    EXPECT_EQ(later.exitCode, 0) << later.errors;
    EXPECT_EQ(ParseJson(later.output)["version"].number, 250);
}

// --- quillfen --help and --version -------------------------------------------------

TEST_F(Tq2Test, QuillfenAnswersHelpAndVersionAndTouchesNoFile) {
    MakeHome(work, HomeConfig{});   // a home it would run on, were it to run
    const std::string title(recorder::ProgramTitle.chars, recorder::ProgramTitle.length);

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
    for (platform::Text line : recorder::UsageLines) {
        EXPECT_NE(help.output.find(std::string(line.chars, line.length) + "\n"), std::string::npos);
    }
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << "fits a DOS screen: " << line;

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
        RunResult outcome = Quillfen({argument});
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_NE(outcome.output.find("ERROR! - Could Not Open CONFIG.TQ2!"), std::string::npos) << outcome.output;
    }
    // A home whose name starts with a dash is used as one.
    MakeHome(work / "-h", HomeConfig{});
    RunResult dashed = Quillfen({"-h"});
    EXPECT_EQ(dashed.exitCode, 0) << dashed.output;
    EXPECT_EQ(ReadBytes(work / "BAUDRATE.TQ2").size(), 8u);
    // --help after the home is one of the further arguments, which are ignored.
    fs::remove(work / "BAUDRATE.TQ2");
    RunResult later = Quillfen({"-h", "--help"});
    EXPECT_EQ(later.exitCode, 0) << later.output;
    EXPECT_NE(later.output.find("Done!"), std::string::npos);
    EXPECT_TRUE(fs::exists(work / "BAUDRATE.TQ2"));
}

TEST_F(Tq2Test, Tq2HelpAndVersion) {
    RunResult help = Tq2({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.errors, "");
    for (const char* part : {"Usage: tq2 init DIR --nodes N --node K", "tq2 show config|nodes|baud [--json] FILE",
                             "--force", "--no-speed", "--node-dir", "--chat-dir", "--delay"}) {
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
    }
    RunResult version = Tq2({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "tq2 (Quillfen v" QUILLFEN_PROJECT_VERSION ")\n");
}

}  // namespace
