// The console on Linux: text on standard output, colours and the cursor as ANSI
// sequences only when standard output is a terminal, NO_COLOR is unset or empty
// and TERM is set and not "dumb". Otherwise plain text. Lines end in LF.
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
#include <string>

#include "platform/posix/posix.h"
#include "platform/posix/testing.h"
#include "platform/runtime/machine.h"

namespace platform::posix {
namespace {

constexpr uint8_t StartAttribute = 0x07;   // light grey on black, as DOS starts

ConsoleSink Sink;
int AnsiState = -1;                  // -1 not yet decided, 0 plain, 1 ANSI
uint8_t EmittedAttribute = StartAttribute;
bool ColourEmitted = false;
bool Hidden = false;
bool OutputFailed = false;

bool NoColorAsked() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && value[0] != '\0';
}

bool Ansi() {
    if (AnsiState < 0) {
        const char* term = std::getenv("TERM");
        AnsiState = isatty(STDOUT_FILENO) && !NoColorAsked() &&
                            term != nullptr && std::strcmp(term, "dumb") != 0
                        ? 1
                        : 0;
    }
    return AnsiState == 1 && !Sink;
}

uint16_t Emit(const char* chars, size_t length) {
    if (OutputFailed) {
        WriteStandardError(std::string(chars, length));
        return ErrNone;
    }
    while (length > 0) {
        ssize_t n = ::write(STDOUT_FILENO, chars, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            OutputFailed = true;
            return errno == ENOSPC || errno == EFBIG ? ErrShortWrite : ErrWriteFault;
        }
        chars += n;
        length -= static_cast<size_t>(n);
    }
    return ErrNone;
}

// DOS colour numbers to ANSI: blue is 1 on DOS and 4 in ANSI, red the reverse.
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

uint16_t EmitAttribute(uint8_t attribute) {
    if (!Ansi() || OutputFailed || attribute == EmittedAttribute) return ErrNone;
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    std::string sgr = "\x1b[0;";
    if (attribute & 0x80) sgr += "5;";
    sgr += std::to_string((foreground >= 8 ? 90 : 30) + AnsiColour[foreground & 7]);
    sgr += ';';
    sgr += std::to_string(40 + AnsiColour[background]);
    sgr += 'm';
    EmittedAttribute = attribute;
    ColourEmitted = true;
    TerminalNeedsRestoring = 1;
    return Emit(sgr.data(), sgr.size());
}

}  // namespace

std::string Printable(const char* chars, size_t length) {
    std::string shown(chars, length);
    for (char& c : shown) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

void WriteStandardError(const std::string& text) {
    const char* chars = text.data();
    size_t length = text.size();
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, chars, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        chars += n;
        length -= static_cast<size_t>(n);
    }
}

void SetConsoleSink(ConsoleSink sink) { Sink = std::move(sink); }

bool CursorHidden() { return Hidden; }

void SetCursorHidden(bool hidden) {
    Hidden = hidden;
    if (hidden && Ansi()) TerminalNeedsRestoring = 1;
    if (Ansi() && !OutputFailed) Emit(hidden ? "\x1b[?25l" : "\x1b[?25h", 6);
}

void RestoreTerminal() {
    if (!Ansi() || OutputFailed) return;
    if (ColourEmitted) Emit("\x1b[0m", 4);
    if (Hidden) Emit("\x1b[?25h", 6);
    TerminalNeedsRestoring = 0;
}

void ResetConsole() {
    Sink = nullptr;
    AnsiState = -1;
    EmittedAttribute = StartAttribute;
    ColourEmitted = false;
    Hidden = false;
    OutputFailed = false;
    TerminalNeedsRestoring = 0;
}

}  // namespace platform::posix

namespace platform::machine {

uint8_t InitialAttribute() { return posix::StartAttribute; }

namespace {
uint16_t WriteAsIs(const std::string& text, uint8_t attribute) {
    if (posix::Sink) {
        posix::Sink(text, attribute);
        return ErrNone;
    }
    if (uint16_t error = posix::EmitAttribute(attribute)) return error;
    return posix::Emit(text.data(), text.size());
}
}  // namespace

uint16_t ConsoleWrite(const char* chars, uint16_t length, uint8_t attribute) {
    return WriteAsIs(posix::Printable(chars, length), attribute);
}

uint16_t ConsoleLineEnd(uint8_t attribute) { return WriteAsIs("\n", attribute); }

}  // namespace platform::machine
