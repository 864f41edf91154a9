// One run of a program with its output thrown away, timed on the wall clock, for
// the benchmarks to compare with each other within one process. It runs through
// the tests' own runner; what it adds is that a run that fails ends the
// benchmark, since its figures would mean nothing.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace bench {

// Runs the program; a benchmark whose program cannot start, or fails where it
// must succeed, has no figure to give and ends.
inline testsupport::RunResult RunOrEnd(const std::string& program, const testsupport::RunOptions& options,
                                       bool mustSucceed) {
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
    return run;
}

inline double TimedRun(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& directory, bool mustSucceed = true) {
    testsupport::RunOptions options;
    options.workingDirectory = directory;
    options.arguments = arguments;
    options.inheritEnvironment = true;
    options.discardOutput = true;
    return RunOrEnd(program, options, mustSucceed).seconds;
}

// The middle value, or the mean of the two middle ones: a run that a busy
// moment of the machine stretched moves it little.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
