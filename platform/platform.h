// The one seam between Quillfen's portable core and the machine it runs on.
//
// Everything the core asks of MS-DOS, the BIOS and the runtime goes through the
// declarations below. Each backend (platform/dos for QUILLFEN.COM, platform/posix
// for the Linux program) defines all of them; the build picks the backend, so code
// written for the wrong target fails to link rather than to behave.
//
// Errors have one vocabulary: DOS error numbers plus the runtime's own (100, 101,
// 103, 150+, 203). A backend translates its system's errors before they get here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Storage of which a run uses the first bytes at most (a buffer with room for
// the longest name, the zeros of a growth): the Linux build keeps it after all
// other state, so that the state every run reads and writes lies in few pages
// and a run touches few pages for the first time, each of them a page fault.
// The DOS program has one segment and keeps it where the compiler puts it.
#if QUILLFEN_BULK_STORAGE_APART
#define QUILLFEN_BULK_STORAGE [[gnu::section(".lbss.quillfen")]]
#else
#define QUILLFEN_BULK_STORAGE
#endif

// Bulk storage that starts a page of its own: the first bytes, all a run
// uses of it, then lie in one page whatever lies before it.
#if QUILLFEN_BULK_STORAGE_APART
#define QUILLFEN_BULK_STORAGE_PAGED [[gnu::section(".lbss.quillfen.paged"), gnu::aligned(4096)]]
#else
#define QUILLFEN_BULK_STORAGE_PAGED
#endif

// Storage that only some runs touch at all (the words of a refusal, the locks
// a run holds): the Linux build keeps it after the bulk storage every run
// starts on, so that it never stands between two pages a run touches.
#if QUILLFEN_BULK_STORAGE_APART
#define QUILLFEN_RARE_STORAGE [[gnu::section(".lbss.quillfen.rare")]]
#else
#define QUILLFEN_RARE_STORAGE
#endif

// A function whose frame is kept apart from its callers' (noinline): on
// Linux a name's room is a whole path's, and in the frame of an open it would
// push every call the open makes a page or two deeper into the stack. The DOS
// program's names are short and its calls dear: there it is part of each
// caller, as if written there.
#if QUILLFEN_FRAMES_APART
#define QUILLFEN_FRAME_APART [[gnu::noinline]]
#else
#define QUILLFEN_FRAME_APART [[gnu::always_inline]] inline
#endif

// Storage that is written before any of it is read: its module's initialiser
// sets all of it, or a count kept beside it says how much of it holds anything.
// The DOS start-up code clears .bss a double word a step, so such storage lies
// apart from it there, uncleared; the Linux program's .bss costs nothing to clear.
#if QUILLFEN_UNCLEARED_APART
#define QUILLFEN_UNCLEARED [[gnu::section(".noinit.quillfen")]]
#else
#define QUILLFEN_UNCLEARED
#endif

namespace platform {

// ---------------------------------------------------------------------------
// Error numbers
// ---------------------------------------------------------------------------

inline constexpr uint16_t ErrNone = 0;
inline constexpr uint16_t ErrInvalidFunction = 1;   // e.g. no file-sharing support for 5Ch
inline constexpr uint16_t ErrFileNotFound = 2;
inline constexpr uint16_t ErrPathNotFound = 3;
inline constexpr uint16_t ErrTooManyOpenFiles = 4;
inline constexpr uint16_t ErrAccessDenied = 5;
inline constexpr uint16_t ErrInvalidHandle = 6;
inline constexpr uint16_t ErrInvalidAccessCode = 12;
inline constexpr uint16_t ErrNoMoreFiles = 18;
inline constexpr uint16_t ErrSeekError = 25;
inline constexpr uint16_t ErrWriteFault = 29;
inline constexpr uint16_t ErrReadFault = 30;
inline constexpr uint16_t ErrGeneralFailure = 31;
inline constexpr uint16_t ErrSharingViolation = 32;
inline constexpr uint16_t ErrLockViolation = 33;
inline constexpr uint16_t ErrSharingBufferOverflow = 36;
inline constexpr uint16_t ErrFileExists = 80;
inline constexpr uint16_t ErrShortRead = 100;        // runtime: fewer records read than asked
inline constexpr uint16_t ErrShortWrite = 101;       // runtime: fewer records written than asked
inline constexpr uint16_t ErrFileNotOpen = 103;      // runtime: operation on a closed FileRecord
inline constexpr uint16_t ErrCriticalErrorBase = 150; // runtime: 150 + critical-error code
inline constexpr uint16_t ErrHeapOverflow = 203;     // runtime: an allocation could not be had

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

// A view of characters, not NUL-terminated. Names, paths and messages pass the
// seam in this form.
struct Text {
    const char* chars;
    uint16_t length;
};

constexpr Text operator""_text(const char* chars, std::size_t length) {
    return Text{chars, static_cast<uint16_t>(length)};
}

// The decimal digits of value, most significant first, written to out (room for
// DecimalDigitsCapacity); returns how many. Usable by the compiler, so a fixed
// text with a number in it can be made before the program runs.
inline constexpr uint8_t DecimalDigitsCapacity = 10;
constexpr uint8_t DecimalDigits(uint32_t value, char* out) {
    uint8_t n = 1;
    for (uint32_t rest = value / 10; rest != 0; rest /= 10) ++n;
    for (uint8_t i = n; i > 0; value /= 10) out[--i] = static_cast<char>('0' + value % 10);
    return n;
}

// A string of up to Capacity characters with a count of them: the count is a
// length byte for the BBS's own strings, 16 bits for paths that may be longer
// than a byte can count. A store into it cuts the value to the capacity:
// callers that must not cut check the length first.
template <typename Length, Length Capacity>
struct CountedString {
    Length length;
    char chars[Capacity];
};

// A length-prefixed string of the BBS's files: a length byte and up to Capacity
// characters.
template <uint8_t Capacity>
using ShortString = CountedString<uint8_t, Capacity>;

// A path of up to Capacity characters.
template <uint16_t Capacity>
using PathString = CountedString<uint16_t, Capacity>;

template <typename Length, Length Capacity>
constexpr Text AsText(const CountedString<Length, Capacity>& s) {
    return Text{s.chars, s.length};
}

// Copies count characters; the two may overlap (a string takes a view of
// itself). At run time through the backend's memmove, for the reason
// FillBytes gives; the compiler, making a fixed text, copies them itself. An
// empty text may have no characters at all (a null view), which memmove must
// never be handed, even for no bytes.
constexpr void CopyChars(char* to, const char* from, uint16_t count) {
    if (std::is_constant_evaluated()) {
        for (uint16_t i = 0; i < count; ++i) to[i] = from[i];
        return;
    }
    if (count != 0) __builtin_memmove(to, from, count);
}

template <typename Length, Length Capacity>
constexpr void Assign(CountedString<Length, Capacity>& s, Text value) {
    uint16_t n = value.length < Capacity ? value.length : Capacity;
    CopyChars(s.chars, value.chars, n);
    s.length = static_cast<Length>(n);
}

template <typename Length, Length Capacity>
constexpr void Append(CountedString<Length, Capacity>& s, Text value) {
    uint16_t room = static_cast<uint16_t>(Capacity - s.length);
    uint16_t n = value.length < room ? value.length : room;
    CopyChars(s.chars + s.length, value.chars, n);
    s.length = static_cast<Length>(s.length + n);
}

// Sets count bytes to value through the backend's memset. A loop of the core's
// own stays a loop of single bytes at -Os, which on DOS costs several
// instructions a byte where the backend's string instructions cost one a word.
inline void FillBytes(void* destination, uint8_t value, std::size_t count) {
    __builtin_memset(destination, value, count);
}

// ---------------------------------------------------------------------------
// Files with record sizes and the last error number
// ---------------------------------------------------------------------------

// How long a BBS home path and a file name may be, as the backend gives them
// (its build defines both): DOS keeps a home in 60 characters and a name in 79,
// Linux takes whatever its path limit takes.
inline constexpr uint16_t HomePathCapacity = QUILLFEN_HOME_PATH_CAPACITY;
inline constexpr uint16_t FileNameCapacity = QUILLFEN_FILE_NAME_CAPACITY;
static_assert(FileNameCapacity >= HomePathCapacity + 13, "a home's file names must fit a file record");

// The largest block the core moves in one transfer where it chooses the size
// (the zeros of a growth), as the backend's build gives it: a DOS program keeps
// it small in its one segment; on Linux each transfer is a system call, so the
// pieces are large.
inline constexpr uint16_t TransferPieceBytes = QUILLFEN_TRANSFER_PIECE_BYTES;

// One typed or untyped file. Its name is kept by the runtime, apart from the
// record (FileName gives it back): a record is a few bytes on both targets,
// although a name on Linux has a whole path's room, so the records in every
// module's state share a page or two.
struct FileRecord {
    uint16_t handle;
    bool open;
    uint16_t recordSize;
    // Nonzero when the name given cannot reach the system whole (it holds a NUL
    // byte, or is longer than a name may be), or the runtime had no room left
    // for it: the error every open and create of it then gives.
    uint16_t nameError;
    // Which of the runtime's stored names is the record's; 0 for none.
    uint16_t nameSlot;
};

// Open modes (DOS 3Dh AL): access in the low bits, sharing in bits 4-6.
inline constexpr uint8_t OpenReadOnlyDenyNone = 0x40;
inline constexpr uint8_t OpenReadWriteDenyNone = 0x42;

// Stores the name and marks the record closed. A name that holds a NUL byte or
// is longer than FileNameCapacity is never handed to the system, cut or whole:
// opening or creating it fails with 3 when the fault lies in a directory part
// of the name, else 2. The runtime keeps room for the names of many records at
// once; when it has none left for a new one, the record's opens and creates
// fail with 4 (too many open files).
void AssignFile(FileRecord& file, Text name);

// The name last stored for the record (cut to FileNameCapacity), empty when it
// has none. A copy of a record reads the same name.
Text FileName(const FileRecord& file);

// The open mode used by every later OpenExisting.
void SetOpenMode(uint8_t mode);

// The unchecked operations: each sets the last error number when it fails and
// leaves it as it was when it succeeds.
void OpenExisting(FileRecord& file, uint16_t recordSize);   // at position 0; closed on failure
void CreateFile(FileRecord& file, uint16_t recordSize);     // new or cut to 0; compatibility sharing
void CreateNewFile(FileRecord& file, uint16_t recordSize);  // only when missing, else ErrFileExists
void SeekRecord(FileRecord& file, int32_t record);          // past the end is accepted
// Whole records; position unchanged. A file of more records than an int32_t
// holds reports INT32_MAX: every record position the core can name lies inside
// it, so no size is ever wrapped into a short one.
int32_t FileSizeInRecords(FileRecord& file);
void ReadRecords(FileRecord& file, void* buffer, uint16_t count);        // short: 100
void WriteRecords(FileRecord& file, const void* buffer, uint16_t count); // short: 101
// count records of zeros at the position, as WriteRecords of them would put
// them there, with the same errors; zeros holds zerosBytes of them, written
// as often as it takes. Linux has the file system put the zeros there in one
// call where it can, with no byte written (fallocate); DOS writes them.
void WriteZeroRecords(FileRecord& file, const void* zeros, uint16_t zerosBytes, uint32_t count);
void CloseFile(FileRecord& file);                           // closed even when DOS reports an error

// Makes the file end at the current position, as DOS's write of zero bytes does
// (it sets the size that the handle holds and the directory keeps). The seam's
// WriteRecords of nothing changes nothing; this is the one way to move an end.
// On Linux, where a handle always sees the true size, it only ever extends. On
// DOS it cuts whatever another handle wrote past the position, so the core
// never moves the end of a file other nodes write.
void SetFileEnd(FileRecord& file);

// Makes the file end at the current position, cutting what lies past it: the
// same write of zero bytes on DOS; on Linux the one way to shorten a file. For
// bytes this program has just written itself, and nothing else.
void CutFileEnd(FileRecord& file);

// Returns the last error number and resets it to 0.
uint16_t LastError();

// Returns the last error number and leaves it set, for a look that decides
// what to do next before the checked operation reports it.
uint16_t PeekLastError();

// Makes error the last error number, as a failed operation of the core's own
// layers does (the text files' function slots); 0 leaves it as it is.
void SetLastError(uint16_t error);

// Makes error the last error number as a failed operation on file does, so the
// checked operation that follows names the file: for a failure the core put off
// while it mended what the failure left behind.
void SetFileError(const FileRecord& file, uint16_t error);

// The checked-operation rule: when the last error number n is not 0, the exit
// chain runs, "Runtime error nnn at ssss:oooo." is written and the program ends
// with exit code n. The failing place is the caller of CheckLastError.
void CheckLastError();

// The sub-functions of a region-lock request (DOS 5Ch): lock and unlock.
inline constexpr uint8_t LockSubFunction = 0;
inline constexpr uint8_t UnlockSubFunction = 1;

// One region-lock or unlock request (DOS 5Ch 00h and 01h). Returns 0 or the DOS
// error number. No waiting and no retry: callers decide that. An unlock must name
// a locked region exactly.
uint16_t LockRegion(uint16_t handle, uint32_t offset, uint32_t length);
uint16_t UnlockRegion(uint16_t handle, uint32_t offset, uint32_t length);

// Find first (DOS 4Eh) of one name. Hidden, system and directory entries match
// only when their bits are in attribute.
inline constexpr uint8_t AttrReadOnly = 0x01;
inline constexpr uint8_t AttrHidden = 0x02;
inline constexpr uint8_t AttrSystem = 0x04;
inline constexpr uint8_t AttrDirectory = 0x10;
inline constexpr uint8_t AttrArchive = 0x20;
struct FindResult {
    uint16_t error;      // 0 when an entry matched, else the DOS error
    uint64_t size;       // bytes, whole: at most 4 GiB - 1 on DOS, any length on Linux
    uint8_t attribute;
};
// A path holding a NUL byte or too long for a file record matches nothing (3 or
// 2, as for AssignFile).
FindResult FindFirst(Text path, uint8_t attribute);

// The platform's directory separator, which the core appends to a home path that
// ends in no separator ('\' on DOS, '/' on Linux).
char DirectorySeparator();

// Tells the sysop, where the platform has a place for it (standard error on
// Linux; nothing on DOS), which file the failed opens and searches so far could
// not use and why: a file that is there but cannot be used is named over one
// that was not found. The console output is not touched.
void ReportFileFailure();

// The same for a home path that is longer than it may be.
void ReportNameTooLong(Text name);

// Why the last open, create or search failed, as the platform tells it: a
// token the core keeps beside each name it tried and hands back to NoticeCause
// for the words, when it tells the sysop of every place it looked. 0 where the
// platform says nothing (DOS).
uint16_t FailureCause();
void NoticeCause(uint16_t cause);

// ---------------------------------------------------------------------------
// Arguments and environment
// ---------------------------------------------------------------------------

// The program's name as its user types it ("quillfen" on Linux, "QUILLFEN" on
// DOS), and the character its options begin with ('-' on Linux, '/' on DOS).
Text ProgramName();
char SwitchCharacter();

uint16_t ArgumentCount();
Text Argument(uint16_t index);               // index from 1; empty when absent
// The value of an environment variable, the name upper-cased; empty when absent.
// The view stays valid for the rest of the run, whatever is looked up after it:
// each backend keeps every value in storage of its own (Linux: the process's
// environment, which the program never changes; DOS: a copy of up to 255
// characters in room kept for each name, for up to four names of up to 15
// characters, the others reading as absent). So a caller may keep a value
// (the home from RIRIR) across other lookups without copying it.
Text EnvironmentVariable(Text name);

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------

// Console output is always checked: each of these may end the program, when the
// write fails, through the checked-operation rule.
void WriteText(Text text);
void WriteNumber(uint32_t value);   // unsigned decimal, no padding
void WriteLine(Text text);
void WriteLine();

// Whether the notices below have a place at all: the core then spends nothing
// on them where they have none.
inline constexpr bool NoticesHaveAPlace = QUILLFEN_NOTICES != 0;

// Whether storage marked QUILLFEN_UNCLEARED starts a run holding whatever the
// memory held before, not zeros: a module that needs zeros there sets them.
inline constexpr bool UnclearedStorageStartsUnset = QUILLFEN_UNCLEARED_APART != 0;

// A line for the sysop apart from the program's own output, where the platform
// has a place for it: on Linux standard error, a terminal, a pipe or a file
// alike (a login script's log, a service's journal), "quillfen: " and the
// pieces given between BeginNotice and EndNotice, sent as one line, control
// bytes of a text shown as '?'. Nothing on DOS, whose screen is the program's
// own output.
void BeginNotice();
void NoticeText(Text text);
void NoticeNumber(int32_t value);   // signed decimal, no padding
// A file's name as every notice gives it: as the platform spells it, a name
// relative to the current directory with that directory before it, since a
// service's journal does not say where the program ran.
void NoticeFileName(Text name);
void EndNotice();

// What a line about a runtime error on a file ends with where the sysop's tool
// finds what is wrong with the file and what to do (a missing file, one that
// may not be opened, a record another program holds): the program that knows
// its home appends it. Nothing until one is given.
using NoticeAdvice = void (*)();
void SetRuntimeErrorAdvice(NoticeAdvice advice);

// Appends to the notice the program that holds a lock over length bytes at
// offset of the file, as the platform names it ("process 1234 (name)"), else
// "another program".
void NoticeLockHolder(const FileRecord& file, uint32_t offset, uint32_t length);

// Whether the notices are read as they come (standard error a terminal), so a
// long wait is worth repeating.
bool NoticesAreWatched();

// Foreground: low 4 bits; blink when above 15. Background: low 3 bits, blink kept.
void SetTextColor(uint8_t color);
void SetTextBackground(uint8_t color);
uint8_t TextAttribute();   // bits 0-3 foreground, 4-6 background, 7 blink

// ---------------------------------------------------------------------------
// Software interrupts, vectors, BIOS clock
// ---------------------------------------------------------------------------

struct RegisterBlock {
    uint16_t AX, BX, CX, DX, BP, SI, DI, DS, ES, Flags;
};
inline constexpr uint16_t CarryFlag = 0x0001;

constexpr uint8_t HighByte(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
constexpr uint8_t LowByte(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
constexpr uint16_t MakeWord(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>((high << 8) | low);
}

// Loads the registers, raises the interrupt, stores the registers and flags back.
void SoftwareInterrupt(uint8_t vector, RegisterBlock& registers);

// The registers of a call that sets no more than AX, BX, CX and DX and reads
// no more back.
struct CallRegisters {
    uint16_t AX, BX, CX, DX;
};

// Raises the interrupt with AX, BX, CX and DX as given and the other registers
// as the program has them; AX, BX, CX and DX come back, valid until the next
// call. On DOS an INT of DOS's (21h), of the multiplex (2Fh) or of the video
// BIOS (10h) is made in place, without the block's every register loaded and
// stored around it; any other vector goes through SoftwareInterrupt with the
// other registers zero.
const CallRegisters& InterruptInPlace(uint8_t vector, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0,
                                      uint16_t dx = 0);

struct FarPointer {
    uint16_t segment;
    uint16_t offset;
};
FarPointer InterruptVector(uint8_t vector);

// The BIOS tick count at 0040h:006Ch, read as one consistent 32-bit value.
uint32_t BiosTickCount();

// Sets the processor's interrupt flag.
void EnableInterrupts();

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// A small allocation from the program's heap (on DOS, the free part of its
// segment). Null when the memory cannot be had. The core itself allocates
// nothing: a read a stale handle comes up short for goes again through a
// handle opened then, and no tail is copied.
void* AllocateBuffer(uint16_t size);
void FreeBuffer(void* buffer, uint16_t size);

// ---------------------------------------------------------------------------
// Exit chain and halt
// ---------------------------------------------------------------------------

using ExitProcedure = void (*)();

// One module's place in the exit chain: the link to the newest exit procedure
// that it found when it chained its own, kept so its procedure can put it back
// before it acts.
struct ExitLink {
    ExitProcedure saved;
};

// Saves the current link in link and puts procedure in its place.
void ChainExitProcedure(ExitLink& link, ExitProcedure procedure);

// Puts the saved link back. An exit procedure does this first, so that the older
// procedures still run when it stops the program itself.
void ResumeExitChain(const ExitLink& link);

// Holds off the signals that end the program (Ctrl-C and Ctrl-Break on DOS;
// SIGINT, SIGTERM, SIGHUP and SIGQUIT on Linux) over a step that must not be
// cut short: one that has come and not yet ended the program (on Linux a
// signal ends it at the next call into the machine), or that comes while they
// are held, is kept, and LetEndingSignalsIn ends the program with it, through
// the exit chain as always. Held until the end, a signal ends nothing: the
// program ends with the code it halts with, so an outcome written after the
// hold is the outcome the exit code gives.
void HoldEndingSignals();
void LetEndingSignalsIn();

// Runs the exit chain newest first, then ends the program with code. An exit
// procedure may itself halt; the older procedures still run.
[[noreturn]] void Halt(uint8_t code);

// ---------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------

// Defined by the core: start-up and main body. The backend's start-up calls it
// and halts with code 0 when it returns.
void ProgramMain();

}  // namespace platform
