// The processor check of QUILLFEN.COM's start-up code, before its first 32-bit
// instruction: the classic FLAGS test. The start-up code clears FLAGS bits 12-15
// and reads FLAGS back, then sets bits 12-14 and reads again. An 8086 or 80186
// keeps bits 12-15 set whatever is written; an 80286 in real mode keeps bits
// 12-14 (IOPL and NT) clear; an 80386 or later takes what was written.
//
// The masks are macros so that the assembly of start.cpp and the decision below
// use the same numbers; both look at the high byte of FLAGS only.
#pragma once

#include <cstdint>

#define QUILLFEN_FLAGS_TOP_NIBBLE 0xF0   // bits 12-15, in the high byte
#define QUILLFEN_FLAGS_IOPL_NT 0x70      // bits 12-14, in the high byte

namespace platform::dos {

// afterClearing: FLAGS read after bits 12-15 were cleared; afterSetting: FLAGS
// read after bits 12-14 were set. True on an 80386 or later.
constexpr bool ProcessorIs386OrLater(uint16_t afterClearing, uint16_t afterSetting) {
    uint8_t cleared = static_cast<uint8_t>(afterClearing >> 8);
    uint8_t set = static_cast<uint8_t>(afterSetting >> 8);
    if ((cleared & QUILLFEN_FLAGS_TOP_NIBBLE) == QUILLFEN_FLAGS_TOP_NIBBLE) return false;   // 8086, 80186
    return (set & QUILLFEN_FLAGS_IOPL_NT) != 0;                                              // else an 80286
}

}  // namespace platform::dos
