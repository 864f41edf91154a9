// The file primitives on DOS handles (INT 21h). DOS reports a failure with carry
// set and its error number in AX, which is already this system's vocabulary.
#include "platform/dos/dos.h"
#include "platform/runtime/machine.h"

namespace platform::machine {
namespace {

using dos::Dos;
using dos::DosAnswer;
using dos::Offset;

uint16_t High(uint32_t value) { return static_cast<uint16_t>(value >> 16); }
uint16_t Low(uint32_t value) { return static_cast<uint16_t>(value); }

// Where the handle stands after a seek: DX:AX.
uint32_t SeekAnswer() { return (static_cast<uint32_t>(DosAnswer.DX) << 16) | DosAnswer.AX; }

// Open and the two creates: a name in DS:DX, a handle in AX.
uint16_t NewHandle(uint16_t ax, uint16_t cx, const char* name, uint16_t& handle) {
    uint16_t error = Dos(ax, 0, cx, Offset(name));
    if (error == ErrNone) handle = DosAnswer.AX;
    return error;
}

// Read and write: AX bytes moved.
uint16_t Move(uint16_t ax, uint16_t handle, const void* buffer, uint16_t bytes, uint16_t& transferred) {
    uint16_t error = Dos(ax, handle, bytes, Offset(buffer));
    transferred = error == ErrNone ? DosAnswer.AX : 0;
    return error;
}

// The transfer area of find first: DOS writes the match there, not into the
// PSP's default area, and only a match is read.
QUILLFEN_UNCLEARED uint8_t FindArea[43];

uint32_t Long(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace

uint16_t Open(const char* name, uint8_t mode, uint16_t& handle) {
    return NewHandle(MakeWord(0x3D, mode), 0, name, handle);
}

// The normal attribute; 5Bh fails with 80 on a file that exists.
uint16_t Create(const char* name, bool onlyWhenMissing, uint16_t& handle) {
    return NewHandle(onlyWhenMissing ? 0x5B00 : 0x3C00, 0, name, handle);
}

uint16_t Seek(uint16_t handle, uint32_t offset) { return Dos(0x4200, handle, High(offset), Low(offset)); }

uint16_t Read(uint16_t handle, void* buffer, uint16_t bytes, uint16_t& transferred) {
    return Move(0x3F00, handle, buffer, bytes, transferred);
}

uint16_t Write(uint16_t handle, const void* buffer, uint16_t bytes, uint16_t& transferred) {
    transferred = 0;
    // DOS takes a write of no bytes for a cut of the file at the position; the
    // seam's write of nothing changes nothing.
    if (bytes == 0) return ErrNone;
    return Move(0x4000, handle, buffer, bytes, transferred);
}

// DOS has nothing but the write to put zeros in a file.
uint16_t WriteZeros(uint16_t handle, const void* zeros, uint16_t zerosBytes, uint32_t bytes, uint32_t& transferred) {
    transferred = 0;
    while (transferred < bytes) {
        uint32_t left = bytes - transferred;
        auto piece = static_cast<uint16_t>(left < zerosBytes ? left : zerosBytes);
        uint16_t moved = 0;
        if (uint16_t error = Write(handle, zeros, piece, moved)) return error;
        transferred += moved;
        if (moved < piece) break;
    }
    return ErrNone;
}

// DOS has no size call on a handle: the end is found by a seek there, and the
// position is put back where it was.
uint16_t Size(uint16_t handle, uint64_t& bytes) {
    if (uint16_t error = Dos(0x4201, handle)) return error;
    uint32_t position = SeekAnswer();
    if (uint16_t error = Dos(0x4202, handle)) return error;
    bytes = SeekAnswer();
    return Seek(handle, position);
}

// DOS's write of zero bytes: the file ends at the handle's position.
uint16_t SetEnd(uint16_t handle) {
    uint16_t transferred;
    return Move(0x4000, handle, nullptr, 0, transferred);
}

// The same call cuts a file as well as it extends one.
uint16_t CutEnd(uint16_t handle) { return SetEnd(handle); }

uint16_t Close(uint16_t handle) { return Dos(0x3E00, handle); }

uint16_t Lock(uint16_t handle, uint8_t subFunction, uint32_t offset, uint32_t length) {
    RegisterBlock r = dos::LocalRegisters(MakeWord(0x5C, subFunction));
    r.BX = handle;
    r.CX = High(offset);
    r.DX = Low(offset);
    r.SI = High(length);
    r.DI = Low(length);
    return dos::DosCall(r);
}

FindResult FindFirst(const char* name, uint8_t attribute) {
    FindResult result{ErrNone, 0, 0};
    Dos(0x2F00);   // the transfer area in use, put back after
    uint16_t savedSegment = DosAnswer.ES;
    uint16_t savedOffset = DosAnswer.BX;
    Dos(0x1A00, 0, 0, Offset(FindArea));
    result.error = Dos(0x4E00, 0, attribute, Offset(name));
    if (result.error == ErrNone) {
        result.attribute = FindArea[0x15];
        result.size = Long(FindArea + 0x1A);
    }
    // The area in use is the PSP's own, in this segment, unless a resident
    // program set another: only then is DS loaded through the block.
    if (savedSegment == dos::ProgramSegment()) {
        Dos(0x1A00, 0, 0, savedOffset);
        return result;
    }
    RegisterBlock r = dos::LocalRegisters(0x1A00);
    r.DS = savedSegment;
    r.DX = savedOffset;
    dos::DosCall(r);
    return result;
}

}  // namespace platform::machine
