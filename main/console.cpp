// Console colour and cursor helpers of the main program.
#include "main/console.h"

#include "platform/platform.h"

namespace main {
namespace {

// One register block for every video call: what a call does not set keeps what
// the block last held.
platform::RegisterBlock VideoRegisters;
bool Hidden = false;

void SetCursorShape(uint8_t startLine, uint8_t endLine) {
    VideoRegisters.AX = platform::MakeWord(0x01, platform::LowByte(VideoRegisters.AX));
    VideoRegisters.CX = platform::MakeWord(startLine, endLine);
    platform::SoftwareInterrupt(0x10, VideoRegisters);
}

}  // namespace

void SetColors(uint8_t foreground, uint8_t background) {
    platform::SetTextColor(foreground);
    platform::SetTextBackground(background);
}

void HideCursor() {
    SetCursorShape(0x20, 0x00);
    Hidden = true;
}

void ShowCursor() {
    SetCursorShape(0x06, 0x07);
    Hidden = false;
}

bool CursorIsHidden() { return Hidden; }

}  // namespace main
