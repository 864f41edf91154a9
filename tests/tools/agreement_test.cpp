// tq2 check and quillfen on the same homes, from the same directory: check
// must say "ok" (exit 0) exactly where quillfen then succeeds. The table of
// homes, check's verdict and quillfen's exit is printed with the test output.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bbs/config/config.h"
#include "bbs/config/config_record.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

// Run reads the member work at each call, so a test points it at the home's own directory before
// running anything.
class AgreementTest : public HomeTest {
protected:
    RunResult Run(const fs::path& program, std::vector<std::string> arguments) {
        return RunBounded(program, std::move(arguments), work);
    }
};

struct Case {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& home, const fs::path& work)> make;
    std::function<std::string(const fs::path& home)> argument;   // the home as given
    bool quillfenSucceeds;   // what quillfen does here, so the table cannot agree by both failing always
    // A region of BAUDRATE.TQ2 (in the current directory) another process
    // holds while both run: offset and length.
    std::optional<std::pair<off_t, off_t>> baudHeld = std::nullopt;
    // A region of the home's NODES.TQ2 another process holds while both run.
    std::optional<std::pair<off_t, off_t>> nodesHeld = std::nullopt;
    // quillfen waits out the hold for about a minute before it fails: the
    // table takes check's verdict alone, the slow test below runs quillfen.
    bool quillfenWaitsAMinute = false;
};

std::string Plain(const fs::path& home) { return home.string(); }

// Where every node's growth of NODES.TQ2 takes its guard.
std::pair<off_t, off_t> GuardSpan() {
    const bbs::config::GrowthGuardSpan guard = bbs::config::GrowthGuardOf(bbs::config::NodeRecordSize);
    return {guard.offset, guard.length};
}

// A home as the row makes it, with the regions it holds taken by other processes.
struct MadeHome {
    TempDir fresh;
    fs::path home, work;
    std::optional<RegionHolder> baudHolder, nodesHolder;
    explicit MadeHome(const Case& c) : home(fresh / "bbs"), work(fresh / "work") {
        fs::create_directories(work);
        c.make(fresh.path(), home, work);
        if (c.baudHeld) baudHolder.emplace(work / "BAUDRATE.TQ2", c.baudHeld->first, c.baudHeld->second);
        if (c.nodesHeld) nodesHolder.emplace(home / "NODES.TQ2", c.nodesHeld->first, c.nodesHeld->second);
    }
};

const std::vector<Case>& AgreementCases() {
    static const std::vector<Case> cases = {
        {"a sound home", [](auto&, auto& h, auto&) { MakeHome(h, {}); }, Plain, true},
        {"a home ending in ':'",
         [](auto& d, auto&, auto&) { MakeHome(d / "bbs:", {}); },
         [](const fs::path& h) { return h.string() + ":"; }, false},
        {"a trailing '\\'", [](auto&, auto& h, auto&) { MakeHome(h, {}); },
         [](const fs::path& h) { return h.string() + "\\"; }, true},
        {"CONFIG.TQ2 in another case",
         [](auto&, auto& h, auto&) {
             MakeHome(h, {});
             fs::rename(h / "CONFIG.TQ2", h / "config.tq2");
         },
         Plain, true},
        {"a drive letter in NodeDir, NODES.TQ2 in the home",
         [](auto&, auto& h, auto&) { MakeHome(h, {.nodeDir = "C:\\NODES\\"}); }, Plain, true},
        {"a drive letter in NodeDir, no NODES.TQ2 in the home",
         [](auto&, auto& h, auto&) { MakeHome(h, {.nodeDir = "C:\\NODES\\"}, false); }, Plain, false},
        {"NODES.TQ2 a directory",
         [](auto&, auto& h, auto&) {
             MakeHome(h, {}, false);
             fs::create_directory(h / "NODES.TQ2");
         },
         Plain, false},
        {"BAUDRATE.TQ2 a directory",
         [](auto&, auto& h, auto& w) {
             MakeHome(h, {});
             fs::create_directory(w / "BAUDRATE.TQ2");
         },
         Plain, false},
        {"a node past the count", [](auto&, auto& h, auto&) { MakeHome(h, {.node = 6, .nodeCount = 4}); }, Plain,
         false},
        {"a node past the count, NODES.TQ2 long enough",
         [](auto&, auto& h, auto&) {
             MakeHome(h, {.node = 6, .nodeCount = 4});
             WriteBytes(h / "NODES.TQ2", Bytes(10 * 128, 0));
         },
         Plain, true},
        {"version 199", [](auto&, auto& h, auto&) { MakeHome(h, {.version = 199}); }, Plain, false},
        {"a wrong size",
         [](auto&, auto& h, auto&) {
             MakeHome(h, {});
             WriteBytes(h / "CONFIG.TQ2", Bytes(6857, 0));
         },
         Plain, false},
        {"a missing node directory, no NODES.TQ2 in the home",
         [](auto& d, auto& h, auto&) { MakeHome(h, {.nodeDir = (d / "nodes").string() + "/"}, false); }, Plain,
         false},
        {"a missing node directory, NODES.TQ2 in the home",
         [](auto& d, auto& h, auto&) { MakeHome(h, {.nodeDir = (d / "nodes").string() + "/"}); }, Plain, true},
        {"a NUL in NodeDir, a file where the name stops",
         [](auto& d, auto& h, auto&) {
             MakeHome(h, {.nodeDir = WithNul((d / "no").string() + "~des/")}, false);
             WriteBytes(d / "no", {});
         },
         Plain, false},
        {"NODES.TQ2 a FIFO",
         [](auto&, auto& h, auto&) {
             MakeHome(h, {}, false);
             mkfifo((h / "NODES.TQ2").c_str(), 0666);
         },
         Plain, false},
        {"NODES.TQ2 a link to /dev/null",
         [](auto&, auto& h, auto&) {
             MakeHome(h, {}, false);
             fs::create_symlink("/dev/null", h / "NODES.TQ2");
         },
         Plain, false},
        {"NODES.TQ2 a link to /dev/zero",
         [](auto&, auto& h, auto&) {
             MakeHome(h, {}, false);
             fs::create_symlink("/dev/zero", h / "NODES.TQ2");
         },
         Plain, false},
        {"a dangling BAUDRATE.TQ2 link",
         [](auto& d, auto& h, auto& w) {
             MakeHome(h, {});
             fs::create_symlink(d / "nowhere", w / "BAUDRATE.TQ2");
         },
         Plain, false},
        {"BAUDRATE.TQ2 a FIFO",
         [](auto&, auto& h, auto& w) {
             MakeHome(h, {});
             mkfifo((w / "BAUDRATE.TQ2").c_str(), 0666);
         },
         Plain, false},
        {"BAUDRATE.TQ2 a link to /dev/null",
         [](auto&, auto& h, auto& w) {
             MakeHome(h, {});
             fs::create_symlink("/dev/null", w / "BAUDRATE.TQ2");
         },
         Plain, false},
        // A write cut short by a file-size limit left part of a record.
        {"a torn BAUDRATE.TQ2 (13 bytes)",
         [](auto&, auto& h, auto& w) {
             MakeHome(h, {.node = 2});
             WriteBytes(w / "BAUDRATE.TQ2", Bytes(13, 0));
         },
         Plain, true},
        {"this node's BAUDRATE.TQ2 record locked elsewhere",
         [](auto&, auto& h, auto& w) {
             MakeHome(h, {.node = 2});
             WriteBytes(w / "BAUDRATE.TQ2", Bytes(16, 0));
         },
         Plain, false, std::pair<off_t, off_t>{8, 4}},
        {"another node's BAUDRATE.TQ2 record locked elsewhere",
         [](auto&, auto& h, auto& w) {
             MakeHome(h, {.node = 2});
             WriteBytes(w / "BAUDRATE.TQ2", Bytes(16, 0));
         },
         Plain, true, std::pair<off_t, off_t>{4, 4}},
        // Bytes that are no configuration of this BBS: one problem, not one per field.
        {"6858 random bytes of version 150 as CONFIG.TQ2",
         [](auto&, auto& h, auto&) {
             MakeHome(h, {});
             std::mt19937 random(25);
             Bytes noise(6858);
             for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
             noise[bbs::config::VersionOffset] = 150;
             noise[bbs::config::VersionOffset + 1] = 0;
             WriteBytes(h / "CONFIG.TQ2", noise);
         },
         Plain, false},
        {"NODES.TQ2 read-only", [](auto&, auto& h, auto&) {
             MakeHome(h, {});
             chmod((h / "NODES.TQ2").c_str(), 0444);
         }, Plain, false},
        {"no NODES.TQ2 anywhere", [](auto&, auto& h, auto&) { MakeHome(h, {}, false); }, Plain, false},
        {"a NodeDir without its separator",
         [](auto& d, auto& h, auto&) {
             fs::create_directories(d / "nodes");
             MakeHome(h, {.nodeDir = (d / "nodes").string()});
         },
         Plain, true},
        {"BAUDRATE.TQ2 read-only",
         [](auto&, auto& h, auto& w) {
             MakeHome(h, {});
             WriteBytes(w / "BAUDRATE.TQ2", {});
             chmod((w / "BAUDRATE.TQ2").c_str(), 0444);
         },
         Plain, false},
        // NodeDir empty: the current directory's NODES.TQ2 is the one a run takes.
        {"a stray NODES.TQ2 in the current directory",
         [](auto&, auto& h, auto& w) {
             MakeHome(h, {});
             WriteBytes(w / "NODES.TQ2", {});
         },
         Plain, true},
        {"a stray NODES.TQ2 directory in the current directory",
         [](auto&, auto& h, auto& w) {
             MakeHome(h, {});
             fs::create_directory(w / "NODES.TQ2");
         },
         Plain, true},
        // A run's growth of NODES.TQ2 (empty, four nodes) writes bytes 0-639
        // under its guard, the byte past every record.
        {"NODES.TQ2's growth range locked elsewhere", [](auto&, auto& h, auto&) { MakeHome(h, {}); }, Plain, false,
         std::nullopt, std::pair<off_t, off_t>{384, 128}, true},
        {"NODES.TQ2's growth guard locked elsewhere", [](auto&, auto& h, auto&) { MakeHome(h, {}); }, Plain, false,
         std::nullopt, GuardSpan(), true},
        // As a node holds the guard while it grows the file: a run that finds
        // the file grown reads its record beside it.
        {"NODES.TQ2 grown, its growth guard locked elsewhere",
         [](auto&, auto& h, auto&) {
             MakeHome(h, {});
             WriteBytes(h / "NODES.TQ2", Bytes(5 * 128, 0));
         },
         Plain, true, std::nullopt, GuardSpan()},
        {"a lock just past NODES.TQ2's growth range", [](auto&, auto& h, auto&) { MakeHome(h, {}); }, Plain, true,
         std::nullopt, std::pair<off_t, off_t>{640, 128}},
        {"NODES.TQ2 grown, another node's record locked",
         [](auto&, auto& h, auto&) {
             MakeHome(h, {});
             WriteBytes(h / "NODES.TQ2", Bytes(5 * 128, 0));
         },
         Plain, true, std::nullopt, std::pair<off_t, off_t>{384, 128}},
        // One node takes no guard, but its write of the zeros meets the lock.
        {"one node, a lock where its growth writes",
         [](auto&, auto& h, auto&) { MakeHome(h, {.node = 0, .nodeCount = 1}); }, Plain, false, std::nullopt,
         std::pair<off_t, off_t>{128, 128}, true},
    };
    return cases;
}

TEST_F(AgreementTest, CheckSaysOkExactlyWhereQuillfenSucceeds) {
    const std::vector<Case>& cases = AgreementCases();
    int commandsRun = 0;
    std::ostringstream table;
    table << std::left << std::setw(54) << "home" << std::setw(10) << "check" << "quillfen exit\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MadeHome made(c);
        const fs::path& home = made.home;
        const fs::path& workHere = made.work;
        work = workHere;
        const std::string argument = c.argument(home);

        RunResult checked = Run(Tq2Program(), {"check", argument});
        if (c.quillfenWaitsAMinute) {
            // The holder is named, as a run's wait notice names it.
            EXPECT_NE(Unfolded(checked.output).find("process " + std::to_string(made.nodesHolder->pid()) + " ("),
                      std::string::npos)
                << checked.output;
            EXPECT_NE(checked.exitCode, 0) << checked.output;
            table << std::setw(54) << c.what << std::setw(10) << (checked.exitCode == 0 ? "ok" : "problem")
                  << "waits a minute (the slow test runs it)\n";
        } else {
            RunResult ran = Run(HostProgram(), {argument});
            table << std::setw(54) << c.what << std::setw(10) << (checked.exitCode == 0 ? "ok" : "problem")
                  << ran.exitCode << (ran.timedOut ? " (timed out)" : "") << "\n";
            EXPECT_FALSE(ran.timedOut);
            EXPECT_EQ(ran.exitCode == 0, c.quillfenSucceeds) << ran.output << ran.errors;
            EXPECT_EQ(checked.exitCode == 0, ran.exitCode == 0)
                << "check:\n" << checked.output << checked.errors << "quillfen:\n" << ran.output << ran.errors;
        }
        EXPECT_TRUE(checked.exitCode == 0 || checked.exitCode == 1) << checked.errors;
        // An existing configuration holds the BBS's own settings: no advice may
        // be to make it anew.
        EXPECT_EQ(checked.output.find("--force"), std::string::npos) << checked.output;
        // Lines fit 80 columns: only a word that cannot be split (a long path)
        // stands past them, on a line of its own; a command is given whole.
        std::istringstream text(checked.output);
        for (std::string line; std::getline(text, line);) {
            if (line.size() <= 80 || line.rfind("  run: ", 0) == 0) continue;
            const std::string words = line.substr(line.find_first_not_of(' '));
            EXPECT_EQ(words.find(' '), std::string::npos)
                << "past 80 columns: " << line;
        }
        // Every file of the JSON is a path from the root.
        const auto problems = nlohmann::json::parse(Run(Tq2Program(), {"check", "--json", argument}).output)["problems"];
        for (const auto& p : problems) EXPECT_EQ(p["file"].get<std::string>().front(), '/') << p.dump();
        // Every command check gives, run as shown, does what it says: no usage
        // error, no refusal of the value it proposes.
        std::istringstream lines(Unfolded(checked.output));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  run: ", 0) != 0) continue;
            const std::string command = line.substr(7);
            RunResult advised = RunBounded("/bin/sh", {"-c", "PATH=" + Tq2Program().parent_path().string() +
                                                                  ":$PATH; " + command},
                                           workHere);
            EXPECT_EQ(advised.exitCode, 0) << command << "\n" << advised.output << advised.errors;
            ++commandsRun;
        }
    }
    EXPECT_GT(commandsRun, 3) << "the table has homes that a command mends";
    std::cout << table.str();
}

// The rows of the table on which quillfen waits out another program's lock
// for its whole wait, run side by side: each run fails with exit code 2 once
// the wait is over, as check said it would, and the holder's records stay as
// they were.
TEST_F(AgreementTest, QuillfenFailsAfterItsWaitWhereCheckSaidSo) {
    std::vector<const Case*> waiting;
    for (const Case& c : AgreementCases()) {
        if (c.quillfenWaitsAMinute) waiting.push_back(&c);
    }
    ASSERT_FALSE(waiting.empty());
    std::vector<std::unique_ptr<MadeHome>> homes;
    std::vector<StartedProgram> runs;
    for (const Case* c : waiting) {
        homes.push_back(std::make_unique<MadeHome>(*c));
        RunOptions options;
        options.workingDirectory = homes.back()->work;
        options.arguments = {c->argument(homes.back()->home)};
        options.timeoutSeconds = 120;
        runs.push_back(StartProgram(HostProgram(), options));
    }
    for (size_t i = 0; i < waiting.size(); ++i) {
        SCOPED_TRACE(waiting[i]->what);
        const RunResult ran = WaitProgram(runs[i]);
        EXPECT_FALSE(ran.timedOut);
        EXPECT_EQ(ran.exitCode, 2) << ran.output << ran.errors;
        EXPECT_EQ(ReadBytes(homes[i]->home / "NODES.TQ2").size(), 0u) << "nothing was added while the lock was held";
        std::cout << waiting[i]->what << ": quillfen exit " << ran.exitCode << "\n";
    }
}

// Homes made of random choices among the odd and hostile shapes above, with a
// fixed seed: check and quillfen must agree on every one.
TEST_F(AgreementTest, CheckAgreesWithQuillfenOnMixedHomes) {
    // The standard fixes the numbers this generator gives for a seed, so each run builds the same
    // homes. Every pick uses up one number: adding, removing or reordering a call changes all the
    // homes after it.
    std::mt19937 random(17);
    // Gives 0 to n - 1, so n must be above zero. The plain remainder is the same with every
    // library, which the standard distributions do not promise.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    constexpr int Homes = 120;
    int agreed = 0, succeeded = 0;
    for (int round = 0; round < Homes; ++round) {
        TempDir fresh;
        const fs::path home = fresh / "bbs";
        const fs::path nodes = fresh / "nodes";
        work = fresh / "work";
        fs::create_directories(work);
        HomeConfig config;
        // Nodes run from -1 to 6 and counts from -1 to 5, so the mix has zero and negative values
        // and nodes past the count.
        config.node = static_cast<int16_t>(pick(8) - 1);
        config.nodeCount = static_cast<int16_t>(pick(7) - 1);
        config.version = pick(5) == 0 ? 199 : 200;
        config.delayCode = static_cast<uint8_t>(pick(5));
        config.speedFlag = static_cast<uint8_t>(pick(4) != 0);
        config.speedCode = static_cast<uint8_t>(pick(16));
        const std::string nodeDirs[] = {"", nodes.string() + "/", "C:\\NODES\\", WithNul(nodes.string() + "~x/"),
                                        nodes.string(), (fresh / "missing").string() + "/"};
        config.nodeDir = nodeDirs[pick(6)];
        // Made in about one round in three, so a nodeDir that points here often names a directory
        // that is missing.
        if (pick(3) == 0) fs::create_directories(nodes);
        fs::create_directories(home);
        Bytes record = ConfigBytes(config);
        // Unlike the table's row of zeros, this keeps the leading bytes of a filled record and
        // changes its length.
        if (pick(8) == 0) record.resize(6857);
        WriteBytes(home / (pick(4) == 0 ? "config.tq2" : "CONFIG.TQ2"), record);
        // NODES.TQ2 in the node directory or the home, in one of its shapes.
        for (const fs::path& place : {nodes, home}) {
            // Passes over the node directory when it was not made. The home is always there by
            // now, so each round draws a shape for one place or for both.
            if (!fs::is_directory(place)) continue;
            const fs::path file = place / "NODES.TQ2";
            switch (pick(7)) {
                case 0: break;   // none
                case 1: WriteBytes(file, {}); break;
                case 2: WriteBytes(file, Bytes(8 * 128, 0)); break;
                case 3: fs::create_directory(file); break;
                case 4: mkfifo(file.c_str(), 0666); break;
                case 5: fs::create_symlink(pick(2) ? "/dev/null" : "/dev/zero", file); break;
                // Mode 0444 refuses writing to ordinary users, but the superuser can still open
                // the file for writing.
                case 6: WriteBytes(file, {}); chmod(file.c_str(), 0444); break;
            }
        }
        const fs::path baud = work / "BAUDRATE.TQ2";
        switch (pick(6)) {
            case 0: fs::create_directory(baud); break;
            case 1: fs::create_symlink(fresh / "nowhere", baud); break;
            case 2: WriteBytes(baud, {}); chmod(baud.c_str(), 0444); break;
            case 3: WriteBytes(baud, Bytes(12, 0)); break;
            // Takes 4 and 5, so about a third of the rounds have no such file.
            default: break;   // none
        }
        const std::string endings[] = {"", "/", "\\", ":"};
        // The files were made in "bbs" whatever ending is drawn, so with ':' the argument spells a
        // name that was not created.
        const std::string argument = home.string() + endings[pick(4)];

        RunResult checked = Run(Tq2Program(), {"check", argument});
        RunResult ran = Run(HostProgram(), {argument});
        EXPECT_FALSE(ran.timedOut) << argument;
        // Only success against failure is compared; different failing codes still agree.
        bool agrees = (checked.exitCode == 0) == (ran.exitCode == 0);
        EXPECT_TRUE(agrees) << "round " << round << ", home " << argument << "\ncheck " << checked.exitCode << ":\n"
                            << checked.output << "quillfen " << ran.exitCode << ":\n" << ran.output << ran.errors;
        agreed += agrees ? 1 : 0;
        succeeded += ran.exitCode == 0 ? 1 : 0;
    }
    std::cout << agreed << " of " << Homes << " homes agreed; quillfen succeeded on " << succeeded << "\n";
    // If every home failed, or none did, full agreement would say little about check. These two
    // bounds keep both outcomes in the mix.
    EXPECT_GT(succeeded, 0) << "the mix holds homes on which quillfen succeeds";
    EXPECT_LT(succeeded, Homes) << "and homes on which it fails";
}

}  // namespace
