// What a node user can make of root's tq2 in directories they share: a link
// planted in a BBS file's place, a directory of its own named as the node
// directory, a link to a root-only directory, a home swapped for another while
// tq2 edits it. None of them gets a write, an emptying or a copy outside the
// BBS; the sysop's own links still work.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "bbs/config/config_record.h"
#include "tests/support/support.h"
#include "tests/tools/temporary_user.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
namespace config = bbs::config;

struct FileState {
    Bytes bytes;
    mode_t mode;
    uid_t owner;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const fs::path& file) {
    struct stat info {};
    lstat(file.c_str(), &info);
    return {ReadBytes(file), info.st_mode, info.st_uid};
}

void RunOrFail(const std::string& program, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.arguments = arguments;
    RunResult run = RunProgram(program, options);
    ASSERT_EQ(run.exitCode, 0) << program << " " << ::testing::PrintToString(arguments) << ": " << run.errors;
}

// The node user's shell, as the node user.
void AsNodeUser(const TemporaryUser& user, const TemporaryGroup& group, const std::string& script) {
    RunOrFail("/usr/bin/setpriv", {"--reuid=" + user.name(), "--regid=" + group.name(), "--init-groups", "/bin/sh", "-ec", script});
}

class SharedHomeTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "making users needs root";
        ASSERT_TRUE(group.made());
        ASSERT_TRUE(nodeUser.made());
        fs::permissions(dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        // Root's own: a directory only root may enter, and a file in it.
        fs::create_directories(secret);
        fs::permissions(secret, fs::perms::owner_all);
        WriteBytes(secret / "secret.txt", {'r', 'o', 'o', 't', ' ', 'o', 'n', 'l', 'y', '\n'});
        fs::permissions(secret / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
        WriteBytes(secret / "NODES.TQ2", Bytes(3 * 128, 0x5A));
        fs::permissions(secret / "NODES.TQ2", fs::perms::owner_read | fs::perms::owner_write);
        before = {{"secret.txt", StateOf(secret / "secret.txt")}, {"NODES.TQ2", StateOf(secret / "NODES.TQ2")}};
    }

    // The shared directory as the README's layout makes it: the group's, with
    // the sticky bit unless told otherwise.
    void MakeSharedDirectory(const fs::path& path, mode_t mode) {
        fs::create_directories(path);
        ASSERT_EQ(chown(path.c_str(), 0, GroupId()), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }

    gid_t GroupId() const { return getgrnam(group.name().c_str())->gr_gid; }

    void ExpectSecretUntouched() {
        EXPECT_EQ(Entries(secret), (std::set<std::string>{"NODES.TQ2", "secret.txt"})) << "nothing made beside root's files";
        for (const auto& [name, state] : before) EXPECT_TRUE(StateOf(secret / name) == state) << name << " changed";
    }

    RunResult Tq2(const std::vector<std::string>& arguments) { return RunBounded(Tq2Program(), arguments, work); }

    TemporaryGroup group;
    TemporaryUser nodeUser{group.name()};
    fs::path root = dir / "srv";
    fs::path secret = dir / "secret";
    std::map<std::string, FileState> before;
};

TEST_F(SharedHomeTest, ANodeUsersLinkOrDirectoryNeverLeadsRootsEditOutside) {
    struct Case {
        std::string what;
        mode_t rootMode;                  // the shared directory
        mode_t homeMode;                  // node 1's home in it
        std::string attack;               // the node user's shell lines, in the shared directory
        std::vector<std::string> edit;    // root's tq2, after "init HOME --force --nodes 3 --node 1"
        std::string message;
    };
    const std::string secretFile = (secret / "secret.txt").string();
    const Case cases[] = {
        {"a link in CONFIG.TQ2's place, the home group-writable", 03770, 02775,
         "rm -f node1/CONFIG.TQ2; ln -s '" + secretFile + "' node1/CONFIG.TQ2", {},
         "node1: not changing anything below a directory another user may change: the group " + group.name()},
        {"a link in CONFIG.TQ2's place, the home sticky", 03770, 03770,
         "ln -s '" + secretFile + "' node1/CONFIG.TQ2", {},
         "node1/CONFIG.TQ2: not following a symbolic link owned by " + nodeUser.name()},
        {"NODES.TQ2 a link in the node user's own directory", 03770, 02750,
         "mkdir evil; ln -s '" + (secret / "NODES.TQ2").string() + "' evil/NODES.TQ2", {"--empty-nodes", "--node-dir", "EVIL/"},
         "evil: not changing anything below a directory another user may change: it belongs to " + nodeUser.name()},
        {"the node directory a link to a root-only directory", 03770, 02750,
         "ln -s '" + secret.string() + "' evil", {"--empty-nodes", "--node-dir", "EVIL/"},
         "evil: not following a symbolic link owned by " + nodeUser.name()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        MakeSharedDirectory(root, c.rootMode);
        MakeSharedDirectory(root / "node1", c.homeMode);
        MakeHome(root / "node1", HomeConfig{.node = 1, .nodeCount = 3});
        ASSERT_EQ(chmod((root / "node1" / "CONFIG.TQ2").c_str(), 0664), 0);
        // Where the sticky bit keeps root's file root's, the link goes where there is none.
        if ((c.homeMode & S_ISVTX) != 0) fs::remove(root / "node1" / "CONFIG.TQ2");
        AsNodeUser(nodeUser, group, "cd '" + root.string() + "'; " + c.attack);
        const std::set<std::string> home = Entries(root / "node1");
        const FileState config = StateOf(root / "node1" / "CONFIG.TQ2");

        std::vector<std::string> edit{"init", (root / "node1").string(), "--force", "--nodes", "3", "--node", "1"};
        for (const std::string& option : c.edit) edit.push_back(option == "EVIL/" ? (root / "evil").string() + "/" : option);
        RunResult refused = Tq2(edit);
        EXPECT_EQ(refused.exitCode, 3) << refused.errors;
        EXPECT_NE(refused.errors.find(c.message), std::string::npos) << refused.errors;
        EXPECT_NE(refused.errors.find("nothing was changed"), std::string::npos) << refused.errors;
        ExpectSecretUntouched();
        EXPECT_EQ(Entries(root / "node1"), home);
        if (fs::exists(root / "node1" / "CONFIG.TQ2") && !fs::is_symlink(root / "node1" / "CONFIG.TQ2")) {
            EXPECT_TRUE(StateOf(root / "node1" / "CONFIG.TQ2") == config);
        }
    }
}

TEST_F(SharedHomeTest, AnEditGoesOnlyThroughDirectoriesNoOtherUserMayChange) {
    // The home's directory as each case leaves it, and root's set on the home.
    struct Case {
        std::string what;
        mode_t mode;
        bool nodeUsersGroup;   // the group is the node user's, else root's
        bool nodeUsersOwn;     // the directory belongs to the node user
        std::string refusal;   // empty: the edit goes through
    };
    const Case cases[] = {
        {"root's, group-writable by root's group", 0775, false, false, ""},
        {"root's, the sticky shared directory", 03770, true, false, ""},
        {"root's, writable by all with the sticky bit", 01777, false, false, ""},
        {"root's, group-writable by the node users", 02775, true, false, "the group " + group.name()},
        {"root's, writable by all", 0777, false, false, "every user may write it"},
        {"the node user's own", 0755, true, true, "it belongs to " + nodeUser.name()},
    };
    const struct passwd* user = getpwnam(nodeUser.name().c_str());
    ASSERT_NE(user, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        MakeHome(root, HomeConfig{});
        ASSERT_EQ(chown(root.c_str(), c.nodeUsersOwn ? user->pw_uid : 0, c.nodeUsersGroup ? GroupId() : 0), 0);
        ASSERT_EQ(chmod(root.c_str(), c.mode), 0);
        const Bytes before = ReadBytes(root / "CONFIG.TQ2");
        RunResult edit = Tq2({"set", root.string(), "--node", "2"});
        if (c.refusal.empty()) {
            EXPECT_EQ(edit.exitCode, 0) << edit.errors;
            EXPECT_EQ(config::UnpackConfigFields(ReadBytes(root / "CONFIG.TQ2").data()).NodeNumber, 2);
        } else {
            EXPECT_EQ(edit.exitCode, 3) << edit.errors;
            EXPECT_NE(edit.errors.find(root.string() + ": not changing anything below a directory another user may "
                                       "change: " + c.refusal),
                      std::string::npos)
                << edit.errors;
            EXPECT_EQ(ReadBytes(root / "CONFIG.TQ2"), before);
            EXPECT_EQ(Entries(root), (std::set<std::string>{"CONFIG.TQ2", "NODES.TQ2"}));
        }
    }
}

TEST_F(SharedHomeTest, AUsersOwnGroupOfOneIsNoOtherUser) {
    // Debian gives each user a group of its own: its write permission lets
    // nobody else in, so a home of the user's, group-writable by that group,
    // takes the user's edits; one writable by a group the user shares does not.
    TemporaryUser sysop;   // without a group of its own: made below
    ASSERT_TRUE(sysop.made());
    RunOrFail("/usr/sbin/groupadd", {sysop.name()});
    // The user goes first: a group that is a user's own cannot.
    struct RemoveGroup {
        std::string name;
        ~RemoveGroup() {
            RunOptions options;
            options.arguments = {name};
            RunProgram("/usr/sbin/userdel", options);
            RunProgram("/usr/sbin/groupdel", options);
        }
    } removeGroup{sysop.name()};
    RunOrFail("/usr/sbin/usermod", {"-g", sysop.name(), "-a", "-G", group.name(), sysop.name()});
    const struct passwd* user = getpwnam(sysop.name().c_str());
    ASSERT_NE(user, nullptr);
    const uid_t userId = user->pw_uid;
    const gid_t ownGroup = user->pw_gid;
    fs::permissions(work, fs::perms::all);
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "the node users' group" : "the user's own group");
        fs::remove_all(root);
        MakeHome(root, HomeConfig{});
        ASSERT_EQ(chown(root.c_str(), userId, shared ? GroupId() : ownGroup), 0);
        ASSERT_EQ(chmod(root.c_str(), 0775), 0);
        ASSERT_EQ(chown((root / "CONFIG.TQ2").c_str(), userId, ownGroup), 0);
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {"--reuid=" + sysop.name(), "--regid=" + sysop.name(), "--init-groups",
                             ProgramForAnyUser(Tq2Program()).string(), "set", root.string(), "--node", "2"};
        options.timeoutSeconds = 20;
        RunResult edit = RunProgram("/usr/bin/setpriv", options);
        if (shared) {
            EXPECT_EQ(edit.exitCode, 3) << edit.errors;
            EXPECT_NE(edit.errors.find("the group " + group.name()), std::string::npos) << edit.errors;
        } else {
            EXPECT_EQ(edit.exitCode, 0) << edit.errors;
            EXPECT_EQ(config::UnpackConfigFields(ReadBytes(root / "CONFIG.TQ2").data()).NodeNumber, 2);
        }
    }
}

TEST_F(SharedHomeTest, ShowDoesNotReadRootsFileThroughANodeUsersLink) {
    // A link the node user planted where root's show looks: root's file is
    // never read, so none of its bytes are shown.
    MakeSharedDirectory(root, 03770);
    AsNodeUser(nodeUser, group, "cd '" + root.string() + "'; ln -s '" + (secret / "NODES.TQ2").string() + "' NODES.TQ2");
    RunResult shown = Tq2({"show", "nodes", (root / "NODES.TQ2").string()});
    EXPECT_EQ(shown.exitCode, 3) << shown.output << shown.errors;
    EXPECT_EQ(shown.output, "");
    EXPECT_NE(shown.errors.find("NODES.TQ2: not following a symbolic link owned by " + nodeUser.name()), std::string::npos)
        << shown.errors;
    // The same link made by root is root's own, and is followed.
    fs::remove(root / "NODES.TQ2");
    fs::create_symlink(secret / "NODES.TQ2", root / "NODES.TQ2");
    RunResult own = Tq2({"show", "nodes", (root / "NODES.TQ2").string()});
    EXPECT_EQ(own.exitCode, 0) << own.errors;
    EXPECT_NE(own.output.find("3"), std::string::npos) << own.output;
}

TEST_F(SharedHomeTest, TheSysopsOwnLinksStillWork) {
    // Root keeps the configuration and the node file in a directory of its
    // own, and links the home and the node directory there.
    const fs::path sysop = dir / "sysop";
    MakeHome(sysop, HomeConfig{.node = 2, .nodeCount = 3}, false);
    WriteBytes(sysop / "NODES.TQ2", Bytes(4 * 128, 7));
    MakeSharedDirectory(root, 03770);
    fs::create_directories(root / "node1");
    fs::create_symlink(sysop / "CONFIG.TQ2", root / "node1" / "CONFIG.TQ2");
    fs::create_symlink(sysop, root / "shared");
    const Bytes old = ReadBytes(sysop / "CONFIG.TQ2");
    RunResult edit = Tq2({"init", (root / "node1").string(), "--force", "--empty-nodes", "--nodes", "3", "--node", "1",
                          "--node-dir", (root / "shared").string() + "/"});
    ASSERT_EQ(edit.exitCode, 0) << edit.errors;
    EXPECT_TRUE(fs::is_symlink(root / "node1" / "CONFIG.TQ2"));
    EXPECT_EQ(config::UnpackConfigFields(ReadBytes(sysop / "CONFIG.TQ2").data()).NodeNumber, 1);
    EXPECT_EQ(ReadBytes(sysop / "CONFIG.BAK"), old);
    EXPECT_EQ(ReadBytes(sysop / "NODES.TQ2"), Bytes(4 * 128, 0));
    EXPECT_EQ(Entries(sysop), (std::set<std::string>{"CONFIG.BAK", "CONFIG.TQ2", "NODES.TQ2"}));
    EXPECT_EQ(Entries(root / "node1"), (std::set<std::string>{"CONFIG.TQ2"}));
    RunResult set = Tq2({"set", (root / "node1").string(), "--delay", "2"});
    ASSERT_EQ(set.exitCode, 0) << set.errors;
    EXPECT_EQ(config::UnpackConfigFields(ReadBytes(sysop / "CONFIG.TQ2").data()).DelayCode, 2);
    ExpectSecretUntouched();
}

TEST_F(SharedHomeTest, ANodeUserSwappingTheHomeForALinkNeverGetsRootsEdit) {
    // The node user swaps node 1's home with its own link to root's directory
    // over and over, as fast as it can, while root edits the home: the shared
    // directory is one the group may change, and no edit goes through it.
    MakeSharedDirectory(root, 02775);
    MakeHome(root / "node1", HomeConfig{});
    const struct passwd* user = getpwnam(nodeUser.name().c_str());
    ASSERT_NE(user, nullptr);
    const uid_t userId = user->pw_uid;
    const gid_t groupId = GroupId();
    pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(groupId) != 0 || setuid(userId) != 0) _exit(2);
        if (chdir(root.c_str()) != 0 || symlink(secret.c_str(), "swap") != 0) _exit(3);
        for (long i = 0; i < 10000000 && access("STOP", F_OK) != 0; ++i) {
            renameat2(AT_FDCWD, "node1", AT_FDCWD, "swap", RENAME_EXCHANGE);
        }
        _exit(0);
    }
    std::map<int, int> exits;
    for (int attempt = 0; attempt < 40; ++attempt) {
        RunResult edit = Tq2({"set", (root / "node1").string(), "--node", std::to_string(attempt % 3 + 1)});
        ++exits[edit.exitCode];
        if (edit.exitCode != 3 || edit.errors.find("the group " + group.name()) == std::string::npos) {
            ADD_FAILURE() << "attempt " << attempt << ": " << edit.exitCode << " " << edit.errors;
        }
    }
    WriteBytes(root / "STOP", {});
    int status = 0;
    waitpid(swapper, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the node user's swaps did not run";
    EXPECT_EQ(exits, (std::map<int, int>{{3, 40}}));
    ExpectSecretUntouched();
}

// A directory's inode number, to tell two directories apart after they swap names.
ino_t InodeOf(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_ino;
}

TEST(DescriptorRaceTest, AHomeSwappedWhileAnEditRunsKeepsTheEditInTheDirectoryOpened) {
    // The moment tq2 opens CONFIG.TQ2 to edit it, inotify wakes a helper that
    // exchanges the home with another directory under its name (one
    // renameat2 RENAME_EXCHANGE). Every later step of the edit must land in
    // the directory tq2 opened, wherever its name went: the other directory
    // keeps its bytes, and gets no CONFIG.BAK and no file of the edit's.
    TempDir dir;
    const fs::path home = dir / "home", other = dir / "other", work = dir / "work";
    fs::create_directories(work);
    int swapped = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fs::remove_all(home);
        fs::remove_all(other);
        MakeHome(home, HomeConfig{.node = 1});
        MakeHome(other, HomeConfig{.node = 4, .nodeCount = 9}, false);
        fs::permissions(other, fs::perms::owner_all);
        const Bytes homeConfig = ReadBytes(home / "CONFIG.TQ2");
        const Bytes otherConfig = ReadBytes(other / "CONFIG.TQ2");
        const ino_t homeInode = InodeOf(home);

        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t helper = fork();
        ASSERT_GE(helper, 0);
        if (helper == 0) {
            int watch = inotify_init1(IN_CLOEXEC);
            if (watch < 0 || inotify_add_watch(watch, home.c_str(), IN_OPEN) < 0) _exit(2);
            if (write(ready[1], "r", 1) != 1) _exit(2);
            alignas(inotify_event) char events[4096];
            for (;;) {
                ssize_t got = read(watch, events, sizeof events);
                if (got <= 0) _exit(3);
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    if (event->len > 0 && std::string(event->name) == "CONFIG.TQ2") {
                        _exit(renameat2(AT_FDCWD, home.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0 ? 0 : 4);
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        }
        close(ready[1]);
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        RunResult edit = RunBounded(Tq2Program(), {"set", home.string(), "--node", "3"}, work);
        kill(helper, SIGKILL);
        waitpid(helper, nullptr, 0);
        ASSERT_EQ(edit.exitCode, 0) << edit.errors;

        const bool exchanged = InodeOf(home) != homeInode;
        swapped += exchanged;
        const fs::path edited = exchanged ? other : home, untouched = exchanged ? home : other;
        EXPECT_EQ(InodeOf(edited), homeInode);
        EXPECT_EQ(config::UnpackConfigFields(ReadBytes(edited / "CONFIG.TQ2").data()).NodeNumber, 3);
        EXPECT_EQ(ReadBytes(edited / "CONFIG.BAK"), homeConfig);
        EXPECT_EQ(Entries(edited), (std::set<std::string>{"CONFIG.BAK", "CONFIG.TQ2", "NODES.TQ2"}));
        EXPECT_EQ(ReadBytes(untouched / "CONFIG.TQ2"), otherConfig);
        EXPECT_EQ(Entries(untouched), (std::set<std::string>{"CONFIG.TQ2"}));
    }
    std::cout << "the home was swapped during " << swapped << " of 40 edits\n";
    EXPECT_GT(swapped, 0) << "the race never happened: the test proved nothing";
}

}  // namespace
