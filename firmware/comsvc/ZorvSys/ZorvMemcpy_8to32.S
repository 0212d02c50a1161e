/* ZorvMemcpy_8to32(pDst, pSrc, Size): destination word-aligned, source at any address. Each word
 * is built from four bytes, the first as its least significant; one burst store per block. */
    .syntax unified
    .arch   armv7-a
    .arm
    .text
    .macro  pack8 rd
    ldrb    \rd, [r1], #1
    ldrb    r12, [r1], #1
    orr     \rd, \rd, r12, lsl #8
    ldrb    r12, [r1], #1
    orr     \rd, \rd, r12, lsl #16
    ldrb    r12, [r1], #1
    orr     \rd, \rd, r12, lsl #24
    .endm

    .global ZorvMemcpy_8to32
    .type   ZorvMemcpy_8to32, %function
ZorvMemcpy_8to32:
    movs    r2, r2, lsr #5
    bxeq    lr
    push    {r4-r10}
Octcopy:
    pack8   r3
    pack8   r4
    pack8   r5
    pack8   r6
    pack8   r7
    pack8   r8
    pack8   r9
    pack8   r10
    stmia   r0!, {r3-r10}
    subs    r2, r2, #1
    bne     Octcopy
    pop     {r4-r10}
    bx      lr
    .size   ZorvMemcpy_8to32, . - ZorvMemcpy_8to32
