// The memory routines GCC emits calls to, and the program's one small heap.
//
// The heap is the free part of the segment between the program's storage and the
// stack's reserve below the stack pointer DOS gave at start. The program makes
// one allocation at a time (the size refresh), so a pointer that moves up on
// allocation and back on the release of the newest block is all it needs.
#include <cstddef>
#include <cstdint>

#include "platform/dos/dos.h"

extern "C" {

// A string instruction costs about one step per element, so the bulk goes four
// bytes a step and the last one to three a byte each.
void* memcpy(void* destination, const void* source, size_t count) {
    void* d = destination;
    size_t tail = count & 3;
    count >>= 2;
    __asm__ volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
                     : "+D"(d), "+S"(source), "+c"(count)
                     : "d"(tail)
                     : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) {
    auto* d = static_cast<unsigned char*>(destination);
    auto* s = static_cast<const unsigned char*>(source);
    if (d <= s || d >= s + count) return memcpy(destination, source, count);
    // Overlapping with the destination above: copy from the top down.
    d += count - 1;
    s += count - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    void* d = destination;
    uint32_t pattern = (value & 0xFFu) * 0x01010101u;
    size_t tail = count & 3;
    count >>= 2;
    __asm__ volatile("rep stosl\n\tmovl %3, %%ecx\n\trep stosb"
                     : "+D"(d), "+c"(count)
                     : "a"(pattern), "d"(tail)
                     : "memory");
    return destination;
}

// One string instruction: the names the runtime checks for a NUL byte hold
// none, all but a few, so the whole name is searched.
void* memchr(const void* source, int value, size_t count) {
    if (count == 0) return nullptr;
    auto* s = static_cast<const unsigned char*>(source);
    bool found;
    __asm__("repne scasb" : "+D"(s), "+c"(count), "=@ccz"(found) : "a"(value) : "memory");
    return found ? const_cast<unsigned char*>(s - 1) : nullptr;
}

int memcmp(const void* left, const void* right, size_t count) {
    auto* l = static_cast<const unsigned char*>(left);
    auto* r = static_cast<const unsigned char*>(right);
    for (size_t i = 0; i < count; ++i) {
        if (l[i] != r[i]) return l[i] < r[i] ? -1 : 1;
    }
    return 0;
}

// The first byte after the program's storage, from the link script.
extern char __program_end[];

}  // extern "C"

namespace platform::dos {
namespace {

// Room left for the stack below the stack pointer DOS gave at start.
constexpr uint16_t StackReserve = 6 * 1024;

uint16_t HeapTop;
uint16_t HeapLimit;

uint16_t Rounded(uint16_t size) { return static_cast<uint16_t>((size + 1u) & ~1u); }

}  // namespace

void StartMemory(uint16_t stackTop) {
    HeapTop = Rounded(Offset(__program_end));
    HeapLimit = stackTop > HeapTop + StackReserve ? static_cast<uint16_t>(stackTop - StackReserve) : HeapTop;
}

}  // namespace platform::dos

namespace platform {

void* AllocateBuffer(uint16_t size) {
    uint32_t rounded = size == 0 ? 2u : (size + 1u) & ~1u;
    if (rounded > static_cast<uint32_t>(dos::HeapLimit - dos::HeapTop)) return nullptr;
    void* block = reinterpret_cast<void*>(static_cast<uintptr_t>(dos::HeapTop));
    dos::HeapTop = static_cast<uint16_t>(dos::HeapTop + rounded);
    return block;
}

void FreeBuffer(void* buffer, uint16_t size) {
    if (buffer == nullptr) return;
    uint32_t rounded = size == 0 ? 2u : (size + 1u) & ~1u;
    // Only the newest block can be given back; an older one stays taken.
    if (dos::Offset(buffer) + rounded == dos::HeapTop) dos::HeapTop = dos::Offset(buffer);
}

}  // namespace platform
