// SVCTSR.COM: a resident BBS service of our own for the DOS tests. It hooks
// INT 7Eh, marks itself resident in the INT 79h vector (0000h:5154h, the
// driver's signature) and stays resident. Function 5 hands out the characters
// "xyzXYZ12" in turn; function 6 keeps each character sent (up to 64) after a
// count word; query C7h answers CX = 5154h and AX:BX = that count word, so a
// program can read back what reached the service.
        .code16
        .text
        .globl start
start:
        jmp     install

handler:
        cmp     $0x0005, %ax
        je      read_char
        cmp     $0x0006, %ax
        je      write_char
        cmp     $0x00C7, %ax
        je      query
        iret
read_char:
        push    %si
        mov     %cs:in_pos, %si
        mov     %cs:input(%si), %bl
        inc     %si
        and     $7, %si
        mov     %si, %cs:in_pos
        pop     %si
        iret
write_char:
        push    %di
        mov     %cs:out_count, %di
        cmp     $64, %di
        jae     1f
        mov     %bl, %cs:out_chars(%di)
        inc     %di
        mov     %di, %cs:out_count
1:      pop     %di
        iret
query:
        mov     $0x5154, %cx
        mov     %cs, %ax
        mov     $out_count, %bx
        iret

in_pos:    .word 0
input:     .ascii "xyzXYZ12"
out_count: .word 0
out_chars: .space 64
resident_end:

install:
        mov     $0x257E, %ax            // INT 7Eh := CS:handler
        mov     $handler, %dx
        int     $0x21
        push    %ds
        xor     %ax, %ax                // INT 79h := 0000h:5154h, the marker
        mov     %ax, %ds
        mov     $0x5154, %dx
        mov     $0x2579, %ax
        int     $0x21
        pop     %ds
        mov     $((resident_end - start + 0x100 + 15) / 16), %dx
        mov     $0x3100, %ax            // stay resident, errorlevel 0
        int     $0x21
