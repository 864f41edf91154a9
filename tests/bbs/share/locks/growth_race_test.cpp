// The growth race for real: sixteen copies of the Linux program grow one empty
// NODES.TQ2 at once while another node writes its own record the moment that
// record exists. No copy may write zeros over it afterwards.
#include <fcntl.h>
#include <sys/stat.h>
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

StartedProgram StartCopy(const fs::path& home, const fs::path& directory) {
    RunOptions options;
    options.workingDirectory = directory;
    options.arguments = {home.string()};
    options.discardOutput = true;
    return StartProgram(HostProgram(), options);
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
        std::vector<StartedProgram> copies;
        for (int i = 0; i < Copies; ++i) copies.push_back(StartCopy(home, dir.path()));
        for (StartedProgram& copy : copies) {
            RunResult run = WaitProgram(copy);
            EXPECT_EQ(run.exitCode, 0) << run.errors;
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
