// How long NODES.TQ2 takes to grow from empty to a record for each of 32767
// nodes: a run of the Linux program on such a home, less a run on the same home
// already grown, against a plain write of the same zeros into an empty file in
// this process, 64 KiB a call (the floor of the work). Prints figures; never
// fails on them.
//
//   build/host/bench_node_growth [runs]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/config/config_record.h"
#include "bench/timed_run.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int16_t Nodes = 32767;
constexpr size_t GrownSize = (static_cast<size_t>(Nodes) + 1) * 128;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void WriteFile(const fs::path& file, const std::vector<uint8_t>& bytes) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// The same zeros moved by the plainest means: write() of 64 KiB a call into a
// file emptied before the clock starts, as NODES.TQ2 is for the program.
double PlainWrite(const fs::path& file) {
    static const uint8_t zeros[65536] = {};
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    auto start = Clock::now();
    for (size_t done = 0; done < GrownSize;) {
        size_t piece = std::min(sizeof zeros, GrownSize - done);
        if (write(fd, zeros, piece) != static_cast<ssize_t>(piece)) std::exit(1);
        done += piece;
    }
    double seconds = Seconds(start);
    close(fd);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    fs::path work = fs::temp_directory_path() / ("quillfen-growth-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "home");
    std::vector<uint8_t> config(bbs::config::ConfigRecordSize, 0);
    bbs::config::ConfigFields fields{};
    fields.NodeNumber = 1;
    fields.NodeCount = Nodes;
    fields.Version = 200;
    fields.DelayCode = 1;
    bbs::config::PackConfigFields(fields, config.data());
    WriteFile(work / "home" / "CONFIG.TQ2", config);
    std::string program = QUILLFEN_BUILD_DIR "/quillfen";
    fs::path nodes = work / "home" / "NODES.TQ2";

    WriteFile(nodes, {});
    bench::TimedRun(program, {(work / "home").string()}, work);   // warm the caches
    double growing = 0, grown = 0, plain = 0;
    for (int i = 0; i < runs; ++i) {
        WriteFile(nodes, {});
        growing += bench::TimedRun(program, {(work / "home").string()}, work);
        if (fs::file_size(nodes) != GrownSize) {
            std::fprintf(stderr, "NODES.TQ2 is %ju bytes, not %zu\n", static_cast<uintmax_t>(fs::file_size(nodes)), GrownSize);
            return 1;
        }
        grown += bench::TimedRun(program, {(work / "home").string()}, work);
        plain += PlainWrite(work / "PLAIN.TQ2");
    }
    fs::remove_all(work);
    double growth = (growing - grown) / runs;
    std::printf("runs: %d, nodes: %d\n", runs, Nodes);
    std::printf("run on an empty NODES.TQ2:     %.3f ms\n", growing / runs * 1e3);
    std::printf("run on a grown NODES.TQ2:      %.3f ms\n", grown / runs * 1e3);
    std::printf("growth to %d nodes:         %.3f ms\n", Nodes, growth * 1e3);
    std::printf("plain write of the same zeros: %.3f ms\n", plain / runs * 1e3);
    const double ratio = growth / (plain / runs);
    std::printf("ratio growth / plain write:    %.2f (goal: at most 1.2, %s)\n", ratio, ratio <= 1.2 ? "met" : "not met");
    return 0;
}
