// Console colour and cursor helpers of the main program.
#pragma once

#include <cstdint>

namespace main {

// Foreground 0-15 sets the colour and clears blink; 16 and above set the colour
// modulo 16 and blink. Background modulo 8; blink unchanged. 28 = blinking light red.
void SetColors(uint8_t foreground, uint8_t background);

// BIOS set cursor shape (INT 10h AH=01h): CH=20h hides, CH=06h CL=07h the underline.
void HideCursor();
void ShowCursor();

// Whether HideCursor was the last of the two to run.
bool CursorIsHidden();

}  // namespace main
