// How long one whole run of the Linux program takes on the sample home, against
// bench_reference_job, the same job in the fewest calls of the C library, and
// against /bin/true, all started the same way in the same run: the ratios are
// what count, the machine's own speed cancels out. The three run interleaved,
// so a busy moment of the machine hits all alike, with standard output a file
// and then a terminal; each ratio is that of the median runs of a repetition,
// given for every repetition, and their median. The reference's ratio to /bin/true is what the job itself costs on
// this machine; quillfen's ratio to the reference is what the program adds.
// Prints figures; never fails on them.
//
//   build/host/bench_program_run [runs a repetition] [repetitions]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

struct Output {
    const char* what;
    bool onTerminal;
    int file;   // standard output when not a terminal; -1: a file of its own, read back
};

struct Timed {
    double seconds = 0;
    double processorSeconds = 0;
    std::string shown;
};

Timed Run(const std::string& program, const std::vector<std::string>& arguments, const fs::path& work,
          const Output& output, bool mustSucceed) {
    testsupport::RunOptions options;
    options.workingDirectory = work;
    options.arguments = arguments;
    options.environment = {{"TERM", "xterm"}};
    if (output.onTerminal) {
        options.outputOnTerminal = true;
    } else if (output.file >= 0) {
        // One file open all along, each run writing on at its end: no run pays
        // for cutting another's output.
        options.outputDescriptor = output.file;
    } else {
        options.outputFile = work / "shown";
    }
    testsupport::RunResult run;
    try {
        run = testsupport::RunProgram(program, options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        std::exit(1);
    }
    if (mustSucceed && run.exitCode != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", program.c_str(), run.exitCode);
        std::exit(1);
    }
    return Timed{run.seconds, run.processorSeconds, output.onTerminal ? run.terminal : run.output};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintRatios(const char* what, const std::vector<double>& ratios, const char* note) {
    std::printf("  %-26s", what);
    for (double ratio : ratios) std::printf(" %.3f", ratio);
    std::printf("   median %.3f%s\n", Median(ratios), note);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 300;
    int repetitions = argc > 2 ? std::atoi(argv[2]) : 3;
    if (runs < 1) runs = 1;
    if (repetitions < 1) repetitions = 1;
    fs::path work = fs::temp_directory_path() / ("quillfen-bench-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy(QUILLFEN_SOURCE_DIR "/tools/sample-home", work / "home", fs::copy_options::recursive);
    std::string program = QUILLFEN_BUILD_DIR "/quillfen";
    std::string reference = QUILLFEN_BUILD_DIR "/bench_reference_job";
    std::vector<std::string> home{(work / "home").string()};

    std::printf("runs: %d a repetition, %d repetitions, interleaved\n", runs, repetitions);
    int file = open((work / "shown.all").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        std::perror("shown.all");
        return 1;
    }
    for (const Output& output :
         {Output{"standard output a file", false, file}, Output{"standard output a terminal", true, -1}}) {
        // The first runs warm the caches, and show that both do the same job.
        Output own{output.what, output.onTerminal, -1};
        Timed quillfenShown = Run(program, home, work, own, true);
        Timed referenceShown = Run(reference, home, work, own, true);
        Run("/bin/true", {}, work, output, false);
        // Each program's median run of a repetition: a run that a busy moment
        // of the machine stretched moves it little.
        std::vector<double> toReference, toTrue, referenceToTrue, quillfen, floor, baseline;
        std::vector<double> processorToReference, processorToTrue, quillfenProcessor, floorProcessor,
            baselineProcessor;
        for (int r = 0; r < repetitions; ++r) {
            std::vector<double> q, f, b, qp, fp, bp;
            for (int i = 0; i < runs; ++i) {
                Timed t = Run(program, home, work, output, true);
                q.push_back(t.seconds);
                qp.push_back(t.processorSeconds);
                t = Run(reference, home, work, output, true);
                f.push_back(t.seconds);
                fp.push_back(t.processorSeconds);
                t = Run("/bin/true", {}, work, output, false);
                b.push_back(t.seconds);
                bp.push_back(t.processorSeconds);
            }
            quillfen.push_back(Median(q));
            floor.push_back(Median(f));
            baseline.push_back(Median(b));
            toReference.push_back(quillfen.back() / floor.back());
            toTrue.push_back(quillfen.back() / baseline.back());
            referenceToTrue.push_back(floor.back() / baseline.back());
            quillfenProcessor.push_back(Median(qp));
            floorProcessor.push_back(Median(fp));
            baselineProcessor.push_back(Median(bp));
            processorToReference.push_back(quillfenProcessor.back() / floorProcessor.back());
            processorToTrue.push_back(quillfenProcessor.back() / baselineProcessor.back());
        }
        std::printf("%s (the median run):\n", output.what);
        std::printf("  quillfen on the sample home: %.3f ms\n", Median(quillfen) * 1e3);
        std::printf("  the same job in plain C:     %.3f ms\n", Median(floor) * 1e3);
        std::printf("  /bin/true:                   %.3f ms\n", Median(baseline) * 1e3);
        std::printf("  processor time: quillfen %.3f ms, plain C job %.3f ms, /bin/true %.3f ms\n",
                    Median(quillfenProcessor) * 1e3, Median(floorProcessor) * 1e3, Median(baselineProcessor) * 1e3);
        PrintRatios("quillfen / plain C job", toReference, " (goal: at most 1.05)");
        PrintRatios("quillfen / true", toTrue, "");
        PrintRatios("plain C job / true", referenceToTrue, " (what the job itself costs here)");
        // The processor time of the program alone, which a machine busy with
        // other work stretches far less than the wall time.
        PrintRatios("processor: quillfen / job", processorToReference, "");
        PrintRatios("processor: quillfen / true", processorToTrue, "");
        if (quillfenShown.shown != referenceShown.shown) {
            std::printf("  NOTE: the two showed different output, so they are not doing the same job\n");
        }
    }
    close(file);
    fs::remove_all(work);

    std::error_code missing;
    auto size = fs::file_size(program, missing);
    if (!missing) std::printf("quillfen: %ju bytes\n", static_cast<uintmax_t>(size));
    // The DOS program of the dos preset, when it is built: its size against the
    // 16 KiB it must fit in.
    fs::path com = QUILLFEN_SOURCE_DIR "/build/dos/QUILLFEN.COM";
    auto comSize = fs::file_size(com, missing);
    if (!missing) {
        std::printf("QUILLFEN.COM: %ju bytes, headroom %jd of 16384\n", static_cast<uintmax_t>(comSize),
                    static_cast<intmax_t>(16384) - static_cast<intmax_t>(comSize));
    }
    return 0;
}
