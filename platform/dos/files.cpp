// The file primitives on DOS handles (INT 21h). DOS reports a failure with carry
// set and its error number in AX, which is already this system's vocabulary.
#include "platform/dos/dos.h"
#include "platform/runtime/machine.h"

namespace platform::machine {
namespace {

using dos::DosCall;
using dos::LocalRegisters;
using dos::Offset;

uint16_t SeekFrom(uint8_t origin, uint16_t handle, uint32_t offset, uint32_t& position) {
    RegisterBlock r = LocalRegisters(MakeWord(0x42, origin));
    r.BX = handle;
    r.CX = static_cast<uint16_t>(offset >> 16);
    r.DX = static_cast<uint16_t>(offset);
    uint16_t error = DosCall(r);
    position = (static_cast<uint32_t>(r.DX) << 16) | r.AX;
    return error;
}

// The transfer area of find first: DOS writes the match there, not into the
// PSP's default area.
uint8_t FindArea[43];

}  // namespace

uint16_t Open(const char* name, uint8_t mode, uint16_t& handle) {
    RegisterBlock r = LocalRegisters(MakeWord(0x3D, mode));
    r.DX = Offset(name);
    uint16_t error = DosCall(r);
    if (error == ErrNone) handle = r.AX;
    return error;
}

uint16_t Create(const char* name, bool onlyWhenMissing, uint16_t& handle) {
    RegisterBlock r = LocalRegisters(onlyWhenMissing ? 0x5B00 : 0x3C00);
    r.CX = 0;   // normal attribute
    r.DX = Offset(name);
    uint16_t error = DosCall(r);
    if (error == ErrNone) handle = r.AX;
    return error;
}

uint16_t Seek(uint16_t handle, uint32_t offset) {
    uint32_t position;
    return SeekFrom(0, handle, offset, position);
}

uint16_t Read(uint16_t handle, void* buffer, uint16_t bytes, uint16_t& transferred) {
    transferred = 0;
    RegisterBlock r = LocalRegisters(0x3F00);
    r.BX = handle;
    r.CX = bytes;
    r.DX = Offset(buffer);
    uint16_t error = DosCall(r);
    if (error == ErrNone) transferred = r.AX;
    return error;
}

uint16_t Write(uint16_t handle, const void* buffer, uint16_t bytes, uint16_t& transferred) {
    transferred = 0;
    // DOS takes a write of no bytes for a cut of the file at the position; the
    // seam's write of nothing changes nothing.
    if (bytes == 0) return ErrNone;
    RegisterBlock r = LocalRegisters(0x4000);
    r.BX = handle;
    r.CX = bytes;
    r.DX = Offset(buffer);
    uint16_t error = DosCall(r);
    if (error == ErrNone) transferred = r.AX;
    return error;
}

// DOS has no size call on a handle: the end is found by a seek there, and the
// position is put back where it was.
uint16_t Size(uint16_t handle, uint32_t& bytes) {
    uint32_t position;
    if (uint16_t error = SeekFrom(1, handle, 0, position)) return error;
    if (uint16_t error = SeekFrom(2, handle, 0, bytes)) return error;
    uint32_t ignored;
    return SeekFrom(0, handle, position, ignored);
}

uint16_t Close(uint16_t handle) {
    RegisterBlock r = LocalRegisters(0x3E00);
    r.BX = handle;
    return DosCall(r);
}

uint16_t Lock(uint16_t handle, uint8_t subFunction, uint32_t offset, uint32_t length) {
    RegisterBlock r = LocalRegisters(MakeWord(0x5C, subFunction));
    r.BX = handle;
    r.CX = static_cast<uint16_t>(offset >> 16);
    r.DX = static_cast<uint16_t>(offset);
    r.SI = static_cast<uint16_t>(length >> 16);
    r.DI = static_cast<uint16_t>(length);
    return DosCall(r);
}

FindResult FindFirst(const char* name, uint8_t attribute) {
    FindResult result{ErrNone, 0, 0};
    RegisterBlock r = LocalRegisters(0x2F00);   // the caller's transfer area, put back after
    DosCall(r);
    uint16_t savedSegment = r.ES;
    uint16_t savedOffset = r.BX;

    r = LocalRegisters(0x1A00);
    r.DX = Offset(FindArea);
    DosCall(r);

    r = LocalRegisters(0x4E00);
    r.CX = attribute;
    r.DX = Offset(name);
    result.error = DosCall(r);
    if (result.error == ErrNone) {
        result.attribute = FindArea[0x15];
        result.size = static_cast<uint32_t>(FindArea[0x1A]) | (static_cast<uint32_t>(FindArea[0x1B]) << 8) |
                      (static_cast<uint32_t>(FindArea[0x1C]) << 16) |
                      (static_cast<uint32_t>(FindArea[0x1D]) << 24);
    }

    r = LocalRegisters(0x1A00);
    r.DS = savedSegment;
    r.DX = savedOffset;
    DosCall(r);
    return result;
}

}  // namespace platform::machine
