/* ZorvMemcpy_32to8(pSrc, pDst, Size): source word-aligned (first argument), destination at any
 * address. One burst load per block, then each word's bytes from the least significant up. */
    .syntax unified
    .arch   armv7-a
    .arm
    .text
    .macro  unpack8 rs
    strb    \rs, [r1], #1
    lsr     \rs, \rs, #8
    strb    \rs, [r1], #1
    lsr     \rs, \rs, #8
    strb    \rs, [r1], #1
    lsr     \rs, \rs, #8
    strb    \rs, [r1], #1
    .endm

    .global ZorvMemcpy_32to8
    .type   ZorvMemcpy_32to8, %function
ZorvMemcpy_32to8:
    movs    r2, r2, lsr #5
    bxeq    lr
    push    {r4-r10}
Octcopy:
    ldmia   r0!, {r3-r10}
    unpack8 r3
    unpack8 r4
    unpack8 r5
    unpack8 r6
    unpack8 r7
    unpack8 r8
    unpack8 r9
    unpack8 r10
    subs    r2, r2, #1
    bne     Octcopy
    pop     {r4-r10}
    bx      lr
    .size   ZorvMemcpy_32to8, . - ZorvMemcpy_32to8
