// Console colour and cursor helpers of the main program.
#include "main/console.h"

#include "platform/platform.h"

namespace main {
namespace {

// The registers of every video call: what a call does not set keeps what the
// last call gave back.
platform::CallRegisters VideoRegisters;
bool Hidden = false;

void SetCursorShape(uint8_t startLine, uint8_t endLine) {
    VideoRegisters = platform::InterruptInPlace(0x10, platform::MakeWord(0x01, platform::LowByte(VideoRegisters.AX)),
                                                VideoRegisters.BX, platform::MakeWord(startLine, endLine),
                                                VideoRegisters.DX);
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
