// What tq2 prints and how it ends: exit codes, the messages that end a
// command, and BBS bytes shown as text or JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

template <uint8_t Capacity>
std::string Bytes(const platform::ShortString<Capacity>& s) {
    return std::string(s.chars, s.length);
}

// BBS strings are DOS bytes: shown quoted, with anything unprintable as \xNN.
std::string Quoted(std::string_view bytes);

// A JSON string. BBS bytes above 127 become the code points of the same numbers,
// so any stored byte survives a round trip; file names pass as the host gives them.
std::string Json(std::string_view text, bool dosBytes);
std::string JsonPath(const std::string& file);
std::string JsonBbs(std::string_view bytes);
const char* JsonBool(bool value);

// Writes to standard output; a failed write ends the command.
void Print(const std::string& text);

}  // namespace tq2
