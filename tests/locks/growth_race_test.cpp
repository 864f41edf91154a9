// The growth race for real: sixteen copies of the Linux program grow one empty
// NODES.TQ2 at once while another node writes its own record the moment that
// record exists. No copy may write zeros over it afterwards.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/support.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<uint8_t>;

constexpr int Copies = 16;
constexpr int Rounds = 6;
// Enough records that one growth takes a while, so that copies started together
// overlap in it; the other node's record lies in the middle.
constexpr int16_t NodeCount = 3000;
constexpr size_t OtherNode = 1500;
constexpr size_t RecordSize = 128;

pid_t StartCopy(const fs::path& home, const fs::path& directory) {
    std::string program = HostProgram().string(), argument = home.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    std::string path = "PATH=/usr/bin:/bin", term = "TERM=dumb";
    char* envp[] = {path.data(), term.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

// The other node: waits until its record is part of the file, then fills it with
// a plain write, as a BBS node that knows nothing of the growth would.
void FillWhenItExists(const fs::path& file, std::atomic<bool>& written) {
    int fd = open(file.c_str(), O_RDWR);
    if (fd < 0) return;
    Bytes mine(RecordSize, 0xC3);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st {};
    while (std::chrono::steady_clock::now() < deadline) {
        if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= (OtherNode + 1) * RecordSize) {
            written = pwrite(fd, mine.data(), RecordSize, static_cast<off_t>(OtherNode * RecordSize)) ==
                      static_cast<ssize_t>(RecordSize);
            break;
        }
    }
    close(fd);
}

TEST(GrowthRaceTest, ARecordFilledDuringTheGrowthIsNeverZeroedAgain) {
    TempDir dir;
    auto home = dir / "bbs";
    HomeConfig config;
    config.node = 1;
    config.nodeCount = NodeCount;
    MakeHome(home, config);
    auto nodes = home / "NODES.TQ2";

    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        WriteBytes(nodes, {});
        std::atomic<bool> written{false};
        std::thread other(FillWhenItExists, nodes, std::ref(written));
        std::vector<pid_t> copies;
        for (int i = 0; i < Copies; ++i) copies.push_back(StartCopy(home, dir.path()));
        for (pid_t pid : copies) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        other.join();
        ASSERT_TRUE(written);

        Bytes bytes = ReadBytes(nodes);
        ASSERT_EQ(bytes.size(), (static_cast<size_t>(NodeCount) + 1) * RecordSize);
        Bytes record(bytes.begin() + OtherNode * RecordSize, bytes.begin() + (OtherNode + 1) * RecordSize);
        ASSERT_EQ(record, Bytes(RecordSize, 0xC3)) << "the other node's record was written over";
    }
}

}  // namespace
