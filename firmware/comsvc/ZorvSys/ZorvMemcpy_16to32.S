/* ZorvMemcpy_16to32(pDst, pSrc, Size): destination word-aligned, source halfword-aligned. Each
 * word is built from two halfwords, the first as its low half; one burst store per block. */
    .syntax unified
    .arch   armv7-a
    .arm
    .text
    .macro  pack16 rd
    ldrh    \rd, [r1], #2
    ldrh    r12, [r1], #2
    orr     \rd, \rd, r12, lsl #16
    .endm

    .global ZorvMemcpy_16to32
    .type   ZorvMemcpy_16to32, %function
ZorvMemcpy_16to32:
    movs    r2, r2, lsr #5
    bxeq    lr
    push    {r4-r10}
Octcopy:
    pack16  r3
    pack16  r4
    pack16  r5
    pack16  r6
    pack16  r7
    pack16  r8
    pack16  r9
    pack16  r10
    stmia   r0!, {r3-r10}
    subs    r2, r2, #1
    bne     Octcopy
    pop     {r4-r10}
    bx      lr
    .size   ZorvMemcpy_16to32, . - ZorvMemcpy_16to32
