// The console on Linux: text on standard output, colours and the cursor as ANSI
// sequences only when standard output is a terminal, NO_COLOR is unset or empty
// and TERM is set and not "dumb". Otherwise plain text. Lines end in LF.
//
// What the program says is gathered, its colour changes with it, and sent in
// one write when the program begins to wait, when a line goes to standard error
// (so the two keep their order on a shared terminal), when the gathering is
// full, and at the end: a run costs one write. A write that fails is reported
// by the console call that sends it, or, when it went out on its own (before a
// wait, a standard error line, or at the end), at the end of the program as the
// runtime error of a console write.
//
// The core's text goes out with its control bytes shown as '?': the names it
// prints come from files and fields a stranger may have written, and a name
// holding ESC sequences must not retitle or clear the sysop's terminal.
//
// Once standard output cannot be written, what the program still says (the
// runtime error line) goes to standard error instead, so the failure is not
// silent.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/errors.h"
#include "platform/posix/posix.h"
#include "platform/runtime/machine.h"
#include "platform/posix/system.h"

namespace platform::posix {
namespace {

constexpr uint8_t StartAttribute = 0x07;   // light grey on black, as DOS starts

int AnsiState = -1;                  // -1 not yet decided, 0 plain, 1 ANSI
uint8_t EmittedAttribute = StartAttribute;
bool ColourEmitted = false;
bool Hidden = false;
bool OutputFailed = false;

// What is gathered: room for far more than a run says.
char Pending[1024];
size_t PendingLength = 0;
// The failure of a write that no console call was there to report.
uint16_t UnreportedFailure = ErrNone;

bool NoColorAsked() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && value[0] != '\0';
}

bool Ansi() {
    if (AnsiState < 0) {
        const char* term = std::getenv("TERM");
        AnsiState = posix::sys::isatty(STDOUT_FILENO) && !NoColorAsked() &&
                            term != nullptr && !posix::SameString(term, "dumb")
                        ? 1
                        : 0;
    }
    return AnsiState == 1 && Hooks.consoleSink == nullptr;
}

uint16_t WriteAll(int fd, const char* chars, size_t length) {
    while (length > 0) {
        ssize_t n = posix::sys::write(fd, chars, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return DosErrorFromErrno(errno, FileOperation::ConsoleWrite);
        }
        chars += n;
        length -= static_cast<size_t>(n);
    }
    return ErrNone;
}

// Sends what has been gathered.
uint16_t Flush() {
    size_t length = PendingLength;
    PendingLength = 0;
    if (length == 0) return ErrNone;
    if (OutputFailed) {
        WriteAll(STDERR_FILENO, Pending, length);
        return ErrNone;
    }
    uint16_t error = WriteAll(STDOUT_FILENO, Pending, length);
    if (error != ErrNone) OutputFailed = true;
    return error;
}

// Sends what has been gathered where no console call waits for the answer.
void FlushOnItsOwn() {
    uint16_t error = Flush();
    if (error != ErrNone && UnreportedFailure == ErrNone) UnreportedFailure = error;
}

// Gathers bytes, each through show (the console's text) or as they are (the
// terminal's own sequences), sending them when the gathering is full.
uint16_t Gather(const char* chars, size_t length, bool printable) {
    for (size_t i = 0; i < length; ++i) {
        if (PendingLength == sizeof Pending) {
            if (uint16_t error = Flush()) return error;
        }
        Pending[PendingLength++] = printable ? PrintableByte(chars[i]) : chars[i];
    }
    return ErrNone;
}

// DOS colour numbers to ANSI: blue is 1 on DOS and 4 in ANSI, red the reverse.
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

char* PutNumber(char* out, int value) { return out + DecimalDigits(static_cast<uint32_t>(value), out); }

uint16_t GatherAttribute(uint8_t attribute) {
    if (!Ansi() || OutputFailed || attribute == EmittedAttribute) return ErrNone;
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    char sgr[24] = "\x1b[0;";
    char* end = sgr + 4;
    if (attribute & 0x80) {
        *end++ = '5';
        *end++ = ';';
    }
    end = PutNumber(end, (foreground >= 8 ? 90 : 30) + AnsiColour[foreground & 7]);
    *end++ = ';';
    end = PutNumber(end, 40 + AnsiColour[background]);
    *end++ = 'm';
    EmittedAttribute = attribute;
    ColourEmitted = true;
    TerminalNeedsRestoring = 1;
    return Gather(sgr, static_cast<size_t>(end - sgr), false);
}

}  // namespace

void WriteStandardError(const char* chars, size_t length) { WriteAll(STDERR_FILENO, chars, length); }

void WriteStandardErrorLine(const ErrorPiece* pieces, size_t count) {
    FlushOnItsOwn();
    char line[PathBufferSize + 256];
    size_t used = 0;
    for (size_t p = 0; p < count; ++p) {
        for (size_t i = 0; i < pieces[p].length; ++i) {
            if (used == sizeof line) {
                WriteAll(STDERR_FILENO, line, used);
                used = 0;
            }
            char c = pieces[p].chars[i];
            line[used++] = pieces[p].printable ? PrintableByte(c) : c;
        }
    }
    WriteAll(STDERR_FILENO, line, used);
}

bool CursorHidden() { return Hidden; }

void SetCursorHidden(bool hidden) {
    Hidden = hidden;
    if (!Ansi() || OutputFailed) return;
    if (hidden) TerminalNeedsRestoring = 1;
    Gather(hidden ? "\x1b[?25l" : "\x1b[?25h", 6, false);
}

namespace {
// The terminal's colours reset and its cursor shown, gathered with the rest: it
// is then as the program found it, and a line written after still gets its
// colour and its reset again.
void GatherRestore() {
    if (!Ansi() || OutputFailed) return;
    if (ColourEmitted) Gather("\x1b[0m", 4, false);
    if (Hidden) Gather("\x1b[?25h", 6, false);
    EmittedAttribute = StartAttribute;
    ColourEmitted = false;
    Hidden = false;
    TerminalNeedsRestoring = 0;
}
}  // namespace

void RestoreTerminal() {
    GatherRestore();
    FlushOnItsOwn();
}

void FlushConsole() { FlushOnItsOwn(); }

void ResetConsole() {
    AnsiState = -1;
    EmittedAttribute = StartAttribute;
    ColourEmitted = false;
    Hidden = false;
    OutputFailed = false;
    PendingLength = 0;
    UnreportedFailure = ErrNone;
    TerminalNeedsRestoring = 0;
}

}  // namespace platform::posix

namespace platform::machine {

uint8_t InitialAttribute() { return posix::StartAttribute; }

uint16_t ConsoleWrite(const char* chars, uint16_t length, uint8_t attribute) {
    if (posix::Hooks.consoleSink) {
        char shown[256];
        for (uint16_t done = 0; done < length;) {
            size_t left = static_cast<size_t>(length - done);
            uint16_t piece = static_cast<uint16_t>(left < sizeof shown ? left : sizeof shown);
            for (uint16_t i = 0; i < piece; ++i) shown[i] = posix::PrintableByte(chars[done + i]);
            posix::Hooks.consoleSink(shown, piece, attribute);
            done = static_cast<uint16_t>(done + piece);
        }
        return ErrNone;
    }
    if (uint16_t error = posix::GatherAttribute(attribute)) return error;
    return posix::Gather(chars, length, true);
}

uint16_t ConsoleLineEnd(uint8_t attribute) {
    if (posix::Hooks.consoleSink) {
        posix::Hooks.consoleSink("\n", 1, attribute);
        return ErrNone;
    }
    if (uint16_t error = posix::GatherAttribute(attribute)) return error;
    return posix::Gather("\n", 1, false);
}

uint16_t ConsoleFlush() {
    posix::RestoreTerminal();
    uint16_t error = posix::UnreportedFailure;
    posix::UnreportedFailure = ErrNone;
    return error;
}

}  // namespace platform::machine
