// tq2's commands: each takes its own command line and returns the exit code.
#pragma once

#include <string>

#include "tools/tq2/options.h"

namespace tq2 {

int Init(CommandLine& line);
int Set(CommandLine& line);
int Show(CommandLine& line);
int Check(CommandLine& line);
int Help(CommandLine& line);
// "tq2 (Quillfen v...)", the line of --version.
std::string VersionLine();

// The help texts: tq2's own, and each command's.
extern const char* const MainUsage;
extern const char* const InitUsage;
extern const char* const SetUsage;
extern const char* const ShowUsage;
extern const char* const CheckUsage;
extern const char* const HelpUsage;

}  // namespace tq2
