// The byte layout of CONFIG.TQ2: exactly one 6858-byte record, little-endian.
// Only the fields below are interpreted; every other byte is carried as read.
// The tools write homes through this same layout, so it is stated once, here.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bbs::config {

inline constexpr uint16_t ConfigRecordSize = 6858;
inline constexpr int16_t MinimumConfigVersion = 200;

inline constexpr uint16_t NodeNumberOffset = 57;   // signed 16-bit
inline constexpr uint16_t NodeCountOffset = 59;    // signed 16-bit
inline constexpr uint16_t VersionOffset = 61;      // signed 16-bit
inline constexpr uint16_t NodeDirOffset = 155;     // length byte + up to 45 characters
inline constexpr uint8_t NodeDirCapacity = 45;
inline constexpr uint16_t ChatDirOffset = 201;     // length byte + up to 85 characters
inline constexpr uint8_t ChatDirCapacity = 85;
inline constexpr uint16_t SpeedFlagOffset = 689;   // byte, 0 = false
inline constexpr uint16_t SpeedCodeOffset = 691;   // unsigned byte
inline constexpr uint16_t DelayCodeOffset = 816;   // unsigned byte

// The interpreted fields of one configuration record.
struct ConfigFields {
    int16_t NodeNumber;
    int16_t NodeCount;
    int16_t Version;
    platform::ShortString<NodeDirCapacity> NodeDir;
    platform::ShortString<ChatDirCapacity> ChatDir;
    uint8_t SpeedFlag;
    uint8_t SpeedCode;
    uint8_t DelayCode;
};

constexpr int16_t ReadInt16(const uint8_t* bytes, uint16_t offset) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)));
}

constexpr void WriteInt16(uint8_t* bytes, uint16_t offset, int16_t value) {
    auto word = static_cast<uint16_t>(value);
    bytes[offset] = static_cast<uint8_t>(word & 0xFF);
    bytes[offset + 1] = static_cast<uint8_t>(word >> 8);
}

// A stored length above the capacity is cut to it, as any store into a string is.
template <uint8_t Capacity>
constexpr void ReadShortString(const uint8_t* bytes, uint16_t offset,
                               platform::ShortString<Capacity>& out) {
    platform::Assign(out, platform::Text{reinterpret_cast<const char*>(bytes + offset + 1),
                                         bytes[offset]});
}

template <uint8_t Capacity>
constexpr void WriteShortString(uint8_t* bytes, uint16_t offset,
                                const platform::ShortString<Capacity>& value) {
    bytes[offset] = value.length;
    for (uint8_t i = 0; i < value.length; ++i) bytes[offset + 1 + i] = static_cast<uint8_t>(value.chars[i]);
}

constexpr ConfigFields UnpackConfigFields(const uint8_t* record) {
    ConfigFields fields{};
    fields.NodeNumber = ReadInt16(record, NodeNumberOffset);
    fields.NodeCount = ReadInt16(record, NodeCountOffset);
    fields.Version = ReadInt16(record, VersionOffset);
    ReadShortString(record, NodeDirOffset, fields.NodeDir);
    ReadShortString(record, ChatDirOffset, fields.ChatDir);
    fields.SpeedFlag = record[SpeedFlagOffset];
    fields.SpeedCode = record[SpeedCodeOffset];
    fields.DelayCode = record[DelayCodeOffset];
    return fields;
}

// Writes the interpreted fields into a record; the other bytes stay as they are.
constexpr void PackConfigFields(const ConfigFields& fields, uint8_t* record) {
    WriteInt16(record, NodeNumberOffset, fields.NodeNumber);
    WriteInt16(record, NodeCountOffset, fields.NodeCount);
    WriteInt16(record, VersionOffset, fields.Version);
    WriteShortString(record, NodeDirOffset, fields.NodeDir);
    WriteShortString(record, ChatDirOffset, fields.ChatDir);
    record[SpeedFlagOffset] = fields.SpeedFlag;
    record[SpeedCodeOffset] = fields.SpeedCode;
    record[DelayCodeOffset] = fields.DelayCode;
}

}  // namespace bbs::config
