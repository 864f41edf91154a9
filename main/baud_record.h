// BAUDRATE.TQ2: a plain sequence of 4-byte records, little-endian, record n for
// node n. The speed-code table maps the configuration's SpeedCode to a baud rate.
#pragma once

#include <cstdint>

#include "bbs/config/config.h"

namespace main {

inline constexpr uint16_t BaudRecordSize = 4;

struct BaudRecord {
    int16_t Node;
    uint16_t Baud;   // unsigned: 38400 does not fit a signed 16-bit value
};

inline constexpr uint16_t SpeedTable[] = {110,   150,   300,   600,   1200,  2400,  4800,
                                          9600,  19200, 38400, 7200,  12000, 14400, 16800};
inline constexpr uint8_t SpeedCodeCount = sizeof SpeedTable / sizeof SpeedTable[0];

// The baud rate of a speed setting; 0, the record's "no speed", when the flag is
// off or the code lies outside the table.
constexpr uint16_t BaudFor(uint8_t speedFlag, uint8_t speedCode) {
    if (speedFlag == 0 || speedCode >= SpeedCodeCount) return 0;
    return SpeedTable[speedCode];
}

// A region another program holds over this node's record ends the run at once
// with runtime error 033: the record is written once, as a checked operation.
inline constexpr bbs::config::HeldRecordAnswer BaudRecordHeld = bbs::config::HeldEndsRunAtOnce;

constexpr void PackBaudRecord(const BaudRecord& record, uint8_t* bytes) {
    auto node = static_cast<uint16_t>(record.Node);
    bytes[0] = static_cast<uint8_t>(node & 0xFF);
    bytes[1] = static_cast<uint8_t>(node >> 8);
    bytes[2] = static_cast<uint8_t>(record.Baud & 0xFF);
    bytes[3] = static_cast<uint8_t>(record.Baud >> 8);
}

constexpr BaudRecord UnpackBaudRecord(const uint8_t* bytes) {
    return BaudRecord{static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8))),
                      static_cast<uint16_t>(bytes[2] | (bytes[3] << 8))};
}

}  // namespace main
