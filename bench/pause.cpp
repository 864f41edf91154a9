// How long a 9-tick pause lasts on each clock of the Linux machine, and how much
// of one processor core a copy spends while it waits. The length is set against
// the 9 ticks themselves (about 494 ms) and the processor time against the wall
// time of the same pauses, so the machine's own speed cancels out. Prints
// figures; never fails on them.
//
//   build/host/bench_pause [pauses per clock]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "bbs/timing/timing.h"
#include "platform/posix/testing.h"

namespace {

double ProcessorSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What a pause on the clock should come to: its length and the share of a core.
struct Method {
    uint8_t value;
    const char* name;
    double shortestMean, longestMean;
};

constexpr double MostCoreShare = 0.02;

struct Figures {
    double mean, shortest, longest, coreShare;
};

// Runs pauses of 9 ticks. With settle, each starts at a random point of a tick, as
// a retry after a file operation does; without, each starts straight after the
// last one ended, just past a tick edge, so that its first poll spins for almost
// a whole tick: the worst case.
Figures Measure(int pauses, bool settle, std::mt19937& random) {
    std::uniform_int_distribution<int> phase(0, 54'900);
    Figures f{0, 1e9, 0, 0};
    double wall = 0, cpu = 0;
    for (int i = 0; i < pauses; ++i) {
        if (settle) std::this_thread::sleep_for(std::chrono::microseconds(phase(random)));
        double cpuBefore = ProcessorSeconds();
        auto start = std::chrono::steady_clock::now();
        bbs::timing::Pause(9);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += ProcessorSeconds() - cpuBefore;
        wall += seconds;
        f.shortest = std::min(f.shortest, seconds);
        f.longest = std::max(f.longest, seconds);
    }
    f.mean = wall / pauses;
    f.coreShare = cpu / wall;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int pauses = argc > 1 ? std::atoi(argv[1]) : 6;
    if (pauses < 1) pauses = 1;
    const double nineTicks = 9 * 65536.0 / 1193182.0;

    platform::posix::ResetMachine();
    bbs::timing::DetectHost();
    std::mt19937 random(12345);
    std::printf("pauses per clock and case: %d, 9 ticks = %.1f ms\n", pauses, nineTicks * 1e3);

    const Method methods[] = {
        {bbs::timing::DelayBiosService, "0 BIOS time-of-day service", 0.49, 0.55},
        {bbs::timing::DelayDosClock, "1 DOS clock", 0.49, 0.51},
        {bbs::timing::DelayBiosCounter, "2 BIOS tick counter", 0.49, 0.55},
    };
    for (const Method& method : methods) {
        bbs::timing::DelayMethod = static_cast<bbs::timing::DelayMethodKind>(method.value);
        std::printf("method %s (goal: %.2f-%.2f s, at most %.0f%% of a core):\n", method.name, method.shortestMean,
                    method.longestMean, MostCoreShare * 100);
        for (bool settle : {true, false}) {
            Figures f = Measure(pauses, settle, random);
            const bool met = f.mean >= method.shortestMean && f.mean <= method.longestMean &&
                             f.coreShare <= MostCoreShare;
            std::printf("  %-24s length mean %.3f s (%.3f-%.3f) = %.2f x 9 ticks, core used %.2f%%, goal %s\n",
                        settle ? "started at any moment:" : "back to back (worst):", f.mean, f.shortest,
                        f.longest, f.mean / nineTicks, f.coreShare * 100.0, met ? "met" : "not met");
        }
    }
    return 0;
}
