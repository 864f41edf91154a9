// What the program says about itself when asked (--help on Linux, /? on DOS):
// one text for both programs, so the two cannot drift apart. The synopsis lines
// name the program and the way to ask on its target; the lines below follow
// them. Lines stay under 80 columns for the DOS screen.
#pragma once

#include <cstdint>

#include "main/version.h"
#include "platform/platform.h"

namespace main {

using platform::operator""_text;

inline constexpr platform::Text ProgramTitle = "Quillfen v" QUILLFEN_VERSION_TEXT ""_text;
inline constexpr platform::Text ProgramCopyright = "Copyright (c) 2026 The Quillfen Project"_text;

inline constexpr platform::Text UsageLines[] = {
    "Records the connection speed configured for this node of the BBS."_text,
    ""_text,
    "The BBS home is the first argument; else the environment variable RIRIR;"_text,
    "else the current directory. Further arguments are ignored."_text,
    "With QUILLFEN_QUIET set and not empty, the banner is left out."_text,
    ""_text,
    "Files:"_text,
    "  CONFIG.TQ2    in the home: one 6858-byte record, version 200 or later;"_text,
    "                only read"_text,
    "  NODES.TQ2     in the node directory named in CONFIG.TQ2, else in the"_text,
    "                home; must exist; grown with zero records so that every"_text,
    "                node has its 128-byte record"_text,
    "  BAUDRATE.TQ2  in the current directory; created when missing; this"_text,
    "                node's 4-byte record (node, baud) at index = node number"_text,
    ""_text,
    "Exit codes:"_text,
    "  0      done: the record was written"_text,
    "  1      CONFIG.TQ2 has the wrong size or a version below 200"_text,
    "  2      the BBS files cannot be opened, a shared file operation failed"_text,
    "         for good, or the node number is invalid"_text,
    "  other  a file operation failed: the runtime error number"_text,
};

inline constexpr uint8_t UsageLineCount = sizeof UsageLines / sizeof UsageLines[0];

// Writes the usage or the version when the first argument asks for it, and says
// whether it did: the caller then ends the program with exit code 0.
bool AnswerAboutItself();

}  // namespace main
