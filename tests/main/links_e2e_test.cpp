// Symbolic links in the BBS files' places, end to end: another user's link is
// refused and named with its owner, on the open and the create path alike, and
// nothing is written where it points; the sysop's own links work. The links are
// given to a user number with no account, which only root may do.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

#include "tests/support/support.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

const std::string Banner = "\nQuillfen v1.05\nCopyright (c) 2026 The Quillfen Project\n";
const std::string CouldNotOpen = "\nERROR! - Could Not Open CONFIG.TQ2!\n\n";
const std::regex RuntimeError005("\\nRuntime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\\n$");

constexpr uid_t Planter = 54302;

// What standard error says of the link: the line of a runtime error, or one
// step among the places a file that could not be opened was looked for.
std::string Refusal(const fs::path& link) {
    return link.string() + ": not following a symbolic link owned by uid 54302: only a link of this user or of the "
           "directory's owner, root (uid 0), is followed";
}

class BbsLinkTest : public HomeTest {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
        HomeTest::SetUp();
        fs::create_directories(away);
    }
    // The link at place to target, owned by owner.
    static void Plant(const fs::path& place, const fs::path& target, uid_t owner) {
        fs::remove(place);
        fs::create_symlink(target, place);
        ASSERT_EQ(lchown(place.c_str(), owner, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
    }
    RunResult RunNode() {
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {home.string()};
        return RunProgram(HostProgram(), options);
    }
    fs::path away = dir / "away";   // where a link leads, outside the BBS
};

TEST_F(BbsLinkTest, AnotherUsersLinkInABbsFilesPlaceIsRefusedAndNamed) {
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    struct Case {
        const char* what;
        fs::path place;           // where the link is planted
        std::string target;       // a file in away; empty: a name there that does not exist
        bool couldNotOpen;        // else the runtime error of BAUDRATE.TQ2
    };
    const Case cases[] = {
        {"CONFIG.TQ2", home / "CONFIG.TQ2", "CONFIG", true},
        {"NODES.TQ2", home / "NODES.TQ2", "NODES", true},
        {"BAUDRATE.TQ2, opened", work / "BAUDRATE.TQ2", "BAUD", false},
        {"BAUDRATE.TQ2 planted before it exists, to be created", work / "BAUDRATE.TQ2", "", false},
        {"baudrate.tq2, found without regard to case", work / "baudrate.tq2", "BAUD", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::remove_all(work);
        fs::remove_all(away);
        fs::create_directories(work);
        fs::create_directories(away);
        MakeHome(home, HomeConfig{});
        fs::path target = away / (c.target.empty() ? "MADE" : c.target);
        if (c.place.filename() == "CONFIG.TQ2") {
            WriteBytes(target, ReadBytes(home / "CONFIG.TQ2"));   // a record quillfen would take
        } else if (!c.target.empty()) {
            WriteBytes(target, secret);
        }
        Bytes before = c.target.empty() ? Bytes{} : ReadBytes(target);
        Plant(c.place, target, Planter);

        RunResult run = RunNode();
        if (c.couldNotOpen) {
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(run.output, Banner + CouldNotOpen);
            EXPECT_NE(run.errors.find(Refusal(c.place) + ";"), std::string::npos) << run.errors;
        } else {
            EXPECT_EQ(run.exitCode, 5);
            EXPECT_TRUE(std::regex_search(run.output, RuntimeError005)) << run.output;
            EXPECT_EQ(run.errors, "quillfen: " + Refusal(c.place) + "\n");
        }
        EXPECT_EQ(run.output.find("Done!"), std::string::npos);
        if (c.target.empty()) {
            EXPECT_FALSE(fs::exists(target)) << "nothing is created where the link points";
        } else {
            EXPECT_EQ(ReadBytes(target), before) << "nothing is written where the link points";
        }
        EXPECT_TRUE(fs::is_symlink(c.place)) << "the link is left as it was";
    }
}

// A node directory stored in another spelling than the directory has is
// matched without regard to case, but never through a link another user made
// to match it: the node file is then not there, and the file the link leads to
// is left alone. The sysop's own link of that spelling is followed.
TEST_F(BbsLinkTest, AMatchWithoutRegardToCaseNeverGoesThroughAnotherUsersLink) {
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't'};
    struct Case {
        const char* what;
        uid_t linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link", Planter, false},
        {"the sysop's own link", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        WriteBytes(away / "NODES.TQ2", secret);
        HomeConfig config;
        config.nodeDir = (dir / "Shared").string() + "/";
        MakeHome(home, config, false);
        Plant(dir / "SHARED", away, c.linkOwner);
        RunResult run = RunNode();
        if (c.followed) {
            EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
            EXPECT_EQ(ReadBytes(away / "NODES.TQ2").size(), 5u * 128);
        } else {
            EXPECT_EQ(run.exitCode, 2) << run.output << run.errors;
            EXPECT_EQ(run.output, Banner + CouldNotOpen);
            EXPECT_EQ(ReadBytes(away / "NODES.TQ2"), secret);
        }
    }
}

// The sysop's links: root's, in root's directories, lead every BBS file the
// program opens elsewhere and are followed there.
TEST_F(BbsLinkTest, TheSysopsOwnLinksAreFollowed) {
    MakeHome(home, HomeConfig{});
    fs::rename(home / "CONFIG.TQ2", away / "CONFIG");
    fs::rename(home / "NODES.TQ2", away / "NODES");
    Plant(home / "CONFIG.TQ2", away / "CONFIG", 0);
    Plant(home / "NODES.TQ2", away / "NODES", 0);
    WriteBytes(away / "BAUD", {});
    Plant(work / "BAUDRATE.TQ2", away / "BAUD", 0);

    RunResult run = RunNode();
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ReadBytes(away / "BAUD"), BaudBytes({{0, 0}, {1, 38400}}));
    EXPECT_EQ(ReadBytes(away / "NODES").size(), 5u * 128);

    // A second run opens what the first one made, through the same links.
    run = RunNode();
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(ReadBytes(away / "BAUD"), BaudBytes({{0, 0}, {1, 38400}}));
}

// The owner of the directory that holds a link may have made it, as the
// sysop makes links in the sysop's own node directory: followed, whoever runs.
TEST_F(BbsLinkTest, ALinkOfTheDirectorysOwnerIsFollowed) {
    MakeHome(home, HomeConfig{});
    ASSERT_EQ(chown(work.c_str(), Planter, static_cast<gid_t>(-1)), 0);
    WriteBytes(away / "BAUD", {});
    Plant(work / "BAUDRATE.TQ2", away / "BAUD", Planter);
    RunResult run = RunNode();
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(ReadBytes(away / "BAUD"), BaudBytes({{0, 0}, {1, 38400}}));
}

}  // namespace
