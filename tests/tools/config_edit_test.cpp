// Edits of CONFIG.TQ2 by tq2 (set, init --force): what changes, what is kept,
// and what a node starting meanwhile reads.
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "bbs/config/config_record.h"
#include "tests/support/support.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
namespace config = bbs::config;

fs::path Tq2() { return HostProgram().parent_path() / "tq2"; }

RunResult RunIn(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& cwd) {
    RunOptions options;
    options.workingDirectory = cwd;
    options.arguments = arguments;
    options.timeoutSeconds = 60;
    return RunProgram(program, options);
}

// Names in a directory, sorted.
std::vector<std::string> Entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ConfigEditTest : public HomeTest {
protected:
    RunResult Tq2(const std::vector<std::string>& arguments) { return RunIn(::Tq2(), arguments, work); }
};

TEST_F(ConfigEditTest, InitForceKeepsTheOldFileAsBackupWithItsPermissions) {
    MakeHome(home, HomeConfig{});
    const Bytes before = ReadBytes(home / "CONFIG.TQ2");
    fs::permissions(home / "CONFIG.TQ2", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::group_write);
    RunResult forced = Tq2({"init", home.string(), "--force", "--nodes", "6", "--node", "3"});
    ASSERT_EQ(forced.exitCode, 0) << forced.errors;
    EXPECT_EQ(Entries(home), (std::vector<std::string>{"CONFIG.BAK", "CONFIG.TQ2", "NODES.TQ2"}));
    EXPECT_EQ(ReadBytes(home / "CONFIG.BAK"), before);
    config::ConfigFields now = config::UnpackConfigFields(ReadBytes(home / "CONFIG.TQ2").data());
    EXPECT_EQ(now.NodeNumber, 3);
    EXPECT_EQ(now.NodeCount, 6);
    const auto mode = [](const fs::path& file) { return fs::status(file).permissions() & fs::perms::mask; };
    const fs::perms groupShared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::group_write;
    EXPECT_EQ(mode(home / "CONFIG.TQ2"), groupShared);
    EXPECT_EQ(mode(home / "CONFIG.BAK"), groupShared);

    // Again: the backup is the file just replaced, not the first one.
    const Bytes second = ReadBytes(home / "CONFIG.TQ2");
    ASSERT_EQ(Tq2({"init", home.string(), "--force", "--nodes", "6", "--node", "4"}).exitCode, 0);
    EXPECT_EQ(ReadBytes(home / "CONFIG.BAK"), second);
    EXPECT_EQ(Entries(home), (std::vector<std::string>{"CONFIG.BAK", "CONFIG.TQ2", "NODES.TQ2"}));
}

TEST_F(ConfigEditTest, ALinkedConfigurationStaysALinkAndItsTargetIsReplaced) {
    // The sysop keeps one CONFIG.TQ2 elsewhere and links each home to it.
    fs::path shared = dir / "shared";
    MakeHome(shared, HomeConfig{});
    fs::create_directories(home);
    fs::create_symlink(shared / "CONFIG.TQ2", home / "CONFIG.TQ2");
    WriteBytes(home / "NODES.TQ2", {});
    const Bytes before = ReadBytes(shared / "CONFIG.TQ2");
    RunResult forced = Tq2({"init", home.string(), "--force", "--nodes", "2", "--node", "2"});
    ASSERT_EQ(forced.exitCode, 0) << forced.errors;
    ASSERT_TRUE(fs::is_symlink(home / "CONFIG.TQ2"));
    EXPECT_EQ(config::UnpackConfigFields(ReadBytes(shared / "CONFIG.TQ2").data()).NodeNumber, 2);
    EXPECT_EQ(ReadBytes(shared / "CONFIG.BAK"), before);
    EXPECT_FALSE(fs::exists(home / "CONFIG.BAK"));
}

TEST_F(ConfigEditTest, AConfigurationThatIsNotAFileIsNotReplaced) {
    fs::create_directories(home);
    ASSERT_EQ(mkfifo((home / "CONFIG.TQ2").c_str(), 0644), 0);
    RunResult forced = Tq2({"init", home.string(), "--force", "--nodes", "2", "--node", "1"});
    EXPECT_EQ(forced.exitCode, 3) << forced.errors;
    EXPECT_FALSE(forced.timedOut);
    EXPECT_NE(forced.errors.find("CONFIG.TQ2: not a regular file"), std::string::npos) << forced.errors;
    EXPECT_TRUE(fs::is_fifo(home / "CONFIG.TQ2"));
    EXPECT_FALSE(fs::exists(home / "CONFIG.BAK"));
}

TEST_F(ConfigEditTest, NodesStartingWhileTheConfigurationIsEditedNeverReadAShortFile) {
    // Each command edits the home again and again until told to stop; meanwhile
    // quillfen runs over and over on it. Every run must find a whole record of
    // one node or the other.
    const std::vector<std::pair<std::string, std::vector<std::string>>> editors = {
        {"init --force", {"init", home.string(), "--force", "--nodes", "4", "--node"}},
    };
    for (const auto& [what, edit] : editors) {
        SCOPED_TRACE(what);
        fs::remove_all(home);
        MakeHome(home, HomeConfig{});
        fs::path stop = dir / "STOP";
        fs::remove(stop);
        std::string command;
        for (const std::string& word : edit) command += "'" + word + "' ";
        // Bounded: it stops by itself after that many edits.
        std::string loop = "i=0; while [ ! -e '" + stop.string() + "' ] && [ $i -lt 20000 ]; do '" + ::Tq2().string() +
                           "' " + command + "$((i % 2 + 1)) || exit 9; i=$((i + 1)); done; echo $i";
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {"-c", loop};
        options.timeoutSeconds = 120;
        StartedProgram editor = StartProgram("/bin/sh", options);

        std::map<int, int> exits;
        for (int run = 0; run < 300; ++run) {
            RunResult node = RunIn(HostProgram(), {home.string()}, work);
            ++exits[node.exitCode];
        }
        WriteBytes(stop, {});
        RunResult edited = WaitProgram(editor);
        ASSERT_EQ(edited.exitCode, 0) << edited.errors;
        std::cout << what << ": " << std::stoi(edited.output) << " edits while quillfen ran 300 times\n";
        EXPECT_GT(std::stoi(edited.output), 0);
        EXPECT_EQ(exits, (std::map<int, int>{{0, 300}})) << ::testing::PrintToString(exits);
    }
}

}  // namespace
