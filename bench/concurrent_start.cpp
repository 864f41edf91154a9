// 64 copies of the Linux program started at once on a fresh home, as the nodes
// of a BBS may be after a restart: the time until all of them are done, against
// 64 copies of bench_reference_job (the same file work in the fewest C library
// calls, none of the waits) started the same way in the same run. Copies that
// meet another's guard on the growth of NODES.TQ2 wait for it; the ratio shows
// what that waiting costs. A round over 100 ms is a stalled start: some copy
// took a pause of the transfer's, meant for a node that holds its record, for a
// guard held only while records are added. Prints the medians, their ratio and
// the stalled rounds; never fails on them.
//
//   build/host/bench_concurrent_start [rounds] [copies]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/timed_run.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

extern char** environ;

namespace {

// Empties NODES.TQ2 and removes BAUDRATE.TQ2: the home as it is before its
// first run.
void MakeFresh(const fs::path& home, const fs::path& work) {
    FILE* nodes = std::fopen((home / "NODES.TQ2").c_str(), "wb");
    if (nodes == nullptr) std::exit(1);
    std::fclose(nodes);
    fs::remove(work / "BAUDRATE.TQ2");
}

// Starts copies of program at once and waits for all: the seconds from the
// start to the last end. Each copy is forked first and waits at a gate (a pipe
// that the parent then closes), so that all of them start in the same moment
// rather than one after another. A copy that fails ends the benchmark.
double AllAtOnce(const std::string& program, const fs::path& home, const fs::path& work, int copies) {
    std::string homeArgument = home.string();
    char* argv[] = {const_cast<char*>(program.c_str()), homeArgument.data(), nullptr};
    int gate[2];
    if (pipe(gate) != 0) std::exit(1);
    std::vector<pid_t> started;
    for (int i = 0; i < copies; ++i) {
        pid_t pid = fork();
        if (pid < 0) std::exit(1);
        if (pid == 0) {
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) > 0) {
            }
            int null = open("/dev/null", O_WRONLY);
            if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir(work.c_str()) != 0) _exit(127);
            execve(program.c_str(), argv, environ);
            _exit(127);
        }
        started.push_back(pid);
    }
    close(gate[0]);
    auto start = Clock::now();
    close(gate[1]);
    for (pid_t pid : started) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s ended with status %d\n", program.c_str(), status);
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    int copies = argc > 2 ? std::atoi(argv[2]) : 64;
    fs::path dir = fs::temp_directory_path() / ("quillfen-concurrent-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "work");
    fs::copy(QUILLFEN_SOURCE_DIR "/tools/sample-home", dir / "home", fs::copy_options::recursive);
    fs::path home = dir / "home", work = dir / "work";
    std::string program = QUILLFEN_BUILD_DIR "/quillfen";
    std::string reference = QUILLFEN_BUILD_DIR "/bench_reference_job";

    MakeFresh(home, work);   // warm the caches of both
    AllAtOnce(program, home, work, copies);
    MakeFresh(home, work);
    AllAtOnce(reference, home, work, copies);
    std::vector<double> quillfen, floor;
    for (int i = 0; i < rounds; ++i) {   // interleaved, so a busy moment hits both alike
        MakeFresh(home, work);
        quillfen.push_back(AllAtOnce(program, home, work, copies));
        MakeFresh(home, work);
        floor.push_back(AllAtOnce(reference, home, work, copies));
    }
    fs::remove_all(dir);
    double q = bench::Median(quillfen), f = bench::Median(floor);
    auto stalled = [](const std::vector<double>& times) {
        return std::count_if(times.begin(), times.end(), [](double t) { return t > 0.1; });
    };
    std::printf("rounds: %d, copies at once: %d, on a fresh home\n", rounds, copies);
    std::printf("quillfen, until all are done:       %.3f ms (median)\n", q * 1e3);
    std::printf("the same job in plain C, the same:  %.3f ms (median)\n", f * 1e3);
    std::printf("ratio quillfen / plain C:           %.2f (goal: under 2, %s)\n", q / f, q / f < 2 ? "met" : "not met");
    std::printf("rounds over 100 ms: quillfen %ld, plain C %ld of %d; longest: quillfen %.3f ms, plain C %.3f ms"
                " (goal: none over 100 ms, %s)\n",
                static_cast<long>(stalled(quillfen)), static_cast<long>(stalled(floor)), rounds,
                *std::max_element(quillfen.begin(), quillfen.end()) * 1e3,
                *std::max_element(floor.begin(), floor.end()) * 1e3, stalled(quillfen) == 0 ? "met" : "not met");
    return 0;
}
