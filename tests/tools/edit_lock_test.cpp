// Edits of CONFIG.TQ2 that meet one another, a kill, a full disk or a node
// beside them: no edit that exits 0 is lost, CONFIG.TQ2 is always whole, the
// previous CONFIG.BAK stays until the new file is in place, nothing is left
// behind, and the nodes never wait for an edit nor read a short file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "bbs/config/config.h"
#include "bbs/config/config_record.h"
#include "tests/support/support.h"
#include "tests/tools/temporary_user.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
namespace config = bbs::config;

const std::set<std::string> HomeFiles = {"CONFIG.BAK", "CONFIG.TQ2", "NODES.TQ2"};

// One field an editor changes: its option and whether a record holds the new value.
struct FieldEdit {
    std::vector<std::string> options;
    std::function<bool(const config::ConfigFields&)> holds;
};

// Six edits of six different fields, each one quillfen takes whatever the
// others did (node 2 lies within both node counts).
const std::vector<FieldEdit>& SixFieldEdits() {
    static const std::vector<FieldEdit> edits = {
        {{"--nodes", "8"}, [](const config::ConfigFields& f) { return f.NodeCount == 8; }},
        {{"--node", "2"}, [](const config::ConfigFields& f) { return f.NodeNumber == 2; }},
        {{"--speed", "12"}, [](const config::ConfigFields& f) { return f.SpeedCode == 12; }},
        {{"--delay", "2"}, [](const config::ConfigFields& f) { return f.DelayCode == 2; }},
        {{"--node-dir", "NODES/"},
         [](const config::ConfigFields& f) { return std::string(f.NodeDir.chars, f.NodeDir.length) == "NODES/"; }},
        {{"--chat-dir", "CHAT/"},
         [](const config::ConfigFields& f) { return std::string(f.ChatDir.chars, f.ChatDir.length) == "CHAT/"; }},
    };
    return edits;
}

config::ConfigFields FieldsOf(const fs::path& file) {
    const Bytes bytes = ReadBytes(file);
    EXPECT_EQ(bytes.size(), config::ConfigRecordSize) << file;
    return bytes.size() == config::ConfigRecordSize ? config::UnpackConfigFields(bytes.data()) : config::ConfigFields{};
}

class EditLockTest : public HomeTest {
protected:
    RunResult Tq2(const std::vector<std::string>& arguments) { return RunBounded(Tq2Program(), arguments, work); }
    // tq2 command on the home, with options.
    std::vector<std::string> EditArguments(const std::string& command, const std::vector<std::string>& options) const {
        std::vector<std::string> arguments{command, home.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return arguments;
    }
    std::vector<std::string> SetArguments(const std::vector<std::string>& options) const {
        return EditArguments("set", options);
    }
};

TEST_F(EditLockTest, ConcurrentEditsOfDifferentFieldsAllLand) {
    struct Case {
        size_t editors;
        int rounds;
    };
    for (const Case c : {Case{2, 50}, Case{6, 20}}) {
        SCOPED_TRACE(std::to_string(c.editors) + " editors");
        int refused = 0;
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            fs::remove_all(home);
            MakeHome(home, HomeConfig{});
            std::vector<StartedProgram> started;
            for (size_t e = 0; e < c.editors; ++e) {
                RunOptions options;
                options.workingDirectory = work;
                options.arguments = SetArguments(SixFieldEdits()[e].options);
                options.timeoutSeconds = 60;
                started.push_back(StartProgram(Tq2Program(), options));
            }
            std::vector<bool> landed(c.editors);
            for (size_t e = 0; e < c.editors; ++e) {
                RunResult edit = WaitProgram(started[e]);
                ASSERT_FALSE(edit.timedOut);
                landed[e] = edit.exitCode == 0;
                // The one refusal allowed: a wait for the others that ran out.
                if (edit.exitCode != 0) {
                    ++refused;
                    EXPECT_EQ(edit.exitCode, 3);
                    EXPECT_NE(edit.errors.find("edit lock"), std::string::npos) << edit.errors;
                }
            }
            const config::ConfigFields now = FieldsOf(home / "CONFIG.TQ2");
            const config::ConfigFields backup = FieldsOf(home / "CONFIG.BAK");
            size_t inBackup = 0;
            for (size_t e = 0; e < c.editors; ++e) {
                const FieldEdit& edit = SixFieldEdits()[e];
                if (landed[e]) EXPECT_TRUE(edit.holds(now)) << ::testing::PrintToString(edit.options) << " exited 0 and is lost";
                // The backup is the state the last edit started from: each edit
                // it holds is in the final file too.
                if (edit.holds(backup)) {
                    ++inBackup;
                    EXPECT_TRUE(edit.holds(now)) << ::testing::PrintToString(edit.options) << " is in CONFIG.BAK only";
                }
            }
            const size_t landedCount = static_cast<size_t>(std::count(landed.begin(), landed.end(), true));
            if (landedCount > 0) EXPECT_EQ(inBackup, landedCount - 1);
            EXPECT_EQ(Entries(home), HomeFiles);
        }
        std::cout << c.editors << " editors, " << c.rounds << " rounds: " << refused << " edits refused\n";
    }
}

TEST_F(EditLockTest, AnEditWaitsForTheLockThenChangesNothingWhileQuillfenNeverWaits) {
    MakeHome(home, HomeConfig{});
    ASSERT_EQ(Tq2(SetArguments({"--delay", "2"})).exitCode, 0);
    const Bytes config = ReadBytes(home / "CONFIG.TQ2");
    const Bytes backup = ReadBytes(home / "CONFIG.BAK");
    // Another editor's lock, held by this process.
    int held = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    RunResult node = RunBounded(HostProgram(), {home.string()}, work);
    EXPECT_EQ(node.exitCode, 0) << node.output << node.errors;
    EXPECT_LT(node.seconds, 5.0) << "quillfen waited for the edit lock";

    RunResult edit = Tq2(SetArguments({"--node", "3"}));
    close(held);
    EXPECT_EQ(edit.exitCode, 3) << edit.errors;
    EXPECT_GE(edit.seconds, 9.0);
    EXPECT_NE(edit.errors.find("has held its edit lock for 10 s"), std::string::npos) << edit.errors;
    EXPECT_NE(edit.errors.find("nothing was changed"), std::string::npos) << edit.errors;
    EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), config);
    EXPECT_EQ(ReadBytes(home / "CONFIG.BAK"), backup);
    EXPECT_EQ(Entries(home), HomeFiles);
}

// What a program run under strace needs: a leak checker, where the build has
// one, cannot work under ptrace and would fail the run.
const std::map<std::string, std::string> UnderTrace = {{"ASAN_OPTIONS", "detect_leaks=0"}};

// The system calls of one run as strace lists them: each name with how many
// times it came before, the numbering strace's "when=" counts in.
std::vector<std::pair<std::string, int>> SystemCalls(const fs::path& trace) {
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> seen;
    std::istringstream lines(ReadText(trace));
    for (std::string line; std::getline(lines, line);) {
        size_t paren = line.find('(');
        if (paren == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) continue;
        std::string name = line.substr(0, paren);
        if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
        calls.emplace_back(name, ++seen[name]);
    }
    return calls;
}

// An edit of each kind, and what it does to NODES.TQ2.
struct KilledEdit {
    std::string name;   // of the test case
    std::string command;
    std::vector<std::string> options;
    bool emptiesNodes;
};

const KilledEdit KilledEdits[] = {
    {"Set", "set", {"--node", "3"}, false},
    {"InitForce", "init", {"--force", "--nodes", "4", "--node", "3"}, false},
    {"InitForceEmptyNodes", "init", {"--force", "--empty-nodes", "--nodes", "4", "--node", "3"}, true},
};

// A case is shown by its name: ctest's name for it then ends in that name
// (Edits/EditKilledTest.AtEverySystemCall.../Set), which its labels give.
void PrintTo(const KilledEdit& edit, std::ostream* out) { *out << edit.name; }

// One case per kind of edit: each is killed at every one of its system calls,
// a few hundred runs under strace.
class EditKilledTest : public EditLockTest, public ::testing::WithParamInterface<KilledEdit> {};

TEST_P(EditKilledTest, AtEverySystemCallKeepsBothFilesWholeAndLeavesNothing) {
    const KilledEdit& edit = GetParam();
    RunOptions probe;
    probe.arguments = {"-qq", "-o", "/dev/null", "/bin/true"};
    probe.environment = UnderTrace;
    if (!fs::exists("/usr/bin/strace") || RunProgram("/usr/bin/strace", probe).exitCode != 0) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    // The state every kill starts from: CONFIG.TQ2, a CONFIG.BAK of its own,
    // and node records that are not zeros, so that an emptying shows.
    const fs::path start = dir / "start";
    MakeHome(start, HomeConfig{});
    ASSERT_EQ(RunBounded(Tq2Program(), {"set", start.string(), "--delay", "2"}, work).exitCode, 0);
    Bytes nodeRecords(3 * config::NodeRecordSize);
    for (size_t i = 0; i < nodeRecords.size(); ++i) nodeRecords[i] = static_cast<uint8_t>('A' + i % 26);
    WriteBytes(start / "NODES.TQ2", nodeRecords);
    const Bytes before = ReadBytes(start / "CONFIG.TQ2");
    const Bytes previousBackup = ReadBytes(start / "CONFIG.BAK");
    const Bytes emptiedNodes(nodeRecords.size(), 0);
    const auto restore = [&] {
        fs::remove_all(home);
        fs::copy(start, home);
    };

    const std::vector<std::string> arguments = EditArguments(edit.command, edit.options);
    std::string shown = "tq2 " + edit.command;
    for (const std::string& option : edit.options) shown += " " + option;
    restore();
    const fs::path trace = dir / "trace";
    RunOptions listing;
    listing.workingDirectory = work;
    listing.environment = UnderTrace;
    listing.arguments = {"-qq", "-o", trace.string(), Tq2Program().string()};
    listing.arguments.insert(listing.arguments.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(RunProgram("/usr/bin/strace", listing).exitCode, 0);
    const Bytes after = ReadBytes(home / "CONFIG.TQ2");
    ASSERT_NE(after, before);
    ASSERT_EQ(ReadBytes(home / "NODES.TQ2"), edit.emptiesNodes ? emptiedNodes : nodeRecords);
    const auto calls = SystemCalls(trace);
    ASSERT_GT(calls.size(), 20u);

    std::map<std::string, int> outcomes;
    for (const auto& [name, ordinal] : calls) {
        SCOPED_TRACE(name + " #" + std::to_string(ordinal));
        restore();
        RunOptions options;
        options.workingDirectory = work;
        options.environment = UnderTrace;
        options.arguments = {"-qq", "-o", "/dev/null", "-e", "trace=" + name,
                             "-e", "inject=" + name + ":signal=KILL:when=" + std::to_string(ordinal),
                             Tq2Program().string()};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.timeoutSeconds = 30;
        RunResult killed = RunProgram("/usr/bin/strace", options);
        ASSERT_FALSE(killed.timedOut);
        const Bytes now = ReadBytes(home / "CONFIG.TQ2");
        const Bytes backup = ReadBytes(home / "CONFIG.BAK");
        const Bytes nodes = ReadBytes(home / "NODES.TQ2");
        if (now == before) {
            ++outcomes["old file"];
            EXPECT_EQ(backup, previousBackup) << "CONFIG.BAK replaced before the new file was in place";
            // The node records are emptied only once the new file is in place.
            EXPECT_EQ(nodes, nodeRecords) << "NODES.TQ2 changed while CONFIG.TQ2 was not replaced";
        } else {
            ++outcomes["new file"];
            EXPECT_EQ(now, after) << "CONFIG.TQ2 neither the old record nor the new";
            EXPECT_TRUE(backup == previousBackup || backup == before);
            // Untouched or every record emptied, never short nor part emptied.
            if (edit.emptiesNodes) {
                EXPECT_TRUE(nodes == nodeRecords || nodes == emptiedNodes)
                    << "NODES.TQ2 neither untouched nor emptied, " << nodes.size() << " bytes";
            } else {
                EXPECT_EQ(nodes, nodeRecords);
            }
        }
        for (const std::string& entry : Entries(home)) {
            EXPECT_TRUE(HomeFiles.count(entry) || entry == "TQ2EDIT.NEW" || entry == "TQ2EDIT.OLD") << entry;
        }
        // The next edit starts from what the kill left, and leaves only the home's files.
        const Bytes left = now;
        RunResult next = Tq2(SetArguments({"--speed", "11"}));
        ASSERT_EQ(next.exitCode, 0) << next.errors;
        EXPECT_EQ(ReadBytes(home / "CONFIG.BAK"), left);
        EXPECT_EQ(FieldsOf(home / "CONFIG.TQ2").SpeedCode, 11);
        EXPECT_EQ(ReadBytes(home / "NODES.TQ2"), nodes);
        EXPECT_EQ(Entries(home), HomeFiles);
    }
    std::cout << shown << ": " << calls.size() << " system calls killed: "
              << outcomes["old file"] << " left the old file, " << outcomes["new file"] << " the new one\n";
    EXPECT_GT(outcomes["old file"], 0);
    EXPECT_GT(outcomes["new file"], 0);
}

INSTANTIATE_TEST_SUITE_P(Edits, EditKilledTest, ::testing::ValuesIn(KilledEdits));

TEST_F(EditLockTest, WithoutUnnamedFilesOrHardLinksAnEditStillKeepsTheOldFileAsBackup) {
    // Where the file system refuses O_TMPFILE (NFS, SMB mounts) or hard links
    // (FAT), the edit names its files from the start and copies the old one:
    // strace fails those calls as such a file system would.
    RunOptions probe;
    probe.arguments = {"-qq", "-o", "/dev/null", "/bin/true"};
    probe.environment = UnderTrace;
    if (!fs::exists("/usr/bin/strace") || RunProgram("/usr/bin/strace", probe).exitCode != 0) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    MakeHome(home, HomeConfig{});
    ASSERT_EQ(chmod((home / "CONFIG.TQ2").c_str(), 0640), 0);
    ASSERT_EQ(Tq2(SetArguments({"--delay", "2"})).exitCode, 0);
    const fs::path trace = dir / "trace";
    RunOptions listing;
    listing.workingDirectory = work;
    listing.environment = UnderTrace;
    listing.arguments = {"-qq", "-e", "trace=openat,linkat", "-o", trace.string(), Tq2Program().string(), "set",
                         home.string(), "--delay", "1"};
    ASSERT_EQ(RunProgram("/usr/bin/strace", listing).exitCode, 0);
    // The ordinals of the unnamed opens and of the hard link of the old file.
    std::vector<int> unnamed;
    int opens = 0, links = 0, oldLink = 0;
    std::istringstream lines(ReadText(trace));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("openat(", 0) == 0 && ++opens && line.find("O_TMPFILE") != std::string::npos) unnamed.push_back(opens);
        if (line.rfind("linkat(", 0) == 0 && ++links && line.find("\"TQ2EDIT.OLD\"") != std::string::npos) oldLink = links;
    }
    ASSERT_EQ(unnamed.size(), 1u) << ReadText(trace);
    ASSERT_GT(oldLink, 0) << ReadText(trace);

    const Bytes before = ReadBytes(home / "CONFIG.TQ2");
    RunOptions options;
    options.workingDirectory = work;
    const fs::path injected = dir / "injected";
    options.environment = UnderTrace;
    options.arguments = {"-qq", "-o", injected.string(), "-e", "trace=openat,linkat",
                         "-e", "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(unnamed[0]),
                         "-e", "inject=linkat:error=EPERM:when=" + std::to_string(oldLink),
                         Tq2Program().string(), "set", home.string(), "--node", "3"};
    RunResult edit = RunProgram("/usr/bin/strace", options);
    ASSERT_EQ(edit.exitCode, 0) << edit.errors;
    EXPECT_EQ(FieldsOf(home / "CONFIG.TQ2").NodeNumber, 3);
    EXPECT_EQ(ReadBytes(home / "CONFIG.BAK"), before);
    struct stat info;
    ASSERT_EQ(stat((home / "CONFIG.BAK").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the copy keeps the old file's mode";
    // The new file named from the start, the old one a new file linked in.
    const std::string calls = ReadText(injected);
    EXPECT_NE(calls.find("\"TQ2EDIT.NEW\", O_WRONLY|O_CREAT|O_EXCL"), std::string::npos) << calls;
    const bool copied = calls.find("\"TQ2EDIT.OLD\", AT_EMPTY_PATH) = 0") != std::string::npos ||
                        calls.find("\"TQ2EDIT.OLD\", AT_SYMLINK_FOLLOW) = 0") != std::string::npos ||
                        calls.find("\"TQ2EDIT.OLD\", O_WRONLY|O_CREAT|O_EXCL") != std::string::npos;
    EXPECT_TRUE(copied) << calls;
    EXPECT_EQ(Entries(home), HomeFiles);
}

// A refused edit: exit 3 with the system's reason, and the home exactly as it was.
void ExpectEditRefusedAndHomeKept(const RunResult& edit, const std::string& reason, const fs::path& home,
                                  const Bytes& config, const Bytes& backup) {
    EXPECT_EQ(edit.exitCode, 3) << edit.errors;
    EXPECT_NE(edit.errors.find(reason), std::string::npos) << edit.errors;
    EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), config);
    EXPECT_EQ(ReadBytes(home / "CONFIG.BAK"), backup);
    EXPECT_EQ(Entries(home), HomeFiles);
}

TEST_F(EditLockTest, AnEditThatCannotWriteItsFileChangesNothing) {
    MakeHome(home, HomeConfig{});
    ASSERT_EQ(Tq2(SetArguments({"--delay", "2"})).exitCode, 0);
    const Bytes config = ReadBytes(home / "CONFIG.TQ2");
    const Bytes backup = ReadBytes(home / "CONFIG.BAK");
    // A file-size limit below one record, SIGXFSZ left at its default: tq2
    // ignores it itself.
    for (const std::vector<std::string>& edit : {std::vector<std::string>{"set", home.string(), "--node", "3"},
                                                 {"init", home.string(), "--force", "--nodes", "2", "--node", "1"}}) {
        SCOPED_TRACE(edit[0]);
        RunOptions options;
        options.workingDirectory = work;
        std::vector<std::string> command{Tq2Program().string()};
        command.insert(command.end(), edit.begin(), edit.end());
        options.arguments = UnderFileSizeLimit(4096, command, /*signalIgnored=*/false);
        options.timeoutSeconds = 20;
        ExpectEditRefusedAndHomeKept(RunProgram("/bin/sh", options), "write failed: File too large", home, config,
                                     backup);
    }
}

TEST_F(EditLockTest, AnEditOnAFullFileSystemChangesNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path full = dir / "full";
    fs::create_directories(full);
    if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{full};
    const fs::path bbs = full / "bbs";
    MakeHome(bbs, HomeConfig{});
    ASSERT_EQ(RunBounded(Tq2Program(), {"set", bbs.string(), "--delay", "2"}, work).exitCode, 0);
    const Bytes config = ReadBytes(bbs / "CONFIG.TQ2");
    const Bytes backup = ReadBytes(bbs / "CONFIG.BAK");
    {
        int filler = open((full / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(filler, 0);
        const std::vector<char> block(4096, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
        close(filler);
    }
    ExpectEditRefusedAndHomeKept(RunBounded(Tq2Program(), {"set", bbs.string(), "--node", "3"}, work),
                                 "No space left on device", bbs, config, backup);
}

TEST_F(EditLockTest, TheReplacedFileKeepsItsOwnerOrIsNotReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "making users needs root";
    TemporaryGroup group;
    ASSERT_TRUE(group.made());
    TemporaryUser owner(group.name()), other(group.name());
    ASSERT_TRUE(owner.made() && other.made());
    const uid_t ownerId = std::stoul(RunBounded("/usr/bin/id", {"-u", owner.name()}, work).output);
    const gid_t groupId = std::stoul(RunBounded("/usr/bin/id", {"-g", owner.name()}, work).output);
    fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    fs::permissions(work, fs::perms::all);

    // The node's own file, group-writable in a directory where the sticky bit
    // keeps each user's files its own.
    const auto prepare = [&] {
        fs::remove_all(home);
        MakeHome(home, HomeConfig{});
        fs::permissions(home, fs::perms::all | fs::perms::sticky_bit);
        ASSERT_EQ(chown((home / "CONFIG.TQ2").c_str(), ownerId, groupId), 0);
        ASSERT_EQ(chmod((home / "CONFIG.TQ2").c_str(), 0660), 0);
    };
    // Root's edit keeps the node's owner, group and mode, the backup's too.
    prepare();
    RunResult root = Tq2(SetArguments({"--node", "3"}));
    ASSERT_EQ(root.exitCode, 0) << root.errors;
    for (const char* name : {"CONFIG.TQ2", "CONFIG.BAK"}) {
        struct stat info;
        ASSERT_EQ(stat((home / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ownerId) << name;
        EXPECT_EQ(info.st_gid, groupId) << name;
        EXPECT_EQ(info.st_mode & 07777, 0660u) << name;
    }
    EXPECT_EQ(FieldsOf(home / "CONFIG.TQ2").NodeNumber, 3);

    // Another node user may write the file in place but cannot give a new one
    // its owner: refused, nothing handed over.
    prepare();
    const Bytes before = ReadBytes(home / "CONFIG.TQ2");
    RunOptions options;
    options.workingDirectory = work;
    options.arguments = {"--reuid=" + other.name(), "--regid=" + group.name(), "--init-groups",
                         ProgramForAnyUser(Tq2Program()).string(), "set", home.string(), "--node", "2"};
    options.timeoutSeconds = 20;
    RunResult handedOver = RunProgram("/usr/bin/setpriv", options);
    EXPECT_EQ(handedOver.exitCode, 3) << handedOver.errors;
    EXPECT_NE(handedOver.errors.find("CONFIG.TQ2: it belongs to " + owner.name()), std::string::npos) << handedOver.errors;
    EXPECT_NE(handedOver.errors.find("nothing was changed"), std::string::npos) << handedOver.errors;
    struct stat info;
    ASSERT_EQ(stat((home / "CONFIG.TQ2").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ownerId);
    EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), before);
    EXPECT_EQ(Entries(home), (std::set<std::string>{"CONFIG.TQ2", "NODES.TQ2"}));
}

TEST_F(EditLockTest, EmptyingTheNodeFileGivesUpOnAGuardHeldThroughoutAndKeepsEveryRecord) {
    // Another program holds the whole span of the nodes' growth guards on
    // NODES.TQ2 for longer than init waits: CONFIG.TQ2 is replaced by then,
    // and the command says so, but not one byte of the node records changes.
    MakeHome(home, HomeConfig{});
    ASSERT_EQ(Tq2(SetArguments({"--delay", "2"})).exitCode, 0);
    const Bytes config = ReadBytes(home / "CONFIG.TQ2");
    Bytes nodeRecords(4 * config::NodeRecordSize);
    for (size_t i = 0; i < nodeRecords.size(); ++i) nodeRecords[i] = static_cast<uint8_t>(1 + i % 255);
    WriteBytes(home / "NODES.TQ2", nodeRecords);
    const fs::path nodeFile = home / "NODES.TQ2";
    RegionHolder guard(nodeFile, 0, config::GrowthGuardEnd(config::NodeRecordSize));

    RunResult init = Tq2(EditArguments("init", {"--force", "--empty-nodes", "--nodes", "4", "--node", "2"}));
    EXPECT_EQ(init.exitCode, 3) << init.errors;
    EXPECT_GE(init.seconds, 9.0) << "gave up before the guard's wait was over";
    EXPECT_NE(init.errors.find(nodeFile.string() + ": cannot take the nodes' growth guard"), std::string::npos)
        << init.errors;
    EXPECT_NE(init.errors.find("its records were not emptied"), std::string::npos) << init.errors;
    EXPECT_NE(init.errors.find("(" + (home / "CONFIG.TQ2").string() + " was replaced)"), std::string::npos)
        << init.errors;
    EXPECT_TRUE(ReadBytes(nodeFile) == nodeRecords) << "NODES.TQ2 changed without the guard";
    EXPECT_EQ(FieldsOf(home / "CONFIG.TQ2").NodeNumber, 2);
    EXPECT_EQ(ReadBytes(home / "CONFIG.BAK"), config);
    EXPECT_EQ(Entries(home), HomeFiles);

    // The guard was still held when init gave up.
    int probe = open(nodeFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    held.l_len = config::GrowthGuardEnd(config::NodeRecordSize);
    ASSERT_EQ(fcntl(probe, F_OFD_GETLK, &held), 0);
    close(probe);
    EXPECT_EQ(held.l_type, F_WRLCK);
}

TEST_F(EditLockTest, NodesBesideALoopOfInitEmptyingTheNodeFileAllSucceed) {
    // Four nodes of one home run over and over for a few seconds while the
    // sysop makes the home afresh and empties NODES.TQ2 again and again: every
    // run must exit 0. Both loops are bounded in time and in count.
    MakeHome(home, HomeConfig{});
    const fs::path stop = dir / "STOP";
    std::string loop = "i=0; while [ ! -e '" + stop.string() + "' ] && [ $i -lt 20000 ]; do '" + Tq2Program().string() +
                       "' init '" + home.string() + "' --force --empty-nodes --nodes 4 --node 1 || exit 9; i=$((i + 1)); done; echo $i";
    RunOptions editorOptions;
    editorOptions.workingDirectory = work;
    editorOptions.arguments = {"-c", loop};
    editorOptions.timeoutSeconds = 120;
    StartedProgram editor = StartProgram("/bin/bash", editorOptions);

    const int nodes = 4;
    std::vector<StartedProgram> started;
    for (int n = 0; n < nodes; ++n) {
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {"-c", "runs=0; fails=0; while [ $SECONDS -lt 6 ] && [ $runs -lt 20000 ]; do '" +
                                       HostProgram().string() + "' '" + home.string() +
                                       "' >/dev/null 2>>errors.$$ || fails=$((fails + 1)); runs=$((runs + 1)); done; "
                                       "echo $runs $fails"};
        options.timeoutSeconds = 120;
        started.push_back(StartProgram("/bin/bash", options));
    }
    int runs = 0, failed = 0;
    for (StartedProgram& node : started) {
        RunResult run = WaitProgram(node);
        ASSERT_EQ(run.exitCode, 0);
        std::istringstream counts(run.output);
        int nodeRuns = 0, nodeFails = 0;
        counts >> nodeRuns >> nodeFails;
        runs += nodeRuns;
        failed += nodeFails;
    }
    WriteBytes(stop, {});
    RunResult edited = WaitProgram(editor);
    ASSERT_EQ(edited.exitCode, 0) << edited.errors;
    std::cout << std::stoi(edited.output) << " init --force --empty-nodes while quillfen ran " << runs << " times\n";
    EXPECT_GT(std::stoi(edited.output), 0);
    EXPECT_GT(runs, 0);
    std::string errors;
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.path().filename().string().rfind("errors.", 0) == 0) errors += ReadText(entry.path());
    }
    EXPECT_EQ(failed, 0) << errors.substr(0, 2000);
}

}  // namespace
