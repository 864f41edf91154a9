// Every way a run fails says, on standard error, which file and why, in one
// line: the console's lines and the exit codes are the program's own and stay
// as they are. The table of failures, each run with standard error a pipe, is
// printed with the test output.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/support.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

class FailureTest : public HomeTest {
protected:
    RunResult RunHome() { return RunBounded(HostProgram(), {home.string()}, work); }
};

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(FailureTest, EveryFailureNamesItsFileAndItsCauseInOneLine) {
    struct Case {
        const char* what;
        std::function<void()> make;
        int exitCode;
        std::function<std::string()> file;   // the name the line gives
        std::string cause;                   // what it says of it
        std::optional<std::pair<off_t, off_t>> baudHeld = std::nullopt;
    };
    const fs::path nodes = dir / "nodes";
    auto inHome = [&](const char* name) { return [this, name] { return (home / name).string(); }; };
    auto inWork = [&](const char* name) { return [this, name] { return (work / name).string(); }; };
    const Case cases[] = {
        {"no CONFIG.TQ2", [&] { MakeHome(home, {}); fs::remove(home / "CONFIG.TQ2"); }, 2, inHome("CONFIG.TQ2"),
         "No such file or directory"},
        {"CONFIG.TQ2 of 100 bytes", [&] { MakeHome(home, {}); WriteBytes(home / "CONFIG.TQ2", Bytes(100, 7)); }, 1,
         inHome("CONFIG.TQ2"), "100 bytes, where a CONFIG.TQ2 of this BBS has 6858"},
        {"CONFIG.TQ2 of version 150", [&] { MakeHome(home, {.version = 150}); }, 1, inHome("CONFIG.TQ2"),
         "version 150, older than the 200 this program reads"},
        {"node number -1", [&] { MakeHome(home, {.node = -1}); }, 2, inHome("CONFIG.TQ2"), "node number -1"},
        {"NODES.TQ2 in neither place",
         [&] { MakeHome(home, {.nodeDir = nodes.string() + "/"}, false); }, 2,
         [&] { return (nodes / "NODES.TQ2").string(); }, "No such file or directory; " + (home / "NODES.TQ2").string()},
        // No node directory: the first place is NODES.TQ2 in the current directory.
        {"NODES.TQ2 in neither the current directory nor the home", [&] { MakeHome(home, {}, false); }, 2,
         inWork("NODES.TQ2"), "No such file or directory; " + (home / "NODES.TQ2").string()},
        {"BAUDRATE.TQ2 a FIFO", [&] { MakeHome(home, {}); mkfifo((work / "BAUDRATE.TQ2").c_str(), 0666); }, 5,
         inWork("BAUDRATE.TQ2"), "Not a regular file"},
        {"BAUDRATE.TQ2 a link to /dev/null",
         [&] { MakeHome(home, {}); fs::create_symlink("/dev/null", work / "BAUDRATE.TQ2"); }, 5,
         inWork("BAUDRATE.TQ2"), "Not a regular file"},
        {"BAUDRATE.TQ2 a dangling link",
         [&] { MakeHome(home, {}); fs::create_symlink(dir / "nowhere", work / "BAUDRATE.TQ2"); }, 2,
         inWork("BAUDRATE.TQ2"), "a symbolic link to a file that does not exist"},
        {"BAUDRATE.TQ2 a directory", [&] { MakeHome(home, {}); fs::create_directory(work / "BAUDRATE.TQ2"); }, 5,
         inWork("BAUDRATE.TQ2"), "Is a directory"},
        {"this node's BAUDRATE.TQ2 record locked",
         [&] { MakeHome(home, {.node = 1}); WriteBytes(work / "BAUDRATE.TQ2", Bytes(12, 0)); }, 33,
         inWork("BAUDRATE.TQ2"), "bytes 4-7 are locked by process ", std::pair<off_t, off_t>{4, 4}},
    };
    std::ostringstream table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::remove_all(nodes);
        fs::remove_all(work);
        fs::create_directories(work);
        c.make();
        std::optional<RegionHolder> holder;
        if (c.baudHeld) holder.emplace(work / "BAUDRATE.TQ2", c.baudHeld->first, c.baudHeld->second);
        RunResult run = RunHome();
        const pid_t holderPid = holder ? holder->pid() : 0;
        holder.reset();
        table << std::left << std::setw(40) << c.what << " exit " << std::setw(3) << run.exitCode << " "
              << run.errors;
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
        EXPECT_EQ(Lines(run.errors), 1u) << run.errors;
        EXPECT_EQ(run.errors.rfind("quillfen: " + c.file() + ": " + c.cause, 0), 0u) << run.errors;
        // Each cause here is one the sysop's tool finds: the line says to run it.
        const std::string advice = "; run tq2 check " + home.string() + "\n";
        EXPECT_TRUE(run.errors.size() >= advice.size() &&
                    run.errors.compare(run.errors.size() - advice.size(), advice.size(), advice) == 0)
            << run.errors;
        if (c.baudHeld) {
            EXPECT_NE(run.errors.find("process " + std::to_string(holderPid) + " ("), std::string::npos)
                << run.errors;
        }
    }
    std::cout << table.str();
}

// A lock met on the growth guard and waited out leaves no cause behind for a
// later failure: the 033 of this node's BAUDRATE.TQ2 record names its own.
TEST_F(FailureTest, ALockFailureAfterAWaitOnTheGrowthNamesItsOwnCause) {
    MakeHome(home, {.node = 1, .nodeCount = 4});
    WriteBytes(work / "BAUDRATE.TQ2", Bytes(12, 0));
    std::optional<RegionHolder> growth;
    growth.emplace(home / "NODES.TQ2", 0, 5 * 128);
    RegionHolder baud(work / "BAUDRATE.TQ2", 4, 4);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        growth.reset();
    });
    RunResult run = RunHome();
    release.join();
    EXPECT_EQ(run.exitCode, 33) << run.output << run.errors;
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2").size(), 5u * 128) << "the growth went on once the guard was had";
    EXPECT_EQ(run.errors.find("Resource temporarily unavailable"), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find((work / "BAUDRATE.TQ2").string() + ": bytes 4-7 are locked by process " +
                              std::to_string(baud.pid())),
              std::string::npos)
        << run.errors;
}

// A write of this node's BAUDRATE.TQ2 record that the disk took only part of
// is cut back to the whole records before the run ends with its error, so no
// program finds a record half there; bytes past this record are never cut.
TEST_F(FailureTest, AShortWriteOfTheBaudRecordLeavesWholeRecords) {
    struct Case {
        const char* what;
        size_t before;     // BAUDRATE.TQ2's size before the run
        uintmax_t limit;   // the file-size limit of the run
        int16_t node;
        int exitCode;
        size_t after;
    };
    const Case cases[] = {
        {"the record at the end, two bytes taken", 8, 10, 2, 101, 8},
        {"the record past the end, two bytes taken", 0, 10, 2, 101, 8},
        {"the record at the end, nothing taken", 8, 8, 2, 101, 8},
        {"the record inside the file", 16, 16, 1, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::remove_all(work);
        fs::create_directories(work);
        MakeHome(home, {.node = c.node});
        WriteBytes(home / "NODES.TQ2", Bytes(5 * 128, 0));   // no growth under the limit
        WriteBytes(work / "BAUDRATE.TQ2", Bytes(c.before, 0xEE));
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = UnderFileSizeLimit(c.limit, {HostProgram().string(), home.string()});
        RunResult run = RunProgram("/bin/sh", options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output << run.errors;
        const Bytes baud = ReadBytes(work / "BAUDRATE.TQ2");
        EXPECT_EQ(baud.size(), c.after);
        EXPECT_EQ(baud.size() % 4, 0u);
        // Standard error is a file under the same limit here, so its line is
        // not looked at: the table above has the lines.
        if (c.exitCode != 0) EXPECT_NE(run.output.find("Runtime error 101 at "), std::string::npos) << run.output;
    }
}

}  // namespace
