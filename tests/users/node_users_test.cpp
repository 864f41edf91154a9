// Nodes as different users of one group. The home is set up by the README's own
// lines, run as they stand with names of the test's own; the users and the group
// they make are removed afterwards, however the test ends.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "tests/support/support.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

constexpr int NodeUsers = 3;

// The shell lines under the README's marker for the set-up of several node users.
std::string ReadmeSetUp() {
    std::ifstream in(SourceDirectory() / "README.md");
    std::stringstream text;
    text << in.rdbuf();
    std::string readme = text.str();
    const std::string marker = "<!-- node users set-up -->\n```sh\n";
    size_t begin = readme.find(marker);
    if (begin == std::string::npos) return "";
    begin += marker.size();
    size_t end = readme.find("```", begin);
    return end == std::string::npos ? "" : readme.substr(begin, end - begin);
}

std::string RandomName() {
    std::random_device device;
    std::uniform_int_distribution<uint32_t> digits(0, 0xFFFFFF);
    char name[16];
    std::snprintf(name, sizeof name, "qf%06x", digits(device));
    return name;
}

RunResult RunTool(const fs::path& program, std::vector<std::string> arguments, std::map<std::string, std::string> environment = {},
              const fs::path& directory = fs::current_path()) {
    RunOptions options;
    options.workingDirectory = directory;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    options.timeoutSeconds = 60;
    return RunProgram(program, options);
}

// A group and its node users, removed when this goes, even when the set-up that
// made them failed half-way (removing one that is not there does no harm).
struct NodeAccounts {
    std::string group = RandomName();
    std::string userPrefix = group + "-n";
    std::string User(int node) const { return userPrefix + std::to_string(node); }
    ~NodeAccounts() {
        for (int node = 1; node <= NodeUsers; ++node) RunTool("/usr/sbin/userdel", {User(node)});
        RunTool("/usr/sbin/groupdel", {group});
    }
};

// Node n of the home, run as its own user with umask 022 from the shared directory.
RunResult RunNodeAs(const NodeAccounts& accounts, int node, const fs::path& root) {
    return RunTool("/usr/bin/setpriv",
               {"--reuid=" + accounts.User(node), "--regid=" + accounts.group, "--init-groups", "--", "/bin/sh",
                "-c", "umask 022 && exec \"$0\" \"$@\"", ProgramForAnyUser(HostProgram()).string(), (root / ("node" + std::to_string(node))).string()},
               {}, root);
}

class NodeUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "making users needs root";
        // The node users must get through the temporary directory to the home.
        fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }
    TempDir dir;
    fs::path root = dir / "bbs";
};

TEST_F(NodeUsersTest, EveryNodeUserRecordsItsNodeOnAHomeSetUpAsTheReadmeSays) {
    std::string setUp = ReadmeSetUp();
    ASSERT_NE(setUp, "") << "README.md has no node users set-up";
    NodeAccounts accounts;
    RunResult made = RunTool("/bin/sh", {"-e", "-c", setUp},
                         {{"BBS_ROOT", root.string()},
                          {"BBS_GROUP", accounts.group},
                          {"BBS_USER", accounts.userPrefix},
                          {"PATH", std::string(QUILLFEN_BUILD_DIR) + ":/usr/sbin:/usr/bin:/sbin:/bin"}});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;

    Bytes expected = BaudBytes(0, 0);
    int succeeded = 0;
    for (int round = 1; round <= 2; ++round) {
        for (int node = 1; node <= NodeUsers; ++node) {
            RunResult run = RunNodeAs(accounts, node, root);
            succeeded += run.exitCode == 0;
            EXPECT_EQ(run.exitCode, 0) << "round " << round << ", node " << node << ":\n" << run.output << run.errors;
            EXPECT_EQ(run.errors, "") << "round " << round << ", node " << node;
            if (round == 1) {
                Bytes record = BaudBytes(static_cast<int16_t>(node), 38400);
                expected.insert(expected.end(), record.begin(), record.end());
            }
            EXPECT_EQ(ReadBytes(root / "BAUDRATE.TQ2"), expected) << "round " << round << ", node " << node;
        }
    }
    EXPECT_EQ(ReadBytes(root / "NODES.TQ2").size(), (NodeUsers + 1) * 128u);
    std::printf("%d node users, umask 022, 2 rounds: %d of %d runs exited 0; BAUDRATE.TQ2 holds %zu records\n",
                NodeUsers, succeeded, 2 * NodeUsers, ReadBytes(root / "BAUDRATE.TQ2").size() / 4);

    // Made by node 1 with umask 022 in the group's setgid directory: the group's to
    // read and write, nobody else's to write.
    struct stat info {};
    ASSERT_EQ(stat((root / "BAUDRATE.TQ2").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    struct stat rootInfo {};
    ASSERT_EQ(stat(root.c_str(), &rootInfo), 0);
    EXPECT_EQ(info.st_gid, rootInfo.st_gid) << "the group of the directory";
    EXPECT_NE(info.st_uid, 0u) << "made by a node user, not by the sysop";

    // A BAUDRATE.TQ2 the group may not write, as a program that knows nothing of
    // the group leaves it: the other nodes end with the runtime error, and
    // standard error names the file and the reason.
    ASSERT_EQ(chmod((root / "BAUDRATE.TQ2").c_str(), 0644), 0);
    RunResult refused = RunNodeAs(accounts, 2, root);
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_TRUE(std::regex_search(refused.output, std::regex("\\nRuntime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\\n$")))
        << refused.output;
    EXPECT_EQ(refused.errors, "quillfen: " + (root / "BAUDRATE.TQ2").string() + ": Permission denied\n");
    EXPECT_EQ(ReadBytes(root / "BAUDRATE.TQ2"), expected);
}

// Where the group gets the bits and where not: a file made by the program in a
// directory the group may write, and that belongs to the directory's group,
// is the group's to read and write whatever the umask, and nobody else's;
// anything else keeps what the umask gives, never writable by others.
TEST_F(NodeUsersTest, ACreatedFileIsTheGroupsWhereItBelongsToTheGroupsDirectory) {
    constexpr gid_t OtherGroup = 54321;   // a group root is not in; no account needed
    struct Case {
        const char* what;
        mode_t directoryMode;
        bool otherGroup;
        const char* umask;
        mode_t fileMode;
    };
    const Case cases[] = {
        {"not group-writable", 0755, false, "022", 0644},
        {"not group-writable, a umask of 002", 0755, false, "002", 0664},
        {"not group-writable, a umask of 077", 0755, false, "077", 0600},
        {"not group-writable, a umask of 000 still keeps others from writing", 0755, false, "000", 0664},
        {"group-writable, the process's own group", 0775, false, "022", 0660},
        {"group-writable, setgid, another group", 02775, true, "022", 0660},
        {"group-writable, another group, not setgid", 0775, true, "022", 0644},
        {"setgid, a umask that takes the group's bits too", 02775, true, "077", 0660},
        {"setgid, a umask of 002", 02775, true, "002", 0660},
        {"setgid, a umask of 000", 02775, true, "000", 0660},
        {"setgid, a umask that takes the owner's write", 02775, true, "222", 0460},
    };
    MakeHome(root / "bbs", HomeConfig{});
    for (const auto& c : cases) {
        fs::path work = root / "work";
        fs::remove_all(work);
        fs::create_directories(work);
        ASSERT_EQ(chown(work.c_str(), static_cast<uid_t>(-1), c.otherGroup ? OtherGroup : getegid()), 0);
        ASSERT_EQ(chmod(work.c_str(), c.directoryMode), 0);
        RunResult run = RunTool("/bin/sh", {"-c", std::string("umask ") + c.umask + " && exec \"$0\" \"$1\"",
                                            ProgramForAnyUser(HostProgram()).string(), (root / "bbs").string()},
                                {}, work);
        EXPECT_EQ(run.exitCode, 0) << c.what << "\n" << run.output << run.errors;
        struct stat info {};
        ASSERT_EQ(stat((work / "BAUDRATE.TQ2").c_str(), &info), 0) << c.what;
        EXPECT_EQ(info.st_mode & 07777, c.fileMode) << c.what;
    }
}

}  // namespace
