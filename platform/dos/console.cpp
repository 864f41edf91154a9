// The console through DOS handle 1, so that "> file" takes the program's output.
//
// When handle 1 is the console device, colour needs the BIOS: DOS writes a
// character in whatever attribute the screen already holds at the cursor. The
// text then goes to the screen with its attribute from the BIOS (a run of
// printable characters at a time, INT 10h 13h; a control byte through 09h),
// and the program keeps the cursor itself, wrapping at the last column and
// scrolling at the bottom row. When handle 1 is a file or another device, plain text goes through
// DOS, with every control byte shown as '?': the BIOS screen shows such bytes
// as harmless glyphs, but a file or device may be read by a terminal that acts
// on them. Lines end in CR LF either way.
#include "platform/dos/dos.h"
#include "platform/runtime/machine.h"

namespace platform::machine {
namespace {

constexpr uint8_t PlainAttribute = 0x07;
constexpr uint16_t DeviceBit = 0x0080;          // IOCTL 4400h: a device, not a file
constexpr uint16_t ConsoleOutputBit = 0x0002;   // the console's output device

enum class Route : uint8_t { Unknown, Screen, Plain };
Route Output = Route::Unknown;

uint8_t Page;
uint8_t Columns;
uint8_t Rows;
uint8_t Row;
uint8_t Column;

using dos::Video;

void Decide() {
    if (Output != Route::Unknown) return;
    bool console = dos::Dos(0x4400, 1) == ErrNone &&
                   (dos::DosAnswer.DX & (DeviceBit | ConsoleOutputBit)) == (DeviceBit | ConsoleOutputBit);
    Output = console ? Route::Screen : Route::Plain;
    if (!console) return;

    RegisterBlock& mode = Video(0x0F00);   // AH = columns, BH = active page
    Columns = HighByte(mode.AX);
    Page = HighByte(mode.BX);
    // Rows less one in the BIOS data area; BIOSes before the EGA leave it 0.
    uint8_t lastRow = dos::PeekByte(0x0040, 0x0084);
    Rows = static_cast<uint8_t>(lastRow == 0 ? 25 : lastRow + 1);
    if (Columns == 0) Columns = 80;

    RegisterBlock& cursor = Video(0x0300, MakeWord(Page, 0));
    Row = HighByte(cursor.DX);
    Column = LowByte(cursor.DX);
}

void NextLine(uint8_t attribute) {
    if (Row + 1 < Rows) {
        ++Row;
        return;
    }
    // The whole screen up by one line, the new one blank in the attribute.
    Video(0x0601, MakeWord(attribute, 0), 0,
          MakeWord(static_cast<uint8_t>(Rows - 1), static_cast<uint8_t>(Columns - 1)));
}

void PlaceCursor() { Video(0x0200, MakeWord(Page, 0), 0, MakeWord(Row, Column)); }

// Characters from ES:BP at the row and column in one call (INT 10h 13h, the
// cursor left where it is), each in the attribute. The BIOS acts on CR, LF,
// backspace and bell there, so only printable characters are handed to it.
void WriteRun(const char* chars, uint16_t count, uint8_t attribute) {
    uint16_t ax = 0x1300;
    uint16_t bx = MakeWord(Page, attribute);
    uint16_t dx = MakeWord(Row, Column);
    uint16_t offset = dos::Offset(chars);
    __asm__ volatile(
        "pushw %%ds\n\tpushw %%es\n\tpushw %%bp\n\tmovw %%si, %%bp\n\tint $0x10\n\tpopw %%bp\n\tpopw %%es\n\t"
        "popw %%ds"
        : "+a"(ax), "+b"(bx), "+c"(count), "+d"(dx), "+S"(offset)
        :
        : "di", "memory", "cc");
}

// A run of printable characters up to the end of the row goes in one call; a
// control byte other than CR and LF goes on its own through 09h, which shows
// it as the glyph the screen has for it.
void ScreenWrite(const char* chars, uint16_t length, uint8_t attribute) {
    const char* end = chars + length;
    while (chars != end) {
        char c = *chars;
        if (c == '\r' || c == '\n') {
            if (c == '\r') Column = 0; else NextLine(attribute);
            ++chars;
            continue;
        }
        const char* stop = chars;
        const char* rowEnd = chars + (Columns - Column);
        while (stop != end && stop != rowEnd && static_cast<uint8_t>(*stop) >= 0x20) ++stop;
        uint16_t count = 1;
        if (stop == chars) {
            PlaceCursor();   // INT 10h 09h writes at the cursor and leaves it there
            Video(MakeWord(0x09, static_cast<uint8_t>(c)), MakeWord(Page, attribute), 1);
        } else {
            count = static_cast<uint16_t>(stop - chars);
            WriteRun(chars, count, attribute);
        }
        chars += count;
        Column = static_cast<uint8_t>(Column + count);
        if (Column == Columns) {
            Column = 0;
            NextLine(attribute);
        }
    }
    PlaceCursor();
}

uint16_t RawWrite(const char* chars, uint16_t length) {
    if (uint16_t error = dos::Dos(0x4000, 1, length, dos::Offset(chars))) return error;
    return dos::DosAnswer.AX < length ? ErrShortWrite : ErrNone;
}

// The first byte from chars on that plain text cannot hold as it stands (a
// control byte or DEL), else end: a loop of five instructions a byte, where
// the compiled one took nine.
const char* PlainRunEnd(const char* chars, const char* end) {
    if (chars == end) return end;
    auto count = static_cast<uint16_t>(end - chars);
    __asm__("1:\n\tlodsb\n\tcmpb $0x20, %%al\n\tjb 2f\n\tcmpb $0x7F, %%al\n\tloopne 1b\n\tjne 3f\n"
            "2:\n\tdecw %%si\n3:"
            : "+S"(chars), "+c"(count)
            :
            : "ax", "cc", "memory");
    return chars;
}

// Plain text goes out in runs: each stretch of bytes to be written as they are
// is one DOS write, and a control byte in the text its own '?'.
uint16_t Write(const char* chars, uint16_t length, uint8_t attribute) {
    Decide();
    if (Output == Route::Screen) {
        ScreenWrite(chars, length, attribute);
        return ErrNone;
    }
    const char* end = chars + length;
    for (;;) {
        const char* stop = PlainRunEnd(chars, end);
        if (stop != chars) {
            if (uint16_t error = RawWrite(chars, static_cast<uint16_t>(stop - chars))) return error;
        }
        if (stop == end) return ErrNone;
        if (uint16_t error = RawWrite("?", 1)) return error;
        chars = stop + 1;
    }
}

}  // namespace

// The attribute at the cursor when the program starts, as the screen shows it.
uint8_t InitialAttribute() {
    Decide();
    if (Output != Route::Screen) return PlainAttribute;
    return HighByte(Video(0x0800, MakeWord(Page, 0)).AX);
}

uint16_t ConsoleWrite(const char* chars, uint16_t length, uint8_t attribute) {
    return Write(chars, length, attribute);
}

// Only the line end is written as it stands: one DOS write when plain.
uint16_t ConsoleLineEnd(uint8_t attribute) {
    Decide();
    if (Output == Route::Plain) return RawWrite("\r\n", 2);
    ScreenWrite("\r\n", 2, attribute);
    return ErrNone;
}

// DOS takes each write as it comes: nothing is held back.
uint16_t ConsoleFlush() { return ErrNone; }

}  // namespace platform::machine

namespace platform {

// The DOS screen is the program's own output, which says what the program means
// to say: a notice has no place of its own there.
void BeginNotice() {}
void NoticeText(Text) {}
void NoticeNumber(int32_t) {}
void NoticeFileName(Text) {}
void SetRuntimeErrorAdvice(NoticeAdvice) {}
void EndNotice() {}
void NoticeLockHolder(const FileRecord&, uint32_t, uint32_t) {}
bool NoticesAreWatched() { return false; }

}  // namespace platform
