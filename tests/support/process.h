// The one way tests and benchmarks run a real program: started with the
// arguments, directory and environment given, standard output captured (or sent
// to a file, or thrown away), standard error kept apart, and waited for with its
// exit code, wall time and processor time. Needs nothing of GoogleTest, so the
// benchmarks use it too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

struct RunOptions {
    fs::path workingDirectory;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;   // added to a clean one (PATH, TERM=dumb)
    bool inheritEnvironment = false;                  // this process's own instead of a clean one
    fs::path outputFile;                              // standard output there; empty: captured
    bool discardOutput = false;                       // standard output to /dev/null
    int outputDescriptor = -1;                        // standard output to this open descriptor
    bool closeOutput = false;                         // standard output closed
    bool errorsWithOutput = false;                    // standard error where standard output goes
    // A pseudo-terminal in place of standard output, of standard error, or both;
    // what the terminal shows is RunResult::terminal.
    bool outputOnTerminal = false;
    bool errorsOnTerminal = false;
    // When not 0, the program and everything it started are killed after that
    // many seconds, and RunResult::timedOut is set.
    int timeoutSeconds = 0;
    bool noCoreDump = false;                          // a signal that dumps core leaves none
};

// The outcome of one run of a real program.
struct RunResult {
    int exitCode = -1;    // 128 + the signal when the program was killed
    std::string output;   // standard output, unless it went to a file or nowhere
    std::string errors;   // standard error, kept apart
    double seconds = 0;           // wall time from the start to the end
    double processorSeconds = 0;  // user and system time of the program
    long pageFaults = 0;          // its minor faults: pages it touched for the first time
    std::string terminal;         // what the pseudo-terminal showed, when there was one
    bool timedOut = false;
    int signal = 0;               // the signal that ended it, when one did
};

// A program started and not yet waited for.
struct StartedProgram {
    pid_t pid = -1;
    int outputPipe = -1;
    int terminal = -1;    // the pseudo-terminal's master side
    int timeoutSeconds = 0;
    fs::path outputFile;
    fs::path errorFile;
    std::chrono::steady_clock::time_point begun;
    std::string terminalSoFar;    // what ReadTerminalUntil has read of the terminal
};

// Throws when the program cannot be started.
StartedProgram StartProgram(const fs::path& program, const RunOptions& options);
RunResult WaitProgram(StartedProgram& started);

// Reads what the program shows on its terminal until text has appeared (true),
// the program has closed the terminal (false) or the seconds have passed.
bool ReadTerminalUntil(StartedProgram& started, const std::string& text, double seconds);

// A whole file's bytes as a string, none changed: output and error files,
// traces, logs. Empty when the file cannot be read.
std::string ReadText(const fs::path& file);

// Start and wait in one.
RunResult RunProgram(const fs::path& program, const RunOptions& options);

// The program run in that directory with those arguments and a clean
// environment, output captured, and ended should it still run after 20 s (far
// past any run): a program that blocks in an open fails its test, not the suite.
RunResult RunBounded(const fs::path& program, std::vector<std::string> arguments, const fs::path& directory);

}  // namespace testsupport
