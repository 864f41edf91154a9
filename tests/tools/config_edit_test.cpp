// Edits of CONFIG.TQ2 by tq2 (set, init --force): what changes, what is kept,
// and what a node starting meanwhile reads.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>

#include "bbs/config/config_record.h"
#include "tests/support/support.h"
#include "tests/tools/temporary_user.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
namespace config = bbs::config;

// The tests work on home and run each command from work, so a file dropped in the current
// directory does not show up in the Entries(home) checks, which demand an exact list of names.
class ConfigEditTest : public HomeTest {
protected:
    RunResult Tq2(const std::vector<std::string>& arguments) { return RunBounded(Tq2Program(), arguments, work); }
};

// A CONFIG.TQ2 full of the BBS's own settings: every byte non-zero, the fields
// quillfen reads holding values it takes without a warning (version 257, node
// 257 of 514, speed code 9, the MS-DOS clock).
Bytes BusyConfig(unsigned seed) {
    // The seed fixes the record, so a failing case can be repeated with the same bytes.
    std::mt19937 random(seed);
    // Zero is left out so that a byte tq2 wrongly clears always differs from what was there. The
    // distribution runs over int because the standard does not allow it a byte type.
    std::uniform_int_distribution<int> nonZero(1, 255);
    Bytes record(config::ConfigRecordSize);
    for (uint8_t& byte : record) byte = static_cast<uint8_t>(nonZero(random));
    // Each 16-bit value here repeats one byte, 0x0101 or 0x0202, so neither half is zero. A plain
    // 200 would leave its high byte zero and break the rule that every byte is set. Node 257 also
    // stays within the count of 514.
    config::WriteInt16(record.data(), config::VersionOffset, 0x0101);
    config::WriteInt16(record.data(), config::NodeNumberOffset, 0x0101);
    config::WriteInt16(record.data(), config::NodeCountOffset, 0x0202);
    record[config::SpeedCodeOffset] = 9;
    record[config::DelayCodeOffset] = 1;
    return record;
}

// Each case edits a fresh random record and then compares the whole file byte by byte: an offset
// listed in changes must hold the listed value, every other offset its old one.
TEST_F(ConfigEditTest, SetChangesOnlyTheNamedBytesAndKeepsTheOldFile) {
    using Changes = std::map<size_t, uint8_t>;
    // Builds the expected bytes of a string field: the length at its offset, the characters after
    // it. "nodes/" at 155 gives 6 at 155 and the letters at 156 to 161. Bytes behind the new text
    // are not in the map, so they must keep their old values.
    auto text = [](size_t at, const std::string& s) {
        Changes changes{{at, static_cast<uint8_t>(s.size())}};
        for (size_t i = 0; i < s.size(); ++i) changes[at + 1 + i] = static_cast<uint8_t>(s[i]);
        return changes;
    };
    struct Case {
        std::vector<std::string> options;
        Changes changes;   // offset: the byte it must hold afterwards
    };
    // Numbers are stored low byte first: 300 is 0x012C, so 57 holds 0x2C and 58 holds 0x01. A
    // speed sets the flag at 689 along with the code at 691, while --no-speed clears the flag and
    // leaves the code alone. In the last case a count of 4 would be too small for the old node
    // 257, so node and count have to change together.
    const Case cases[] = {
        {{"--node", "3"}, {{57, 3}, {58, 0}}},
        {{"-k", "300"}, {{57, 0x2C}, {58, 0x01}}},
        {{"--nodes=600"}, {{59, 0x58}, {60, 0x02}}},
        {{"--speed", "9"}, {{689, 1}, {691, 9}}},
        {{"--no-speed"}, {{689, 0}}},
        {{"-d", "2"}, {{816, 2}}},
        {{"--node-dir", "nodes/"}, text(155, "nodes/")},
        {{"--node-dir="}, {{155, 0}}},
        {{"--chat-dir", "CHAT\\"}, text(201, "CHAT\\")},
        {{"-k", "2", "-n", "4", "-s", "13", "-d", "1"}, {{57, 2}, {58, 0}, {59, 4}, {60, 0}, {689, 1}, {691, 13}, {816, 1}}},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        fs::remove_all(home);
        fs::create_directories(home);
        // A new seed for each case, so that no case depends on one particular set of old bytes.
        const Bytes before = BusyConfig(seed++);
        WriteBytes(home / "CONFIG.TQ2", before);
        std::vector<std::string> arguments{"set", home.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        RunResult set = Tq2(arguments);
        ASSERT_EQ(set.exitCode, 0) << set.errors;
        EXPECT_EQ(set.output, "");
        EXPECT_EQ(set.errors, "");
        const Bytes after = ReadBytes(home / "CONFIG.TQ2");
        ASSERT_EQ(after.size(), before.size());
        size_t differing = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            auto change = c.changes.find(i);
            // An offset the case does not name is expected to be unchanged.
            const uint8_t expected = change == c.changes.end() ? before[i] : change->second;
            if (after[i] != expected) ADD_FAILURE() << "byte " << i << " is " << int{after[i]} << ", not " << int{expected};
            differing += after[i] != before[i];
        }
        // At most, not exactly: a named byte may already hold its new value. BusyConfig stores
        // speed code 9, so "--speed 9" can change only the flag at 689.
        EXPECT_LE(differing, c.changes.size());
        EXPECT_EQ(ReadBytes(home / "CONFIG.BAK"), before);
        // The exact list also shows that no temporary file stays behind and that set does not
        // create a node file.
        EXPECT_EQ(Entries(home), (std::set<std::string>{"CONFIG.BAK", "CONFIG.TQ2"}));
    }

    // The file itself may be named, in any case, as quillfen finds it.
    fs::remove_all(home);
    fs::create_directories(home);
    WriteBytes(home / "config.tq2", BusyConfig(99));
    // The name given is in capitals while the file on disk is in lower case, so tq2 has to find it
    // without regard to case.
    RunResult named = Tq2({"set", (home / "CONFIG.TQ2").string(), "--node", "7"});
    ASSERT_EQ(named.exitCode, 0) << named.errors;
    EXPECT_EQ(config::UnpackConfigFields(ReadBytes(home / "config.tq2").data()).NodeNumber, 7);
    // The edited file keeps its own spelling; only the backup has a fixed name in capitals.
    EXPECT_EQ(Entries(home), (std::set<std::string>{"CONFIG.BAK", "config.tq2"}));
}

// Each refusal is checked for its exit code and message, and then for leaving the same names and
// the same bytes in the home.
TEST_F(ConfigEditTest, SetRefusesWhatQuillfenWouldRefuseAndChangesNothing) {
    // HomeConfig: node 1 of 4, version 200.
    struct Case {
        std::vector<std::string> options;
        std::function<void()> prepare;   // changes the home made before; may be empty
        int exitCode;
        std::string message;
    };
    // Returns a step to be run later, after MakeHome has filled the home. The fields are captured
    // by value because the parameter is gone by the time the step runs.
    const auto config = [&](HomeConfig fields) { return [this, fields] { WriteBytes(home / "CONFIG.TQ2", ConfigBytes(fields)); }; };
    // Exit code 2 goes with options or resulting values that are refused, 1 with a record of the
    // wrong version or size, 3 with a file that is absent or not regular. Several cases sit one
    // past a limit: 46 characters for 45, 86 for 85, speed 256 for 255, 6857 bytes for 6858. The
    // "--delay 1" case is refused for a node number it does not touch, so the whole resulting
    // record is judged, not just the option.
    const Case cases[] = {
        {{"--node", "5"}, nullptr, 2, "node number 5 is beyond the node count 4: NODES.TQ2 is grown only up to the count and has no "
                                      "record for it"},
        {{"--nodes", "3"}, config({.node = 4}), 2, "node number 4 is beyond the node count 3"},
        {{"--delay", "1"}, config({.node = -2}), 2, "node number -2 is negative"},
        {{"--node", "-1"}, nullptr, 2, "--node takes a number from 0 to 32767, not \"-1\""},
        {{"--nodes", "0"}, nullptr, 2, "--nodes takes a number from 1 to 32767"},
        {{"--speed", "256"}, nullptr, 2, "--speed takes a number from 0 to 255"},
        {{"--speed", "3", "--no-speed"}, nullptr, 2, "--speed and --no-speed exclude each other"},
        {{"--node-dir", std::string(46, 'n')}, nullptr, 2, "--node-dir holds at most 45 characters"},
        {{"--chat-dir", std::string(86, 'c')}, nullptr, 2, "--chat-dir holds at most 85 characters"},
        {{}, nullptr, 2, "set needs a field to change"},
        {{"--node", "2"}, config({.version = 199}), 1, "wrong version: 199, quillfen needs 200 or later"},
        {{"--node", "2"}, [this] { WriteBytes(home / "CONFIG.TQ2", Bytes(6857, 1)); }, 1, "wrong size: 6857 bytes, not 6858"},
        {{"--node", "2"}, [this] { fs::remove(home / "CONFIG.TQ2"); }, 3, "CONFIG.TQ2: No such file or directory"},
        {{"--node", "2"},
         [this] {
             // mkfifo fails if the name exists, so the regular file has to go first.
             fs::remove(home / "CONFIG.TQ2");
             mkfifo((home / "CONFIG.TQ2").c_str(), 0644);
         },
         3, "CONFIG.TQ2: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + " " + c.message);
        fs::remove_all(home);
        MakeHome(home, HomeConfig{});
        // Calling an empty std::function throws, so cases without a preparation are passed over.
        if (c.prepare) c.prepare();
        // Taken after the preparation, since that may itself remove or replace a file.
        const std::set<std::string> names = Entries(home);
        // Reading a FIFO with no writer would block the test itself. An empty result means there
        // are no bytes to compare at the end.
        const Bytes before = fs::is_regular_file(home / "CONFIG.TQ2") ? ReadBytes(home / "CONFIG.TQ2") : Bytes{};
        std::vector<std::string> arguments{"set", home.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        RunResult set = Tq2(arguments);
        // Opening the FIFO for reading in the ordinary way would wait for a writer, which shows
        // here as a timeout.
        EXPECT_FALSE(set.timedOut);
        EXPECT_EQ(set.exitCode, c.exitCode) << set.errors;
        EXPECT_EQ(set.output, "");
        EXPECT_NE(set.errors.find(c.message), std::string::npos) << set.errors;
        // The pointer to the help belongs to wrong usage only, so it is looked for just with exit
        // code 2.
        if (c.exitCode == 2) EXPECT_NE(set.errors.find("\nTry 'tq2 set --help'.\n"), std::string::npos) << set.errors;
        EXPECT_EQ(Entries(home), names) << "no CONFIG.BAK, no file left behind";
        if (!before.empty()) EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), before);
    }
}

TEST_F(ConfigEditTest, SetWarnsOfValuesQuillfenTakesButNotAsExpected) {
    struct Case {
        std::vector<std::string> options;
        std::string warning;
    };
    const Case cases[] = {
        {{"--speed", "14"}, "speed code 14 is past the speed table (0 to 13): quillfen records baud 0"},
        {{"--delay", "3"}, "delay code 3 names no clock"},
        {{"--node-dir", "nodes"}, "node directory \"nodes\" ends in no separator"},
        {{"--chat-dir", "C:\\CHAT\\"}, "chat directory \"C:\\\\CHAT\\\\\" names a drive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        fs::remove_all(home);
        MakeHome(home, HomeConfig{});
        std::vector<std::string> arguments{"set", home.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        RunResult set = Tq2(arguments);
        EXPECT_EQ(set.exitCode, 0) << set.errors;
        // Searching backwards from position 0 matches only at the very start, so the warning must
        // be the first thing written to the error output.
        EXPECT_EQ(set.errors.rfind("tq2: warning: " + c.warning, 0), 0u) << set.errors;
        // The backup shows that the edit went ahead in spite of the warning.
        EXPECT_TRUE(fs::exists(home / "CONFIG.BAK"));
    }
}

TEST_F(ConfigEditTest, InitForceKeepsTheOldFileAsBackupWithItsPermissions) {
    MakeHome(home, HomeConfig{});
    const Bytes before = ReadBytes(home / "CONFIG.TQ2");
    // Mode 0660 is not what a new file gets under the common umask of 022, which would give 0644,
    // so a replacement that does not copy the mode is noticed.
    fs::permissions(home / "CONFIG.TQ2", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::group_write);
    RunResult forced = Tq2({"init", home.string(), "--force", "--nodes", "6", "--node", "3"});
    ASSERT_EQ(forced.exitCode, 0) << forced.errors;
    EXPECT_EQ(Entries(home), (std::set<std::string>{"CONFIG.BAK", "CONFIG.TQ2", "NODES.TQ2"}));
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
    // This edit replaces the record for node 3, so CONFIG.BAK must now hold that one and no longer
    // the record MakeHome wrote.
    ASSERT_EQ(Tq2({"init", home.string(), "--force", "--nodes", "6", "--node", "4"}).exitCode, 0);
    EXPECT_EQ(ReadBytes(home / "CONFIG.BAK"), second);
    EXPECT_EQ(Entries(home), (std::set<std::string>{"CONFIG.BAK", "CONFIG.TQ2", "NODES.TQ2"}));
}

// Renaming a new file onto the link would turn it into a regular file and leave the shared
// configuration as it was. The test therefore checks the link, the target's new contents and the
// place of the backup.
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
    // The backup lies beside the file really replaced, in the shared directory and not in the
    // home.
    EXPECT_EQ(ReadBytes(shared / "CONFIG.BAK"), before);
    EXPECT_FALSE(fs::exists(home / "CONFIG.BAK"));
}

TEST_F(ConfigEditTest, AConfigurationThatIsNotAWritableFileIsNotReplaced) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* message;
    };
    // An ASSERT inside one of these functions leaves only that function, not the test.
    const Case cases[] = {
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); }, "CONFIG.TQ2: not a regular file"},
        {"a directory", [](const fs::path& f) { fs::create_directory(f); }, "CONFIG.TQ2: not a regular file"},
        // No write bits: DOS's read-only attribute, which binds root as well.
        {"read-only",
         [](const fs::path& f) {
             WriteBytes(f, ConfigBytes(HomeConfig{}));
             // Mode 0444. The kernel would still let root open this file for writing, so when the
             // test runs as root the refusal must come from tq2 looking at the mode bits.
             fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         "CONFIG.TQ2: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::create_directories(home);
        c.make(home / "CONFIG.TQ2");
        // Looks at the name itself without following a link, so putting anything of another type
        // in its place would be noticed.
        const auto type = fs::symlink_status(home / "CONFIG.TQ2").type();
        const Bytes before = fs::is_regular_file(home / "CONFIG.TQ2") ? ReadBytes(home / "CONFIG.TQ2") : Bytes{};
        // Both commands are tried on the same object without making it anew, which works because
        // the first must leave it untouched.
        for (const std::vector<std::string>& edit :
             {std::vector<std::string>{"init", home.string(), "--force", "--nodes", "2", "--node", "1"},
              std::vector<std::string>{"set", home.string(), "--node", "2"}}) {
            SCOPED_TRACE(edit[0]);
            RunResult outcome = Tq2(edit);
            EXPECT_FALSE(outcome.timedOut);
            EXPECT_EQ(outcome.exitCode, 3) << outcome.errors;
            EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
            EXPECT_EQ(fs::symlink_status(home / "CONFIG.TQ2").type(), type);
            if (!before.empty()) EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), before);
            // The home was made without a node file, so this also shows that a refused init does
            // not leave a NODES.TQ2.
            EXPECT_EQ(Entries(home), (std::set<std::string>{"CONFIG.TQ2"})) << "no CONFIG.BAK, nothing left behind";
        }
    }
}

TEST_F(ConfigEditTest, AnotherUsersConfigurationIsNotReplacedThroughAWritableDirectory) {
    // The directory lets anyone rename into it; the file is the sysop's, 0644.
    // A node's user may read it, so set gets as far as replacing it: refused
    // for the directory anyone may change, and where the sticky bit keeps the
    // sysop's file the sysop's, for the file it may not write in place.
    TemporaryUser user;
    // setpriv needs root as well, to take on the other user's identity.
    if (geteuid() != 0) GTEST_SKIP() << "making a user needs root";
    ASSERT_TRUE(user.made()) << "useradd failed";
    struct Case {
        fs::perms homeMode;
        std::string message;
    };
    // In a directory of mode 0777 anyone may rename over the sysop's file, so the directory itself
    // is the reason given. With the sticky bit, 01777, only the owner of the file or directory, or
    // root, may do so, and the file's own permissions decide.
    const Case cases[] = {
        {fs::perms::all, "bbs: not changing anything below a directory another user may change: every user may write it"},
        {fs::perms::all | fs::perms::sticky_bit, "CONFIG.TQ2: Permission denied"},
    };
    // Mode 0755 lets the other user pass through the temporary directory to reach home and work.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove_all(home);
        MakeHome(home, HomeConfig{});
        fs::permissions(home, c.homeMode);
        fs::permissions(work, fs::perms::all);
        const Bytes before = ReadBytes(home / "CONFIG.TQ2");
        const fs::perms mode = fs::status(home / "CONFIG.TQ2").permissions();
        RunOptions options;
        options.workingDirectory = work;
        // With nogroup and no supplementary groups, the user gets only the rights that the mode
        // gives to others.
        options.arguments = {"--reuid=" + user.name(), "--regid=nogroup", "--clear-groups", ProgramForAnyUser(Tq2Program()).string(), "set",
                             home.string(), "--node", "2"};
        options.timeoutSeconds = 20;
        RunResult set = RunProgram("/usr/bin/setpriv", options);
        EXPECT_EQ(set.exitCode, 3) << set.errors;
        EXPECT_NE(set.errors.find(c.message), std::string::npos) << set.errors;
        EXPECT_EQ(ReadBytes(home / "CONFIG.TQ2"), before);
        EXPECT_EQ(fs::status(home / "CONFIG.TQ2").permissions(), mode);
        // The user could create files in this directory, so the missing CONFIG.BAK shows that set
        // refused before making its backup.
        EXPECT_EQ(Entries(home), (std::set<std::string>{"CONFIG.TQ2", "NODES.TQ2"}));
    }
}

TEST_F(ConfigEditTest, NodesStartingWhileTheConfigurationIsEditedNeverReadAShortFile) {
    // Each command edits the home again and again until told to stop; meanwhile
    // quillfen runs over and over on it. Every run must find a whole record of
    // one node or the other.
    const std::vector<std::pair<std::string, std::vector<std::string>>> editors = {
        {"init --force", {"init", home.string(), "--force", "--nodes", "4", "--node"}},
        {"set", {"set", home.string(), "--node"}},
    };
    for (const auto& [what, edit] : editors) {
        SCOPED_TRACE(what);
        fs::remove_all(home);
        MakeHome(home, HomeConfig{});
        fs::path stop = dir / "STOP";
        // The file left by the previous editor would end the next loop before its first edit.
        fs::remove(stop);
        std::string command;
        for (const std::string& word : edit) command += "'" + word + "' ";
        // Bounded: it stops by itself after that many edits.
        std::string loop = "i=0; while [ ! -e '" + stop.string() + "' ] && [ $i -lt 20000 ]; do '" + Tq2Program().string() +
                           "' " + command + "$((i % 2 + 1)) || exit 9; i=$((i + 1)); done; echo $i";
        RunOptions options;
        options.workingDirectory = work;
        options.arguments = {"-c", loop};
        options.timeoutSeconds = 120;
        // The editor runs in the background while the loop below starts quillfen again and again.
        StartedProgram editor = StartProgram("/bin/sh", options);

        // Counts the runs by exit code, so a failure shows which codes came up and how often;
        // success is the single entry of 0 with 300 runs.
        std::map<int, int> exits;
        for (int run = 0; run < 300; ++run) {
            RunResult node = RunBounded(HostProgram(), {home.string()}, work);
            ++exits[node.exitCode];
        }
        // This must come before the wait, or the editor would go on to its limit of edits or time.
        WriteBytes(stop, {});
        RunResult edited = WaitProgram(editor);
        // Checked before the output is read as a number, since std::stoi throws when there is
        // none.
        ASSERT_EQ(edited.exitCode, 0) << edited.errors;
        std::cout << what << ": " << std::stoi(edited.output) << " edits while quillfen ran 300 times\n";
        // Without a single edit the 300 runs would prove nothing.
        EXPECT_GT(std::stoi(edited.output), 0);
        EXPECT_EQ(exits, (std::map<int, int>{{0, 300}})) << ::testing::PrintToString(exits);
    }
}

}  // namespace
