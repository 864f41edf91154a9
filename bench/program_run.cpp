// How long one whole run of the Linux program takes on the sample home, against
// /bin/true started the same way in the same run: the ratio is what counts, the
// machine's own speed cancels out. Prints figures; never fails on them.
//
// A second baseline, bench_reference_job, does the same file work in the
// fewest calls of the C library. Its ratio to /bin/true is what the job itself
// costs on this machine, below which no program doing it can go; quillfen's
// ratio to it is what the program adds.
//
//   build/host/bench_program_run [runs]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/timed_run.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    fs::path work = fs::temp_directory_path() / ("quillfen-bench-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy(QUILLFEN_SOURCE_DIR "/tools/sample-home", work / "home", fs::copy_options::recursive);
    std::string program = QUILLFEN_BUILD_DIR "/quillfen";
    std::string reference = QUILLFEN_BUILD_DIR "/bench_reference_job";
    std::vector<std::string> home{(work / "home").string()};

    bench::TimedRun(program, home, work);   // warm the caches of all three
    bench::TimedRun(reference, home, work);
    bench::TimedRun("/bin/true", {}, work, false);
    double quillfen = 0, floor = 0, baseline = 0;
    for (int i = 0; i < runs; ++i) {   // interleaved, so a busy moment hits all alike
        quillfen += bench::TimedRun(program, home, work);
        floor += bench::TimedRun(reference, home, work);
        baseline += bench::TimedRun("/bin/true", {}, work, false);
    }
    fs::remove_all(work);
    std::printf("runs: %d\n", runs);
    std::printf("quillfen on the sample home: %.3f ms per run\n", quillfen / runs * 1e3);
    std::printf("the same job in plain C:     %.3f ms per run\n", floor / runs * 1e3);
    std::printf("/bin/true:                   %.3f ms per run\n", baseline / runs * 1e3);
    std::printf("ratio quillfen / true:       %.2f (goal: at most 1.05)\n", quillfen / baseline);
    std::printf("ratio plain C job / true:    %.2f (the floor on this machine)\n", floor / baseline);
    std::printf("ratio quillfen / plain C:    %.2f\n", quillfen / floor);
    std::error_code missing;
    auto size = fs::file_size(program, missing);
    if (!missing) std::printf("quillfen:                    %ju bytes\n", static_cast<uintmax_t>(size));
    // The DOS program of the dos preset, when it is built: its size against the
    // 16 KiB it must fit in.
    fs::path com = QUILLFEN_SOURCE_DIR "/build/dos/QUILLFEN.COM";
    auto comSize = fs::file_size(com, missing);
    if (!missing) {
        std::printf("QUILLFEN.COM:                %ju bytes, headroom %jd of 16384\n",
                    static_cast<uintmax_t>(comSize), static_cast<intmax_t>(16384) - static_cast<intmax_t>(comSize));
    }
    return 0;
}
