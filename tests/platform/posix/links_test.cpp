// The link rule on small fixtures: links and directories of users made up for
// the test (numbers with no account; only root may give files to them), each
// open made by a child process that runs as the follower.
#include "platform/posix/links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/support.h"

namespace {

using namespace testsupport;
using platform::posix::LinkRefusal;
using platform::posix::OpenAtFollowingPermittedLinks;
using platform::posix::OpenFollowingPermittedLinks;

// Checks that a symbolic link is followed only when it belongs to the user following it or to the
// owner of the directory that holds it. The fixture needs root to build links and give them away.
// OpenAs then forks a child that takes on the follower's number, opens the path and sends an
// Outcome back through a pipe, while the parent stays root and can change owners for the next
// case. The last two tests need no root: they cover loops, chain length, opens relative to a
// directory, and the wording of users and refusals.
constexpr uid_t Root = 0;
constexpr uid_t Alice = 54301;
constexpr uid_t Bob = 54302;
constexpr uid_t Carol = 54303;

// What an open made as another user came to.
struct Outcome {
    bool opened = false;
    char firstByte = 0;
    int error = 0;
    bool refused = false;
    // Filled in only when refused is true. Otherwise it stays 0, which is also root's number, so
    // the three user numbers mean nothing without that flag.
    uid_t linkOwner = 0;
    uid_t directoryOwner = 0;
    uid_t follower = 0;
    // An array and not a string, because the struct crosses the pipe as raw bytes and a pointer
    // into the child's memory would be useless to the parent. A longer path is cut to 511
    // characters.
    char link[512] = {};
};

// Opens path for reading as the effective user follower, in a child.
Outcome OpenAs(uid_t follower, const std::string& path, int flags = O_RDONLY) {
    int channel[2];
    if (pipe(channel) != 0) return Outcome{};
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        Outcome outcome;
        // Changes the real, effective and saved numbers, so the child cannot turn back into root.
        // It has to come before the open, which must be judged as the follower's.
        if (follower != geteuid() && setresuid(follower, follower, follower) != 0) _exit(3);
        LinkRefusal refusal{};
        int fd = OpenFollowingPermittedLinks(path.c_str(), flags | O_CLOEXEC, 0666, &refusal);
        // Taken at once, before the read below can change errno.
        outcome.error = fd < 0 ? errno : 0;
        outcome.opened = fd >= 0;
        if (fd >= 0 && read(fd, &outcome.firstByte, 1) != 1) outcome.firstByte = 0;
        outcome.refused = refusal.refused;
        if (refusal.refused) {
            outcome.linkOwner = refusal.linkOwner;
            outcome.directoryOwner = refusal.directoryOwner;
            outcome.follower = refusal.follower;
            std::snprintf(outcome.link, sizeof outcome.link, "%s", refusal.link);
        }
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // runner, which would otherwise run or appear twice. Status 3 means the user could not be
        // changed, 4 that the outcome was not sent whole.
        _exit(write(channel[1], &outcome, sizeof outcome) == sizeof outcome ? 0 : 4);
    }
    // While the parent holds this end open, the read below would wait for ever on a child that
    // ended without writing; with it closed, the read returns 0.
    close(channel[1]);
    Outcome outcome;
    ssize_t got = read(channel[0], &outcome, sizeof outcome);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof outcome));
    return outcome;
}

void Own(const fs::path& path, uid_t owner) {
    // lchown changes the link itself, where chown would give away its target. A group of -1 leaves
    // the group as it is.
    ASSERT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path << ": " << std::strerror(errno);
}

class LinkRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "giving links to other users needs root";
        // The followers own little or nothing here, so the way to the target is opened to
        // everyone. Otherwise the kernel's own permission check could fail the open with EACCES,
        // the same errno that a refusal gives.
        fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
        fs::create_directories(elsewhere);
        WriteBytes(elsewhere / "TARGET", {'T'});
        fs::permissions(elsewhere / "TARGET", fs::perms::all, fs::perm_options::add);
        fs::permissions(elsewhere, fs::perms::all, fs::perm_options::add);
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all, fs::perm_options::add);
    }
    // Must stay ahead of the two paths below, which are built from it: members are initialised in
    // the order of their declaration.
    TempDir dir;
    fs::path elsewhere = dir / "elsewhere";
    fs::path shared = dir / "shared";
};

TEST_F(LinkRuleTest, ALinkIsFollowedOnlyWhenItsOwnerIsTheFollowerOrTheDirectorysOwner) {
    struct Case {
        const char* what;
        uid_t directoryOwner;
        uid_t linkOwner;
        uid_t follower;
        bool followed;
    };
    const Case cases[] = {
        {"the follower's own link in a third user's directory", Carol, Alice, Alice, true},
        {"the directory owner's link, followed by another", Carol, Carol, Alice, true},
        {"another user's link in a third user's directory", Carol, Bob, Alice, false},
        {"root follows no other user's link either", Carol, Bob, Root, false},
        {"a user's link in root's directory, followed by root", Root, Bob, Root, false},
        {"the sysop's own link in the sysop's directory", Root, Root, Root, true},
        {"root's link in a user's directory, followed by that user", Alice, Root, Alice, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(shared / "NODES.TQ2");
        fs::create_symlink(elsewhere / "TARGET", shared / "NODES.TQ2");
        Own(shared, c.directoryOwner);
        Own(shared / "NODES.TQ2", c.linkOwner);
        Outcome outcome = OpenAs(c.follower, (shared / "NODES.TQ2").string());
        EXPECT_EQ(outcome.opened, c.followed);
        EXPECT_EQ(outcome.refused, !c.followed);
        if (c.followed) {
            EXPECT_EQ(outcome.firstByte, 'T') << "the link's target, read through it";
        } else {
            EXPECT_EQ(outcome.error, EACCES);
            EXPECT_EQ(outcome.linkOwner, c.linkOwner);
            EXPECT_EQ(outcome.directoryOwner, c.directoryOwner);
            EXPECT_EQ(outcome.follower, c.follower);
            EXPECT_STREQ(outcome.link, (shared / "NODES.TQ2").c_str()) << "named as the caller named it";
        }
        // The look without an open agrees.
        if (c.follower == Root) {
            // This look is made in the test's own process, which is root, so it can be compared
            // only with the cases whose follower is root.
            platform::posix::LinkFinding finding = platform::posix::InspectLink((shared / "NODES.TQ2").c_str());
            EXPECT_EQ(finding.error, 0);
            EXPECT_TRUE(finding.isLink);
            EXPECT_EQ(finding.followable, c.followed);
            EXPECT_EQ(finding.linkOwner, c.linkOwner);
            EXPECT_EQ(finding.directoryOwner, c.directoryOwner);
        }
    }
}

// A link the rule lets through leads to another that it does not: each link of
// a chain answers for itself, and the refused one is named by its directory's
// real path.
TEST_F(LinkRuleTest, EachLinkOfAChainIsHeldToTheRule) {
    fs::path second = dir / "second";
    fs::create_directories(second);
    fs::permissions(second, fs::perms::all, fs::perm_options::add);
    fs::create_symlink(elsewhere / "TARGET", second / "hop");
    // The target is relative to shared, so it leads to second/hop under the same temporary
    // directory. Root's link in root's directory passes, which leaves the verdict to hop: Alice's
    // link in Alice's directory passes, Bob's matches neither Alice nor the follower, root.
    fs::create_symlink("../second/hop", shared / "CHAT.TQ2");
    Own(shared, Root);
    Own(shared / "CHAT.TQ2", Root);
    Own(second, Alice);

    struct Case {
        const char* what;
        uid_t hopOwner;
        bool followed;
    };
    const Case cases[] = {
        {"the second link is its directory owner's", Alice, true},
        {"the second link is a third user's", Bob, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Own(second / "hop", c.hopOwner);
        Outcome outcome = OpenAs(Root, (shared / "CHAT.TQ2").string());
        EXPECT_EQ(outcome.opened, c.followed);
        if (c.followed) {
            EXPECT_EQ(outcome.firstByte, 'T');
        } else {
            EXPECT_TRUE(outcome.refused);
            EXPECT_EQ(outcome.linkOwner, Bob);
            EXPECT_EQ(outcome.directoryOwner, Alice);
            EXPECT_STREQ(outcome.link, (fs::canonical(second) / "hop").c_str());
        }
    }
}

// A create through a link makes the target, as the kernel's open does, only
// when the rule lets the link through; a refused one makes nothing.
TEST_F(LinkRuleTest, ACreateThroughALinkMakesTheTargetOnlyWhenTheLinkMayBeFollowed) {
    Own(shared, Carol);
    const struct {
        const char* what;
        uid_t linkOwner;
        bool made;
    } cases[] = {
        {"the follower's own link", Alice, true},
        {"another user's link", Bob, false},
    };
    fs::permissions(elsewhere, fs::perms::all, fs::perm_options::add);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves MADE behind. If it stayed, the second would find it there and seem
        // to show that a refused create had made it.
        fs::remove(elsewhere / "MADE");
        fs::remove(shared / "BAUDRATE.TQ2");
        fs::create_symlink(elsewhere / "MADE", shared / "BAUDRATE.TQ2");
        Own(shared / "BAUDRATE.TQ2", c.linkOwner);
        Outcome outcome = OpenAs(Alice, (shared / "BAUDRATE.TQ2").string(), O_RDWR | O_CREAT);
        EXPECT_EQ(outcome.opened, c.made);
        EXPECT_EQ(fs::exists(elsewhere / "MADE"), c.made);
    }
}

// No owners are compared where nothing is a link, and a loop of links ends as
// the kernel ends it; neither counts as a refusal.
TEST(LinkRule, LoopsAndPlainFilesAreNoRefusals) {
    TempDir dir;
    fs::create_symlink("LOOP", dir / "LOOP");
    LinkRefusal refusal;
    // Set beforehand, so that the check below proves the call clears the flag and does not merely
    // leave it alone.
    refusal.refused = true;
    errno = 0;
    EXPECT_EQ(OpenFollowingPermittedLinks((dir / "LOOP").c_str(), O_RDONLY | O_CLOEXEC, 0, &refusal), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(refusal.refused);

    // A chain one link longer than the kernel follows.
    WriteBytes(dir / "L0", {'x'});
    // L1 points to L0 and so on up to L41, so opening L40 passes forty links and L41 forty-one;
    // Linux gives up after forty. The links belong to the user running the test, so the rule lets
    // them through and only their number decides.
    for (int i = 1; i <= 41; ++i) fs::create_symlink("L" + std::to_string(i - 1), dir / ("L" + std::to_string(i)));
    int fd = OpenFollowingPermittedLinks((dir / "L40").c_str(), O_RDONLY | O_CLOEXEC, 0, &refusal);
    EXPECT_GE(fd, 0) << "forty links are followed: " << std::strerror(errno);
    if (fd >= 0) close(fd);
    EXPECT_EQ(OpenFollowingPermittedLinks((dir / "L41").c_str(), O_RDONLY | O_CLOEXEC, 0, &refusal), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(refusal.refused);

    int directory = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    fd = OpenAtFollowingPermittedLinks(directory, "L0", O_RDONLY | O_CLOEXEC, 0, &refusal);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    EXPECT_FALSE(platform::posix::InspectLinkAt(directory, "L0").isLink);
    EXPECT_EQ(platform::posix::InspectLinkAt(directory, "NONE").error, ENOENT);
    close(directory);
}

// Number 0 has an account and is given with its name; 54302 stands alone, which holds only on a
// system without an account of that number.
TEST(LinkRule, AUserIsNamedByAccountAndNumber) {
    char text[64];
    platform::posix::DescribeUser(0, text, sizeof text);
    EXPECT_STREQ(text, "root (uid 0)");
    platform::posix::DescribeUser(Bob, text, sizeof text);
    EXPECT_STREQ(text, "uid 54302");
    char reason[256];
    platform::posix::DescribeLinkRefusal(Bob, 0, reason, sizeof reason);
    EXPECT_STREQ(reason, "not following a symbolic link owned by uid 54302: only a link of this user or of the "
                         "directory's owner, root (uid 0), is followed");
}

}  // namespace
