// Start and end of QUILLFEN.COM: the entry at 100h, the command tail and the
// environment from the PSP, the failing place of a runtime error, and the exit.
#include "platform/dos/dos.h"
#include "platform/dos/processor.h"
#include "platform/runtime/machine.h"

#define QUILLFEN_TEXT(x) #x
#define QUILLFEN_NUMBER(x) QUILLFEN_TEXT(x)

// The entry. Everything the compiler makes uses 32-bit registers, which an 8086
// or 80286 does not have, so the processor is checked first, in 16-bit code
// (processor.h): below an 80386 one line and errorlevel 2. DOS starts a .COM with
// CS = DS = ES = SS and SP near the top of the segment, but says nothing of the
// upper half of ESP, which -m16 code uses for every stack access, nor of the
// direction flag. .bss is not in the file and holds whatever memory held, so it
// is cleared here. No global constructors run: the link script refuses a
// program that has any.
__asm__(R"(
    .pushsection .text.start,"ax",@progbits
    .code16
    .globl _start
_start:
    cld
    pushfw
    pushfw
    popw %ax
    andb $0x0F, %ah
    pushw %ax
    popfw
    pushfw
    popw %bx
    orb $)" QUILLFEN_NUMBER(QUILLFEN_FLAGS_IOPL_NT) R"(, %ah
    pushw %ax
    popfw
    pushfw
    popw %dx
    andb $)" QUILLFEN_NUMBER(QUILLFEN_FLAGS_TOP_NIBBLE) R"(, %bh
    cmpb $)" QUILLFEN_NUMBER(QUILLFEN_FLAGS_TOP_NIBBLE) R"(, %bh
    je 1f
    testb $)" QUILLFEN_NUMBER(QUILLFEN_FLAGS_IOPL_NT) R"(, %dh
    jnz 2f
1:  movw $QuillfenNeeds386, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C02, %ax
    int $0x21
QuillfenNeeds386:
    .ascii "QUILLFEN needs an 80386 or later"
    .byte 13, 10, '$'
2:  popfw
    movzwl %sp, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    shrw $2, %cx
    xorl %eax, %eax
    rep stosl
    movzwl %sp, %eax
    pushl %eax
    calll QuillfenDosStart
    .code16gcc
    .popsection
)");

namespace platform::dos {
namespace {

constexpr uint16_t TailLengthOffset = 0x80;
constexpr uint16_t TailOffset = 0x81;
constexpr uint16_t EnvironmentSegmentOffset = 0x2C;
constexpr uint16_t EnvironmentLimit = 0x8000;   // DOS keeps an environment below 32 KiB
constexpr uint8_t ArgumentCapacity = 64;

// A copy of the command tail: the PSP's own copy lies where DOS puts the default
// transfer area, which any find first without a transfer area of its own would
// overwrite.
// Uncleared: only the bytes the tail holds and the words counted are ever read.
QUILLFEN_UNCLEARED char Tail[128];
QUILLFEN_UNCLEARED uint16_t WordStart[ArgumentCapacity];
QUILLFEN_UNCLEARED uint8_t WordLength[ArgumentCapacity];
uint8_t WordCount;

// The values looked up so far, each name's in room of its own, so that a value
// the core keeps (the home from RIRIR) is never overwritten by a later lookup
// of another name (QUILLFEN_QUIET). The environment does not change while the
// program runs, so a name looked up before is answered from its room.
constexpr uint8_t KeptNames = 4;
constexpr uint8_t KeptNameRoom = 16;   // the name and its zero byte
struct KeptValue {
    char name[KeptNameRoom];
    uint8_t nameLength;
    bool looked;   // value and length hold the answer
    uint8_t length;
    char value[255];
};
QUILLFEN_UNCLEARED KeptValue Kept[KeptNames];
uint8_t KeptCount;

// The room for name's value: its own when it was looked up before, else a new
// one; null for a name too long to keep or when every room is taken.
KeptValue* RoomFor(const char* name) {
    auto* zero = static_cast<const char*>(__builtin_memchr(name, '\0', KeptNameRoom));
    if (zero == nullptr) return nullptr;
    auto length = static_cast<uint8_t>(zero - name);
    for (uint8_t k = 0; k < KeptCount; ++k) {
        if (Kept[k].nameLength == length && __builtin_memcmp(Kept[k].name, name, length) == 0) return &Kept[k];
    }
    if (KeptCount == KeptNames) return nullptr;
    KeptValue* room = &Kept[KeptCount++];
    __builtin_memcpy(room->name, name, length + 1u);
    room->nameLength = length;
    room->looked = false;
    return room;
}

// The offset just past the next zero byte of the environment from at, or the
// limit: one string instruction, where a loop of reads costs several
// instructions a byte, and most of the environment is values of other names.
uint16_t PastZero(uint16_t segment, uint16_t at) {
    if (at >= EnvironmentLimit) return at;
    uint16_t count = static_cast<uint16_t>(EnvironmentLimit - at);
    __asm__ volatile("pushw %%es\n\tmovw %[segment], %%es\n\txorb %%al, %%al\n\trepne scasb\n\tpopw %%es"
                     : "+D"(at), "+c"(count)
                     : [segment] "r"(segment)
                     : "ax", "memory", "cc");
    return at;
}

// Whether count bytes of the segment from at are the characters given: one
// string instruction. No bytes are always the same.
bool FarEquals(uint16_t segment, uint16_t at, const char* chars, uint16_t count) {
    bool equal;
    __asm__ volatile("testw %%cx, %%cx\n\tpushw %%es\n\tmovw %[segment], %%es\n\trepe cmpsb\n\tpopw %%es"
                     : "+S"(chars), "+D"(at), "+c"(count), "=@ccz"(equal)
                     : [segment] "r"(segment)
                     : "memory");
    return equal;
}

// count bytes of the segment from at into this segment: one string instruction.
void FarCopy(char* to, uint16_t segment, uint16_t at, uint16_t count) {
    __asm__ volatile("pushw %%ds\n\tmovw %[segment], %%ds\n\trep movsb\n\tpopw %%ds"
                     : "+S"(at), "+D"(to), "+c"(count)
                     : [segment] "r"(segment)
                     : "memory");
}

}  // namespace

void StartArguments() {
    uint16_t segment = ProgramSegment();
    uint8_t length = PeekByte(segment, TailLengthOffset);
    if (length > 127) length = 127;
    FarCopy(Tail, segment, TailOffset, length);
    uint8_t i = 0;
    while (i < length && WordCount < ArgumentCapacity) {
        while (i < length && static_cast<uint8_t>(Tail[i]) <= ' ') ++i;
        if (i == length) break;
        WordStart[WordCount] = i;
        while (i < length && static_cast<uint8_t>(Tail[i]) > ' ') ++i;
        WordLength[WordCount] = static_cast<uint8_t>(i - WordStart[WordCount]);
        ++WordCount;
    }
}

// /? as the first argument asks for the usage, which is printed before any
// module starts, so no file is touched: the Linux program's --help.
}  // namespace platform::dos

// Called from _start with its argument on the stack; used, since only assembly
// names it.
extern "C" [[noreturn]] __attribute__((regparm(0), used)) void QuillfenDosStart(uint32_t stackTop) {
    platform::dos::StartMemory(static_cast<uint16_t>(stackTop));
    platform::dos::StartArguments();
    platform::dos::StartCriticalErrors();
    platform::ProgramMain();
    platform::Halt(0);
}

namespace platform {

char DirectorySeparator() { return '\\'; }
Text ProgramName() { return "QUILLFEN"_text; }
char SwitchCharacter() { return '/'; }

// DOS has no second channel for messages: the screen says what went wrong.
void ReportFileFailure() {}
void ReportNameTooLong(Text) {}
uint16_t FailureCause() { return 0; }
void NoticeCause(uint16_t) {}

}  // namespace platform

namespace platform::machine {

uint16_t ArgumentCount() { return dos::WordCount; }

Text Argument(uint16_t index) {
    return Text{dos::Tail + dos::WordStart[index - 1], dos::WordLength[index - 1]};
}

// The value is copied out of the environment's segment into the room kept for
// its name (platform.h: a value stays valid for the rest of the run).
Text Environment(const char* name) {
    dos::KeptValue* room = dos::RoomFor(name);
    if (room == nullptr) return Text{"", 0};
    if (room->looked) return Text{room->value, room->length};
    room->looked = true;
    room->length = 0;
    uint16_t segment = dos::PeekWord(dos::ProgramSegment(), dos::EnvironmentSegmentOffset);
    uint16_t at = 0;
    if (segment == 0) return Text{"", 0};
    uint8_t nameLength = room->nameLength;
    // Each string compared and passed over with string instructions: most of
    // the environment is other names and their values.
    while (at < dos::EnvironmentLimit && dos::PeekByte(segment, at) != 0) {
        auto equals = static_cast<uint16_t>(at + nameLength);
        if (dos::FarEquals(segment, at, name, nameLength) && dos::PeekByte(segment, equals) == '=') {
            auto start = static_cast<uint16_t>(equals + 1);
            uint16_t past = dos::PastZero(segment, start);
            // Past the zero ending the value, or at the limit with none found.
            uint16_t length = past - start;
            if (length != 0 && dos::PeekByte(segment, static_cast<uint16_t>(past - 1)) == 0) --length;
            if (length > sizeof room->value) length = sizeof room->value;
            dos::FarCopy(room->value, segment, start, length);
            room->length = static_cast<uint8_t>(length);
            return Text{room->value, room->length};
        }
        at = dos::PastZero(segment, at);
    }
    return Text{"", 0};
}

FarPointer CodePlace(void* returnAddress) {
    uint16_t code;
    __asm__("movw %%cs, %0" : "=r"(code));
    return FarPointer{code, dos::Offset(returnAddress)};
}

// The line on the screen is all DOS shows; it has no place apart from it.
void ExplainRuntimeError(uint16_t, const char*) {}

void Terminate(uint8_t code) {
    dos::Dos(MakeWord(0x4C, code));
    for (;;) {
    }
}

}  // namespace platform::machine
