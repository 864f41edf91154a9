/*
 * Starts a real program with posix_spawn and gathers what came of it. StartProgram turns the
 * options into file actions for the child and returns a StartedProgram holding the open
 * descriptors and the name of a temporary file for standard error. ReadTerminalUntil may be called
 * next, any number of times; it keeps what it reads in terminalSoFar. WaitProgram ends the run: it
 * reads what is left, reaps the child and removes the error file, so it is called once for each
 * start.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {

// Stream buffer iterators hand over every byte, where extraction with >> would skip whitespace.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Makes the array of char* ended by a null pointer that posix_spawn takes. The pointers lead into
// the strings themselves, so the vector passed in must stay alive and unchanged while the result
// is in use.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

StartedProgram StartProgram(const fs::path& program, const RunOptions& options) {
    StartedProgram started;
    // mkstemp writes the real name over the X's, so this must be a writable array, and it is a
    // usable path only after the call.
    char errorPattern[] = "/tmp/quillfen-stderr-XXXXXX";
    int errorFd = mkstemp(errorPattern);
    if (errorFd < 0) throw std::runtime_error("mkstemp failed");
    started.errorFile = errorPattern;

    std::vector<std::string> argumentStrings{program.string()};
    argumentStrings.insert(argumentStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv = Pointers(argumentStrings);

    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"TERM", "dumb"}};
    // Assignment replaces a default of the same name, so a caller's TERM takes the place of "dumb"
    // and no name appears twice.
    for (const auto& [name, value] : options.environment) env[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp = Pointers(envStrings);

    int pipeFds[2] = {-1, -1};
    int terminalSide = -1;
    // One pseudo-terminal serves both streams when both are asked for, so their text arrives
    // mixed.
    if (options.outputOnTerminal || options.errorsOnTerminal) {
        if (openpty(&started.terminal, &terminalSide, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
    }
    // The child carries out these actions in the order they are added: each redirection must come
    // before the close of the descriptor it copies.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads standard input meets end of file at once and does not wait for someone
    // to type.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The first option that is set wins, in the order of these branches; the pipe is used only
    // when none is.
    if (options.outputOnTerminal) {
        posix_spawn_file_actions_adddup2(&actions, terminalSide, STDOUT_FILENO);
    } else if (options.outputDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.outputDescriptor, STDOUT_FILENO);
    } else if (options.closeOutput) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else if (options.discardOutput) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (!options.outputFile.empty()) {
        started.outputFile = options.outputFile;
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else {
        if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    }
    if (options.errorsOnTerminal) {
        posix_spawn_file_actions_adddup2(&actions, terminalSide, STDERR_FILENO);
    } else if (options.errorsWithOutput) {
        // Copies standard output as the actions above have left it, so this must come after them.
        // The error file then stays empty.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    }
    posix_spawn_file_actions_addclose(&actions, errorFd);
    if (terminalSide >= 0) posix_spawn_file_actions_addclose(&actions, terminalSide);
    if (started.terminal >= 0) posix_spawn_file_actions_addclose(&actions, started.terminal);
    // A group of its own, so that a program that hangs is ended with all it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 stands for a new group numbered like the child's pid, which lets WaitProgram signal
    // the whole group through the negative pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    started.timeoutSeconds = options.timeoutSeconds;
    // The directory changes after the files are opened, so a relative outputFile is taken from
    // this process's directory, where WaitProgram reads it again. A relative program path is
    // looked up after the change.
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    // Both the wall time and the timeout count from here, the spawn included.
    started.begun = std::chrono::steady_clock::now();
    int spawned = posix_spawn(&started.pid, program.c_str(), &actions, &attributes, argv.data(),
                              options.inheritEnvironment ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(errorFd);
    if (terminalSide >= 0) close(terminalSide);
    // While this process held the write end, reading the pipe would never come to end of file.
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    started.outputPipe = pipeFds[0];
    // No child exists for WaitProgram to wait for, so what it would have closed and removed is
    // released here.
    if (spawned != 0) {
        if (started.outputPipe >= 0) close(started.outputPipe);
        if (started.terminal >= 0) close(started.terminal);
        fs::remove(started.errorFile);
        throw std::runtime_error("cannot start " + program.string());
    }
    return started;
}

// Waits in slices of 50 ms, so the deadline is checked even while the program is silent. The
// search covers all text read so far: a match may span two reads, and text seen by an earlier call
// returns true at once.
bool ReadTerminalUntil(StartedProgram& started, const std::string& text, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::string& screen = started.terminalSoFar;
    while (screen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{started.terminal, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        char buffer[512];
        ssize_t n = read(started.terminal, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen.append(buffer, static_cast<size_t>(n));
    }
    return screen.find(text) != std::string::npos;
}

RunResult WaitProgram(StartedProgram& started) {
    RunResult result;
    // Text already taken off the terminal cannot be read again, so the result begins with it and
    // drain appends the rest.
    result.terminal = started.terminalSoFar;
    auto drain = [](int& fd, std::string& into) {
        if (fd < 0) return;
        char buffer[4096];
        ssize_t n;
        // A terminal's master side ends with EIO once the program has closed it.
        while ((n = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<size_t>(n));
        close(fd);
        fd = -1;
    };
    int status = 0;
    rusage usage{};
    if (started.timeoutSeconds > 0) {
        auto deadline = started.begun + std::chrono::seconds(started.timeoutSeconds);
        // WNOHANG returns 0 while the child runs. With the sleep of 10 ms between looks, the wall
        // time can run about that much past the real end.
        while (wait4(started.pid, &status, WNOHANG, &usage) != started.pid) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(-started.pid, SIGKILL);
                // Blocks only until the killed child can be reaped, and fills in its status and
                // usage.
                wait4(started.pid, &status, 0, &usage);
                result.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        drain(started.outputPipe, result.output);
        drain(started.terminal, result.terminal);
    } else {
        // These reads last until the final writer has closed its end, so a program with much to
        // say is never held up by a full pipe.
        drain(started.outputPipe, result.output);
        drain(started.terminal, result.terminal);
        wait4(started.pid, &status, 0, &usage);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started.begun).count();
    result.processorSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    result.pageFaults = usage.ru_minflt;
    // A program ended by SIGKILL, signal 9, gives 137, as a shell would report it.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (!started.outputFile.empty()) result.output = ReadText(started.outputFile);
    result.errors = ReadText(started.errorFile);
    // A failed removal must not throw away the result already gathered.
    std::error_code ignored;
    fs::remove(started.errorFile, ignored);
    return result;
}

RunResult RunProgram(const fs::path& program, const RunOptions& options) {
    StartedProgram started = StartProgram(program, options);
    return WaitProgram(started);
}

RunResult RunBounded(const fs::path& program, std::vector<std::string> arguments, const fs::path& directory) {
    RunOptions options;
    options.workingDirectory = directory;
    options.arguments = std::move(arguments);
    options.timeoutSeconds = 20;
    return RunProgram(program, options);
}

}  // namespace testsupport
