// Nodes as different users of one group. The home is set up by the README's own
// lines, run as they stand with names of the test's own; the users and the groups
// they make are removed afterwards, however the test ends. Then the node users
// and a user outside the group try what the layout must not let them do.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>

#include "tests/support/support.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

constexpr int NodeUsers = 3;
const std::regex RuntimeError005("\\nRuntime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\\n$");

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

// A group, its node users and one user outside it, removed when this goes,
// even when the set-up that made them failed half-way (removing one that is
// not there does no harm).
struct NodeAccounts {
    std::string group = RandomName();
    std::string userPrefix = group + "-n";
    std::string outsider = group + "-x";
    std::string User(int node) const { return userPrefix + std::to_string(node); }
    ~NodeAccounts() {
        for (int node = 1; node <= NodeUsers; ++node) RunTool("/usr/sbin/userdel", {User(node)});
        RunTool("/usr/sbin/userdel", {outsider});
        RunTool("/usr/sbin/groupdel", {outsider});
        RunTool("/usr/sbin/groupdel", {group});
    }
    // The outsider: a user of a group of its own, as a local user's account is.
    bool MakeOutsider() const {
        return RunTool("/usr/sbin/useradd", {"--system", "--user-group", "--no-create-home", "--home-dir",
                                             "/nonexistent", "--shell", "/usr/sbin/nologin", outsider})
                   .exitCode == 0;
    }
};

// Runs body in a child process as user (its uid, its group and its groups) and
// gives back what body returns: 0 for success, else an errno. 254 when the
// child could not become that user.
int AsUser(const std::string& user, const std::function<int()>& body) {
    const passwd* entry = getpwnam(user.c_str());
    if (entry == nullptr) return 255;
    uid_t uid = entry->pw_uid;
    gid_t gid = entry->pw_gid;
    pid_t child = fork();
    if (child == 0) {
        if (initgroups(user.c_str(), gid) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
            _exit(254);
        }
        _exit(body() & 0xFF);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 253;
}

int ErrnoOf(int result) { return result < 0 ? errno : 0; }

uid_t UidOf(const std::string& user) {
    const passwd* entry = getpwnam(user.c_str());
    return entry == nullptr ? static_cast<uid_t>(-1) : entry->pw_uid;
}

gid_t GidOf(const std::string& group) {
    const struct group* entry = getgrnam(group.c_str());
    return entry == nullptr ? static_cast<gid_t>(-1) : entry->gr_gid;
}

class NodeUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "making users needs root";
        // The node users must get through the temporary directory to the home.
        fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }

    RunResult RunReadmeSetUp() {
        return RunTool("/bin/sh", {"-c", ReadmeSetUp()},
                       {{"BBS_ROOT", root.string()},
                        {"BBS_GROUP", accounts.group},
                        {"BBS_USER", accounts.userPrefix},
                        {"PATH", std::string(QUILLFEN_BUILD_DIR) + ":/usr/sbin:/usr/bin:/sbin:/bin"}});
    }

    // Node n of the home, run as its own user with umask 022 from the shared directory.
    RunResult RunNode(int node) {
        return RunTool("/usr/bin/setpriv",
                       {"--reuid=" + accounts.User(node), "--regid=" + accounts.group, "--init-groups", "--", "/bin/sh",
                        "-c", "umask 022 && exec \"$0\" \"$@\"", ProgramForAnyUser(HostProgram()).string(),
                        (root / ("node" + std::to_string(node))).string()},
                       {}, root);
    }

    // Owner, group and mode of everything the README's lines set up, and what
    // the accounts are.
    void ExpectTheLayout() {
        gid_t group = GidOf(accounts.group);
        struct Case {
            fs::path path;
            mode_t mode;
        };
        std::vector<Case> cases = {{root, 03770}, {root / "NODES.TQ2", 0660}};
        for (int node = 1; node <= NodeUsers; ++node) {
            fs::path home = root / ("node" + std::to_string(node));
            cases.push_back({home, 02750});
            cases.push_back({home / "CONFIG.TQ2", 0640});
        }
        for (const auto& c : cases) {
            struct stat info {};
            ASSERT_EQ(lstat(c.path.c_str(), &info), 0) << c.path;
            EXPECT_EQ(info.st_mode & 07777, c.mode) << c.path;
            EXPECT_EQ(info.st_uid, 0u) << c.path;
            EXPECT_EQ(info.st_gid, group) << c.path;
        }
        for (int node = 1; node <= NodeUsers; ++node) {
            const passwd* entry = getpwnam(accounts.User(node).c_str());
            ASSERT_NE(entry, nullptr) << accounts.User(node);
            EXPECT_STREQ(entry->pw_shell, "/usr/sbin/nologin");
            EXPECT_STREQ(entry->pw_dir, "/nonexistent");
            EXPECT_EQ(entry->pw_gid, group);
            EXPECT_FALSE(fs::exists("/home/" + accounts.User(node))) << "no home is made";
        }
    }

    // The line a node's run gives for a link of user's it does not follow.
    std::string RefusalLine(const fs::path& link, const std::string& user) {
        return "quillfen: " + link.string() + ": not following a symbolic link owned by " + user + " (uid " +
               std::to_string(UidOf(user)) + "): only a link of this user or of the directory's owner, root (uid 0), "
               "is followed\n";
    }

    TempDir dir;
    fs::path root = dir / "bbs";
    NodeAccounts accounts;
};

TEST_F(NodeUsersTest, EveryNodeUserRecordsItsNodeOnAHomeSetUpAsTheReadmeSays) {
    ASSERT_NE(ReadmeSetUp(), "") << "README.md has no node users set-up";
    RunResult made = RunReadmeSetUp();
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    ExpectTheLayout();

    Bytes expected = BaudBytes(0, 0);
    int succeeded = 0;
    for (int round = 1; round <= 2; ++round) {
        for (int node = 1; node <= NodeUsers; ++node) {
            RunResult run = RunNode(node);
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
    // read and write, nobody else's.
    struct stat info {};
    ASSERT_EQ(stat((root / "BAUDRATE.TQ2").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(info.st_gid, GidOf(accounts.group)) << "the group of the directory";
    EXPECT_EQ(info.st_uid, UidOf(accounts.User(1))) << "made by the first node, not by the sysop";

    // The lines run again over the home they made change nothing the nodes wrote.
    RunResult again = RunReadmeSetUp();
    EXPECT_EQ(again.exitCode, 0) << again.output << again.errors;
    ExpectTheLayout();
    EXPECT_EQ(ReadBytes(root / "BAUDRATE.TQ2"), expected);
    EXPECT_EQ(ReadBytes(root / "NODES.TQ2").size(), (NodeUsers + 1) * 128u);

    // A BAUDRATE.TQ2 the group may not write, as a program that knows nothing of
    // the group leaves it: the other nodes end with the runtime error, and
    // standard error names the file and the reason.
    ASSERT_EQ(chmod((root / "BAUDRATE.TQ2").c_str(), 0644), 0);
    RunResult refused = RunNode(2);
    EXPECT_EQ(refused.exitCode, 5);
    EXPECT_TRUE(std::regex_search(refused.output, RuntimeError005)) << refused.output;
    EXPECT_EQ(refused.errors, "quillfen: " + (root / "BAUDRATE.TQ2").string() +
                                  ": Permission denied; run tq2 check " + (root / "node2").string() + "\n");
    EXPECT_EQ(ReadBytes(root / "BAUDRATE.TQ2"), expected);
}

// The example of a Linux host's nodes, run first as the sysop with its umask,
// leaves homes of its own making (0755, 0644, two nodes); the README's lines
// then bring them to the layout and to three nodes, and keep every other byte
// of each configuration.
TEST_F(NodeUsersTest, TheReadmeLinesTakeOverTheHomesOfTheEarlierExample) {
    for (int node = 1; node <= 2; ++node) {
        fs::path home = root / ("node" + std::to_string(node));
        RunResult init = RunTool("/bin/sh", {"-c", "umask 022 && exec \"$0\" \"$@\"", Tq2Program().string(), "init",
                                             home.string(), "--nodes", "2", "--node", std::to_string(node), "--speed",
                                             "9", "--node-dir", root.string() + "/"});
        ASSERT_EQ(init.exitCode, 0) << init.output << init.errors;
    }
    // A byte of the BBS's own settings, which a fresh record would not have.
    Bytes first = ReadBytes(root / "node1" / "CONFIG.TQ2");
    first[6000] = 0x5A;
    WriteBytes(root / "node1" / "CONFIG.TQ2", first);

    RunResult made = RunReadmeSetUp();
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    ExpectTheLayout();
    for (int node = 1; node <= NodeUsers; ++node) {
        Bytes record = ReadBytes(root / ("node" + std::to_string(node)) / "CONFIG.TQ2");
        ASSERT_EQ(record.size(), 6858u);
        auto fields = bbs::config::UnpackConfigFields(record.data());
        EXPECT_EQ(fields.NodeCount, 3) << "node " << node;
        EXPECT_EQ(fields.NodeNumber, node);
        RunResult run = RunNode(node);
        EXPECT_EQ(run.exitCode, 0) << "node " << node << ":\n" << run.output << run.errors;
    }
    EXPECT_EQ(ReadBytes(root / "node1" / "CONFIG.TQ2")[6000], 0x5A) << "tq2 set keeps the BBS's own bytes";
}

// A home whose shared directory lost its sticky bit, where a node's user put
// its own link or file in NODES.TQ2's place: the lines stop with a message,
// and the file outside the BBS that the link leads to keeps its owner and mode.
TEST_F(NodeUsersTest, TheReadmeLinesStopAtANodeUsersFileInTheSysopsPlace) {
    RunResult made = RunReadmeSetUp();
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    fs::path secret = dir / "secret";
    WriteBytes(secret, {'s'});
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    const std::string nodes = (root / "NODES.TQ2").string();
    const std::string secretPath = secret.string();

    struct Case {
        const char* what;
        std::function<int()> plant;
    };
    const Case cases[] = {
        {"a link to a file only root may read",
         [&] { return unlink(nodes.c_str()) != 0 ? errno : ErrnoOf(symlink(secretPath.c_str(), nodes.c_str())); }},
        {"a file of the node's user",
         [&] {
             if (unlink(nodes.c_str()) != 0) return errno;
             int fd = open(nodes.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
             return fd < 0 ? errno : ErrnoOf(close(fd));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(root.c_str(), 02770), 0);
        ASSERT_EQ(AsUser(accounts.User(1), c.plant), 0);
        RunResult again = RunReadmeSetUp();
        EXPECT_NE(again.exitCode, 0);
        EXPECT_NE(again.errors.find(nodes + ": not root's own file"), std::string::npos) << again.errors;
        struct stat info {};
        ASSERT_EQ(stat(secret.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(info.st_gid, 0u);
        // The sysop moves it away as the message says, and the lines go through.
        ASSERT_EQ(unlink(nodes.c_str()), 0);
        RunResult mended = RunReadmeSetUp();
        EXPECT_EQ(mended.exitCode, 0) << mended.errors;
    }
}

// Node 1 plants a link in BAUDRATE.TQ2's place, into node 2's private
// directory: node 2's run refuses it, names the link and its owner, and writes
// nothing there; once the link is gone every node runs as before.
TEST_F(NodeUsersTest, ANodesLinkInTheSharedDirectoryLeadsNoOtherNodeOutOfTheBbs) {
    RunResult made = RunReadmeSetUp();
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    fs::path hideout = dir / "node2-private";
    fs::create_directories(hideout);
    ASSERT_EQ(chown(hideout.c_str(), UidOf(accounts.User(2)), GidOf(accounts.group)), 0);
    ASSERT_EQ(chmod(hideout.c_str(), 0700), 0);
    const std::string aim = (hideout / "BAUDRATE.TQ2").string();

    struct Case {
        const char* what;
        std::string place;    // the link's name in the shared directory
        bool node1RunsFirst;  // node 1 made BAUDRATE.TQ2 and replaces its own file
    };
    const Case cases[] = {
        {"planted before BAUDRATE.TQ2 exists", "BAUDRATE.TQ2", false},
        {"node 1 replaces the BAUDRATE.TQ2 it made", "BAUDRATE.TQ2", true},
        {"a name that differs in case only", "baudrate.tq2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root / "BAUDRATE.TQ2");
        if (c.node1RunsFirst) ASSERT_EQ(RunNode(1).exitCode, 0);
        const std::string place = (root / c.place).string();
        ASSERT_EQ(AsUser(accounts.User(1),
                         [&] {
                             if (unlink(place.c_str()) != 0 && errno != ENOENT) return errno;
                             return ErrnoOf(symlink(aim.c_str(), place.c_str()));
                         }),
                  0);
        RunResult run = RunNode(2);
        EXPECT_EQ(run.exitCode, 5) << run.output << run.errors;
        EXPECT_TRUE(std::regex_search(run.output, RuntimeError005)) << run.output;
        EXPECT_EQ(run.errors, RefusalLine(root / c.place, accounts.User(1)));
        EXPECT_TRUE(fs::is_empty(hideout)) << "nothing is written in node 2's own directory";

        ASSERT_EQ(AsUser(accounts.User(1), [&] { return ErrnoOf(unlink(place.c_str())); }), 0);
        for (int node = 1; node <= NodeUsers; ++node) {
            RunResult ordinary = RunNode(node);
            EXPECT_EQ(ordinary.exitCode, 0) << "node " << node << ":\n" << ordinary.output << ordinary.errors;
        }
        EXPECT_EQ(ReadBytes(root / "BAUDRATE.TQ2").size(), (NodeUsers + 1) * 4u);
    }
}

// What each node's user may and may not change, tried as that user: the nodes
// write the shared files and nothing else; the sysop's files and the other
// nodes' homes are out of reach, and so is anything another user owns in the
// shared directory.
TEST_F(NodeUsersTest, ANodeUserChangesNoOtherNodesFilesAndNoneOfTheSysops) {
    RunResult made = RunReadmeSetUp();
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    ASSERT_EQ(RunNode(2).exitCode, 0);   // BAUDRATE.TQ2 is node 2's
    const std::string rootPath = root.string();
    struct Case {
        const char* what;
        std::function<int()> attempt;
        int error;   // 0: allowed
    };
    const Case cases[] = {
        {"write node 2's CONFIG.TQ2", [&] { return ErrnoOf(open((rootPath + "/node2/CONFIG.TQ2").c_str(), O_WRONLY)); },
         EACCES},
        {"make a file in node 2's home",
         [&] { return ErrnoOf(open((rootPath + "/node2/CONFIG.NEW").c_str(), O_WRONLY | O_CREAT, 0666)); }, EACCES},
        {"remove node 2's CONFIG.TQ2", [&] { return ErrnoOf(unlink((rootPath + "/node2/CONFIG.TQ2").c_str())); },
         EACCES},
        {"rename node 2's home",
         [&] { return ErrnoOf(rename((rootPath + "/node2").c_str(), (rootPath + "/elsewhere").c_str())); }, EPERM},
        {"remove the sysop's NODES.TQ2", [&] { return ErrnoOf(unlink((rootPath + "/NODES.TQ2").c_str())); }, EPERM},
        {"remove node 2's BAUDRATE.TQ2", [&] { return ErrnoOf(unlink((rootPath + "/BAUDRATE.TQ2").c_str())); },
         EPERM},
        {"read node 2's CONFIG.TQ2", [&] { return ErrnoOf(open((rootPath + "/node2/CONFIG.TQ2").c_str(), O_RDONLY)); },
         0},
        {"write NODES.TQ2", [&] { return ErrnoOf(open((rootPath + "/NODES.TQ2").c_str(), O_RDWR)); }, 0},
        {"write BAUDRATE.TQ2", [&] { return ErrnoOf(open((rootPath + "/BAUDRATE.TQ2").c_str(), O_RDWR)); }, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsUser(accounts.User(1), c.attempt), c.error) << c.what << ": " << std::strerror(c.error);
    }
    EXPECT_TRUE(fs::exists(root / "node2" / "CONFIG.TQ2"));
    EXPECT_FALSE(fs::exists(root / "node2" / "CONFIG.NEW"));
}

// A local user outside the group cannot open NODES.TQ2, so cannot hold a lock
// on it that keeps the nodes waiting: it tries, and holds what it got while a
// node runs, which then ends at once.
TEST_F(NodeUsersTest, AUserOutsideTheGroupCannotStopANode) {
    RunResult made = RunReadmeSetUp();
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    ASSERT_TRUE(accounts.MakeOutsider());
    ASSERT_EQ(RunNode(1).exitCode, 0);
    const std::string rootPath = root.string();

    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"NODES.TQ2", rootPath + "/NODES.TQ2"},
        {"BAUDRATE.TQ2", rootPath + "/BAUDRATE.TQ2"},
        {"a node's CONFIG.TQ2", rootPath + "/node1/CONFIG.TQ2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int report[2];
        int hold[2];
        ASSERT_EQ(pipe(report), 0);
        ASSERT_EQ(pipe(hold), 0);
        const passwd* entry = getpwnam(accounts.outsider.c_str());
        ASSERT_NE(entry, nullptr);
        uid_t uid = entry->pw_uid;
        gid_t gid = entry->pw_gid;
        pid_t holder = fork();
        if (holder == 0) {
            close(report[0]);
            close(hold[1]);
            if (initgroups(accounts.outsider.c_str(), gid) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(uid, uid, uid) != 0) {
                _exit(2);
            }
            alarm(30);
            int fd = open(c.path.c_str(), O_RDONLY);
            int error = fd < 0 ? errno : 0;
            if (fd >= 0) {
                struct flock lock {};
                lock.l_type = F_RDLCK;
                lock.l_whence = SEEK_SET;
                if (fcntl(fd, F_OFD_SETLK, &lock) != 0) error = -errno;
            }
            if (write(report[1], &error, sizeof error) != sizeof error) _exit(3);
            char byte;
            while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(report[1]);
        close(hold[0]);
        int error = -1;
        ASSERT_EQ(read(report[0], &error, sizeof error), static_cast<ssize_t>(sizeof error));
        EXPECT_EQ(error, EACCES) << "the outsider's open: " << (error > 0 ? std::strerror(error) : "it opened");

        RunOptions options;
        options.workingDirectory = root;
        options.timeoutSeconds = 20;   // a held lock would keep the node a minute
        options.arguments = {"--reuid=" + accounts.User(2), "--regid=" + accounts.group, "--init-groups", "--",
                             ProgramForAnyUser(HostProgram()).string(), rootPath + "/node2"};
        RunResult run = RunProgram("/usr/bin/setpriv", options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;

        close(hold[1]);
        close(report[0]);
        int status = 0;
        waitpid(holder, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// The sysop's own link in the shared directory (root's, as the directory is)
// leads every node's BAUDRATE.TQ2 to a file of the sysop's choosing.
TEST_F(NodeUsersTest, TheSysopsOwnLinkInTheSharedDirectoryIsFollowedByEveryNode) {
    RunResult made = RunReadmeSetUp();
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    fs::path data = dir / "data";
    fs::create_directories(data);
    ASSERT_EQ(chown(data.c_str(), 0, GidOf(accounts.group)), 0);
    ASSERT_EQ(chmod(data.c_str(), 02770), 0);
    WriteBytes(data / "BAUDRATE.TQ2", {});
    ASSERT_EQ(chown((data / "BAUDRATE.TQ2").c_str(), 0, GidOf(accounts.group)), 0);
    ASSERT_EQ(chmod((data / "BAUDRATE.TQ2").c_str(), 0660), 0);
    fs::create_symlink(data / "BAUDRATE.TQ2", root / "BAUDRATE.TQ2");

    Bytes expected = BaudBytes(0, 0);
    for (int node = 1; node <= NodeUsers; ++node) {
        RunResult run = RunNode(node);
        EXPECT_EQ(run.exitCode, 0) << "node " << node << ":\n" << run.output << run.errors;
        EXPECT_EQ(run.errors, "");
        Bytes record = BaudBytes(static_cast<int16_t>(node), 38400);
        expected.insert(expected.end(), record.begin(), record.end());
    }
    EXPECT_EQ(ReadBytes(data / "BAUDRATE.TQ2"), expected);
    EXPECT_TRUE(fs::is_symlink(root / "BAUDRATE.TQ2"));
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
