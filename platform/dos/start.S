# The first code of KISSMENU.COM. DOS loads a .COM at offset 100h of one
# segment, with CS = DS = ES = SS pointing at its PSP, and hands it all the
# free memory there is. This keeps only what the program needs (code, data
# and its stack), gives the rest back so the command interpreter and the
# viewer can load beside it, and runs the menu.
    .code16gcc
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    # Everything past this check is 386 code (gcc -m16 uses 32-bit operand
    # prefixes), so on an older processor the program ends at once. Only
    # 16-bit instructions until then; pushfw/popfw because .code16gcc would
    # make plain pushf 32-bit. FLAGS bits 12-15 stay set on an 8086 and
    # clear on a 286 in real mode; a 386 lets them be changed.
    pushfw
    popw %ax
    movw %ax, %bx
    andw $0x0fff, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je not_386
    movw %bx, %ax
    orw $0xf000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    pushw %bx
    popfw
    testw $0xf000, %ax
    jz not_386

    # The word at PSP:2 is the first segment past the memory DOS gave us;
    # the stack must end below it.
    movw %cs, %ax
    addw $__paragraphs_kept, %ax
    jc no_room
    cmpw 2, %ax
    ja no_room

    # The file ends where .bss begins, and DOS clears nothing beyond it.
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb

    # gcc -m16 code addresses the stack through all of ESP: its upper half
    # must be zero.
    movl $__stack_top, %esp

    # AH=4Ah on the program's own block (ES = its PSP): resize it to BX
    # paragraphs.
    movw $__paragraphs_kept, %bx
    movb $0x4a, %ah
    int $0x21

#ifdef KISSMENU_STACK_REPORT
    # The measuring build: the stack not yet used is filled with a pattern
    # now, and at the end the deepest byte that lost it tells how much the
    # run used, written after the menu's output as four hex digits.
    movw $__bss_end, %di
    movw %sp, %cx
    subw %di, %cx
    movb $0xaa, %al
    rep stosb
#endif

    call dos_main

#ifdef KISSMENU_STACK_REPORT
    movw $__bss_end, %si
1:  cmpb $0xaa, (%si)
    jne 2f
    incw %si
    jmp 1b
2:  movw $__stack_top, %bx
    subw %si, %bx
    movw $4, %cx
3:  rolw $4, %bx
    movb %bl, %dl
    andb $0x0f, %dl
    addb $'0', %dl
    cmpb $'9', %dl
    jbe 4f
    addb $'A' - '9' - 1, %dl
4:  movb $0x02, %ah
    int $0x21
    loop 3b
#endif

    movw $0x4c00, %ax
    int $0x21

no_room:
    movw $0x4c01, %ax
    int $0x21

not_386:
    movw $0x4c02, %ax
    int $0x21
