// What tq2 prints and how it ends: exit codes, the messages that end a
// command, and BBS bytes shown as text or JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bbs/config/config.h"
#include "platform/platform.h"
#include "platform/runtime/machine.h"

namespace tq2 {

namespace config = bbs::config;
namespace machine = platform::machine;

// GNU usage: 2 for a wrong command line, as ls, grep and diff give it; 1 keeps
// quillfen's meaning of a configuration it refuses.
enum ExitCode : int {
    ExitDone = 0,
    ExitBadContents = 1,   // wrong size or version; check found a problem
    ExitUsage = 2,         // the command line is wrong
    ExitNoFile = 3,        // a file cannot be found, opened, read or written
    ExitRefused = 4,       // init would replace a file without --force
};

// Ends the command with a message on standard error and an exit code.
struct Failure {
    int code;
    std::string message;
};

struct UsageError {
    std::string message;
    std::string command;   // whose --help to point at; empty: tq2's own
};

// What the DOS error numbers of the backend mean, in the words of the host.
std::string DosErrorText(uint16_t error);

// The core's own names; no clock past them: every pause returns at once.
const char* DelayClock(uint8_t code);

inline std::string Bytes(platform::Text text) { return std::string(text.chars, text.length); }

template <uint8_t Capacity>
std::string Bytes(const platform::ShortString<Capacity>& s) {
    return std::string(s.chars, s.length);
}

// BBS strings are DOS bytes: shown quoted, with anything unprintable as \xNN.
std::string Quoted(std::string_view bytes);

// Text as it may go to a terminal: control bytes (below 20h, and 7Fh) as '?',
// as quillfen shows a name, so that a crafted name cannot act on the terminal.
std::string Printable(std::string_view text);

// tq2's JSON. Every string in it is bytes, a BBS string's or a host name's
// alike, each byte the code point of its number (ISO 8859-1): the output is
// valid UTF-8 whatever the bytes, and every byte comes back exact.
using JsonValue = nlohmann::ordered_json;
JsonValue JsonString(std::string_view bytes);
// One value on one line.
void PrintJson(const JsonValue& value);

// Writes to standard output; a failed write ends the command.
void Print(const std::string& text);

}  // namespace tq2
