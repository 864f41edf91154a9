/* A .COM program: one segment, loaded at offset 100h, the entry first.
   .bss follows the file's last byte and is cleared by the start-up code. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* Constructors would need start-up code to run them: the program has none. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  /* Whole double words, which the start-up code clears four bytes a step. */
  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  /* Storage that is written before it is read (its module's initialiser sets
     all of it, or a count in .bss says how much holds anything): the start-up
     code leaves it as it is, since clearing costs a step a double word. */
  .noinit __bss_end (NOLOAD) : {
    *(.noinit .noinit.*)
    __program_end = .;
  }
  /DISCARD/ : { *(.eh_frame .eh_frame.*) *(.comment) *(.note .note.*) }
}

ASSERT(SIZEOF(.init_array) == 0, "a global constructor: QUILLFEN.COM runs none")
ASSERT(__program_end <= 0xE000, "the program leaves too little of its segment for the stack")
