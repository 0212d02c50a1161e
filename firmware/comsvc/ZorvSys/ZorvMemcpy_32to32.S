/* ZorvMemcpy_32to32(pDst, pSrc, Size): both sides word-aligned; one eight-word burst each way
 * per 32-byte block. Size mod 32 trailing bytes are not copied. */
    .syntax unified
    .arch   armv7-a
    .arm
    .text
    .global ZorvMemcpy_32to32
    .type   ZorvMemcpy_32to32, %function
ZorvMemcpy_32to32:
    movs    r2, r2, lsr #5
    bxeq    lr
    push    {r4-r10}
Octcopy:
    ldmia   r1!, {r3-r10}
    stmia   r0!, {r3-r10}
    subs    r2, r2, #1
    bne     Octcopy
    pop     {r4-r10}
    bx      lr
    .size   ZorvMemcpy_32to32, . - ZorvMemcpy_32to32
