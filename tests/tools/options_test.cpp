// tq2's command lines: the speed as a rate, the messages of a wrong command
// line, and the refusals that keep a file where the sysop meant it.
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include <nlohmann/json.hpp>

#include "main/baud_record.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;

class OptionsTest : public HomeTest {
protected:
    RunResult Tq2(const std::vector<std::string>& arguments) { return RunBounded(Tq2Program(), arguments, work); }
    // The speed code CONFIG.TQ2 holds, through show's JSON.
    int SpeedCode() {
        RunResult shown = Tq2({"show", "--json", "config", home.string()});
        return nlohmann::json::parse(shown.output).at("speed_code").get<int>();
    }
};

TEST_F(OptionsTest, BaudTakesTheTablesRatesAndOnlyThem) {
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        int code;              // the stored speed code when done
        std::string message;   // the start of the refusal
    };
    const Case cases[] = {
        {{"--baud", "9600"}, 0, 7, ""},
        {{"--baud=38400"}, 0, 9, ""},
        {{"--baud", "7200"}, 0, 10, ""},
        {{"--baud", "16800", "--speed", "13"}, 0, 13, ""},
        {{"--baud", "9601"}, 2, 0, "tq2: --baud takes a rate of the speed table, not \"9601\"; codes and rates: 0 110, "},
        {{"--baud", "fast"}, 2, 0, "tq2: --baud takes a rate of the speed table, not \"fast\""},
        {{"--baud", "9600", "--speed", "8"}, 2, 0, "tq2: --speed 8 and --baud 9600 name different speeds"},
        {{"--baud", "9600", "--no-speed"}, 2, 0, "tq2: --baud and --no-speed exclude each other"},
        {{"--speed", "9600"}, 2, 0, "tq2: --speed takes a speed code, not a rate: 9600 baud is code 7 (or give --baud 9600)"},
        {{"--speed", "300"}, 2, 0, "tq2: --speed takes a speed code, not a rate: 300 baud is code 2"},
        {{"--speed", "256"}, 2, 0, "tq2: --speed takes a number from 0 to 255, not \"256\""},
    };
    for (const char* command : {"init", "set"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + " " + ::testing::PrintToString(c.options));
            fs::remove_all(home);
            std::vector<std::string> arguments{command, home.string()};
            if (std::string(command) == "set") {
                MakeHome(home, {.speedCode = 0});
            } else {
                arguments.insert(arguments.end(), {"--nodes", "4", "--node", "1"});
            }
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            RunResult run = Tq2(arguments);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
            if (c.exitCode == 0) {
                EXPECT_EQ(SpeedCode(), c.code);
            } else {
                EXPECT_EQ(run.errors.rfind(c.message, 0), 0u) << run.errors;
            }
        }
    }
    // The refusal shows every code with its rate.
    RunResult refused = Tq2({"init", home.string(), "--nodes", "4", "--node", "1", "--baud", "1"});
    for (uint8_t code = 0; code < main::SpeedCodeCount; ++code) {
        const std::string pair = std::to_string(code) + " " + std::to_string(main::SpeedTable[code]);
        EXPECT_NE(refused.errors.find(pair), std::string::npos) << pair << refused.errors;
    }
}

// Every code with its rate, as the speed table holds them, in each command's
// help and in the man page.
TEST_F(OptionsTest, TheHelpAndTheManPageShowEachCodeWithItsRate) {
    std::string codes = "codes and rates:";
    for (uint8_t code = 0; code < main::SpeedCodeCount; ++code) {
        codes += " " + std::to_string(code) + " " + std::to_string(main::SpeedTable[code]) + ",";
    }
    codes.pop_back();
    for (const char* command : {"init", "set"}) {
        std::string help = Tq2({command, "--help"}).output;
        // The help folds the list over lines of its column.
        std::string joined = std::regex_replace(help, std::regex("\n +"), " ");
        EXPECT_NE(joined.find(codes), std::string::npos) << command << "\n" << help;
        EXPECT_NE(help.find("--baud=RATE"), std::string::npos) << help;
    }
    const std::string page = ReadText(SourceDirectory() / "tools/man/tq2.1.in");
    std::string rates = "baud", numbers = "code";
    for (uint8_t code = 0; code < main::SpeedCodeCount; ++code) {
        if (code % 6 == 0 && code != 0) {
            EXPECT_NE(page.find(numbers + "\n" + rates + "\n"), std::string::npos) << numbers << "\n" << rates;
            rates = "baud";
            numbers = "code";
        }
        rates += "\t" + std::to_string(main::SpeedTable[code]);
        numbers += "\t" + std::to_string(code);
    }
    EXPECT_NE(page.find(numbers + "\n" + rates + "\n"), std::string::npos) << numbers << "\n" << rates;
}

// A long option given without its value is named as given, never by the
// character that stands for it inside the parser.
TEST_F(OptionsTest, AnOptionWithoutItsValueIsNamedAsGiven) {
    MakeHome(home, {});
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"set", home.string(), "--node-dir"}, "tq2: option '--node-dir' requires an argument"},
        {{"set", home.string(), "--chat-dir"}, "tq2: option '--chat-dir' requires an argument"},
        {{"set", home.string(), "--baud"}, "tq2: option '--baud' requires an argument"},
        {{"set", home.string(), "--node"}, "tq2: option '--node' requires an argument"},
        {{"init", "b", "--nodes"}, "tq2: option '--nodes' requires an argument"},
        {{"set", home.string(), "-k"}, "tq2: option '-k' requires an argument"},
        {{"set", home.string(), "--frob=1"}, "tq2: unrecognized option '--frob'"},
        {{"set", home.string(), "-x"}, "tq2: unrecognized option '-x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        RunResult run = Tq2(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.errors.rfind(c.message + "\n", 0), 0u) << run.errors;
    }
}

// quillfen appends NODES.TQ2 to the node directory as stored: a directory
// without its separator would put the file beside it, outside the home.
TEST_F(OptionsTest, InitRefusesANodeDirectoryWithoutItsSeparator) {
    struct Case {
        std::string nodeDir;
        int exitCode;
        std::string made;   // where NODES.TQ2 is made, from the current directory
    };
    const Case cases[] = {
        {"nodes", 2, ""},
        {"../x/nodes", 2, ""},
        {"nodes/", 0, "nodes/NODES.TQ2"},
        {"nodes\\", 0, "nodes/NODES.TQ2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodeDir);
        fs::remove_all(work);
        fs::create_directories(work);
        RunResult run = Tq2({"init", "b", "--nodes", "4", "--node", "1", "--node-dir", c.nodeDir});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
        if (c.exitCode != 0) {
            EXPECT_EQ(run.errors.rfind("tq2: --node-dir \"" + c.nodeDir + "\" ends in no separator", 0), 0u)
                << run.errors;
            EXPECT_NE(run.errors.find("give --node-dir " + c.nodeDir + "/"), std::string::npos) << run.errors;
            EXPECT_FALSE(fs::exists(work / "b")) << "nothing made";
            EXPECT_FALSE(fs::exists(work / (c.nodeDir + "NODES.TQ2")));
        } else {
            EXPECT_TRUE(fs::exists(work / c.made));
        }
    }
}

// A CONFIG.TQ2 on a read-only file system: set says so, in the system's words.
TEST_F(OptionsTest, SetOnAReadOnlyFileSystemSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    const fs::path source = dir / "source", readOnly = dir / "read-only";
    MakeHome(source / "bbs", {});
    fs::create_directories(readOnly);
    if (mount(source.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{readOnly};
    ASSERT_EQ(mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const fs::path config = readOnly / "bbs" / "CONFIG.TQ2";
    RunResult run = Tq2({"set", (readOnly / "bbs").string(), "--node", "2"});
    EXPECT_EQ(run.exitCode, 3) << run.errors;
    EXPECT_EQ(run.errors, "tq2: " + config.string() + ": Read-only file system\n");
}

}  // namespace
