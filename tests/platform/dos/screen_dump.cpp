// SCRDUMP.COM FILE: writes the text screen as DOSBox shows it into FILE, for the
// DOS tests to read back. Four bytes first (columns, rows, cursor row, cursor
// column), then each cell of the active page as its character and its attribute,
// row by row.
#include "platform/dos/dos.h"
#include "platform/platform.h"

using namespace platform;

namespace {

constexpr uint16_t BiosData = 0x0040;

FileRecord Dump;
uint8_t Piece[512];

}  // namespace

void platform::ProgramMain() {
    if (ArgumentCount() < 1) Halt(3);
    // Mode 7 is the monochrome adapter's; every other text mode lives at B800h.
    uint16_t video = dos::PeekByte(BiosData, 0x49) == 7 ? 0xB000 : 0xB800;
    uint8_t columns = dos::PeekByte(BiosData, 0x4A);
    uint8_t lastRow = dos::PeekByte(BiosData, 0x84);
    uint8_t rows = static_cast<uint8_t>(lastRow == 0 ? 25 : lastRow + 1);
    uint16_t pageStart = dos::PeekWord(BiosData, 0x4E);
    uint8_t page = dos::PeekByte(BiosData, 0x62);
    uint16_t cursor = dos::PeekWord(BiosData, static_cast<uint16_t>(0x50 + 2 * page));

    AssignFile(Dump, Argument(1));
    CreateFile(Dump, 1);
    CheckLastError();
    uint8_t header[4] = {columns, rows, HighByte(cursor), LowByte(cursor)};
    WriteRecords(Dump, header, 4);
    CheckLastError();
    uint16_t total = static_cast<uint16_t>(columns * rows * 2);
    for (uint16_t done = 0; done < total;) {
        uint16_t left = static_cast<uint16_t>(total - done);
        uint16_t n = left < sizeof Piece ? left : static_cast<uint16_t>(sizeof Piece);
        for (uint16_t i = 0; i < n; ++i) Piece[i] = dos::PeekByte(video, static_cast<uint16_t>(pageStart + done + i));
        WriteRecords(Dump, Piece, n);
        CheckLastError();
        done = static_cast<uint16_t>(done + n);
    }
    CloseFile(Dump);
    CheckLastError();
}
