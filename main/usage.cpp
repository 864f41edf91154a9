// The program's answer when it is asked about itself, before any module starts,
// so that it touches no file. Options begin with the target's switch character:
// '-' takes the GNU forms --help and --version, '/' the DOS form /?. Any other
// first argument is the BBS home, whatever it looks like.
#include "main/usage.h"

namespace main {
namespace {

using namespace platform;

bool Same(Text a, Text b) {
    if (a.length != b.length) return false;
    for (uint16_t i = 0; i < a.length; ++i) {
        if (a.chars[i] != b.chars[i]) return false;
    }
    return true;
}

// "Usage: NAME [home]", then the ways to ask.
void WriteUsage(Text home, Text asking) {
    WriteText("Usage: "_text);
    WriteText(ProgramName());
    WriteText(" "_text);
    WriteLine(home);
    WriteText("       "_text);
    WriteText(ProgramName());
    WriteText(" "_text);
    WriteLine(asking);
    WriteLine();
    for (Text line : UsageLines) WriteLine(line);
}

}  // namespace

bool AnswerAboutItself() {
    if (ArgumentCount() == 0) return false;
    Text first = Argument(1);
    if (SwitchCharacter() == '/') {
        if (!Same(first, "/?"_text)) return false;
        WriteUsage("[home]"_text, "/?"_text);
    } else if (Same(first, "--version"_text)) {
        WriteLine(ProgramTitle);
    } else if (Same(first, "--help"_text)) {
        WriteUsage("[HOME]"_text, "--help | --version"_text);
    } else {
        return false;
    }
    return true;
}

}  // namespace main
