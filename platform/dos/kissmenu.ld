/* The layout of KISSMENU.COM: one 64 KB segment that starts with the PSP,
   the file's bytes from offset 100h, then .bss and the stack, which are not
   in the file. STACK_SIZE is given by the build (--defsym). */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Nothing runs static constructors here: the code must need none. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    __file_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*) *(COMMON)
        __bss_end = .;
    }
    . = ALIGN(16);
    . = . + STACK_SIZE;
    __stack_top = .;
    /* What the program keeps of its memory block, PSP included. */
    __paragraphs_kept = (__stack_top + 15) / 16;
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu.*) }
}

ASSERT(SIZEOF(.init_array) == 0, "static constructors would never run in KISSMENU.COM")
ASSERT(__stack_top <= 0xFFF0, "KISSMENU.COM with its data and stack does not fit one 64 KB segment")
