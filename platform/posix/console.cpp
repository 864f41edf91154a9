// The console on Linux: text on standard output, colours and the cursor as ANSI
// sequences only when standard output is a terminal, NO_COLOR is unset and TERM is
// set and not "dumb". Otherwise plain text. Lines end in LF.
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

bool Ansi() {
    if (AnsiState < 0) {
        const char* term = std::getenv("TERM");
        AnsiState = isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr &&
                            term != nullptr && std::strcmp(term, "dumb") != 0
                        ? 1
                        : 0;
    }
    return AnsiState == 1 && !Sink;
}

uint16_t Emit(const char* chars, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(STDOUT_FILENO, chars, length);
        if (n < 0) {
            if (errno == EINTR) continue;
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
    if (!Ansi() || attribute == EmittedAttribute) return ErrNone;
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
    return Emit(sgr.data(), sgr.size());
}

}  // namespace

void SetConsoleSink(ConsoleSink sink) { Sink = std::move(sink); }

bool CursorHidden() { return Hidden; }

void SetCursorHidden(bool hidden) {
    Hidden = hidden;
    if (Ansi()) Emit(hidden ? "\x1b[?25l" : "\x1b[?25h", 6);
}

void RestoreTerminal() {
    if (!Ansi()) return;
    if (ColourEmitted) Emit("\x1b[0m", 4);
    if (Hidden) Emit("\x1b[?25h", 6);
}

void ResetConsole() {
    Sink = nullptr;
    AnsiState = -1;
    EmittedAttribute = StartAttribute;
    ColourEmitted = false;
    Hidden = false;
}

}  // namespace platform::posix

namespace platform::machine {

uint8_t InitialAttribute() { return posix::StartAttribute; }

uint16_t ConsoleWrite(const char* chars, uint16_t length, uint8_t attribute) {
    if (posix::Sink) {
        posix::Sink(std::string(chars, length), attribute);
        return ErrNone;
    }
    if (uint16_t error = posix::EmitAttribute(attribute)) return error;
    return posix::Emit(chars, length);
}

uint16_t ConsoleLineEnd(uint8_t attribute) { return ConsoleWrite("\n", 1, attribute); }

}  // namespace platform::machine
