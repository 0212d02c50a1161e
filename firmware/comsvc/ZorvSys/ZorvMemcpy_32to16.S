/* ZorvMemcpy_32to16(pSrc, pDst, Size): source word-aligned (first argument), destination
 * halfword-aligned. One burst load per block, then each word's low half, then its high half. */
    .syntax unified
    .arch   armv7-a
    .arm
    .text
    .macro  unpack16 rs
    strh    \rs, [r1], #2
    lsr     \rs, \rs, #16
    strh    \rs, [r1], #2
    .endm

    .global ZorvMemcpy_32to16
    .type   ZorvMemcpy_32to16, %function
ZorvMemcpy_32to16:
    movs    r2, r2, lsr #5
    bxeq    lr
    push    {r4-r10}
Octcopy:
    ldmia   r0!, {r3-r10}
    unpack16 r3
    unpack16 r4
    unpack16 r5
    unpack16 r6
    unpack16 r7
    unpack16 r8
    unpack16 r9
    unpack16 r10
    subs    r2, r2, #1
    bne     Octcopy
    pop     {r4-r10}
    bx      lr
    .size   ZorvMemcpy_32to16, . - ZorvMemcpy_32to16
