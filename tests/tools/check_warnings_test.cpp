// tq2 check's warnings: homes on which quillfen succeeds, but not as a sysop
// may expect. Each is a "warning:" line and a problem that does not block in
// the JSON, check exits 0, and quillfen does succeed on the same home.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "tests/support/support.h"

#include <nlohmann/json.hpp>

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;

class CheckWarningTest : public HomeTest {
protected:
    RunResult Run(const fs::path& program, std::vector<std::string> arguments) {
        return RunBounded(program, std::move(arguments), work);
    }
    // The warning line of that kind, from the JSON and the text alike.
    void ExpectWarning(const std::string& kind, const std::string& words) {
        RunResult text = Run(Tq2Program(), {"check", home.string()});
        EXPECT_EQ(text.exitCode, 0) << text.output;
        bool lineFound = false;
        std::istringstream lines(Unfolded(text.output));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("warning: ", 0) == 0 && line.find(words) != std::string::npos) lineFound = true;
        }
        EXPECT_TRUE(lineFound) << "no warning line with \"" << words << "\":\n" << text.output;
        EXPECT_NE(text.output.find("ok: quillfen would record"), std::string::npos) << text.output;

        RunResult json = Run(Tq2Program(), {"check", "--json", home.string()});
        Json v = Json::parse(json.output);
        EXPECT_EQ(v["ok"], true);
        EXPECT_GE(v["warnings"].get<int>(), 1);
        bool kindFound = false;
        for (const Json& p : v["problems"]) {
            if (p["kind"] == kind) {
                kindFound = true;
                EXPECT_EQ(p["blocking"], false) << p.dump();
                EXPECT_NE(p["problem"].get<std::string>().find(words), std::string::npos) << p.dump();
                EXPECT_EQ(p["action"].get<std::string>().find("init --force"), std::string::npos) << p.dump();
            }
        }
        EXPECT_TRUE(kindFound) << kind << " not in " << v.dump();
        // Scripts rely on the kinds: the manual lists each.
        std::ifstream page(SourceDirectory() / "tools" / "man" / "tq2.1.in");
        std::string manual((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
        std::string spelled = kind;
        for (size_t at = spelled.find('-'); at != std::string::npos; at = spelled.find('-', at + 2)) {
            spelled.replace(at, 1, "\\-");
        }
        EXPECT_TRUE(manual.find(" " + spelled + " ") != std::string::npos ||
                    manual.find(" " + spelled + "\n") != std::string::npos)
            << spelled;

        RunResult ran = Run(HostProgram(), {home.string()});
        EXPECT_EQ(ran.exitCode, 0) << "quillfen: " << ran.output << ran.errors;
    }
};

TEST_F(CheckWarningTest, EachHomeQuillfenTakesDifferentlyIsNamed) {
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string kind, words;
        std::string advice;   // the tq2 set option the advice names; empty: none
    };
    const fs::path h = home;
    const Case cases[] = {
        {"a delay code with no clock", [&] { MakeHome(h, {.delayCode = 3}); }, "delay-code",
         "delay code 3 names no clock", "tq2 set"},
        {"the speed flag off", [&] { MakeHome(h, {.speedFlag = 0}); }, "speed-off", "speed flag is off", "--baud"},
        {"a speed code past the table", [&] { MakeHome(h, {.speedCode = 14}); }, "speed-code",
         "speed code 14 is past the speed table", "--baud"},
        {"a drive letter in NodeDir", [&] { MakeHome(h, {.nodeDir = "C:\\NODES\\"}); }, "node-dir", "names a drive",
         "--node-dir"},
        {"a rooted ChatDir", [&] { MakeHome(h, {.chatDir = "\\CHAT\\"}); }, "chat-dir", "begins with '\\'",
         "--chat-dir"},
        {"a NodeDir without a separator", [&] { MakeHome(h, {.nodeDir = "nodes"}); }, "node-dir",
         "ends in no separator", "--node-dir"},
        {"two configurations differing in case",
         [&] {
             MakeHome(h, {});
             WriteBytes(h / "config.tq2", ConfigBytes({.node = 2}));
         },
         "case-twin", "only in case (config.tq2)", ""},
        {"a node past the count in a long node file",
         [&] {
             MakeHome(h, {.node = 6, .nodeCount = 4});
             WriteBytes(h / "NODES.TQ2", Bytes(8 * 128, 0));
         },
         "node-past-count", "already holds 8 records", "--nodes 6"},
        {"a node file its group cannot write in a directory it can",
         [&] {
             MakeHome(h, {});
             chmod(h.c_str(), 02775);
             chmod((h / "NODES.TQ2").c_str(), 0644);
         },
         "group-write", "not writable by its group (mode 0644)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::remove_all(work);
        fs::create_directories(work);
        c.make();
        ExpectWarning(c.kind, c.words);
        if (!c.advice.empty()) {
            RunResult text = Run(Tq2Program(), {"check", home.string()});
            EXPECT_NE(Unfolded(text.output).find("tq2 set " + home.string()), std::string::npos) << text.output;
            EXPECT_NE(Unfolded(text.output).find(c.advice), std::string::npos) << text.output;
        }
    }
}

// A warning names the file check really opened, never the plan's spelling of
// it, which may be no file at all.
TEST_F(CheckWarningTest, CaseTwinsAreNamedByTheFileOpened) {
    struct Case {
        const char* what;
        std::vector<std::string> configs, nodes;   // names in the home
    };
    const Case cases[] = {
        {"two configurations, neither in capitals", {"Config.Tq2", "config.tq2"}, {"NODES.TQ2"}},
        {"two node files, neither in capitals", {"CONFIG.TQ2"}, {"Nodes.tq2", "nodes.TQ2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        MakeHome(home, {}, false);
        const Bytes record = ReadBytes(home / "CONFIG.TQ2");
        fs::remove(home / "CONFIG.TQ2");
        for (const std::string& name : c.configs) WriteBytes(home / name, record);
        for (const std::string& name : c.nodes) WriteBytes(home / name, {});
        RunResult json = Run(Tq2Program(), {"check", "--json", home.string()});
        Json v = Json::parse(json.output);
        int twins = 0;
        for (const Json& p : v["problems"]) {
            if (p["kind"] != "case-twin") continue;
            ++twins;
            const std::string file = p["file"];
            EXPECT_TRUE(fs::exists(file)) << file << " is not there: " << p.dump();
        }
        EXPECT_EQ(twins, 1) << v.dump();
    }
}

// NodeDir empty: the current directory's NODES.TQ2 comes first, so a stray one
// there is the node file, and the home's is never used.
TEST_F(CheckWarningTest, AStrayNodeFileInTheCurrentDirectoryIsNamed) {
    MakeHome(home, {});
    WriteBytes(work / "NODES.TQ2", {});
    ExpectWarning("nodes-shadowed", "never the one at " + (home / "NODES.TQ2").string());
    // The run took the stray one.
    EXPECT_EQ(fs::file_size(work / "NODES.TQ2"), 5u * 128);
    EXPECT_EQ(fs::file_size(home / "NODES.TQ2"), 0u);

    // Run from the home itself, the two names are one file: nothing to say.
    fs::remove(work / "NODES.TQ2");
    RunResult inHome = RunBounded(Tq2Program(), {"check", "--json", home.string()}, home);
    Json report = Json::parse(inHome.output);
    for (const Json& p : report["problems"]) EXPECT_NE(p["kind"], "nodes-shadowed") << p.dump();
}

TEST_F(CheckWarningTest, ALockHeldNowNamesTheProcessThatHoldsIt) {
    MakeHome(home, {.node = 2});
    WriteBytes(home / "NODES.TQ2", Bytes(5 * 128, 0));
    RunResult text;
    pid_t holder;
    {
        testsupport::RegionHolder held(home / "NODES.TQ2", 2 * 128, 128);
        holder = held.pid();
        text = Run(Tq2Program(), {"check", home.string()});
    }
    EXPECT_EQ(text.exitCode, 0) << text.output;
    EXPECT_NE(Unfolded(text.output).find("warning: " + fs::canonical(home / "NODES.TQ2").string() +
                               ": another program holds a lock on node 2's record (bytes 256-383): process " +
                               std::to_string(holder)),
              std::string::npos)
        << text.output;
}

// A home seen through a FUSE file system (bindfs mirrors a directory): the
// kernel keeps the locks taken through it to this machine.
TEST_F(CheckWarningTest, AHomeOnAFileSystemWhoseLocksStayLocalIsNamed) {
    const fs::path source = dir / "source";
    const fs::path mounted = dir / "mounted";
    fs::create_directories(mounted);
    MakeHome(source / "bbs", {});
    ASSERT_EQ(std::system(("bindfs '" + source.string() + "' '" + mounted.string() + "'").c_str()), 0)
        << "bindfs (Debian's bindfs) mounts the mirror";
    // Declared after the mount has succeeded, so there is always something to unmount. The
    // destructor runs when the test's body is left, before the fixture is torn down, so the
    // temporary directory is not cleared while the mirror still leads into source.
    struct Unmount {
        fs::path at;
        ~Unmount() { std::system(("umount '" + at.string() + "'").c_str()); }
    } unmount{mounted};
    // ExpectWarning reads the fixture's home, so pointing it into the mirror sends every command
    // through FUSE. The files themselves were made directly in source before mounting.
    home = mounted / "bbs";
    ExpectWarning("local-locks", "is on a FUSE file system, whose record locks only this machine sees");
}

// Two node users of one group, made for the test under names of their own and
// removed afterwards, however the test ends.
class NodeUsers {
public:
    NodeUsers() {
        std::random_device random;
        std::string tag = std::to_string(random() % 1000000);
        group = "qfg" + tag;
        users = {"qfa" + tag, "qfb" + tag};
        // made stays true only if every command succeeds; after the first failure && skips the
        // remaining useradd calls.
        made = std::system(("groupadd " + group).c_str()) == 0;
        for (const std::string& user : users) {
            made = made && std::system(("useradd -M -N -g " + group + " -s /usr/sbin/nologin " + user).c_str()) == 0;
        }
    }
    ~NodeUsers() {
        // Users go first: groupdel refuses a group that is still some user's primary group.
        for (const std::string& user : users) std::system(("userdel " + user + " 2>/dev/null").c_str());
        std::system(("groupdel " + group + " 2>/dev/null").c_str());
    }
    // program run as the user, with the user's groups and a umask of 022.
    RunResult Run(const std::string& user, const fs::path& cwd, const fs::path& program,
                  std::vector<std::string> arguments) const {
        RunOptions options;
        options.workingDirectory = cwd;
        // The umask is set in a shell because it is inherited across exec. The first word after
        // the script becomes $0, the rest $@, so exec replaces the shell with the program and its
        // own arguments, with no further quoting needed.
        options.arguments = {"--reuid=" + user, "--regid=" + group, "--init-groups", "sh", "-c",
                             "umask 022 && exec \"$0\" \"$@\"", ProgramForAnyUser(program).string()};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.timeoutSeconds = 20;
        return RunProgram("/usr/bin/setpriv", options);
    }
    bool made = false;
    std::string group;
    std::vector<std::string> users;
};

TEST_F(CheckWarningTest, RunAsOneNodeUserCheckWarnsOfASharedFileTheGroupCannotWrite) {
    NodeUsers nodes;
    ASSERT_TRUE(nodes.made) << "groupadd and useradd are needed";
    // The usual set-up: a setgid directory of the group for the home and one
    // for the nodes' current directory; the sysop's files group-writable.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    MakeHome(home, {});
    for (const fs::path& shared : {home, work}) {
        ASSERT_EQ(chown(shared.c_str(), 0, 0), 0);
        ASSERT_EQ(std::system(("chgrp " + nodes.group + " '" + shared.string() + "'").c_str()), 0);
        chmod(shared.c_str(), 02775);
    }
    ASSERT_EQ(std::system(("chgrp " + nodes.group + " '" + (home / "NODES.TQ2").string() + "'").c_str()), 0);
    chmod((home / "NODES.TQ2").c_str(), 0664);
    chmod((home / "CONFIG.TQ2").c_str(), 0644);

    // The first node user leaves BAUDRATE.TQ2 as its umask makes a file.
    RunResult made = nodes.Run(nodes.users[0], work, "/usr/bin/touch", {"BAUDRATE.TQ2"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    RunResult first = nodes.Run(nodes.users[0], work, Tq2Program(), {"check", home.string()});
    EXPECT_EQ(first.exitCode, 0) << first.output << first.errors;
    EXPECT_NE(Unfolded(first.output).find("warning: " + (work / "BAUDRATE.TQ2").string() +
                                          ": not writable by its group (mode 0644)"),
              std::string::npos)
        << first.output;
    EXPECT_EQ(nodes.Run(nodes.users[0], work, HostProgram(), {home.string()}).exitCode, 0);

    // What the warning foretold: the other node user's check and run both fail.
    RunResult second = nodes.Run(nodes.users[1], work, Tq2Program(), {"check", home.string()});
    EXPECT_EQ(second.exitCode, 1) << second.output;
    EXPECT_NE(Unfolded(second.output).find("BAUDRATE.TQ2: cannot be opened for writing: Permission denied"), std::string::npos)
        << second.output;
    EXPECT_NE(nodes.Run(nodes.users[1], work, HostProgram(), {home.string()}).exitCode, 0);
}

}  // namespace
