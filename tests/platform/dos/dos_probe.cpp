// DOSPROBE.COM FILE: asks this DOS the questions whose answers decide what the
// DOS tests can prove (region locks, sharing modes, create over an open file,
// the multiplex and multitasker calls, the clocks, the command line) and writes
// one "name=answer" line per question into FILE. An answer is "ok", "error n"
// (carry set, AX = n) or the registers a call returns, in hex.
#include <cstddef>

#include "platform/dos/dos.h"
#include "platform/platform.h"

extern "C" void* memset(void* destination, int value, size_t count);
extern "C" void* memcpy(void* destination, const void* source, size_t count);
extern "C" void* memmove(void* destination, const void* source, size_t count);

using namespace platform;

namespace {

char Report[2048];
uint16_t Used;

void Put(const char* text) {
    while (*text != '\0' && Used < sizeof Report) Report[Used++] = *text++;
}

void PutText(Text text) {
    for (uint16_t i = 0; i < text.length && Used < sizeof Report; ++i) Report[Used++] = text.chars[i];
}

void PutHex(uint16_t value) {
    const char* digits = "0123456789ABCDEF";
    char text[5] = {digits[value >> 12], digits[(value >> 8) & 15], digits[(value >> 4) & 15], digits[value & 15], 0};
    Put(text);
}

void PutDecimal(uint16_t value) {
    char text[6];
    uint8_t n = 0;
    do {
        text[n++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0);
    while (n > 0 && Used < sizeof Report) Report[Used++] = text[--n];
}

void Line(const char* name) {
    Put(name);
    Put("=");
}

void End() { Put("\r\n"); }

void Outcome(const char* name, uint16_t error) {
    Line(name);
    if (error == ErrNone) {
        Put("ok");
    } else {
        Put("error ");
        PutDecimal(error);
    }
    End();
}

// One DOS call on data of this segment; carry gives the error.
uint16_t Dos(RegisterBlock& r) { return dos::DosCall(r); }

uint16_t OpenRaw(const char* name, uint8_t mode, uint16_t& handle) {
    RegisterBlock r = dos::LocalRegisters(MakeWord(0x3D, mode));
    r.DX = dos::Offset(name);
    uint16_t error = Dos(r);
    handle = error == ErrNone ? r.AX : 0xFFFF;
    return error;
}

uint16_t CreateRaw(uint8_t function, const char* name, uint16_t& handle) {
    RegisterBlock r = dos::LocalRegisters(MakeWord(function, 0));
    r.DX = dos::Offset(name);
    uint16_t error = Dos(r);
    handle = error == ErrNone ? r.AX : 0xFFFF;
    return error;
}

uint16_t Transfer(uint8_t function, uint16_t handle, void* buffer, uint16_t bytes) {
    RegisterBlock r = dos::LocalRegisters(MakeWord(function, 0));
    r.BX = handle;
    r.CX = bytes;
    r.DX = dos::Offset(buffer);
    uint16_t error = Dos(r);
    if (error == ErrNone && r.AX != bytes) return ErrShortRead;
    return error;
}

uint16_t SeekStart(uint16_t handle) {
    RegisterBlock r = dos::LocalRegisters(0x4200);
    r.BX = handle;
    return Dos(r);
}

uint32_t SizeOf(uint16_t handle) {
    RegisterBlock r = dos::LocalRegisters(0x4202);
    r.BX = handle;
    Dos(r);
    return (static_cast<uint32_t>(r.DX) << 16) | r.AX;
}

void CloseRaw(uint16_t handle) {
    RegisterBlock r = dos::LocalRegisters(0x3E00);
    r.BX = handle;
    Dos(r);
}

// The four registers a call sets and reads back, as each probe line gives them.
void PutFourRegisters(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    Put("AX=");
    PutHex(ax);
    Put(" BX=");
    PutHex(bx);
    Put(" CX=");
    PutHex(cx);
    Put(" DX=");
    PutHex(dx);
}

void Registers(const char* name, uint8_t vector, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    RegisterBlock r = dos::LocalRegisters(ax);
    r.BX = bx;
    r.CX = cx;
    r.DX = dx;
    SoftwareInterrupt(vector, r);
    Line(name);
    PutFourRegisters(r.AX, r.BX, r.CX, r.DX);
    Put(" CF=");
    PutDecimal(r.Flags & CarryFlag);
    End();
}

const char DataName[] = "PROBE.DAT";
const char MissingName[] = "PROBENEW.DAT";
uint8_t Bytes[16];

// The same call made in place: its four registers, as Registers gives them.
void InPlace(const char* name, uint8_t vector, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    const CallRegisters& r = InterruptInPlace(vector, ax, bx, cx, dx);
    Line(name);
    PutFourRegisters(r.AX, r.BX, r.CX, r.DX);
    End();
}

void ProbeLocks() {
    uint16_t a, b, error;
    CreateRaw(0x3C, DataName, a);
    Transfer(0x40, a, Bytes, sizeof Bytes);
    CloseRaw(a);

    OpenRaw(DataName, OpenReadWriteDenyNone, a);
    Outcome("lock", LockRegion(a, 0, 4));
    Outcome("unlock", UnlockRegion(a, 0, 4));
    Outcome("lock.far", LockRegion(a, 0x10000, 0x20000));
    Outcome("lock.badhandle", LockRegion(200, 0, 4));
    OpenRaw(DataName, OpenReadWriteDenyNone, b);
    LockRegion(a, 0, 8);
    Outcome("lockedread", Transfer(0x3F, b, Bytes, 4));
    SeekStart(b);
    Outcome("lockedwrite", Transfer(0x40, b, Bytes, 4));
    CloseRaw(b);
    CloseRaw(a);

    // Deny-all (12h) then deny-none (42h) and a second deny-all on the same file.
    OpenRaw(DataName, 0x12, a);
    error = OpenRaw(DataName, OpenReadWriteDenyNone, b);
    Outcome("denyall.then.denynone", error);
    if (error == ErrNone) CloseRaw(b);
    error = OpenRaw(DataName, 0x12, b);
    Outcome("denyall.then.denyall", error);
    if (error == ErrNone) CloseRaw(b);
    CloseRaw(a);

    Outcome("createnew.existing", CreateRaw(0x5B, DataName, a));
    error = CreateRaw(0x5B, MissingName, a);
    Outcome("createnew.missing", error);
    if (error == ErrNone) CloseRaw(a);

    // Create over a file that another handle holds open.
    OpenRaw(DataName, OpenReadWriteDenyNone, a);
    error = CreateRaw(0x3C, DataName, b);
    Line("create.over.open");
    if (error == ErrNone) {
        Put("size seen by the other handle ");
        PutDecimal(static_cast<uint16_t>(SizeOf(a)));
        CloseRaw(b);
    } else {
        Put("error ");
        PutDecimal(error);
    }
    End();
    CloseRaw(a);

    // The read-only attribute (4301h): kept or not, and whether an open for
    // writing then fails.
    RegisterBlock r = dos::LocalRegisters(0x4301);
    r.CX = AttrReadOnly;
    r.DX = dos::Offset(DataName);
    Outcome("readonly.set", Dos(r));
    r = dos::LocalRegisters(0x4300);
    r.DX = dos::Offset(DataName);
    Dos(r);
    Line("readonly.get");
    PutHex(r.CX);
    End();
    error = OpenRaw(DataName, OpenReadWriteDenyNone, a);
    Outcome("readonly.open", error);
    if (error == ErrNone) CloseRaw(a);
}

void ProbeClocks() {
    RegisterBlock r = dos::LocalRegisters(0x0000);
    uint32_t before = BiosTickCount();
    SoftwareInterrupt(0x1A, r);
    uint32_t after = BiosTickCount();
    uint32_t service = (static_cast<uint32_t>(r.CX) << 16) | r.DX;
    Line("ticks.midnight");
    PutDecimal(LowByte(r.AX));
    End();
    Line("ticks.agree");
    Put(service >= before && service <= after ? "yes" : "no");
    End();
}

// The backend's heap: room in the segment for the size refresh's buffer, the
// newest block given back for the next, and null when the segment has no room.
void ProbeHeap() {
    void* first = AllocateBuffer(20000);
    Line("heap.20000");
    Put(first != nullptr && dos::Offset(first) > dos::Offset(Report) ? "ok" : "none");
    End();
    FreeBuffer(first, 20000);
    void* again = AllocateBuffer(100);
    Line("heap.reused");
    Put(again == first ? "yes" : "no");
    End();
    FreeBuffer(again, 100);
    Line("heap.65535");
    Put(AllocateBuffer(65535) == nullptr ? "none" : "ok");
    End();
}

// The backend's memset, memcpy and memmove, called as the compiler calls them,
// on every length up to a few words past a multiple of four, from every
// alignment: exactly the bytes asked for change, those around them keep their
// guard; memmove also within one area, its destination three bytes above or
// below its source.
using SetRoutine = void* (*)(void*, int, size_t);
using CopyRoutine = void* (*)(void*, const void*, size_t);
SetRoutine volatile Set = memset;
CopyRoutine volatile Copy = memcpy;
CopyRoutine volatile Move = memmove;
uint8_t Area[64];
uint8_t Source[64];

void PutFirstFault(const char* name, uint16_t length, uint16_t start) {
    Line(name);
    if (length == 0xFFFF) {
        Put("ok");
    } else {
        Put("wrong at length ");
        PutDecimal(length);
        Put(" from ");
        PutDecimal(start);
    }
    End();
}

void ProbeMemoryRoutines() {
    for (uint16_t i = 0; i < sizeof Source; ++i) Source[i] = static_cast<uint8_t>(0x80 + i);
    uint16_t setFault = 0xFFFF, setStart = 0, copyFault = 0xFFFF, copyStart = 0;
    for (uint16_t start = 0; start < 4; ++start) {
        for (uint16_t length = 0; length <= 40; ++length) {
            for (uint8_t& byte : Area) byte = 0x5A;
            void* back = Set(Area + 8 + start, 0x1C7, length);   // only the low byte is stored
            bool right = back == Area + 8 + start;
            for (uint16_t i = 0; i < sizeof Area; ++i) {
                bool inside = i >= 8 + start && i < 8 + start + length;
                right = right && Area[i] == (inside ? 0xC7 : 0x5A);
            }
            if (!right && setFault == 0xFFFF) setFault = length, setStart = start;

            for (uint8_t& byte : Area) byte = 0x5A;
            back = Copy(Area + 8 + start, Source + 3, length);
            right = back == Area + 8 + start;
            for (uint16_t i = 0; i < sizeof Area; ++i) {
                bool inside = i >= 8 + start && i < 8 + start + length;
                right = right && Area[i] == (inside ? Source[3 + i - 8 - start] : 0x5A);
            }
            if (!right && copyFault == 0xFFFF) copyFault = length, copyStart = start;
        }
    }
    PutFirstFault("memory.set", setFault, setStart);
    PutFirstFault("memory.copy", copyFault, copyStart);

    uint16_t moveFault = 0xFFFF, moveStart = 0;
    constexpr int Shifts[] = {3, -3, 40};
    for (int shift : Shifts) {
        for (uint16_t start = 0; start < 4; ++start) {
            for (uint16_t length = 0; length <= 40; ++length) {
                uint16_t from = 8 + start;
                auto to = static_cast<uint16_t>(from + shift);
                if (to + length > sizeof Area) continue;
                for (uint16_t i = 0; i < sizeof Area; ++i) Area[i] = static_cast<uint8_t>(0x80 + i);
                void* back = Move(Area + to, Area + from, length);
                bool right = back == Area + to;
                for (uint16_t i = 0; i < sizeof Area; ++i) {
                    bool inside = i >= to && i < to + length;
                    right = right && Area[i] == static_cast<uint8_t>(0x80 + (inside ? i - to + from : i));
                }
                if (!right && moveFault == 0xFFFF) moveFault = length, moveStart = start;
            }
        }
    }
    PutFirstFault("memory.move", moveFault, moveStart);
}

}  // namespace

void platform::ProgramMain() {
    if (ArgumentCount() < 1) Halt(3);

    Registers("version", 0x21, 0x3000);
    Registers("ioctl.stdout", 0x21, 0x4400, 1);
    Registers("mux.1600", 0x2F, 0x1600);
    Registers("mux.1680", 0x2F, 0x1680);
    Registers("mux.4680", 0x2F, 0x4680);
    Registers("doubledos.e400", 0x21, 0xE400);
    Registers("desqview.2b01", 0x21, 0x2B01, 0, 0x4445, 0x5351);
    Registers("int15.1000", 0x15, 0x1000);
    Registers("int28", 0x28, 0x0000);
    Registers("video.0f00", 0x10, 0x0F00);
    // Each vector the backend raises in place, and one it does not.
    InPlace("inplace.version", 0x21, 0x3000);
    InPlace("inplace.mux.1600", 0x2F, 0x1600);
    InPlace("inplace.mux.4680", 0x2F, 0x4680);
    InPlace("inplace.doubledos.e400", 0x21, 0xE400);
    InPlace("inplace.desqview.2b01", 0x21, 0x2B01, 0, 0x4445, 0x5351);
    InPlace("inplace.video.0f00", 0x10, 0x0F00);
    InPlace("inplace.int15.1000", 0x15, 0x1000);
    // The backend's critical-error handler: installed, and answering Fail.
    Line("int24.ours");
    Put(InterruptVector(0x24).segment == dos::ProgramSegment() ? "yes" : "no");
    End();
    Registers("int24", 0x24, 0x3800, 0, 0, 0);
    ProbeLocks();
    ProbeClocks();
    ProbeHeap();
    ProbeMemoryRoutines();

    Line("arguments");
    PutDecimal(ArgumentCount());
    for (uint16_t i = 1; i <= ArgumentCount(); ++i) {
        Put(" [");
        PutText(Argument(i));
        Put("]");
    }
    End();
    Line("tail.length");
    PutHex(dos::PeekByte(dos::ProgramSegment(), 0x80));
    End();
    Line("ririr");
    Text home = EnvironmentVariable("ririr"_text);
    PutText(home);
    End();
    // Every name gets room of its own: the first view still reads the same
    // after lookups of others, until the rooms run out.
    Line("environment.others");
    PutText(EnvironmentVariable("QUILLFEN_QUIET"_text));
    Put(" ");
    PutText(EnvironmentVariable("COMSPEC"_text));
    Put(" ");
    PutText(EnvironmentVariable("PATH"_text));
    Put(" [");
    PutText(EnvironmentVariable("FIFTHNAME"_text));
    Put("] [");
    PutText(EnvironmentVariable("SIXTEEN_CHARS_NM"_text));
    Put("] ");
    PutText(EnvironmentVariable("RIRIR"_text));
    End();
    Line("environment.kept");
    PutText(home);
    End();

    FileRecord out;
    AssignFile(out, Argument(1));
    CreateFile(out, 1);
    CheckLastError();
    WriteRecords(out, Report, Used);
    CheckLastError();
    CloseFile(out);
    CheckLastError();
}
