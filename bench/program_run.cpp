// How long one whole run of the Linux program takes on the sample home, against
// bench_reference_job, the same job in the fewest calls of the C library, and
// against /bin/true, all started the same way in the same run: the ratios are
// what count, the machine's own speed cancels out. The three run interleaved,
// so a busy moment of the machine hits all alike, with standard output a file
// and then a terminal; each ratio is that of the median runs of a repetition,
// given for every repetition, and their median. The reference's ratio to /bin/true is what the job itself costs on
// this machine; quillfen's ratio to the reference is what the program adds.
// Beside the times, the page faults of a run: each is a page the run touched
// for the first time, a cost that does not shrink with a faster machine.
//
// The fair floor, bench_fair_floor, is the same job in the fewest calls that
// still keep every rule quillfen keeps on Linux (the signals, the lock probes,
// the case-blind search, the growth guard, the regular-file check): quillfen's
// ratio to it is the program's own cost, apart from what the DOS semantics
// cost. Before any figure, each does the job on fresh homes, a first run and a
// second, and what they show and leave in the files is compared byte by byte;
// a floor that does another job gets no ratio.
//
// Two homes: the sample home, whose NodeDir is empty, so that the node file is
// looked for in the current directory first, and, not being there as spelled,
// without regard to case, which reads the directory; and the same home with
// NodeDir naming the home itself, where the first place tried holds the file.
// The reference opens the names as spelled alone, so the second home shows
// what the program adds besides that read.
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

#include "bbs/config/config_record.h"
#include "bench/timed_run.h"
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
    long pageFaults = 0;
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
    testsupport::RunResult run = bench::RunOrEnd(program, options, mustSucceed);
    return Timed{run.seconds, run.processorSeconds, run.pageFaults, output.onTerminal ? run.terminal : run.output};
}

// A goal of 0 is none; otherwise the median is held to it and the verdict shown.
void PrintRatios(const char* what, const std::vector<double>& ratios, const char* note, double goal = 0) {
    std::printf("  %-26s", what);
    for (double ratio : ratios) std::printf(" %.3f", ratio);
    std::printf("   median %.3f%s", bench::Median(ratios), note);
    if (goal > 0) std::printf(" (goal: at most %.2f, %s)", goal, bench::Median(ratios) <= goal ? "met" : "not met");
    std::printf("\n");
}

// A copy of the sample home whose CONFIG.TQ2 names the copy itself as NodeDir,
// with its separator; empty when the path does not fit the field.
fs::path HomeWithItsOwnNodeDir(const fs::path& sample, const fs::path& copy) {
    fs::copy(sample, copy, fs::copy_options::recursive);
    std::string directory = copy.string() + "/";
    if (directory.size() > bbs::config::NodeDirCapacity) return {};
    fs::path config = copy / "CONFIG.TQ2";
    std::FILE* file = std::fopen(config.c_str(), "r+b");
    if (file == nullptr) return {};
    uint8_t record[bbs::config::ConfigRecordSize];
    bool done = std::fread(record, sizeof record, 1, file) == 1;
    bbs::config::ConfigFields fields = bbs::config::UnpackConfigFields(record);
    fields.NodeDir.length = static_cast<uint8_t>(directory.size());
    std::copy(directory.begin(), directory.end(), fields.NodeDir.chars);
    bbs::config::PackConfigFields(fields, record);
    done = done && std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(record, sizeof record, 1, file) == 1;
    done = std::fclose(file) == 0 && done;
    return done ? copy : fs::path{};
}

struct Figures {
    std::vector<double> seconds, processorSeconds, pageFaults;
};

// The median run of each repetition, and the mean page faults of all runs.
struct Summary {
    std::vector<double> seconds, processorSeconds;
    double pageFaults = 0;
};

Summary Summarise(const std::vector<Figures>& repetitions) {
    Summary summary;
    double faults = 0;
    size_t runs = 0;
    for (const Figures& figures : repetitions) {
        summary.seconds.push_back(bench::Median(figures.seconds));
        summary.processorSeconds.push_back(bench::Median(figures.processorSeconds));
        for (double f : figures.pageFaults) faults += f;
        runs += figures.pageFaults.size();
    }
    summary.pageFaults = runs == 0 ? 0 : faults / static_cast<double>(runs);
    return summary;
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
    return ratios;
}

// A fresh home made by make in directory, and a work directory beside it.
using HomeMaker = fs::path (*)(const fs::path& sample, const fs::path& copy);

fs::path CopyOfHome(const fs::path& sample, const fs::path& copy) {
    fs::copy(sample, copy, fs::copy_options::recursive);
    return copy;
}

// What one program shows and leaves in the files, run twice on a fresh home:
// the first run grows the node file and creates BAUDRATE.TQ2, the second finds
// both.
std::string JobOf(const std::string& program, HomeMaker make, const fs::path& sample, const fs::path& scratch,
                  const Output& output) {
    fs::remove_all(scratch);
    fs::create_directories(scratch / "work");
    fs::path home = make(sample, scratch / "home");
    if (home.empty()) return {};
    Output own{output.what, output.onTerminal, -1};
    std::string job;
    for (int run = 0; run < 2; ++run) {
        job += Run(program, {home.string()}, scratch / "work", own, true).shown;
        job += '|';
    }
    job += testsupport::ReadText(home / "NODES.TQ2") + '|' + testsupport::ReadText(scratch / "work" / "BAUDRATE.TQ2");
    fs::remove_all(scratch);
    return job;
}

void Measure(const char* homeWhat, const fs::path& home, HomeMaker make, const fs::path& sample, const fs::path& work,
             const Output& output, int runs, int repetitions, double goal) {
    std::string program = QUILLFEN_BUILD_DIR "/quillfen";
    std::string reference = QUILLFEN_BUILD_DIR "/bench_reference_job";
    std::string fair = QUILLFEN_BUILD_DIR "/bench_fair_floor";
    std::vector<std::string> arguments{home.string()};
    // The same job, shown and written alike, or the ratio means nothing.
    std::string quillfenJob = JobOf(program, make, sample, work / "check", output);
    bool referenceSame = JobOf(reference, make, sample, work / "check", output) == quillfenJob;
    bool fairSame = JobOf(fair, make, sample, work / "check", output) == quillfenJob;
    // The first runs warm the caches.
    Run(program, arguments, work, output, true);
    Run(reference, arguments, work, output, true);
    Run(fair, arguments, work, output, true);
    Run("/bin/true", {}, work, output, false);
    // Each program's median run of a repetition: a run that a busy moment of
    // the machine stretched moves it little.
    std::vector<Figures> quillfen(repetitions), floor(repetitions), fairFloor(repetitions), baseline(repetitions);
    auto note = [](Figures& figures, const Timed& t) {
        figures.seconds.push_back(t.seconds);
        figures.processorSeconds.push_back(t.processorSeconds);
        figures.pageFaults.push_back(static_cast<double>(t.pageFaults));
    };
    for (int r = 0; r < repetitions; ++r) {
        for (int i = 0; i < runs; ++i) {
            note(quillfen[r], Run(program, arguments, work, output, true));
            note(fairFloor[r], Run(fair, arguments, work, output, true));
            note(floor[r], Run(reference, arguments, work, output, true));
            note(baseline[r], Run("/bin/true", {}, work, output, false));
        }
    }
    Summary q = Summarise(quillfen), ff = Summarise(fairFloor), f = Summarise(floor), b = Summarise(baseline);
    std::printf("%s, %s (the median run):\n", homeWhat, output.what);
    std::printf("  quillfen:                    %.3f ms\n", bench::Median(q.seconds) * 1e3);
    std::printf("  the fair floor:              %.3f ms\n", bench::Median(ff.seconds) * 1e3);
    std::printf("  the same job in plain C:     %.3f ms\n", bench::Median(f.seconds) * 1e3);
    std::printf("  /bin/true:                   %.3f ms\n", bench::Median(b.seconds) * 1e3);
    std::printf("  processor time: quillfen %.3f ms, fair floor %.3f ms, plain C job %.3f ms, /bin/true %.3f ms\n",
                bench::Median(q.processorSeconds) * 1e3, bench::Median(ff.processorSeconds) * 1e3,
                bench::Median(f.processorSeconds) * 1e3, bench::Median(b.processorSeconds) * 1e3);
    std::printf("  page faults a run: quillfen %.1f, fair floor %.1f, plain C job %.1f, /bin/true %.1f\n",
                q.pageFaults, ff.pageFaults, f.pageFaults, b.pageFaults);
    if (fairSame) {
        PrintRatios("quillfen / fair floor", Ratios(q.seconds, ff.seconds), "", goal);
    } else {
        std::printf("  quillfen / fair floor: none, the fair floor showed or wrote other bytes than quillfen\n");
    }
    if (referenceSame) {
        PrintRatios("quillfen / plain C job", Ratios(q.seconds, f.seconds), "");
    } else {
        std::printf("  quillfen / plain C job: none, the plain C job showed or wrote other bytes than quillfen\n");
    }
    PrintRatios("quillfen / true", Ratios(q.seconds, b.seconds), "");
    PrintRatios("fair floor / true", Ratios(ff.seconds, b.seconds), " (the job with the rules)");
    PrintRatios("plain C job / true", Ratios(f.seconds, b.seconds), " (what the job itself costs here)");
    // The processor time of the program alone, which a machine busy with
    // other work stretches far less than the wall time.
    if (fairSame) PrintRatios("processor: quillfen / fair", Ratios(q.processorSeconds, ff.processorSeconds), "");
    PrintRatios("processor: quillfen / job", Ratios(q.processorSeconds, f.processorSeconds), "");
    PrintRatios("processor: quillfen / true", Ratios(q.processorSeconds, b.processorSeconds), "");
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
    fs::path sample = QUILLFEN_SOURCE_DIR "/tools/sample-home";
    fs::copy(sample, work / "home", fs::copy_options::recursive);
    fs::path ownNodeDir = HomeWithItsOwnNodeDir(sample, work / "nodes");

    std::printf("runs: %d a repetition, %d repetitions, interleaved\n", runs, repetitions);
    int file = open((work / "shown.all").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        std::perror("shown.all");
        return 1;
    }
    for (const Output& output :
         {Output{"standard output a file", false, file}, Output{"standard output a terminal", true, -1}}) {
        Measure("The sample home", work / "home", CopyOfHome, sample, work, output, runs, repetitions, 1.02);
        if (!ownNodeDir.empty()) {
            Measure("NodeDir naming the home", ownNodeDir, HomeWithItsOwnNodeDir, sample, work, output, runs,
                    repetitions, 0);
        }
    }
    if (ownNodeDir.empty()) std::printf("(the home with its own NodeDir: the path is too long for the field)\n");
    close(file);
    fs::remove_all(work);

    std::error_code missing;
    auto size = fs::file_size(QUILLFEN_BUILD_DIR "/quillfen", missing);
    if (!missing) std::printf("quillfen: %ju bytes\n", static_cast<uintmax_t>(size));
    return 0;
}
