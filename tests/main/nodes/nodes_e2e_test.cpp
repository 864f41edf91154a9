// NODES.TQ2 as the Linux program meets it: grown and read on one node, shared by
// many nodes started together, and held by another node's lock.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

#include "bbs/config/config.h"
#include "main/baud_record.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Byte i is i * 13 + seed modulo 256, so the pattern repeats after 256 bytes, which is two
// records, and two neighbouring records differ in every byte. A record that was zeroed, or shifted
// by one place, therefore fails a comparison.
Bytes Filled(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed);
    return bytes;
}

// A program started without waiting for it; its standard output goes to a file.
using Started = StartedProgram;

// command[0] is the program and the rest its arguments, so command must not be empty. The call
// returns while the program still runs; pass the result to Wait to collect its exit code and
// output.
Started Start(const std::vector<std::string>& command, const fs::path& directory, const fs::path& output) {
    RunOptions options;
    options.workingDirectory = directory;
    options.arguments.assign(command.begin() + 1, command.end());
    options.outputFile = output;
    return StartProgram(command[0], options);
}

// The part of a RunResult that these tests look at, with cpuSeconds the processor time as opposed
// to the time that passed.
struct Ended {
    int exitCode;
    double cpuSeconds;
    std::string output;
    std::string errors;
};

// Blocks until the program ends. A lock holder started without a time pauses until a signal comes,
// so it has to be killed before it is waited for.
Ended Wait(Started started) {
    RunResult run = WaitProgram(started);
    return {run.exitCode, run.processorSeconds, run.output, run.errors};
}

class NodesTest : public HomeTest {
protected:

    // Runs the program to its end with work as its current directory and home as its one argument.
    // The tests accordingly look for BAUDRATE.TQ2 in work and for NODES.TQ2 in home, unless a node
    // directory is configured.
    RunResult Run() {
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {home.string()};
        return RunProgram(HostProgram(), options);
    }
};

// Records are 128 bytes and numbered from 0, so a file for NodeCount nodes needs (NodeCount + 1) *
// 128 bytes: 640 for 4 nodes. Each case compares the whole file, which shows both the added zeros
// and the untouched old bytes.
TEST_F(NodesTest, TheNodeFileIsGrownToARecordPerNodeAndThisNodesRecordRead) {
    struct Case {
        const char* name;
        int16_t nodeCount;
        int16_t node;
        Bytes before;
        Bytes after;
    };
    Bytes five = Filled(5 * 128, 1);
    Bytes four = Filled(4 * 128, 2);
    Bytes fourGrown = four;
    fourGrown.resize(5 * 128, 0);
    // 130 bytes are one whole record and 2 bytes of a second. Growth keeps the first 128 bytes,
    // and the 2 stray bytes become zeros along with the rest, up to 4 * 128 = 512.
    Bytes stray = Filled(130, 3);
    Bytes strayGrown(stray.begin(), stray.begin() + 128);
    strayGrown.resize(512, 0);
    // 1287 bytes, more than the 640 that 4 nodes need, with a tail of 7 bytes that is no whole
    // record. Even that tail has to survive.
    Bytes longer = Filled(10 * 128 + 7, 4);
    // 300 records end exactly where record 300 begins, at 300 * 128 = 38400, so the node's own
    // record is the one to be added. That offset is also past 32767, the largest signed 16-bit
    // value.
    Bytes three = Filled(300 * 128, 5);
    Bytes threeGrown = three;
    threeGrown.resize(301 * 128, 0);
    const Case cases[] = {
        {"NodeCount + 1 records: untouched", 4, 2, five, five},
        {"NodeCount records: one added", 4, 4, four, fourGrown},
        {"empty, 4 nodes: 640 bytes of zeros", 4, 1, {}, Bytes(640, 0)},
        {"130 bytes, 3 nodes: 512 bytes", 3, 3, stray, strayGrown},
        {"longer: untouched, not cut", 4, 4, longer, longer},
        {"node 300's record at byte 38400", 300, 300, three, threeGrown},
        {"a negative node count grows nothing", -2, 0, five, five},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the home and the speed file of the case before are
        // removed; a leftover BAUDRATE.TQ2 could otherwise satisfy the size check below.
        fs::remove_all(home);
        fs::remove(work / "BAUDRATE.TQ2");
        MakeHome(home, HomeConfig{.node = c.node, .nodeCount = c.nodeCount}, false);
        WriteBytes(home / "NODES.TQ2", c.before);
        auto result = Run();
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), c.after);
        auto baud = ReadBytes(work / "BAUDRATE.TQ2");
        // The speed file has 4 bytes per node from node 0 and ends after this node's entry: node 2
        // leaves 12 bytes, node 0 leaves 4.
        EXPECT_EQ(baud.size(), (static_cast<size_t>(c.node) + 1) * 4);
    }
}

// Both places start with empty files, so the one that was used is recognised by its growth to 3 *
// 128 = 384 bytes for 2 nodes.
TEST_F(NodesTest, TheNodeFileIsLookedForInTheNodeDirectoryThenInTheHome) {
    struct Case {
        const char* name;
        bool inNodeDir;
        bool inHome;
    };
    for (const Case& c : {Case{"in the node directory", true, true}, Case{"only in the home", false, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home);
        fs::path nodeDir = home / "nodes";
        MakeHome(home, HomeConfig{.node = 1, .nodeCount = 2, .nodeDir = nodeDir.string() + "/"}, false);
        // The directory is made in both cases, so the second one tests a node directory that
        // exists but holds no node file.
        fs::create_directories(nodeDir);
        if (c.inNodeDir) WriteBytes(nodeDir / "NODES.TQ2", {});
        if (c.inHome) WriteBytes(home / "NODES.TQ2", {});
        auto result = Run();
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(ReadBytes((c.inNodeDir ? nodeDir : home) / "NODES.TQ2").size(), 3u * 128);
        if (c.inNodeDir) EXPECT_EQ(ReadBytes(home / "NODES.TQ2").size(), 0u) << "the home's copy is not used";
    }
}

// With 4 nodes the file grows to 640 bytes, while record 7 would begin at byte 896. The growth
// goes by the node count and not by the node number, so the read still finds nothing.
TEST_F(NodesTest, ANodePastTheEndIsAReadError) {
    MakeHome(home, HomeConfig{.node = 7, .nodeCount = 4}, false);
    WriteBytes(home / "NODES.TQ2", {});
    auto result = Run();
    EXPECT_EQ(result.exitCode, 2);
    std::string line = "READ Error 100 on file " + (home / "NODES.TQ2").string() + "\n";
    EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), Bytes(640, 0)) << "grown before the read";
    EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2"));
}

// Whether the run fails depends on the record being there, not on the count alone. 5 records are
// numbers 0 to 4, so node 5 has none; 8 records reach number 7, so node 7 of 4 runs without a
// complaint.
TEST_F(NodesTest, ANodePastTheCountIsNamedOnStandardErrorWhenItHasNoRecord) {
    struct Case {
        const char* what;
        int16_t node;
        int16_t nodeCount;
        size_t records;   // in NODES.TQ2 before the run
        int exitCode;
        bool said;
    };
    const Case cases[] = {
        {"node 7 of 4, no record for it", 7, 4, 0, 2, true},
        {"node 5 of 4, records up to 4", 5, 4, 5, 2, true},
        {"node 7 of 4, a longer file holds its record", 7, 4, 8, 0, false},
        {"node 4 of 4", 4, 4, 0, 0, false},
    };
    for (const auto& c : cases) {
        fs::remove(work / "BAUDRATE.TQ2");
        MakeHome(home, HomeConfig{.node = c.node, .nodeCount = c.nodeCount}, false);
        WriteBytes(home / "NODES.TQ2", Bytes(c.records * 128, 0));
        auto result = Run();
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what << "\n" << result.output;
        std::string said = "quillfen: " + (home / "CONFIG.TQ2").string() + ": node number " + std::to_string(c.node) +
                           " is past the node count " + std::to_string(c.nodeCount) + "\n";
        // The whole of standard error is compared, so a run that finds its record must leave it
        // empty.
        EXPECT_EQ(result.errors, c.said ? said : "") << c.what;
        if (c.exitCode == 2) {
            EXPECT_NE(result.output.find("READ Error 100 on file " + (home / "NODES.TQ2").string() + "\n"),
                      std::string::npos) << c.what << ": the line on standard output stays";
        }
    }
}

// Takes the negative number nearest to zero and the lowest that 16 bits hold. The node file is
// left too short on purpose: had the growth run before the check, its size would tell.
TEST_F(NodesTest, ANegativeNodeNumberIsRefusedBeforeAnyFileIsTouched) {
    Bytes nodes = Filled(5 * 128, 9);
    for (int16_t node : {int16_t{-1}, int16_t{-32768}}) {
        SCOPED_TRACE(node);
        MakeHome(home, HomeConfig{.node = node, .nodeCount = 4}, false);
        WriteBytes(home / "NODES.TQ2", Bytes(128, 0));   // short of the four nodes' records
        auto result = Run();
        EXPECT_EQ(result.exitCode, 2);
        std::string line = "Node number " + std::to_string(node) + " in CONFIG.TQ2 is not valid";
        EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
        // The refusal is a message of its own; the word Error would mean that the run had got as
        // far as a failing file operation.
        EXPECT_EQ(result.output.find("Error"), std::string::npos) << result.output;
        EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), Bytes(128, 0)) << "not grown";
        EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2"));
    }
}

// All 32 programs find the same empty node file and write to the same speed file, so growth and
// speed entries compete. Several rounds are run because a clash depends on timing and need not
// show in the first.
TEST_F(NodesTest, ThirtyTwoNodesStartedTogetherEachRecordTheirSpeed) {
    constexpr int16_t Nodes = 32;
    constexpr int Rounds = 5;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(dir / "homes");
        fs::remove(work / "BAUDRATE.TQ2");
        fs::path shared = dir / "homes" / "shared";
        fs::create_directories(shared);
        WriteBytes(shared / "NODES.TQ2", {});
        std::vector<Started> running;
        for (int16_t node = 1; node <= Nodes; ++node) {
            // Each node has its own CONFIG.TQ2 naming the shared node directory.
            fs::path nodeHome = dir / "homes" / ("node" + std::to_string(node));
            HomeConfig config{.node = node, .nodeCount = Nodes, .nodeDir = shared.string() + "/"};
            // The speed code follows the node number, so an entry written to the wrong place, or
            // over another node's, can be told from the right one.
            config.speedCode = static_cast<uint8_t>(node % main::SpeedCodeCount);
            MakeHome(nodeHome, config, false);
            // Every node is started before the first is waited for; waiting inside this loop would
            // run them one after another. Each gets an output file of its own so that a failure
            // can be traced to its node.
            running.push_back(Start({HostProgram().string(), nodeHome.string()}, work,
                                    dir / ("out" + std::to_string(node))));
        }
        for (int16_t node = 1; node <= Nodes; ++node) {
            auto ended = Wait(running[static_cast<size_t>(node - 1)]);
            EXPECT_EQ(ended.exitCode, 0) << "node " << node << ": " << ended.output;
        }
        // 33 records of zeros, 4224 bytes: nodes that grow the file at the same moment must
        // neither lengthen it twice nor leave anything but zeros.
        EXPECT_EQ(ReadBytes(shared / "NODES.TQ2"), Bytes((Nodes + 1) * 128, 0));
        auto baud = ReadBytes(work / "BAUDRATE.TQ2");
        // 33 entries of 4 bytes, 132 in all. This has to stop the test when it fails, because the
        // iterators below would run past the end of a shorter file.
        ASSERT_EQ(baud.size(), (Nodes + 1) * 4u);
        EXPECT_EQ(Bytes(baud.begin(), baud.begin() + 4), Bytes(4, 0)) << "no node 0";
        for (int16_t node = 1; node <= Nodes; ++node) {
            uint16_t expected = main::BaudFor(1, static_cast<uint8_t>(node % main::SpeedCodeCount));
            EXPECT_EQ(Bytes(baud.begin() + node * 4, baud.begin() + node * 4 + 4), BaudBytes(node, expected))
                << "node " << node;
        }
    }
}

class LockedNodeTest : public NodesTest {
protected:
    // Another node's program takes a lock over node 2's record and holds it for
    // the seconds given, or until it is killed.
    Started HoldNodeRecord(const std::string& seconds) { return HoldRegion(256, 128, seconds); }

    Started HoldRegion(uint32_t offset, uint32_t length, const std::string& seconds) {
        std::vector<std::string> command{NODES_LOCK_HOLDER, (home / "NODES.TQ2").string(), std::to_string(offset),
                                         std::to_string(length)};
        if (!seconds.empty()) command.push_back(seconds);
        Started holder = Start(command, work, dir / "holder.out");
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (ReadBytes(holder.outputFile).empty() && Clock::now() < deadline) usleep(5000);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ReadBytes(holder.outputFile).data()), 6), "locked");
        return holder;
    }

    // Node 2 of 4, every record there already, runs on the delay code given while
    // another program holds its record for the seconds given (empty: for good).
    struct HeldRun {
        // Not yet waited for when RunWhileHeld returns. The caller must wait for it, and first
        // kill it when it was started to hold the lock for good.
        Started holder;
        Ended ended;
        // Time that passed from just after the lock was seen to be held until the program ended,
        // its start included.
        double seconds;
    };
    // The order matters: the file is complete before it is locked, and the lock is held before the
    // clock starts. With all five records there is nothing to grow, so the lock is met when the
    // record is read.
    HeldRun RunWhileHeld(uint8_t delayCode, const std::string& holdSeconds) {
        MakeHome(home, HomeConfig{.node = 2, .nodeCount = 4, .delayCode = delayCode}, false);
        WriteBytes(home / "NODES.TQ2", Bytes(5 * 128, 0));
        HeldRun held{HoldNodeRecord(holdSeconds), {}, 0};
        auto begun = Clock::now();
        held.ended = Wait(Start({HostProgram().string(), home.string()}, work, dir / "run.out"));
        held.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
        return held;
    }
};

TEST_F(LockedNodeTest, ALockHeldForAMomentIsWaitedOutWithLittleProcessorTime) {
    // The holder ends by itself after 1.5 seconds, so it is waited for without a kill. The limit
    // of 1.0 below leaves room for the time between taking the lock and starting the clock.
    auto [holder, ended, seconds] = RunWhileHeld(1, "1.5");
    EXPECT_EQ(Wait(holder).exitCode, 0);
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    EXPECT_NE(ended.output.find("Done!"), std::string::npos);
    EXPECT_GT(seconds, 1.0) << "the run waited for the lock";
    // A loop that kept asking for the lock without pausing would use nearly as much processor time
    // as time passes; a quarter of it separates the two clearly.
    EXPECT_LT(ended.cpuSeconds, seconds / 4) << "pauses give the processor away";
    std::printf("waited %.2f s, processor %.3f s\n", seconds, ended.cpuSeconds);
    EXPECT_EQ(ReadBytes(work / "BAUDRATE.TQ2").size(), 3u * 4);
}

// Standard error as a sysop meets it: a terminal, a pipe that a login script or
// a service reads (here standard output goes into it too, as into a journal), a
// log file. The line comes once, while the lock is still held. The record is
// held where this node reads it (every record there), or where its growth
// would write it (an empty file: the growth's guard waits).
TEST_F(LockedNodeTest, AWaitOfMoreThanTwoSecondsIsToldOnceOnATerminalAPipeOrAFile) {
    enum Where { Terminal, Pipe, File };
    struct Case {
        bool growing;
        Where where;
    };
    const Case cases[] = {{false, Terminal}, {false, Pipe}, {false, File}, {true, Terminal}, {true, Pipe}, {true, File}};
    for (const auto& [growing, where] : cases) {
        const char* name = where == Terminal ? "terminal" : where == Pipe ? "pipe" : "file";
        SCOPED_TRACE(std::string(growing ? "growth, " : "read, ") + name);
        MakeHome(home, HomeConfig{.node = 2, .nodeCount = 4}, false);
        WriteBytes(home / "NODES.TQ2", Bytes(growing ? 0 : 5 * 128, 0));
        fs::remove(work / "BAUDRATE.TQ2");
        Started holder = HoldNodeRecord("");   // until it is killed
        // The line goes on with the bytes, the holder and the length of the wait.
        std::string notice = "quillfen: waiting for " + (home / "NODES.TQ2").string() +
                             ", which another program has locked (bytes " + (growing ? "0-639" : "256-383") +
                             ", held by process " + std::to_string(holder.pid) + " (";

        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {home.string()};
        options.timeoutSeconds = 120;
        int pipeEnds[2] = {-1, -1};
        if (where == Pipe) {
            ASSERT_EQ(pipe(pipeEnds), 0);
            options.outputDescriptor = pipeEnds[1];
            options.errorsWithOutput = true;
        } else {
            options.discardOutput = true;
            options.errorsOnTerminal = where == Terminal;
        }
        auto begun = Clock::now();
        StartedProgram run = StartProgram(HostProgram(), options);
        if (where == Pipe) close(pipeEnds[1]);

        std::string piped;
        auto seenYet = [&] {
            // A terminal ends the line in CR LF.
            if (where == Terminal) return ReadTerminalUntil(run, notice, 0.05);
            if (where == File) {
                usleep(20000);
                return ReadText(run.errorFile).find(notice) != std::string::npos;
            }
            pollfd ready{pipeEnds[0], POLLIN, 0};
            if (poll(&ready, 1, 50) == 1) {
                char chunk[512];
                ssize_t n = read(pipeEnds[0], chunk, sizeof chunk);
                if (n > 0) piped.append(chunk, static_cast<size_t>(n));
            }
            return piped.find(notice) != std::string::npos;
        };
        bool seen = false;
        auto deadline = begun + std::chrono::seconds(60);
        while (!(seen = seenYet()) && Clock::now() < deadline) {
        }
        double after = std::chrono::duration<double>(Clock::now() - begun).count();
        kill(holder.pid, SIGTERM);
        Wait(holder);
        RunResult ended = WaitProgram(run);
        if (where == Pipe) {
            char chunk[512];
            for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) piped.append(chunk, static_cast<size_t>(n));
            close(pipeEnds[0]);
        }
        std::string all = where == Terminal ? ended.terminal : where == Pipe ? piped : ended.errors;

        EXPECT_TRUE(seen) << "no waiting line while the lock was held: " << all;
        EXPECT_GE(after, 1.5) << "not before about two seconds";
        std::printf("%s: the waiting line came %.2f s after the start\n", name, after);
        EXPECT_EQ(ended.exitCode, 0) << "the wait ended when the lock went";
        EXPECT_EQ(all.find(notice), all.rfind(notice)) << "said once: " << all;
        EXPECT_EQ(all.find("stayed locked"), std::string::npos) << all;
        if (where == File) {
            // Not watched as it comes: the waiting line once, then its end.
            EXPECT_TRUE(std::regex_match(ended.errors,
                                         std::regex(std::regex_replace(notice, std::regex(R"([.()\[\]])"), R"(\$&)") +
                                                    "[^\n]*; Ctrl-C gives up cleanly\nquillfen: [^\n]*NODES\\.TQ2: the "
                                                    "lock was let go after [0-9]+ seconds?; going on\n")))
                << ended.errors;
        }
        EXPECT_EQ(ReadBytes(work / "BAUDRATE.TQ2").size(), 3u * 4);
    }
}

// A sysop who watches the terminal is told again every ten seconds that the
// run still waits, and once more when the wait ends; each line names the bytes,
// the holder and the longest the run waits.
TEST_F(LockedNodeTest, AWaitWatchedOnATerminalIsToldAgainEveryTenSecondsAndAtItsEnd) {
    MakeHome(home, HomeConfig{.node = 2, .nodeCount = 4}, false);
    WriteBytes(home / "NODES.TQ2", Bytes(5 * 128, 0));
    Started holder = HoldNodeRecord("13");
    RunOptions options;
    options.workingDirectory = work;
    options.arguments = {home.string()};
    options.timeoutSeconds = 60;
    options.discardOutput = true;
    options.errorsOnTerminal = true;
    StartedProgram run = StartProgram(HostProgram(), options);
    RunResult ended = WaitProgram(run);
    EXPECT_EQ(Wait(holder).exitCode, 0);
    EXPECT_EQ(ended.exitCode, 0) << ended.terminal;
    const std::string name = (home / "NODES.TQ2").string();
    const std::string held = ", which another program has locked (bytes 256-383, held by process " +
                             std::to_string(holder.pid) + " (";
    const size_t first = ended.terminal.find("quillfen: waiting for " + name + held);
    const size_t again = ended.terminal.find("quillfen: still waiting for " + name + held);
    const size_t end = ended.terminal.find("quillfen: " + name + ": the lock was let go after 1");
    EXPECT_NE(first, std::string::npos) << ended.terminal;
    EXPECT_NE(again, std::string::npos) << ended.terminal;
    EXPECT_NE(end, std::string::npos) << ended.terminal;
    EXPECT_LT(first, again);
    EXPECT_LT(again, end);
    EXPECT_NE(ended.terminal.find(" of at most 60 seconds; Ctrl-C gives up cleanly"), std::string::npos);
    // About 13 seconds: the first line at 2, one more at 12, then the end.
    size_t lines = 0;
    for (size_t at = ended.terminal.find("waiting for "); at != std::string::npos;
         at = ended.terminal.find("waiting for ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << ended.terminal;
}

// Another program holds a record of the range to grow for 40 seconds: longer
// than a plain lock request waits, not as long as a write of the same record
// would. The growth's guard waits as long as that write, so the run succeeds.
TEST_F(LockedNodeTest, AForeignLockOnTheGrowthHeld40SecondsIsWaitedOut) {
    MakeHome(home, HomeConfig{.node = 2, .nodeCount = 4}, true);   // an empty NODES.TQ2
    // The lock on record 2 lies inside the 640 bytes that 4 nodes need, so the growth cannot go
    // round it.
    Started holder = HoldNodeRecord("40");
    auto begun = Clock::now();
    Ended ended = Wait(Start({HostProgram().string(), home.string()}, work, dir / "run.out"));
    double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    EXPECT_EQ(Wait(holder).exitCode, 0);
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    EXPECT_NE(ended.output.find("Done!"), std::string::npos) << ended.output;
    // 35 rather than 40 leaves slack for starting the program, yet a wait that was cut short would
    // stay well below it.
    EXPECT_GT(seconds, 35.0) << "the growth waited for the lock to go";
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), Bytes(5 * 128, 0));
    EXPECT_EQ(ReadBytes(work / "BAUDRATE.TQ2").size(), 3u * 4);
    std::printf("waited %.1f s\n", seconds);
}

// Another process holds the growth's guard, as a node does while it grows the
// file: a run that must grow NODES.TQ2 waits for it and writes nothing
// meanwhile, then grows the file once the guard goes.
TEST_F(LockedNodeTest, AGrowthGuardHeldElsewhereKeepsTheGrowthWaitingAndUnwritten) {
    MakeHome(home, HomeConfig{.node = 2, .nodeCount = 4}, true);   // an empty NODES.TQ2
    const bbs::config::GrowthGuardSpan guard = bbs::config::GrowthGuardOf(bbs::config::NodeRecordSize);
    Started holder = HoldRegion(guard.offset, guard.length, "");   // until it is killed
    StartedProgram run = StartProgram(HostProgram(), [&] {
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {home.string()};
        options.timeoutSeconds = 60;
        return options;
    }());
    // Past the guard's first short steps and several of its pauses.
    usleep(1500 * 1000);
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(run.pid), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(ended.si_pid, 0) << "the run waits while the guard is held";
    EXPECT_EQ(fs::file_size(home / "NODES.TQ2"), 0u) << "nothing is written without the guard";
    EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2"));
    kill(holder.pid, SIGTERM);
    Wait(holder);
    RunResult done = WaitProgram(run);
    EXPECT_EQ(done.exitCode, 0) << done.output << done.errors;
    EXPECT_NE(done.output.find("Done!"), std::string::npos) << done.output;
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), Bytes(5 * 128, 0));
    EXPECT_EQ(ReadBytes(work / "BAUDRATE.TQ2").size(), 3u * 4);
}

// A node reads its record while another grows the file: the grower's guard,
// held by another process here, lies past every record, so the run's probe of
// its record finds it free and the run never pauses, whatever the file holds
// or the guard's holder writes beside it.
TEST_F(LockedNodeTest, ARunBesideAHeldGrowthGuardNeverPausesForItsRecord) {
    MakeHome(home, HomeConfig{.node = 2, .nodeCount = 4}, false);
    const Bytes records = Filled(5 * 128, 7);
    WriteBytes(home / "NODES.TQ2", records);
    const bbs::config::GrowthGuardSpan guard = bbs::config::GrowthGuardOf(bbs::config::NodeRecordSize);
    Started holder = HoldRegion(guard.offset, guard.length, "");
    RunOptions options;
    options.workingDirectory = work;
    options.arguments = {"-qq", "-f", "-e", "signal=none", "-e", "trace=fcntl,nanosleep,clock_nanosleep", "-o",
                         (dir / "trace").string(), HostProgram().string(), home.string()};
    options.timeoutSeconds = 30;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};   // no leak checker under ptrace
    RunResult ended = RunProgram("/usr/bin/strace", options);
    kill(holder.pid, SIGTERM);
    Wait(holder);
    EXPECT_EQ(ended.exitCode, 0) << ended.output << ended.errors;
    const std::string trace = ReadText(dir / "trace");
    // Each probe as strace shows it on its return: F_UNLCK where nothing is held.
    std::istringstream lines(trace);
    bool recordProbed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("F_OFD_GETLK") == std::string::npos) continue;
        EXPECT_NE(line.find("{l_type=F_UNLCK,"), std::string::npos) << "a probe met a lock: " << line;
        recordProbed = recordProbed || line.find("l_start=256, l_len=128") != std::string::npos;
    }
    EXPECT_TRUE(recordProbed) << "node 2's record was probed before its read: " << trace;
    EXPECT_EQ(trace.find("nanosleep("), std::string::npos) << "no pause: " << trace;
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), records);
    EXPECT_EQ(ReadBytes(work / "BAUDRATE.TQ2").size(), 3u * 4);
}

TEST_F(LockedNodeTest, ALockHeldForGoodIsALastingReadError) {
    auto [holder, ended, seconds] = RunWhileHeld(3, "");
    kill(holder.pid, SIGTERM);
    Wait(holder);
    EXPECT_EQ(ended.exitCode, 2);
    std::string name = (home / "NODES.TQ2").string();
    bool reported = ended.output.find("READ Error 33 on file " + name + "\n") != std::string::npos ||
                    ended.output.find("READ Error 5 on file " + name + "\n") != std::string::npos;
    EXPECT_TRUE(reported) << ended.output;
    EXPECT_LT(seconds, 30.0) << "DelayCode 3 does not pause";
    // The wait is measured on the BIOS clock, not counted in pauses that did not
    // pause: the line says how long it really was.
    std::smatch said;
    ASSERT_TRUE(std::regex_match(ended.errors, said,
                                 std::regex("(quillfen: waiting for " + name + ", which another program has locked[^\n]*\n)?" +
                                            "quillfen: " + name +
                                            ": the record stayed locked by another program for ([0-9]+) seconds?\n")))
        << ended.errors;
    EXPECT_NEAR(std::stod(said[2]), seconds, 1.0) << ended.errors;
    EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), Bytes(5 * 128, 0));
    EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2"));
}

// Another program holds records 10 to 19 of a 32767-node BBS for longer than
// the whole wait of a growth (about a minute of pauses), while 8 nodes start on
// an empty node file and another program fills record 30000 during their
// growth: the grower's zeros meet the lock, and it measures the file again
// after each pause.
TEST_F(LockedNodeTest, AGrowthLockRefusedForTheWholeWaitNeverZerosARecord) {
    constexpr int16_t Nodes = 8;
    constexpr int16_t NodeCount = 32767;
    fs::path shared = dir / "shared";
    fs::create_directories(shared);
    WriteBytes(shared / "NODES.TQ2", {});
    // 1280 is both 10 * 128 and the length of ten records, which gives records 10 to 19.
    // HoldNodeRecord is of no use here, as it locks record 2 in the home's own file.
    Started holder = Start({NODES_LOCK_HOLDER, (shared / "NODES.TQ2").string(), "1280", "1280"}, work,
                           dir / "holder.out");
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ReadBytes(holder.outputFile).empty() && Clock::now() < deadline) usleep(5000);

    auto homeOf = [&](int16_t node) { return dir / "homes" / ("node" + std::to_string(node)); };
    // Makes the homes anew and starts the 8 nodes without waiting for them. The tag keeps the
    // output files of the two passes apart.
    auto startAll = [&](const std::string& tag) {
        std::vector<Started> running;
        for (int16_t node = 1; node <= Nodes; ++node) {
            HomeConfig config{.node = node, .nodeCount = NodeCount, .nodeDir = shared.string() + "/"};
            MakeHome(homeOf(node), config, false);
            running.push_back(Start({HostProgram().string(), homeOf(node).string()}, work,
                                    dir / (tag + std::to_string(node))));
        }
        return running;
    };
    std::vector<Started> running = startAll("first");

    // Another program fills record 30000 while the nodes wait for their growth.
    usleep(500 * 1000);
    Bytes mark(128, 0xC3);
    int fd = open((shared / "NODES.TQ2").c_str(), O_RDWR);
    // The locks are advisory, so a plain write goes through. It lands at byte 3840000 and
    // lengthens the file, inside the range that a node which had seen the file empty would fill
    // with zeros.
    ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), 30000 * 128), 128);
    close(fd);

    std::string lockLine = "LOCK Error 33 on file " + (shared / "NODES.TQ2").string() + "\n";
    for (int16_t node = 1; node <= Nodes; ++node) {
        auto ended = Wait(running[static_cast<size_t>(node - 1)]);
        // A node may succeed or give up on the lock; the test allows both outcomes but no other
        // kind of failure. What matters is the record checked afterwards.
        if (ended.exitCode == 0) {
            EXPECT_NE(ended.output.find("Done!"), std::string::npos) << node;
        } else {
            EXPECT_EQ(ended.exitCode, 2) << "node " << node << ": " << ended.output;
            EXPECT_NE(ended.output.find(lockLine), std::string::npos) << ended.output;
        }
    }
    auto recordAt = [&](size_t index) {
        Bytes bytes = ReadBytes(shared / "NODES.TQ2");
        // A file too short to hold the record gives an empty result, which fails the comparison
        // instead of reading past the end.
        if (bytes.size() < (index + 1) * 128) return Bytes();
        return Bytes(bytes.begin() + static_cast<long>(index * 128), bytes.begin() + static_cast<long>(index * 128 + 128));
    };
    EXPECT_EQ(recordAt(30000), mark) << "the record filled meanwhile is intact";

    kill(holder.pid, SIGTERM);
    Wait(holder);
    // Nodes that succeeded in the first pass may have left entries; without this the second pass
    // could pass on old ones.
    fs::remove(work / "BAUDRATE.TQ2");
    running = startAll("again");
    for (int16_t node = 1; node <= Nodes; ++node) {
        auto ended = Wait(running[static_cast<size_t>(node - 1)]);
        EXPECT_EQ(ended.exitCode, 0) << "node " << node << " once the lock is gone: " << ended.output;
    }
    // 32768 records make 4194304 bytes. The sum is worked out as an int, so adding 1 to the
    // largest 16-bit count does not overflow.
    EXPECT_EQ(ReadBytes(shared / "NODES.TQ2").size(), (NodeCount + 1) * 128u);
    EXPECT_EQ(recordAt(30000), mark);
    auto baud = ReadBytes(work / "BAUDRATE.TQ2");
    ASSERT_EQ(baud.size(), (Nodes + 1) * 4u);
    for (int16_t node = 1; node <= Nodes; ++node) {
        EXPECT_EQ(Bytes(baud.begin() + node * 4, baud.begin() + node * 4 + 4), BaudBytes(node, 38400)) << node;
    }
}

// Sizes that break when held in 32 bits: 2^31 turns negative as a signed value, and 2^32 + 256 is
// cut to 256, which would look like two records where 4 nodes need five and invite a growth over
// the real ones.
TEST_F(NodesTest, NodeFilesPastTwoAndFourGibibytesAreLeftAsTheyAre) {
    for (uint64_t size : {uint64_t{1} << 31, (uint64_t{1} << 32) + 256}) {
        SCOPED_TRACE(size);
        MakeHome(home, HomeConfig{.node = 2, .nodeCount = 4}, false);
        Bytes marks = Filled(5 * 128, 7);
        WriteBytes(home / "NODES.TQ2", marks);
        // Lengthening the file this way adds zeros without writing gigabytes of data. For the same
        // reason the check below reads just the first 640 bytes rather than the whole file.
        fs::resize_file(home / "NODES.TQ2", size);
        RunResult run = Run();
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(fs::file_size(home / "NODES.TQ2"), size);
        std::ifstream in(home / "NODES.TQ2", std::ios::binary);
        Bytes head(marks.size());
        in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(head, marks) << "no zeros over the records";
        fs::remove(home / "NODES.TQ2");
    }
}

// A disk that takes no more in the middle of a record: the growth is reported,
// and the file ends at its last whole record, never inside one.
TEST_F(NodesTest, AGrowthThatFailsPartWayLeavesOnlyWholeRecords) {
    // 100 nodes need 12928 bytes, more than each limit, and none of the limits is a multiple of
    // 128, so the space runs out inside a record.
    for (int limit : {500, 1000, 2000, 8000}) {
        SCOPED_TRACE(limit);
        fs::remove_all(home);
        MakeHome(home, HomeConfig{.node = 1, .nodeCount = 100}, true);
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = UnderFileSizeLimit(limit, {HostProgram().string(), home.string()});
        RunResult run = RunProgram("/bin/sh", options);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("WRITE Error 101 on file " + (home / "NODES.TQ2").string()), std::string::npos)
            << run.output;
        // The integer division drops the partial record: 500 / 128 * 128 is 384, and 8000 gives
        // 7936, which is 62 records.
        EXPECT_EQ(fs::file_size(home / "NODES.TQ2"), static_cast<uintmax_t>(limit / 128 * 128));
        EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), Bytes(static_cast<size_t>(limit / 128 * 128), 0));
        EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2"));
    }
}

// On a disk that takes no more the growth fails; the program lets go of its lock
// before it ends, as it must where DOS would keep it (strace shows the order).
TEST_F(NodesTest, AGrowthThatFailsOnAFullDiskLetsGoOfItsLockBeforeTheEnd) {
    // 32 nodes need 33 * 128 = 4224 bytes, so the limit of 1000 used below stops the growth part
    // way, while its lock is held.
    MakeHome(home, HomeConfig{.node = 1, .nodeCount = 32}, true);
    fs::path trace = dir / "trace";
    RunOptions options;
    options.workingDirectory = work;
    // The program runs under a shell, so -f makes strace follow child processes too. The trace
    // goes to its own file, apart from the program's output.
    options.arguments = {"-f", "-qq", "-e", "trace=fcntl,exit_group", "-o", trace.string(), "/bin/sh"};
    for (const std::string& argument : UnderFileSizeLimit(1000, {HostProgram().string(), home.string()})) {
        options.arguments.push_back(argument);
    }
    RunResult run = RunProgram("/usr/bin/strace", options);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("WRITE Error 101 on file " + (home / "NODES.TQ2").string()), std::string::npos)
        << run.output;
    std::string calls = ReadText(trace);
    size_t locked = calls.find("F_OFD_SETLK, {l_type=F_WRLCK");
    size_t unlocked = calls.find("F_OFD_SETLK, {l_type=F_UNLCK");
    // The last exit is taken because the shell and the program may each record one in the same
    // trace.
    size_t exited = calls.rfind("exit_group(");
    // A missing call has to stop the test here: npos is the largest value, so an unlock that was
    // never found would still count as later than the lock.
    ASSERT_NE(locked, std::string::npos) << calls;
    ASSERT_NE(unlocked, std::string::npos) << calls;
    EXPECT_LT(locked, unlocked);
    EXPECT_LT(unlocked, exited);
}


TEST_F(LockedNodeTest, ASignalDuringTheWaitEndsThroughTheExitChainAndThenByThatSignal) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        // Each signal gets a fresh home and working directory, so nothing from the run before can
        // stand in for what this one should or should not leave.
        fs::remove_all(home);
        fs::remove_all(work);
        fs::create_directories(work);
        MakeHome(home, HomeConfig{.node = 2, .nodeCount = 4, .delayCode = 1}, false);
        WriteBytes(home / "NODES.TQ2", Bytes(5 * 128, 0));
        Started holder = HoldNodeRecord("");
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {home.string()};
        options.environment = {{"TERM", "xterm"}};
        options.outputOnTerminal = options.errorsOnTerminal = true;
        options.noCoreDump = true;   // SIGQUIT's default action dumps core
        StartedProgram copy = StartProgram(HostProgram(), options);
        // The banner is out and the cursor hidden: the copy now waits on the
        // record, which the holder keeps for good (a wait of a minute and more).
        ASSERT_TRUE(ReadTerminalUntil(copy, "\x1b[?25l", 10)) << strsignal(signal) << "\n" << copy.terminalSoFar;
        // The hidden cursor shows that the program is close to the wait; the extra 0.3 seconds let
        // it get there before the signal is sent.
        usleep(300 * 1000);
        // Marks how much terminal output was collected before the signal, so that the cursor and
        // colour codes checked below are not ones from the start of the run.
        size_t before = copy.terminalSoFar.size();
        kill(copy.pid, signal);
        // The program is waited for while the holder still has the lock, so it is the signal that
        // ends the wait and not a freed record.
        RunResult run = WaitProgram(copy);
        kill(holder.pid, SIGTERM);
        Wait(holder);

        EXPECT_EQ(run.signal, signal) << strsignal(signal) << ": ended by the signal, not an exit code";
        std::string after = run.terminal.substr(before);
        EXPECT_NE(after.find("\x1b[?25h"), std::string::npos) << strsignal(signal) << ": cursor given back\n" << after;
        EXPECT_NE(after.find("\x1b[0m"), std::string::npos) << strsignal(signal) << ": colours reset\n" << after;
        EXPECT_EQ(after.find("Done!"), std::string::npos) << strsignal(signal);
        EXPECT_FALSE(fs::exists(work / "BAUDRATE.TQ2")) << strsignal(signal);
    }
}

// A node started with nohup ignores hangups: while it waits on a record, a
// SIGHUP (the line dropping) must not end it, and it finishes its job once the
// record is free.
TEST_F(LockedNodeTest, AHangupTheCallerIgnoresStaysIgnoredDuringTheWait) {
    MakeHome(home, HomeConfig{.node = 2, .nodeCount = 4, .delayCode = 1}, false);
    WriteBytes(home / "NODES.TQ2", Bytes(5 * 128, 0));
    Started holder = HoldNodeRecord("1.5");
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored in a newly started program, whereas a handler would be reset
    // to the default. So the setting has to be in place before the start, and it is put back right
    // after so that the test process itself is left as it was.
    sigaction(SIGHUP, &ignore, &before);   // what the copy inherits, as under nohup
    Started copy = Start({HostProgram().string(), home.string()}, work, dir / "run.out");
    sigaction(SIGHUP, &before, nullptr);
    usleep(500 * 1000);   // the copy is waiting on the held record
    // Sent about half a second into a lock of 1.5 seconds, so it arrives during the wait; the full
    // speed file at the end shows that the job went on after it.
    kill(copy.pid, SIGHUP);
    Ended ended = Wait(copy);
    EXPECT_EQ(Wait(holder).exitCode, 0);
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    EXPECT_NE(ended.output.find("Done!"), std::string::npos) << ended.output;
    EXPECT_EQ(ReadBytes(work / "BAUDRATE.TQ2").size(), 3u * 4);
}

}  // namespace

// A signal at every system call from the last piece of the growth to the exit,
// sent by strace as the call is entered: the node file holds whole records
// whatever the moment, and "Done!" is printed only by a run that exits with 0.
// Once on a growth that the disk cuts short part-way through a record, once on
// one that succeeds.
class SignalAtEveryStepTest : public NodesTest {
protected:
    struct Call {
        std::string name;
        int ordinal;   // among the calls of that name, from 1, as strace counts them
    };

    // The program's system calls in order, and the index of the growth's first
    // write to the node file: the growth of 99 records is one piece here.
    std::vector<Call> calls;
    size_t growthWrite = 0;

    RunResult RunTraced(uintmax_t limit, const std::vector<std::string>& tracing) {
        std::vector<std::string> command = {"/usr/bin/strace", "-qq", "-e", "signal=none"};
        command.insert(command.end(), tracing.begin(), tracing.end());
        command.push_back(HostProgram().string());
        command.push_back(home.string());
        RunOptions options;
        options.workingDirectory = work;
        options.errorsWithOutput = true;   // strace's lines beside the program's, never in a file
        options.timeoutSeconds = 30;
        // A leak checker, where the build has one, cannot work under ptrace.
        options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
        if (limit == 0) {
            options.arguments.assign(command.begin() + 1, command.end());
            return RunProgram(command[0], options);
        }
        options.arguments = UnderFileSizeLimit(limit, command);
        return RunProgram("/bin/sh", options);
    }

    void Prepare() {
        fs::remove_all(home);
        fs::remove_all(work);
        fs::create_directories(work);
        MakeHome(home, HomeConfig{.node = 1, .nodeCount = 100}, true);
        WriteBytes(home / "NODES.TQ2", Bytes(2 * 128, 0x11));
    }

    void ListCalls(uintmax_t limit) {
        Prepare();
        RunResult run = RunTraced(limit, {"-e", "trace=all", "-o", "/dev/stderr"});
        std::istringstream lines(run.output);
        std::map<std::string, int> seen;
        std::string nodeFd;
        std::regex call("^([a-z_0-9]+)\\((.*)");
        std::regex nodeOpen("NODES\\.TQ2\".*\\) = ([0-9]+)$");
        std::smatch m;
        for (std::string line; std::getline(lines, line);) {
            if (!std::regex_search(line, m, call)) continue;
            std::string name = m[1];
            std::string rest = m[2];
            calls.push_back({name, ++seen[name]});
            if (name == "openat" && nodeFd.empty() && std::regex_search(line, m, nodeOpen)) nodeFd = m[1];
            bool growthCall = name == "pwrite64" || name == "fallocate";   // zeros written, or put in place
            if (growthCall && growthWrite == 0 && !nodeFd.empty() && rest.rfind(nodeFd + ",", 0) == 0) {
                growthWrite = calls.size() - 1;
            }
        }
        ASSERT_FALSE(nodeFd.empty()) << run.output;
        ASSERT_GT(growthWrite, 0u) << run.output;
        ASSERT_EQ(calls.back().name, "exit_group") << run.output;
    }

    // A run for every call from the growth's write on; how many ended by the
    // signal, and how many with exit 0.
    void SignalEachStep(uintmax_t limit, bool growthFails, int& bySignal, int& done) {
        bySignal = done = 0;
        for (size_t at = growthWrite; at < calls.size(); ++at) {
            const Call& c = calls[at];
            SCOPED_TRACE(testing::Message() << "SIGTERM at call " << at << ", " << c.name << " #" << c.ordinal);
            Prepare();
            RunResult run = RunTraced(
                limit, {"-o", "/dev/null", "-e", "inject=" + c.name + ":signal=SIGTERM:when=" + std::to_string(c.ordinal)});
            ASSERT_FALSE(run.timedOut);
            uintmax_t size = fs::file_size(home / "NODES.TQ2");
            EXPECT_EQ(size % 128, 0u) << "whole records: " << size << " bytes\n" << run.output;
            Bytes bytes = ReadBytes(home / "NODES.TQ2");
            EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 256), Bytes(256, 0x11));
            bool saysDone = run.output.find("Done!") != std::string::npos;
            if (saysDone) {
                EXPECT_EQ(run.exitCode, 0) << "Done! with exit 0 only\n" << run.output;
                EXPECT_EQ(run.signal, 0);
            }
            if (run.exitCode == 0) {
                EXPECT_TRUE(saysDone) << run.output;
                EXPECT_EQ(ReadBytes(work / "BAUDRATE.TQ2"), [] {
                    Bytes expected(4, 0);
                    Bytes mine = BaudBytes(1, 38400);
                    expected.insert(expected.end(), mine.begin(), mine.end());
                    return expected;
                }());
                ++done;
            } else if (run.signal == SIGTERM) {
                ++bySignal;
            } else {
                EXPECT_TRUE(growthFails) << "ended with " << run.exitCode << "\n" << run.output;
                EXPECT_EQ(run.exitCode, 2) << run.output;
            }
            if (growthFails) EXPECT_FALSE(saysDone);
        }
    }
};

TEST_F(SignalAtEveryStepTest, AGrowthCutShortPartWayThroughARecord) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    // 1000 bytes: the piece ends 104 bytes into record 7.
    ListCalls(1000);
    int bySignal, done;
    SignalEachStep(1000, true, bySignal, done);
    EXPECT_GT(bySignal, 0) << "some signal came early enough to end the run";
    EXPECT_EQ(done, 0);
}

TEST_F(SignalAtEveryStepTest, AGrowthThatSucceeds) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    ListCalls(0);
    int bySignal, done;
    SignalEachStep(0, false, bySignal, done);
    EXPECT_GT(bySignal, 0) << "a signal before Done! ends the run by it";
    EXPECT_GT(done, 0) << "a signal after the outcome is decided leaves exit 0";
}

// The growth's zeros: put in place by the file system where it can (ext4, XFS,
// Btrfs: one fallocate, no byte written), written where it cannot (tmpfs), and
// written as well where it refuses for a disk that takes no more or a file-size
// limit, so that the cut back to the last whole record is the writes' own.
// strace shows which way each took; the bytes are zeros either way.
TEST_F(NodesTest, TheGrowthPutsItsZerosInPlaceWhereItCanAndWritesThemWhereItCannot) {
    fs::path small = dir / "small";
    fs::create_directories(small);
    if (mount("quillfen-test", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "no tmpfs mount here: " << strerror(errno);
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{small};
    struct statfs own {};
    ASSERT_EQ(statfs(dir.path().c_str(), &own), 0);
    bool ownPlacesZeros = own.f_type == EXT4_SUPER_MAGIC || own.f_type == XFS_SUPER_MAGIC ||
                          own.f_type == BTRFS_SUPER_MAGIC;
    struct Case {
        const char* name;
        fs::path at;
        int16_t nodeCount;
        uintmax_t limit;        // a file-size limit, or 0 for none
        bool inPlace;           // the file system puts the zeros there itself
        uintmax_t grownTo;      // the size the file ends at
    };
    const Case cases[] = {
        {"this test's own directory", dir / "own", 2000, 0, ownPlacesZeros, 2001 * 128},
        {"the same under a file-size limit", dir / "limited", 2000, 10000, false, 10000 / 128 * 128},
        {"a tmpfs", small / "room", 100, 0, false, 101 * 128},
        {"a full tmpfs", small / "full", 2000, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.at);
        MakeHome(c.at, HomeConfig{.node = 1, .nodeCount = c.nodeCount}, true);
        fs::path trace = dir / "trace";
        std::vector<std::string> command{HostProgram().string(), c.at.string()};
        if (c.limit != 0) {
            command = UnderFileSizeLimit(c.limit, command);
            command.insert(command.begin(), "/bin/sh");
        }
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {"-f", "-qq", "-e", "trace=fallocate,pwrite64", "-o", trace.string()};
        options.arguments.insert(options.arguments.end(), command.begin(), command.end());
        RunResult run = RunProgram("/usr/bin/strace", options);
        std::string calls = ReadText(trace);
        uintmax_t size = fs::file_size(c.at / "NODES.TQ2");
        bool placed = calls.find("FALLOC_FL_ZERO_RANGE") != std::string::npos &&
                      std::regex_search(calls, std::regex(R"(fallocate\(.*ZERO_RANGE.*\) = 0)"));
        EXPECT_EQ(placed, c.inPlace) << calls;
        bool zerosWritten = std::regex_search(calls, std::regex(R"(pwrite64\(\d+, "\\0\\0)"));
        EXPECT_EQ(zerosWritten, !c.inPlace) << calls;
        if (c.grownTo == 0) {
            // ENOSPC part-way: the file ends at a whole record short of the count.
            EXPECT_EQ(run.exitCode, 2) << run.output;
            EXPECT_NE(run.output.find("WRITE Error 101"), std::string::npos) << run.output;
            EXPECT_EQ(size % 128, 0u);
            EXPECT_LT(size, 2001u * 128);
        } else if (c.limit != 0) {
            EXPECT_EQ(run.exitCode, 2) << run.output;
            EXPECT_NE(run.output.find("WRITE Error 101"), std::string::npos) << run.output;
            EXPECT_EQ(size, c.grownTo);
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(size, c.grownTo);
        }
        EXPECT_EQ(ReadBytes(c.at / "NODES.TQ2"), Bytes(size, 0));
    }
}

// The first run in a work directory looks for BAUDRATE.TQ2 without regard to
// case once: the open that finds it missing has searched the directory, and the
// create that follows takes that search as its own. A name there in another
// case is still the one taken, and nothing is created beside it.
TEST_F(NodesTest, TheFirstRunSearchesTheWorkDirectoryForTheBaudFileOnce) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* name;
        const char* present;   // a baud file already there, or nullptr
        int searches;          // reads of the work directory
    };
    // The node file is looked for in the work directory first (NodeDir empty):
    // one search for it, then the baud file's.
    const Case cases[] = {{"none there", nullptr, 2}, {"one there in small letters", "baudrate.tq2", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        MakeHome(home, HomeConfig{.node = 1, .nodeCount = 4}, true);
        if (c.present != nullptr) WriteBytes(work / c.present, Bytes(8, 0x55));
        fs::path trace = dir / "trace";
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {"-qq", "-e", "trace=openat", "-o", trace.string(), HostProgram().string(), home.string()};
        RunResult run = RunProgram("/usr/bin/strace", options);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::string calls = ReadText(trace);
        int searches = 0;
        for (size_t at = calls.find("\".\", O_RDONLY"); at != std::string::npos; at = calls.find("\".\", O_RDONLY", at + 1)) {
            ++searches;
        }
        EXPECT_EQ(searches, c.searches) << calls;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
        ASSERT_EQ(names.size(), 1u) << "one baud file, and no twin beside it";
        std::string baud = c.present != nullptr ? c.present : "BAUDRATE.TQ2";
        EXPECT_EQ(names[0], baud);
        Bytes expected = c.present != nullptr ? Bytes(4, 0x55) : Bytes(4, 0);
        Bytes mine = BaudBytes(1, 38400);
        expected.insert(expected.end(), mine.begin(), mine.end());
        EXPECT_EQ(ReadBytes(work / baud), expected);
    }
}
