// The resident BBS service: whether it is there, its one query, and the pair of
// text files whose characters come from and go to it.
//
// The service is a resident program of the BBS reached through INT 7Eh:
//
//   AX = 0005h               read a character; it comes back in BL
//   AX = 0006h, BX = c       write the character c (BH = 00h)
//   AX = 00C7h, CX = 0000h   query: a service that knows the query answers
//                            CX = ServiceSignature and an address in AX:BX
//
// It marks itself resident by pointing the INT 79h vector at 0000h:ServiceSignature,
// a place no real handler lives at; INT 79h itself is never raised.
#pragma once

#include <cstdint>

#include "bbs/driver/text_file.h"
#include "platform/platform.h"

namespace bbs::driver {

// The service's mark in both places, the offset of the INT 79h vector and the CX
// answer of the query: the characters "TQ" as one little-endian word ('T' low).
// A service written for this program must use the same value.
inline constexpr uint16_t ServiceSignature = 0x5154;

inline constexpr uint8_t ServiceInterrupt = 0x7E;
inline constexpr uint8_t ServiceMarkerVector = 0x79;

inline constexpr uint16_t ServiceReadChar = 0x0005;
inline constexpr uint16_t ServiceWriteChar = 0x0006;
inline constexpr uint16_t ServiceQuery = 0x00C7;

extern bool ServicePresent;
extern platform::FarPointer ServiceQueryResult;   // 0000h:0000h when there is none
extern TextFileRecord ServiceInput;
extern TextFileRecord ServiceOutput;

// The driver's initialiser, the last one of the program: presence test, query,
// both files opened, its exit procedure chained.
void InitServiceDriver();

// Puts the exit link back; sends nothing and leaves the files open.
void ServiceDriverExit();

// The address the service answers the query with; null when it is absent or
// answers without its signature.
platform::FarPointer QueryService();

// One service call each; they do not ask whether the service is there.
char ReadServiceChar();
void WriteServiceChar(char c);

// Makes a closed record one that opens onto the service.
void PrepareServiceText(TextFileRecord& file);

// The function slots of the service files.
uint16_t ServiceTextOpen(TextFileRecord& file);
uint16_t ServiceTextInput(TextFileRecord& file);
uint16_t ServiceTextOutput(TextFileRecord& file);
uint16_t ServiceTextFlush(TextFileRecord& file);
uint16_t ServiceTextClose(TextFileRecord& file);

}  // namespace bbs::driver
