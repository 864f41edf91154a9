/*
 * Runs DOS programs in a windowless DOSBox and brings their results back to the host. Host
 * directories stand in for the DOS drives: Install copies programs onto D:, and Run turns its
 * steps into one batch file there, starts the emulator and waits for it to end. Each step leaves
 * its errorlevel, output and screen dump on D: in files numbered by its index, from which Run
 * fills the result at the same index. Programs and drives must therefore be set up before Run; a
 * missing program, a timeout or a nonzero DOSBox status throws.
 */
#include "tests/platform/dos/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace dostest {
namespace {

using Clock = std::chrono::steady_clock;

void WriteText(const fs::path& file, const std::string& text) {
    testsupport::WriteBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
}

// DOSBox's shell has no %ERRORLEVEL%, and it opens the redirection of an IF
// line even when the condition is false; so the errorlevel is found by jumping
// from 255 down, one ECHO under each label.
void ErrorlevelChain(std::ostringstream& batch, size_t step) {
    // All steps share one batch file, so labels carry the step number; the underscore keeps step
    // 1, level 12 (L1_12) apart from step 11, level 2 (L11_2).
    std::string label = "L" + std::to_string(step) + "_";
    // IF ERRORLEVEL n holds for n and anything above, hence the descending order: errorlevel 3
    // fails the tests from 255 to 4 and jumps at 3. Counting up, it would stop at 1.
    for (int level = 255; level >= 1; --level) batch << "IF ERRORLEVEL " << level << " GOTO " << label << level << "\r\n";
    batch << "GOTO " << label << "0\r\n";
    for (int level = 255; level >= 0; --level) {
        batch << ":" << label << level << "\r\n";
        batch << "ECHO " << level << "> D:\\R" << step << ".TXT\r\n";
        batch << "GOTO " << label << "E\r\n";
    }
    batch << ":" << label << "E\r\n";
}

// Four header bytes, then a character and an attribute byte per cell, row by row: 80x25 needs 4 +
// 4000 bytes. Fewer than four bytes give a default Screen; any other size mismatch throws.
Screen ParseScreen(const std::vector<uint8_t>& bytes) {
    Screen screen;
    if (bytes.size() < 4) return screen;
    screen.columns = bytes[0];
    screen.rows = bytes[1];
    screen.cursorRow = bytes[2];
    screen.cursorColumn = bytes[3];
    screen.cells.assign(bytes.begin() + 4, bytes.end());
    if (screen.cells.size() != static_cast<size_t>(screen.columns * screen.rows * 2)) {
        throw std::runtime_error("screen dump of " + std::to_string(bytes.size()) + " bytes for " +
                                 std::to_string(screen.columns) + "x" + std::to_string(screen.rows));
    }
    return screen;
}

// The exit status of DOSBox, or a throw when it has not ended by the deadline.
int RunWithDeadline(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                    const fs::path& logFile, int timeoutSeconds) {
    testsupport::RunOptions options;
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.environment = environment;
    options.outputFile = logFile;
    options.errorsWithOutput = true;
    options.timeoutSeconds = timeoutSeconds;
    testsupport::RunResult run = testsupport::RunProgram(arguments[0], options);
    if (run.timedOut) {
        throw std::runtime_error("DOSBox did not finish within " + std::to_string(timeoutSeconds) + " s");
    }
    return run.exitCode;
}

}  // namespace

fs::path DosProgramPath(const std::string& name) {
    fs::path quillfen = QUILLFEN_DOS_TEST_PROGRAM;
    return name == "QUILLFEN" ? quillfen : quillfen.parent_path() / (name + ".COM");
}

std::string Screen::Row(int row) const {
    std::string text;
    for (int column = 0; column < columns; ++column) {
        // On 80 columns, row 1, column 2 is cell 82, its character at byte 164 and its attribute
        // at 165. A position past the last cell makes at() throw.
        text += static_cast<char>(cells.at(static_cast<size_t>((row * columns + column) * 2)));
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

uint8_t Screen::Attribute(int row, int column) const {
    return cells.at(static_cast<size_t>((row * columns + column) * 2 + 1));
}

// Cells run on from row to row, so a length past the right edge continues in the next row.
std::vector<uint8_t> Screen::Attributes(int row, int column, int length) const {
    std::vector<uint8_t> result;
    for (int i = 0; i < length; ++i) result.push_back(Attribute(row, column + i));
    return result;
}

// Compares whole rows after Row has trimmed them: a text with trailing blanks never matches, and
// an empty one finds the first blank row.
int Screen::FindRow(const std::string& text) const {
    for (int row = 0; row < rows; ++row) {
        if (Row(row) == text) return row;
    }
    return -1;
}

DosBox::DosBox() : c_(dir_ / "c"), d_(dir_ / "d"), e_() {
    fs::create_directories(c_);
    fs::create_directories(d_);
}

// Run mounts E: only when this path is set, so the first call has to come before Run.
const fs::path& DosBox::ReadOnlyE() {
    if (e_.empty()) {
        e_ = dir_ / "e";
        fs::create_directories(e_);
    }
    return e_;
}

std::string DosBox::Install(const std::string& name) {
    fs::path program = DosProgramPath(name);
    if (!fs::exists(program)) {
        throw std::runtime_error(program.string() +
                                 " is missing: build it with cmake --preset dos && cmake --build --preset dos"
                                 " (or set QUILLFEN_DOS_TEST_PROGRAM to the QUILLFEN.COM to test)");
    }
    fs::copy_file(program, d_ / (name + ".COM"), fs::copy_options::overwrite_existing);
    return "D:\\" + name + ".COM";
}

std::vector<DosStepResult> DosBox::Run(const std::vector<DosStep>& steps, int timeoutSeconds) {
    fs::path dosbox = QUILLFEN_DOSBOX;
    if (!fs::exists(dosbox)) {
        throw std::runtime_error(std::string("DOSBox not found (") + QUILLFEN_DOSBOX +
                                 "): apt-get install dosbox, then configure again");
    }
    bool dumps = false;
    for (const auto& step : steps) dumps = dumps || step.dumpScreen;
    std::string dump = dumps ? Install("SCRDUMP") : "";

    std::ostringstream batch;
    batch << "@ECHO OFF\r\n";
    for (size_t i = 0; i < steps.size(); ++i) {
        const DosStep& step = steps[i];
        // An earlier Run on the same object used the same names; its leftovers must not pass for
        // this run's results.
        fs::remove(d_ / ("R" + std::to_string(i) + ".TXT"));
        fs::remove(d_ / ("O" + std::to_string(i) + ".TXT"));
        fs::remove(d_ / ("S" + std::to_string(i) + ".BIN"));
        if (step.clearScreen) batch << "CLS\r\n";
        batch << step.command;
        if (step.redirect) batch << " > D:\\O" << i << ".TXT";
        batch << "\r\n";
        // The errorlevel is taken before the dump program runs, since that program's own exit code
        // would replace it. The chain echoes into a file, so the screen stays as the step left it.
        if (step.errorlevel) ErrorlevelChain(batch, i);
        if (step.dumpScreen) batch << dump << " D:\\S" << i << ".BIN\r\n";
    }
    WriteText(d_ / "RUN.BAT", batch.str());

    fs::path conf = dir_ / "dosbox.conf";
    std::string cpu = fixedCycles_ > 0 ? "core=normal\ncycles=fixed " + std::to_string(fixedCycles_) + "\n"
                                       : "cycles=max\n";
    WriteText(conf, "[sdl]\noutput=surface\n[cpu]\n" + cpu + "[mixer]\nnosound=true\n"
                    "[speaker]\npcspeaker=false\n[dos]\nkeyboardlayout=none\n");
    std::vector<std::string> arguments{dosbox.string(), "-conf", conf.string(),
                                       "-c", "mount c \"" + c_.string() + "\"",
                                       "-c", "mount d \"" + d_.string() + "\""};
    if (!e_.empty()) {
        arguments.insert(arguments.end(), {"-c", "mount e \"" + e_.string() + "\" -t cdrom"});
    }
    for (const auto& [letter, host] : shared_) {
        arguments.insert(arguments.end(), {"-c", std::string("mount ") + letter + " \"" + host.string() + "\""});
    }
    // CALL lets control come back from the batch file to reach "exit"; without it DOSBox would
    // stay open until the deadline. Steps start with C: as the current drive.
    arguments.insert(arguments.end(), {"-c", "c:", "-c", "call D:\\RUN.BAT", "-c", "exit"});
    std::map<std::string, std::string> environment{
        {"HOME", dir_.path().string()}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
    fs::path logFile = dir_ / "dosbox.log";
    int status = 0;
    try {
        status = RunWithDeadline(arguments, environment, logFile, timeoutSeconds);
    } catch (const std::runtime_error& e) {
        log_ = "steps:";
        for (const auto& step : steps) log_ += "\n  " + step.command;
        log_ += "\n" + testsupport::ReadText(logFile);
        throw std::runtime_error(std::string(e.what()) + "\n" + log_);
    }
    log_ = testsupport::ReadText(logFile);
    if (status != 0) throw std::runtime_error("DOSBox ended with status " + std::to_string(status) + "\n" + log_);

    std::vector<DosStepResult> results(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        fs::path rc = d_ / ("R" + std::to_string(i) + ".TXT");
        // Without its file a step keeps the default errorlevel; stoi stops at the line end ECHO
        // wrote.
        if (steps[i].errorlevel && fs::exists(rc)) results[i].errorlevel = std::stoi(testsupport::ReadText(rc));
        if (steps[i].redirect) results[i].output = testsupport::ReadText(d_ / ("O" + std::to_string(i) + ".TXT"));
        if (steps[i].dumpScreen) results[i].screen = ParseScreen(testsupport::ReadBytes(d_ / ("S" + std::to_string(i) + ".BIN")));
    }
    return results;
}

}  // namespace dostest
