// What the tests share: a fixture that installs a fresh machine under the core,
// temporary BBS homes, and a runner for the real programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bbs/config/config_record.h"
#include "main/baud_record.h"
#include "platform/platform.h"
#include "platform/posix/testing.h"
#include "tests/support/process.h"

namespace testsupport {

namespace fs = std::filesystem;

// Thrown by the terminate hook: the program ended with this exit code.
struct Halted {
    uint8_t code;
};

// A temporary directory, removed with everything in it at the end of its life.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// The characters of s as the core takes them; s must outlive the Text.
platform::Text TextOf(const std::string& s);
// A file record assigned the name, not opened yet.
platform::FileRecord AssignedFile(const std::string& name);

// s with each '~' made a NUL byte, for names that hold one.
std::string WithNul(std::string s);

// Configuration fields with the node and chat directories set, all else zero.
bbs::config::ConfigFields DirectoryFields(const std::string& nodeDir, const std::string& chatDir);

// Another process that holds an open-file-description write lock over bytes
// of a file, as another node would, from its construction (the lock is seen
// from here before it returns) until it goes.
class RegionHolder {
public:
    RegionHolder(const fs::path& file, off_t offset, off_t length);
    ~RegionHolder();
    RegionHolder(const RegionHolder&) = delete;
    RegionHolder& operator=(const RegionHolder&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// tq2 check's text with each folded line joined back to the line it
// continues: one line per problem, its fix and its command each on their own.
std::string Unfolded(const std::string& checkOutput);

// The names a directory holds, without its path.
std::set<std::string> Entries(const fs::path& directory);

std::vector<uint8_t> ReadBytes(const fs::path& file);
void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes);

// A CONFIG.TQ2 record with the interpreted fields set and every other byte zero.
struct HomeConfig {
    int16_t node = 1;
    int16_t nodeCount = 4;
    int16_t version = 200;
    std::string nodeDir;
    std::string chatDir;
    uint8_t speedFlag = 1;
    uint8_t speedCode = 9;
    uint8_t delayCode = 1;
};
std::vector<uint8_t> ConfigBytes(const HomeConfig& config);

// Writes CONFIG.TQ2 and, unless told not to, an empty NODES.TQ2 into dir.
void MakeHome(const fs::path& dir, const HomeConfig& config, bool withNodeFile = true);

// BAUDRATE.TQ2 bytes: one record, or records in a row from record 0.
std::vector<uint8_t> BaudBytes(int16_t node, uint16_t baud);
std::vector<uint8_t> BaudBytes(const std::vector<main::BaudRecord>& records);

// A temporary directory with a BBS home "bbs" to be made in it and a current
// directory "work" for the program, made empty.
class HomeTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(work); }
    TempDir dir;
    fs::path home = dir / "bbs";
    fs::path work = dir / "work";
};

// Runs the core against a fresh machine: console captured, the end of the
// program caught, the current directory a temporary one.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs body; returns the exit code when the program ended inside it.
    std::optional<uint8_t> RunToEnd(const std::function<void()>& body);

    // Console text written so far, each line ended by "\n".
    std::string output;
    // One attribute per character of output.
    std::vector<uint8_t> attributes;

    std::unique_ptr<TempDir> workDir;

    // The name in the work directory, as the program is given it.
    std::string Path(const std::string& name) const { return (workDir->path() / name).string(); }

private:
    fs::path savedDirectory_;
};

// A BIOS tick counter that moves ticks on by ten at every reading: a pause of
// nine ticks then finds its edge at once and ends after its one release of
// time, so a test full of waits takes no time. The test keeps ticks, and may
// read it to see where the clock stands.
void InstallJumpingTickSource(uint32_t& ticks);

// The programs built beside the tests.
fs::path HostProgram();      // build/host/quillfen
fs::path Tq2Program();       // build/host/tq2
fs::path SourceDirectory();  // the repository

// This process under a file-size limit of limit bytes, with SIGXFSZ ignored,
// for the life of the object: the system then takes no bytes past the limit,
// as a full disk does (EFBIG in place of ENOSPC). Throws when the limit cannot
// be set.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// Arguments for /bin/sh that run command (the program, then its arguments)
// under a file-size limit of limit bytes, as on a disk that takes no more: with
// SIGXFSZ ignored a write past the limit comes back short; with it left at its
// default (signalIgnored false) it is the program's own to ignore.
std::vector<std::string> UnderFileSizeLimit(uintmax_t limit, const std::vector<std::string>& command,
                                            bool signalIgnored = true);

// A copy of the program that every user can run, for tests that run it as
// users made for them: the build tree may sit in a directory only its owner can
// enter (a clone into mktemp -d). The copies stay until the test program ends.
fs::path ProgramForAnyUser(const fs::path& program);

}  // namespace testsupport
