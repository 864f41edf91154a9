// How many instructions a run of QUILLFEN.COM costs in DOSBox, beside a .COM of
// two bytes that only ends. DOSBox at a fixed cycle count runs that many
// instructions per emulated millisecond on its interpreting core, and its DOS,
// BIOS and shell are the emulator's own code, which costs no emulated time; so
// the BIOS tick count read before and after a batch of runs counts the
// program's instructions, whatever the host's speed. One tick more or less over
// the batch is the resolution. A DOS read or write is charged four cycles a
// byte besides, at most the rest of the emulated millisecond: the run's two
// whole reads of CONFIG.TQ2 each end theirs, so the figure comes in steps of
// about a millisecond's cycles. Prints figures; never fails on them.
//
//   build/host/bench_dos_cycles [runs]     (needs the dos build and DOSBox)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bbs/timing/timing.h"
#include "tests/platform/dos/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int CyclesPerMillisecond = 1000;
constexpr double MillisecondsPerTick = 65536.0 / 1193.182;
constexpr double CyclesPerTick = CyclesPerMillisecond * MillisecondsPerTick;

struct Batch {
    const char* what;
    std::string command;
    size_t before = 0;   // the steps that read the tick count around it
    size_t after = 0;
};

long Ticks(const dostest::DosStepResult& result) { return std::strtol(result.output.c_str(), nullptr, 10); }

}  // namespace

int BenchMain(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 100;
    if (runs < 1) runs = 1;
    try {
        dostest::DosBox dos;
        dos.FixCycles(CyclesPerMillisecond);
        std::string program = dos.Install("QUILLFEN");
        std::string ticks = dos.Install("TICKS");
        fs::copy(QUILLFEN_SOURCE_DIR "/tools/sample-home", dos.C() / "BBS", fs::copy_options::recursive);
        testsupport::WriteBytes(dos.C() / "NOTHING.COM", {0xCD, 0x20});   // INT 20h

        std::vector<Batch> batches{{"QUILLFEN.COM on the screen", program + " C:\\BBS"},
                                   {"QUILLFEN.COM redirected to NUL", program + " C:\\BBS > NUL"},
                                   {"the 2-byte .COM doing nothing", "C:\\NOTHING.COM"}};
        // The first run grows NODES.TQ2; the batches time the runs after it.
        std::vector<dostest::DosStep> steps{{program + " C:\\BBS"}};
        dostest::DosStep mark = dostest::Redirected(ticks);
        mark.errorlevel = false;
        for (Batch& batch : batches) {
            batch.before = steps.size();
            steps.push_back(mark);
            for (int i = 0; i < runs; ++i) {
                dostest::DosStep run{batch.command};
                run.errorlevel = i == runs - 1;
                steps.push_back(run);
            }
            batch.after = steps.size();
            steps.push_back(mark);
        }
        std::vector<dostest::DosStepResult> results = dos.Run(steps, 120 + runs);
        for (size_t i = 0; i < steps.size(); ++i) {
            if (results[i].errorlevel > 0) {
                std::fprintf(stderr, "%s ended with errorlevel %d\n", steps[i].command.c_str(), results[i].errorlevel);
                return 1;
            }
        }

        std::printf("runs: %d of each, DOSBox at %d cycles a millisecond (%.0f a tick, %.0f a run)\n", runs,
                    CyclesPerMillisecond, CyclesPerTick, CyclesPerTick / runs);
        std::vector<double> perRun;
        for (const Batch& batch : batches) {
            long elapsed = Ticks(results[batch.after]) - Ticks(results[batch.before]);
            if (elapsed < 0) elapsed += static_cast<long>(bbs::timing::TicksPerDay);   // midnight came between them
            perRun.push_back(static_cast<double>(elapsed) * CyclesPerTick / runs);
            std::printf("%-36s %8.0f cycles per run (%ld ticks)\n", batch.what, perRun.back(), elapsed);
        }
        std::printf("%-36s %8.0f cycles per run\n", "QUILLFEN.COM's own, on the screen", perRun[0] - perRun[2]);
        std::printf("%-36s %8.0f cycles per run\n", "QUILLFEN.COM's own, redirected", perRun[1] - perRun[2]);
        std::error_code missing;
        auto size = fs::file_size(dostest::DosProgramPath("QUILLFEN"), missing);
        if (!missing) {
            std::printf("QUILLFEN.COM: %ju bytes, headroom %jd of 16384\n", static_cast<uintmax_t>(size),
                        static_cast<intmax_t>(16384) - static_cast<intmax_t>(size));
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
