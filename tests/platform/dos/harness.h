// The DOSBox harness: runs DOS programs built by the dos preset (QUILLFEN.COM
// and the test programs beside it) in a headless DOSBox of their own, and reads
// back their errorlevels, their redirected output and the screen with its
// attribute bytes.
//
// Each DosBox has its own temporary directory: C: is the test's drive (homes,
// work directories), D: holds the programs, the batch file and the results, and
// E: is an optional read-only drive. Nothing is shared between two DosBoxes, so
// tests run in parallel. A run that DOSBox does not finish in time, a missing
// program or a missing DOSBox throws: the test fails with the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.h"

namespace dostest {

namespace fs = std::filesystem;

// A program of the dos build: "QUILLFEN" is QUILLFEN.COM, others lie beside it.
fs::path DosProgramPath(const std::string& name);

// The text screen as SCRDUMP.COM found it.
struct Screen {
    int columns = 0;
    int rows = 0;
    int cursorRow = 0;
    int cursorColumn = 0;
    std::vector<uint8_t> cells;   // character, attribute; row by row

    std::string Row(int row) const;   // its characters, trailing blanks cut
    uint8_t Attribute(int row, int column) const;
    // The attributes of length cells from column on.
    std::vector<uint8_t> Attributes(int row, int column, int length) const;
    int FindRow(const std::string& text) const;   // the first row that reads text, or -1
};

// One line of the batch file, and what to collect around it.
struct DosStep {
    std::string command;        // as typed at the DOS prompt
    bool errorlevel = true;     // read back the errorlevel it leaves
    bool redirect = false;      // its output "> file", read back
    bool clearScreen = false;   // CLS before it
    bool dumpScreen = false;    // the screen after it
};

// A step whose output is redirected to a file and read back.
inline DosStep Redirected(const std::string& command) {
    DosStep step{command};
    step.redirect = true;
    return step;
}

struct DosStepResult {
    int errorlevel = -1;   // -1 when not collected
    std::string output;    // the redirected output, byte for byte
    Screen screen;
};

class DosBox {
public:
    DosBox();

    // The host directory that DOSBox mounts as C:.
    const fs::path& C() const { return c_; }
    // A host directory mounted as E:, a CD-ROM drive: DOS refuses to write to it
    // (DOSBox keeps no read-only attribute of its own, and as root the host's
    // file modes do not stop it).
    const fs::path& ReadOnlyE();

    // Mounts a host directory of the test's own as drive letter (F, say) in
    // every later run: DosBoxes given the same directory share it, as DOS
    // machines share a network drive, and a program on the host may use it
    // at the same time.
    void MountShared(char letter, const fs::path& host) { shared_.push_back({letter, host}); }

    // Copies NAME.COM of the dos build onto D: and returns its DOS path.
    std::string Install(const std::string& name);

    // Runs later steps at a fixed number of emulated instructions per emulated
    // millisecond on DOSBox's interpreting core, so that the BIOS tick count
    // measures instructions: perMillisecond * 65536 / 1193.182 of them a tick.
    // 0 (the default) runs as fast as the host allows.
    void FixCycles(int perMillisecond) { fixedCycles_ = perMillisecond; }

    // Runs the steps in one DOSBox start, from C:\ as current directory.
    std::vector<DosStepResult> Run(const std::vector<DosStep>& steps, int timeoutSeconds = 60);

    // The batch file and DOSBox's own output of the last run, for messages.
    const std::string& Log() const { return log_; }

private:
    testsupport::TempDir dir_;
    fs::path c_;
    fs::path d_;
    fs::path e_;
    int fixedCycles_ = 0;
    std::vector<std::pair<char, fs::path>> shared_;
    std::string log_;
};

}  // namespace dostest
