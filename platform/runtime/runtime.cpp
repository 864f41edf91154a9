// The runtime layer shared by both backends: files with record sizes, the last
// error number, the checked-operation rule, console text and colours, the exit
// chain and halt. Built on the machine primitives of machine.h.
#include "platform/runtime/machine.h"

namespace platform {
namespace {

uint16_t LastErrorNumber = 0;
uint8_t OpenMode = OpenReadWriteDenyNone;
uint8_t CurrentAttribute = 0;
bool AttributeKnown = false;

ExitProcedure NewestExitProcedure = nullptr;
uint8_t ProgramExitCode = 0;
bool RuntimeErrorPending = false;
uint16_t RuntimeErrorNumber = 0;
const char* RuntimeErrorFile = nullptr;
FarPointer RuntimeErrorPlace{0, 0};

// The name of the file whose operation failed last, for the line that explains
// a runtime error where the platform has one; null when the last failure was no
// file's (the console, memory). It points into the file's own record, which is
// still there when the error ends the program: a checked operation follows the
// operation it checks.
const char* FailedFileName = nullptr;

// A failure is kept until it is read; a later success does not clear it.
void Fail(uint16_t error) {
    if (error == ErrNone) return;
    LastErrorNumber = error;
    FailedFileName = nullptr;
}

const char* SystemName(const FileRecord& file);

void FailOn(const FileRecord& file, uint16_t error) {
    if (error == ErrNone) return;
    LastErrorNumber = error;
    if (NoticesHaveAPlace) FailedFileName = SystemName(file);
}

bool RequireOpen(FileRecord& file) {
    if (file.open) return true;
    FailOn(file, ErrFileNotOpen);
    return false;
}

uint8_t Attribute() {
    if (!AttributeKnown) {
        CurrentAttribute = machine::InitialAttribute();
        AttributeKnown = true;
    }
    return CurrentAttribute;
}

// The system would see only the part of a name before a NUL byte (another file),
// or a cut name: such a name is answered here as one that does not exist. 0 for
// a name that can be handed over whole.
uint16_t NameError(Text name) {
    if (name.length > FileNameCapacity) return ErrPathNotFound;
    if (name.length == 0) return ErrNone;   // a view of no characters may have none at all
    // Up to the first NUL byte only the NUL is looked for, by the backend's
    // memchr (on DOS one string instruction): a name without one, all but a
    // few, costs that search alone.
    const char* c = static_cast<const char*>(__builtin_memchr(name.chars, '\0', name.length));
    if (c == nullptr) return ErrNone;
    const char* end = name.chars + name.length;
    for (; c != end; ++c) {
        if (*c == '\\' || *c == '/') return ErrPathNotFound;
    }
    return ErrFileNotFound;
}

// Moves bytes in pieces a DOS transfer can carry (at most 65,535 each).
using Transfer = uint16_t (*)(uint16_t handle, void* buffer, uint16_t bytes, uint16_t& moved);

uint16_t TransferRecords(FileRecord& file, uint8_t* buffer, uint16_t count, Transfer transfer,
                         uint16_t shortError) {
    uint32_t remaining = static_cast<uint32_t>(count) * file.recordSize;
    while (remaining > 0) {
        uint16_t piece = remaining > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(remaining);
        uint16_t moved = 0;
        uint16_t error = transfer(file.handle, buffer, piece, moved);
        if (error != ErrNone) return error;
        if (moved < piece) return shortError;
        buffer += piece;
        remaining -= piece;
    }
    return ErrNone;
}

uint16_t ReadTransfer(uint16_t handle, void* buffer, uint16_t bytes, uint16_t& moved) {
    return machine::Read(handle, buffer, bytes, moved);
}
uint16_t WriteTransfer(uint16_t handle, void* buffer, uint16_t bytes, uint16_t& moved) {
    return machine::Write(handle, buffer, bytes, moved);
}


void WriteDecimal(uint32_t value) {
    char text[DecimalDigitsCapacity];
    uint8_t n = DecimalDigits(value, text);
    Fail(machine::ConsoleWrite(text, n, Attribute()));
}

void WriteHexWord(char* out, uint16_t word) {
    const char* hex = "0123456789ABCDEF";
    for (int i = 3; i >= 0; --i) {
        out[i] = hex[word & 0xF];
        word = static_cast<uint16_t>(word >> 4);
    }
}

[[noreturn]] void RunExitChainAndEnd() {
    while (NewestExitProcedure != nullptr) {
        ExitProcedure procedure = NewestExitProcedure;
        NewestExitProcedure = nullptr;
        procedure();
    }
    // Console output the backend held back is checked here, as the console
    // write it is: its failure ends the program as a runtime error would.
    if (uint16_t error = machine::ConsoleFlush(); error != ErrNone && !RuntimeErrorPending) {
        RuntimeErrorNumber = error;
        RuntimeErrorPlace = machine::CodePlace(__builtin_return_address(0));
        RuntimeErrorPending = true;
        ProgramExitCode = static_cast<uint8_t>(error);
    }
    if (RuntimeErrorPending) {
        RuntimeErrorPending = false;
        // "Runtime error nnn at ssss:oooo." and a line end; a console that
        // cannot take it any more is left alone, the exit code still tells.
        char line[] = "Runtime error 000 at 0000:0000.";
        uint16_t n = RuntimeErrorNumber;
        if (n > 999) n = 999;
        char digits[DecimalDigitsCapacity];
        uint8_t count = DecimalDigits(n, digits);
        for (uint8_t i = 0; i < count; ++i) line[17 - count + i] = digits[i];   // over the zeros
        WriteHexWord(line + 21, RuntimeErrorPlace.segment);
        WriteHexWord(line + 26, RuntimeErrorPlace.offset);
        machine::ConsoleWrite(line, sizeof line - 1, Attribute());
        machine::ConsoleLineEnd(Attribute());
        if (RuntimeErrorFile != nullptr) machine::ExplainRuntimeError(RuntimeErrorNumber, RuntimeErrorFile);
    }
    machine::Terminate(ProgramExitCode);
}

[[noreturn]] void RuntimeError(uint16_t error, void* returnAddress) {
    RuntimeErrorNumber = error;
    RuntimeErrorFile = FailedFileName;
    RuntimeErrorPlace = machine::CodePlace(returnAddress);
    RuntimeErrorPending = true;
    ProgramExitCode = static_cast<uint8_t>(error);
    RunExitChainAndEnd();
}

// Console writes are checked at once; the failing place is the core's caller.
#define QUILLFEN_CHECK_CONSOLE()                                                  \
    do {                                                                          \
        if (LastErrorNumber != ErrNone) {                                         \
            uint16_t failed = LastErrorNumber;                                    \
            LastErrorNumber = ErrNone;                                            \
            RuntimeError(failed, __builtin_return_address(0));                    \
        }                                                                         \
    } while (0)

}  // namespace

// --- names of file records ----------------------------------------------------
//
// The names live in one pool, packed one after another, each in a slot that
// belongs to the record it was first stored for: storing a name for that record
// again reuses its slot when the name fits, so a record that is assigned over
// and over (the fresh handle of a size refresh) takes one slot. A copy of a
// record reads its original's name and, assigned itself, gets a slot of its
// own, so the original keeps its name. Slots are not given back: a run assigns
// a handful of names, and the pool holds a great many.

namespace {

struct NameSlot {
    const FileRecord* owner;
    uint32_t start;       // in NamePool
    uint16_t capacity;    // characters, the zero byte after them aside
    uint16_t length;
};

constexpr uint16_t NameSlotCount = QUILLFEN_NAME_SLOTS;
constexpr uint32_t NamePoolSize = QUILLFEN_NAME_POOL_SIZE;
static_assert(NamePoolSize >= 4u * (FileNameCapacity + 1u), "the pool must hold the longest names of a run");
// A slot's room is rounded up to this, so that a name a little longer than the
// one before fits the same slot.
constexpr uint16_t NameGrain = 64;

// Only the slots counted in NameSlotsUsed are read, each set whole when taken.
QUILLFEN_UNCLEARED NameSlot NameSlots[NameSlotCount];
uint16_t NameSlotsUsed = 0;
QUILLFEN_BULK_STORAGE_PAGED QUILLFEN_UNCLEARED char NamePool[NamePoolSize];
uint32_t NamePoolUsed = 0;

const NameSlot* SlotOf(const FileRecord& file) {
    if (file.nameSlot == 0 || file.nameSlot > NameSlotsUsed) return nullptr;
    return &NameSlots[file.nameSlot - 1];
}

// The record's own slot when the name fits it, else a new one; null when the
// pool is full.
NameSlot* SlotFor(FileRecord& file, uint16_t length) {
    if (const NameSlot* own = SlotOf(file); own != nullptr && own->owner == &file && own->capacity >= length) {
        return const_cast<NameSlot*>(own);
    }
    uint32_t room = (length + 1u + NameGrain - 1u) / NameGrain * NameGrain;
    if (NameSlotsUsed == NameSlotCount || NamePoolSize - NamePoolUsed < room) return nullptr;
    NameSlot* slot = &NameSlots[NameSlotsUsed++];
    *slot = NameSlot{&file, NamePoolUsed, static_cast<uint16_t>(room - 1u), 0};
    NamePoolUsed += room;
    file.nameSlot = NameSlotsUsed;
    return slot;
}

// The path of the last find first, kept as a record's name is: it reaches the
// machine from the store, which a run has touched already, rather than from a
// path's room on the stack.
FileRecord SearchedName;

// The stored name with its zero byte, as the machine takes a name.
const char* SystemName(const FileRecord& file) {
    const NameSlot* slot = SlotOf(file);
    return slot == nullptr ? "" : NamePool + slot->start;
}

}  // namespace

void ForgetFileNames() {
    NameSlotsUsed = 0;
    NamePoolUsed = 0;
}

Text FileName(const FileRecord& file) {
    const NameSlot* slot = SlotOf(file);
    return slot == nullptr ? Text{"", 0} : Text{NamePool + slot->start, slot->length};
}

// --- files -------------------------------------------------------------------

void AssignFile(FileRecord& file, Text name) {
    file.nameError = NameError(name);
    uint16_t n = name.length < FileNameCapacity ? name.length : FileNameCapacity;
    NameSlot* slot = SlotFor(file, n);
    if (slot == nullptr) {
        file.nameSlot = 0;
        if (file.nameError == ErrNone) file.nameError = ErrTooManyOpenFiles;
    } else {
        char* stored = NamePool + slot->start;
        CopyChars(stored, name.chars, n);
        stored[n] = '\0';
        slot->length = n;
    }
    file.open = false;
    file.handle = 0;
    file.recordSize = 0;
}

void SetOpenMode(uint8_t mode) { OpenMode = mode; }

namespace {
// Binds the record to the handle that an open or create gave, or keeps the error.
void Attach(FileRecord& file, uint16_t recordSize, uint16_t error, uint16_t handle) {
    if (error != ErrNone) {
        FailOn(file, error);
        return;
    }
    file.handle = handle;
    file.recordSize = recordSize == 0 ? 1 : recordSize;
    file.open = true;
}

void Create(FileRecord& file, uint16_t recordSize, bool onlyWhenMissing) {
    if (file.open) CloseFile(file);
    uint16_t handle = 0;
    uint16_t error = file.nameError;
    if (error == ErrNone) error = machine::Create(SystemName(file), onlyWhenMissing, handle);
    Attach(file, recordSize, error, handle);
}
}  // namespace

void OpenExisting(FileRecord& file, uint16_t recordSize) {
    if (file.open) CloseFile(file);
    uint16_t handle = 0;
    uint16_t error = file.nameError;
    if (error == ErrNone) error = machine::Open(SystemName(file), OpenMode, handle);
    Attach(file, recordSize, error, handle);
}

void CreateFile(FileRecord& file, uint16_t recordSize) { Create(file, recordSize, false); }
void CreateNewFile(FileRecord& file, uint16_t recordSize) { Create(file, recordSize, true); }

void SeekRecord(FileRecord& file, int32_t record) {
    if (!RequireOpen(file)) return;
    uint32_t offset = static_cast<uint32_t>(record) * file.recordSize;
    FailOn(file, machine::Seek(file.handle, offset));
}

int32_t FileSizeInRecords(FileRecord& file) {
    if (!RequireOpen(file)) return 0;
    uint64_t bytes = 0;
    uint16_t error = machine::Size(file.handle, bytes);
    if (error != ErrNone) {
        FailOn(file, error);
        return 0;
    }
    // Only the low 32 bits are divided (the DOS build has no 64-bit division);
    // anything beyond them is more records than an int32_t counts anyway.
    constexpr uint32_t MostRecords = 0x7FFFFFFFu;
    if ((bytes >> 32) != 0) return static_cast<int32_t>(MostRecords);
    uint32_t records = static_cast<uint32_t>(bytes) / file.recordSize;
    return static_cast<int32_t>(records > MostRecords ? MostRecords : records);
}

void ReadRecords(FileRecord& file, void* buffer, uint16_t count) {
    if (!RequireOpen(file)) return;
    FailOn(file, TransferRecords(file, static_cast<uint8_t*>(buffer), count, ReadTransfer, ErrShortRead));
}

void WriteRecords(FileRecord& file, const void* buffer, uint16_t count) {
    if (!RequireOpen(file)) return;
    // The transfer only reads from the buffer when it writes.
    FailOn(file, TransferRecords(file, static_cast<uint8_t*>(const_cast<void*>(buffer)), count,
                         WriteTransfer, ErrShortWrite));
}

void WriteZeroRecords(FileRecord& file, const void* zeros, uint16_t zerosBytes, uint32_t count) {
    if (!RequireOpen(file)) return;
    uint32_t bytes = count * file.recordSize;
    uint32_t moved = 0;
    uint16_t error = machine::WriteZeros(file.handle, zeros, zerosBytes, bytes, moved);
    FailOn(file, error != ErrNone ? error : moved < bytes ? ErrShortWrite : ErrNone);
}

void CloseFile(FileRecord& file) {
    if (!RequireOpen(file)) return;
    uint16_t error = machine::Close(file.handle);
    file.open = false;
    FailOn(file, error);
}

void SetFileEnd(FileRecord& file) {
    if (!RequireOpen(file)) return;
    FailOn(file, machine::SetEnd(file.handle));
}

void CutFileEnd(FileRecord& file) {
    if (!RequireOpen(file)) return;
    Fail(machine::CutEnd(file.handle));
}

uint16_t LastError() {
    uint16_t error = LastErrorNumber;
    LastErrorNumber = ErrNone;
    return error;
}

uint16_t PeekLastError() { return LastErrorNumber; }

void SetLastError(uint16_t error) { Fail(error); }

void SetFileError(const FileRecord& file, uint16_t error) { FailOn(file, error); }

__attribute__((noinline)) void CheckLastError() {
    if (LastErrorNumber == ErrNone) return;
    uint16_t error = LastErrorNumber;
    LastErrorNumber = ErrNone;
    RuntimeError(error, __builtin_return_address(0));
}

uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
    return machine::Lock(handle, LockSubFunction, offset, length);
}

uint16_t UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length) {
    return machine::Lock(handle, UnlockSubFunction, offset, length);
}

FindResult FindFirst(Text path, uint8_t attribute) {
    AssignFile(SearchedName, path);
    if (SearchedName.nameError != ErrNone) return FindResult{SearchedName.nameError, 0, 0};
    return machine::FindFirst(SystemName(SearchedName), attribute);
}

// --- arguments and environment -------------------------------------------------

uint16_t ArgumentCount() { return machine::ArgumentCount(); }

Text Argument(uint16_t index) {
    if (index == 0 || index > machine::ArgumentCount()) return Text{"", 0};
    return machine::Argument(index);
}

Text EnvironmentVariable(Text name) {
    // The names the program asks after are a word each: room for a whole
    // path's name here would take the run a page deeper into its stack. A
    // longer name is never set, rather than cut into another.
    char upper[64];
    if (name.length >= sizeof upper) return Text{"", 0};
    for (uint16_t i = 0; i < name.length; ++i) {
        char c = name.chars[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    upper[name.length] = '\0';
    return machine::Environment(upper);
}

// --- console -------------------------------------------------------------------

__attribute__((noinline)) void WriteText(Text text) {
    Fail(machine::ConsoleWrite(text.chars, text.length, Attribute()));
    QUILLFEN_CHECK_CONSOLE();
}

__attribute__((noinline)) void WriteNumber(uint32_t value) {
    WriteDecimal(value);
    QUILLFEN_CHECK_CONSOLE();
}

__attribute__((noinline)) void WriteLine(Text text) {
    Fail(machine::ConsoleWrite(text.chars, text.length, Attribute()));
    if (LastErrorNumber == ErrNone) Fail(machine::ConsoleLineEnd(Attribute()));
    QUILLFEN_CHECK_CONSOLE();
}

__attribute__((noinline)) void WriteLine() {
    Fail(machine::ConsoleLineEnd(Attribute()));
    QUILLFEN_CHECK_CONSOLE();
}

void SetTextColor(uint8_t color) {
    uint8_t attribute = static_cast<uint8_t>((Attribute() & 0x70) | (color & 0x0F));
    if (color > 15) attribute = static_cast<uint8_t>(attribute | 0x80);
    CurrentAttribute = attribute;
}

void SetTextBackground(uint8_t color) {
    CurrentAttribute = static_cast<uint8_t>((Attribute() & 0x8F) | ((color & 0x07) << 4));
}

uint8_t TextAttribute() { return Attribute(); }

// --- exit chain and halt -----------------------------------------------------------

void ChainExitProcedure(ExitLink& link, ExitProcedure procedure) {
    // One exchange: the first module to chain touches the chain's page with a
    // write, which the system maps at once, where a read would map a shared
    // page of zeros first and the write then take a second fault to copy it.
    link.saved = __atomic_exchange_n(&NewestExitProcedure, procedure, __ATOMIC_RELAXED);
}

void ResumeExitChain(const ExitLink& link) { NewestExitProcedure = link.saved; }

void Halt(uint8_t code) {
    // After a runtime error the program ends with that error's line, so an exit
    // procedure that halts on its way out keeps the code the line carries.
    if (!RuntimeErrorPending) ProgramExitCode = code;
    RunExitChainAndEnd();
}

}  // namespace platform
