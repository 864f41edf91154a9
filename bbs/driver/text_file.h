// Text files whose characters pass through functions of their owner's choosing:
// the record, its modes, and the open, read, write and close that drive those
// functions. A device (the resident BBS service, say) fills in the function slots
// and the layer does the buffering around them.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bbs::driver {

inline constexpr uint16_t TextModeClosed = 0xD7B0;
inline constexpr uint16_t TextModeInput = 0xD7B1;
inline constexpr uint16_t TextModeOutput = 0xD7B2;

inline constexpr uint16_t TextUserDataSize = 16;
inline constexpr uint16_t TextNameSize = 80;
inline constexpr uint16_t TextBufferCapacity = 128;

struct TextFileRecord;

// Every function slot takes the record and answers 0, or an error number that
// becomes the last error number.
using TextFunction = uint16_t (*)(TextFileRecord& file);

struct TextFileRecord {
    uint16_t Handle;        // the operating system's handle; devices leave it alone
    uint16_t Mode;          // TextModeClosed, TextModeInput or TextModeOutput
    uint16_t BufferSize;    // characters the buffer holds
    uint16_t Private;
    uint16_t Position;      // next character to take from or put into the buffer
    uint16_t End;           // valid characters in the buffer when reading
    char* BufferAddress;
    TextFunction OpenFunction;
    TextFunction InOutFunction;   // refills the buffer, or sends what it holds
    TextFunction FlushFunction;   // after each read or write statement; null: none
    TextFunction CloseFunction;
    uint8_t UserData[TextUserDataSize];
    char Name[TextNameSize];      // ended by a NUL character
    char Buffer[TextBufferCapacity];
};

// Opening a file that is open closes it first. A function slot's failure leaves
// the file closed and its number as the last error number.
void OpenTextForReading(TextFileRecord& file);
void OpenTextForWriting(TextFileRecord& file);

// One read statement of one character. False at the end of the file: the refill
// brought nothing.
bool ReadTextChar(TextFileRecord& file, char& c);

// One write statement: the characters, and for a line CR LF after them.
void WriteTextString(TextFileRecord& file, platform::Text text);
void WriteTextLine(TextFileRecord& file, platform::Text text);

// What a file open for writing still holds is sent before it is closed.
void CloseText(TextFileRecord& file);

}  // namespace bbs::driver
